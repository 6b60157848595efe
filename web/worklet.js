// The audio worklet: one string of the model, run in the browser's 128-frame render quanta.
//
// Messages from the page are timed in the audio context's seconds: a control change or a note
// takes effect on its own frame within the quantum that holds it (an earlier time: the
// quantum's first frame), so the page can schedule changes sample-accurately. Tuning is done
// by the page, which sends each note's "p.str" value and its pluck burst: the audio thread only
// fills streams, adds bursts and calls the module, allocating nothing in its loop.
import { instantiate } from './vorbel.js';

const kQuantum = 128;
const kMostPending = 256;  // events waiting for their quantum; more are applied at once

class VorbelProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, values } = options.processorOptions;
    this.vorbel = instantiate(new WebAssembly.Module(wasm));
    this.string = this.vorbel.createString(sampleRate, kQuantum);
    this.inputs = this.string.pins.filter((p) => p.input);
    this.held = new Float32Array(this.string.pins.length);
    for (const pin of this.inputs) this.held[pin.index] = values[pin.name] ?? pin.defaultValue;
    this.inPin = this.string.pinIndex('in');
    this.out1 = this.string.pinIndex('out1');
    this.out2 = this.string.pinIndex('out2');
    this.pending = [];
    this.burst = new Float32Array(0);  // the pluck still sounding: what is left of it
    this.burstAt = 0;
    this.peak = 0;
    this.quanta = 0;
    this.unstable = false;
    this.port.onmessage = (event) => this.receive(event.data);
    this.port.postMessage({ type: 'ready', pins: this.string.pins.map((p) => p.name) });
  }

  receive(message) {
    if (message.type === 'read') {
      this.port.postMessage({ type: 'state', values: this.valuesByName(), peak: this.peak,
                              quanta: this.quanta, unstable: this.unstable });
      this.peak = 0;
      return;
    }
    if (message.type === 'reset') {
      this.unstable = false;
      this.string.destroy();
      this.string = this.vorbel.createString(sampleRate, kQuantum);
      return;
    }
    // 'set' {pin, value, time} and 'note' {pStr, burst, time}.
    message.frame = Math.round((message.time ?? 0) * sampleRate);
    this.pending.push(message);
    if (this.pending.length > kMostPending) this.apply(this.pending.shift(), 0);
  }

  valuesByName() {
    const values = {};
    for (const pin of this.inputs) values[pin.name] = this.held[pin.index];
    return values;
  }

  // An event from `offset` on in this quantum's streams.
  apply(event, offset) {
    const streams = this.string.streams();
    if (event.type === 'set') {
      const index = this.string.pinIndex(event.pin);
      if (index < 0 || !this.inputs.some((p) => p.index === index)) return;
      this.held[index] = event.value;
      streams[index].fill(this.held[index], offset);
    } else if (event.type === 'note') {
      const pStr = this.string.pinIndex('p.str');
      this.held[pStr] = event.pStr;
      streams[pStr].fill(this.held[pStr], offset);
      this.burst = event.burst;
      this.burstAt = 0;
      this.addBurst(streams[this.inPin], offset);
    }
  }

  // Adds what is left of the pluck to "in" from `offset`; a new pluck replaces the old one,
  // as the string plays one note at a time.
  addBurst(input, offset) {
    const count = Math.min(kQuantum - offset, this.burst.length - this.burstAt);
    for (let i = 0; i < count; ++i) {
      input[offset + i] = input[offset + i] + this.burst[this.burstAt + i];
    }
    this.burstAt += Math.max(count, 0);
  }

  process(_inputs, outputs) {
    const streams = this.string.streams();
    for (const pin of this.inputs) streams[pin.index].fill(this.held[pin.index]);
    this.addBurst(streams[this.inPin], 0);
    const start = currentFrame;
    if (this.pending.length > 0) {
      this.pending.sort((a, b) => a.frame - b.frame);
      while (this.pending.length > 0 && this.pending[0].frame < start + kQuantum) {
        const event = this.pending.shift();
        this.apply(event, Math.max(0, event.frame - start));
      }
    }
    this.string.process(kQuantum);
    const left = streams[this.out1];
    const right = streams[this.out2];
    let peak = this.peak;
    for (let i = 0; i < kQuantum; ++i) {
      const a = Math.abs(left[i]);
      const b = Math.abs(right[i]);
      if (!(a <= 1e6 && b <= 1e6)) {
        // A string driven unstable: silence rather than noise, until the page resets it.
        this.unstable = true;
        break;
      }
      peak = Math.max(peak, a, b);
    }
    this.peak = peak;
    ++this.quanta;
    const output = outputs[0];
    if (!this.unstable && output.length >= 2) {
      output[0].set(left);
      output[1].set(right);
    }
    return true;
  }
}

registerProcessor('vorbel-string', VorbelProcessor);
