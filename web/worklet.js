// The audio worklet: the instrument (voices of the string model, instrument/instrument.h) in
// the browser's 128-frame render quanta, as the LV2 instrument plays it.
//
// Messages from the page are timed in the audio context's seconds and take effect on their own
// frame within the quantum that holds them (an earlier time: the quantum's first frame): notes
// and controllers as the instrument's events at that frame, control changes by splitting the
// quantum there, so the page can schedule any of them sample-accurately. A quantum without
// messages allocates nothing: the instrument and its streams exist from the start, and the
// module's memory never grows under the views.
import { instantiate } from './vorbel.js';

const kQuantum = 128;
const kVoices = 8;
const kMostPending = 256;  // events waiting for their quantum; more are played at once
// In order of frame; at one frame control changes first, so notes there hear them.
const isControl = (event) => event.type === 'set' || event.type === 'musical';
const byFrame = (a, b) => a.frame - b.frame || isControl(b) - isControl(a);

class VorbelProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, values, musical } = options.processorOptions;
    this.vorbel = instantiate(new WebAssembly.Module(wasm));
    this.player = this.vorbel.createPlayer(sampleRate, kVoices, kQuantum);
    this.values = { ...values };
    this.player.setControls(this.values);
    this.fillIn();
    this.player.setMusical(musical ?? []);
    this.pending = [];
    this.peak = 0;
    this.quanta = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type === 'read') {
      this.port.postMessage({ type: 'state', values: { ...this.values }, peak: this.peak,
                              quanta: this.quanta, sounding: this.player.sounding() });
      this.peak = 0;
      return;
    }
    // 'set' {pin, value}, 'musical' {pins}, 'noteOn' {key, hz, level}, 'noteOff' {key},
    // 'controller' {number, value}, each with its time.
    message.frame = Math.round((message.time ?? 0) * sampleRate);
    this.pending.push(message);
    if (this.pending.length > kMostPending) this.pending.splice(0, this.pending.length / 2);
  }

  // The instrument's input, held at the "in" value: only a 'set' of "in" changes it, as
  // nothing else writes the stream.
  fillIn() {
    this.player.views().in.fill(this.values.in ?? 0);
  }

  // Plays frames [from, to) of the quantum into the outputs.
  play(from, to, output) {
    const views = this.player.views();
    this.player.process(to - from);
    if (output.length >= 2) {
      output[0].set(views.left.subarray(0, to - from), from);
      output[1].set(views.right.subarray(0, to - from), from);
    }
    let peak = this.peak;
    for (let i = 0; i < to - from; ++i) {
      peak = Math.max(peak, Math.abs(views.left[i]), Math.abs(views.right[i]));
    }
    this.peak = peak;
  }

  process(_inputs, outputs) {
    const start = currentFrame;
    const output = outputs[0];
    let from = 0;
    if (this.pending.length > 0) this.pending.sort(byFrame);
    while (this.pending.length > 0 && this.pending[0].frame < start + kQuantum) {
      const event = this.pending.shift();
      const at = Math.max(0, event.frame - start);
      if (isControl(event) && at > from) {
        // A control changes here: what comes before it plays with the old value.
        this.play(from, at, output);
        from = at;
      }
      if (event.type === 'set') {
        this.values[event.pin] = event.value;
        this.player.setControls({ [event.pin]: event.value });
        if (event.pin === 'in') this.fillIn();
      } else if (event.type === 'musical') {
        this.player.setMusical(event.pins);
      } else if (event.type === 'noteOn') {
        this.player.noteOn(at - from, event.key, event.hz, event.level);
      } else if (event.type === 'noteOff') {
        this.player.noteOff(at - from, event.key);
      } else if (event.type === 'controller') {
        this.player.controller(at - from, event.number, event.value);
      }
    }
    this.play(from, kQuantum, output);
    ++this.quanta;
    return true;
  }
}

registerProcessor('vorbel-string', VorbelProcessor);
