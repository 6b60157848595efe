// The string model in JavaScript: loads vorbel.wasm (the module library built for wasm32 with
// its flat interface, web/wasm/vorbel_web.cpp) and drives instances of it. Used by the page,
// its audio worklet and the node tests alike, so all three run the same calls.
//
// Streams are views of the module's memory. Input values go in with Float32Array.set and
// outputs come out the same way, as bytes: nothing passes through a JavaScript number, which
// could change a NaN's payload.

// The module's few calls to the system (a failed check printing to standard error) lead
// nowhere in a page: each answers "bad file descriptor".
const kBadFileDescriptor = 8;
function systemStubs() {
  const refuse = () => kBadFileDescriptor;
  return new Proxy({}, { get: () => refuse });
}

export const kTextBytes = 256;

// An instantiated module from its compiled WebAssembly.Module (synchronous, so that the audio
// worklet can call it in its constructor).
export function instantiate(compiled) {
  const instance = new WebAssembly.Instance(compiled, { wasi_snapshot_preview1: systemStubs() });
  // A reactor: its static constructors run once, before any other call.
  if (instance.exports._initialize) instance.exports._initialize();
  return new VorbelModule(instance.exports);
}

// The module from its bytes (an ArrayBuffer or typed array).
export async function loadVorbel(bytes) {
  return instantiate(await WebAssembly.compile(bytes));
}

export class VorbelModule {
  constructor(exports) {
    this.exports = exports;
    this.memory = exports.memory;
  }

  // A C text of the module's memory.
  readText(address) {
    if (!address) return null;
    const bytes = new Uint8Array(this.memory.buffer, address);
    let end = 0;
    while (bytes[end] !== 0) ++end;
    // The audio worklet's scope has no TextDecoder; the module's texts are ASCII.
    return String.fromCharCode(...bytes.subarray(0, end));
  }

  writeText(text) {
    const address = this.exports.vorbel_web_text();
    const bytes = new TextEncoder().encode(text).subarray(0, kTextBytes - 1);
    const view = new Uint8Array(this.memory.buffer, address, kTextBytes);
    view.fill(0);
    view.set(bytes);
  }

  // An open string at `sampleRate` taking up to `blockSize` samples per call; throws when the
  // module refuses.
  createString(sampleRate, blockSize) {
    const handle = this.exports.vorbel_web_create(sampleRate, blockSize);
    if (!handle) throw new Error(`the string model refused a rate of ${sampleRate} Hz`);
    return new VorbelString(this, handle, blockSize);
  }

  // A pitch text: {frequency} for a note or frequency, {streamValue} for volts or a stream
  // value, null for anything else.
  parsePitch(text) {
    this.writeText(text);
    const kind = this.exports.vorbel_web_parse_pitch();
    const value = this.exports.vorbel_web_pitch_value();
    if (kind === 1) return { frequency: value };
    if (kind === 2) return { streamValue: value };
    return null;
  }

  noteFrequency(midiNote) {
    return this.exports.vorbel_web_note_frequency(midiNote);
  }

  // The "p.str" value at which the string sounds at `frequency` with the other pins at
  // `values` (stream values by pin name; missing ones at `defaults`).
  tune(sampleRate, frequency, values) {
    const v = (name) => values[name];
    return this.exports.vorbel_web_tune(sampleRate, frequency, v('p.pos'), v('f.lpf'),
                                        v('f.pos'), v('feed'), v('peak.f'), v('peak.q'),
                                        v('peak.amt'));
  }

  // The instrument: `voices` strings of the model that notes take in turn, for blocks of up
  // to `blockSize` frames.
  createPlayer(sampleRate, voices, blockSize) {
    const handle = this.exports.vorbel_web_player_create(sampleRate, voices, blockSize);
    if (!handle) throw new Error(`the instrument refused a rate of ${sampleRate} Hz`);
    return new VorbelPlayer(this, handle, blockSize);
  }

  // The names of the controls, in the order the instrument takes them ("p.str" to "o.pos2").
  controlNames() {
    if (!this.controls) {
      const probe = this.createString(44100, 1);
      this.controls = probe.pins.filter((p) => p.input && p.name !== 'in').map((p) => p.name);
      probe.destroy();
    }
    return this.controls;
  }

  nearestKey(frequency) {
    return this.exports.vorbel_web_nearest_key(frequency);
  }

  nominalFrequency(streamValue) {
    return this.exports.vorbel_web_nominal_frequency(streamValue);
  }

  // A pluck's noise burst, as the render tool and the instrument library make it.
  pluck(seed, amplitude, sampleRate) {
    const length = this.exports.vorbel_web_pluck(seed >>> 0, amplitude, sampleRate);
    return new Float32Array(this.memory.buffer, this.exports.vorbel_web_burst(), length).slice();
  }
}

