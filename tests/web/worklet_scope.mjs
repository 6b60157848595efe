// The page's audio worklet processor (web/worklet.js) under node: stand-ins for the globals of
// an audio worklet's scope (sampleRate, currentFrame, AudioWorkletProcessor with a port that
// drops what it is sent, registerProcessor), then the processor class the module registers.
// The caller moves globalThis.currentFrame on by each quantum it runs.
export async function loadWorkletProcessor(sampleRate) {
  let processor = null;
  globalThis.sampleRate = sampleRate;
  globalThis.currentFrame = 0;
  globalThis.AudioWorkletProcessor = class {
    constructor() {
      this.port = { postMessage() {} };
    }
  };
  globalThis.registerProcessor = (name, registered) => { processor = registered; };
  await import('../../web/worklet.js');
  return processor;
}
