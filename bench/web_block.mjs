// The cost of one 128-frame block of the web page's string, under node with the page's
// vorbel.wasm: the module alone (the steady case of vorbel-bench: the same controls, "in"
// carrying a little noise so the string keeps ringing), and the page's whole audio worklet
// process call (web/worklet.js, run here with stand-ins for the worklet scope's globals) with
// one voice of the instrument ringing (the pluck preset, A2 struck every second), which adds
// the instrument's work (ramps, the loop bound, the mix and its limiter) and copying both
// outputs.
//
//   node bench/web_block.mjs [vorbel.wasm]      (default build/wasm32/bin/vorbel_web.wasm)
//
// Compare with `vorbel-bench --benchmark_filter='vorbel_steady/128$|instrument_voices/128/1'`
// on the same machine.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { loadWorkletProcessor } from '../tests/web/worklet_scope.mjs';
import { loadVorbel } from '../web/vorbel.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const wasmPath = process.argv[2] ?? join(root, 'build/wasm32/bin/vorbel_web.wasm');
const wasm = readFileSync(wasmPath);
const kRate = 48000;
const kBlock = 128;
const kRepetitions = 9;
const kBlocksPerRun = 20000;  // about 53 s of audio per run
// vorbel-bench's steady controls.
const kControls = { 'p.str': 0.5, 'p.pos': 0.6, 'f.pos': -0.3, 'i.pos': 0.17, 'o.pos': 0.3,
                    feed: 0.99, 'f.lpf': 0.5, 'peak.f': 0.7, 'peak.q': 0.5, 'peak.amt': 0.2,
                    'o.pos2': 0.2, in: 0 };

// The module's input pin defaults, which a preset's settings complete, as the page takes them.
function moduleDefaults(vorbel) {
  const probe = vorbel.createString(kRate, 1);
  const defaults = {};
  for (const pin of probe.pins.filter((p) => p.input)) defaults[pin.name] = pin.defaultValue;
  probe.destroy();
  return defaults;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// CPU nanoseconds per call of `step` (the process's, as vorbel-bench reports CPU time: other
// programs on the machine do not count), the median of kRepetitions runs.
function time(step) {
  for (let i = 0; i < kBlocksPerRun / 4; ++i) step(i);  // warm up and settle
  const runs = [];
  for (let r = 0; r < kRepetitions; ++r) {
    const started = process.cpuUsage();
    for (let i = 0; i < kBlocksPerRun; ++i) step(i);
    const used = process.cpuUsage(started);
    runs.push(((used.user + used.system) * 1000) / kBlocksPerRun);
  }
  return { median: median(runs), fastest: Math.min(...runs) };
}

function moduleAlone(vorbel) {
  const string = vorbel.createString(kRate, kBlock);
  for (const [pin, value] of Object.entries(kControls)) string.stream(pin).fill(value);
  const input = string.stream('in');
  let state = 1;
  for (let i = 0; i < kBlock; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    input[i] = 0.05 * (2 * (state / 4294967296) - 1);
  }
  return time(() => string.process(kBlock));
}

async function wholeWorklet(vorbel) {
  const Processor = await loadWorkletProcessor(kRate);
  // The page's start: the pluck preset, its feed, f.lpf and peak.f as musical controls, so a
  // note rings for seconds (a voice that has died away costs nothing).
  const catalog = JSON.parse(vorbel.readText(vorbel.exports.vorbel_web_catalog(kRate)));
  const pluck = catalog.presets.find((p) => p.name === 'pluck').settings;
  const processor = new Processor({
    processorOptions: { wasm, values: { ...moduleDefaults(vorbel), ...pluck },
                        musical: ['feed', 'f.lpf', 'peak.f'] },
  });
  const outputs = [[new Float32Array(kBlock), new Float32Array(kBlock)]];
  // One key struck again every second: one voice ringing all the time, as a held note.
  const blocksPerPluck = Math.round(kRate / kBlock);
  const step = (i) => {
    if (i % blocksPerPluck === 0) {
      processor.receive({ type: 'noteOn', key: 45, hz: 110, level: 0.4, time: 0 });
    }
    processor.process([], outputs);
    globalThis.currentFrame += kBlock;
  };
  const timed = time(step);
  // What was timed: exactly one voice sounding on every block, struck or ringing.
  for (let i = 1; i < 2 * blocksPerPluck; ++i) {
    step(i);
    const sounding = processor.player.sounding();
    if (sounding !== 1) throw new Error(`${sounding} voices sounding, not one, at block ${i}`);
  }
  return timed;
}

const vorbel = await loadVorbel(wasm);
const alone = moduleAlone(vorbel);
const worklet = await wholeWorklet(vorbel);
const line = (what, t) => console.log(
    `${what.padEnd(34)} ${(t.median / 1000).toFixed(2).padStart(6)} µs per block  ` +
    `${(t.median / kBlock).toFixed(1).padStart(5)} ns per sample  ` +
    `(fastest ${(t.fastest / kBlock).toFixed(1)})`);
console.log(`${wasmPath}, ${kBlock}-frame blocks at ${kRate} Hz, CPU time, median of ${kRepetitions} runs`);
line('module alone (steady)', alone);
line('worklet process call, one voice', worklet);