export class VorbelString {
  constructor(module, handle, blockSize) {
    this.module = module;
    this.handle = handle;
    this.blockSize = blockSize;
    const e = module.exports;
    this.pins = [];
    for (let index = 0; index < e.vorbel_web_pin_count(handle); ++index) {
      this.pins.push({
        index,
        name: module.readText(e.vorbel_web_pin_name(handle, index)),
        input: e.vorbel_web_pin_is_input(handle, index) === 1,
        defaultValue: e.vorbel_web_pin_default(handle, index),
      });
    }
    this.views = null;
    this.viewsOf = null;
  }

  pinIndex(name) {
    const pin = this.pins.find((p) => p.name === name);
    return pin ? pin.index : -1;
  }

  // Every pin's stream as a Float32Array of blockSize values, made again if the memory has
  // been replaced since (it never grows after creation, but a view must never be stale).
  streams() {
    const buffer = this.module.memory.buffer;
    if (this.viewsOf !== buffer) {
      const e = this.module.exports;
      this.views = this.pins.map(
          (p) => new Float32Array(buffer, e.vorbel_web_stream(this.handle, p.index), this.blockSize));
      this.viewsOf = buffer;
    }
    return this.views;
  }

  stream(name) {
    return this.streams()[this.pinIndex(name)];
  }

  // Runs `count` samples (1..blockSize) of the streams through the module.
  process(count) {
    if (this.module.exports.vorbel_web_process(this.handle, count) !== count) {
      throw new Error(`cannot process ${count} samples in blocks of ${this.blockSize}`);
    }
  }

  destroy() {
    if (this.handle) this.module.exports.vorbel_web_destroy(this.handle);
    this.handle = 0;
    this.views = null;
    this.viewsOf = null;
  }
}

export class VorbelPlayer {
  constructor(module, handle, blockSize) {
    this.module = module;
    this.handle = handle;
    this.blockSize = blockSize;
    this.names = module.controlNames();
    this.viewsOf = null;
  }

  // in, left, right (blockSize floats each) and the controls, as views of the module's memory.
  views() {
    const buffer = this.module.memory.buffer;
    if (this.viewsOf !== buffer) {
      const e = this.module.exports;
      const at = (address, length) => new Float32Array(buffer, address, length);
      this.in = at(e.vorbel_web_player_in(this.handle), this.blockSize);
      this.left = at(e.vorbel_web_player_left(this.handle), this.blockSize);
      this.right = at(e.vorbel_web_player_right(this.handle), this.blockSize);
      this.controls = at(e.vorbel_web_player_controls(this.handle), this.names.length);
      this.viewsOf = buffer;
    }
    return this;
  }

  // Sets the controls for the next block from stream values by name (others stay).
  setControls(values) {
    const { controls } = this.views();
    this.names.forEach((name, i) => {
      if (values[name] !== undefined) controls[i] = values[name];
    });
  }

  // Which of "feed", "f.lpf" and "peak.f" are musical controls (the decay, the damping's
  // corner, the resonator's frequency as the presets' stream values give them at every rate),
  // as the render tool takes them from a preset: a list of pin names. The others are raw.
  setMusical(pins) {
    const bits = { feed: 1, 'f.lpf': 2, 'peak.f': 4 };
    const which = pins.reduce((sum, pin) => sum | (bits[pin] ?? 0), 0);
    this.module.exports.vorbel_web_player_musical(this.handle, which);
  }

  setRelease(seconds) {
    this.module.exports.vorbel_web_player_release(this.handle, seconds);
  }

  // Events at a frame of the next block. pStr NaN: the note is tuned for hz.
  noteOn(frame, key, hz, level, pStr = NaN) {
    this.module.exports.vorbel_web_player_note_on(this.handle, frame, key, hz, level, pStr);
  }

  noteOff(frame, key) {
    this.module.exports.vorbel_web_player_note_off(this.handle, frame, key);
  }

  controller(frame, number, value) {
    this.module.exports.vorbel_web_player_controller(this.handle, frame, number, value);
  }

  process(frames) {
    if (this.module.exports.vorbel_web_player_process(this.handle, frames) !== frames) {
      throw new Error(`cannot play ${frames} frames in blocks of ${this.blockSize}`);
    }
  }

  sounding() {
    return this.module.exports.vorbel_web_player_sounding(this.handle);
  }

  destroy() {
    if (this.handle) this.module.exports.vorbel_web_player_destroy(this.handle);
    this.handle = 0;
    this.viewsOf = null;
  }
}
