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

  get name() {
    return this.readText(this.exports.vorbel_web_module_name());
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
