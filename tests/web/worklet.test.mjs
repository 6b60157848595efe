// The page's audio worklet (web/worklet.js) under node, with stand-ins for the worklet scope's
// globals: timed messages take effect on their own frame. A note and a control change sent
// for frames inside later quanta give the bits of the instrument played directly with the
// note at that frame and the block split where the control changes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { loadVorbel } from '../../web/vorbel.js';
import { loadWorkletProcessor } from './worklet_scope.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const wasm = readFileSync(process.env.VORBEL_WASM ?? join(root, 'build/wasm32/bin/vorbel_web.wasm'));
const kRate = 48000;
const kQuantum = 128;
const kQuanta = 6;
const values = { 'p.str': 0.3, 'p.pos': 0.4, 'f.pos': 0, 'i.pos': 0.17, 'o.pos': 0.12,
                 feed: 0.998, 'f.lpf': 0.85, 'peak.f': 0.5, 'peak.q': 0.5, 'peak.amt': 0,
                 'o.pos2': 0.31, in: 0 };

const Processor = await loadWorkletProcessor(kRate);

// The worklet's output for kQuanta quanta, the messages sent before the first.
function throughWorklet(messages) {
  globalThis.currentFrame = 0;
  const processor = new Processor({ processorOptions: { wasm, values } });
  for (const message of messages) processor.receive({ ...message });
  const left = new Float32Array(kQuantum * kQuanta);
  const right = new Float32Array(kQuantum * kQuanta);
  for (let q = 0; q < kQuanta; ++q) {
    const output = [new Float32Array(kQuantum), new Float32Array(kQuantum)];
    processor.process([], [output]);
    left.set(output[0], q * kQuantum);
    right.set(output[1], q * kQuantum);
    globalThis.currentFrame += kQuantum;
  }
  return [left, right];
}

// The instrument played directly: the note at `noteFrame`, "f.lpf" changed at `changeFrame`.
function direct(vorbel, noteFrame, changeFrame, hz) {
  const player = vorbel.createPlayer(kRate, 8, kQuantum);
  player.setControls(values);
  const left = new Float32Array(kQuantum * kQuanta);
  const right = new Float32Array(kQuantum * kQuanta);
  const cuts = [...new Set([0, changeFrame, ...Array.from({ length: kQuanta + 1 },
                                                          (_, q) => q * kQuantum)])]
                   .sort((a, b) => a - b);
  for (let c = 0; c + 1 < cuts.length; ++c) {
    const [from, to] = [cuts[c], cuts[c + 1]];
    if (from === changeFrame) player.setControls({ 'f.lpf': 0.3 });
    if (noteFrame >= from && noteFrame < to) player.noteOn(noteFrame - from, 57, hz, 0.4);
    const views = player.views();
    views.in.fill(0, 0, to - from);
    player.process(to - from);
    left.set(views.left.subarray(0, to - from), from);
    right.set(views.right.subarray(0, to - from), from);
  }
  player.destroy();
  return [left, right];
}

const same = (a, b) => Buffer.compare(Buffer.from(a.buffer), Buffer.from(b.buffer)) === 0;

test('timed messages take effect on their own frame', async () => {
  const vorbel = await loadVorbel(wasm);
  const hz = vorbel.noteFrequency(57);
  const noteFrame = 150;
  const changeFrame = 300;
  const [left, right] = throughWorklet([
    { type: 'noteOn', key: 57, hz, level: 0.4, time: noteFrame / kRate },
    { type: 'set', pin: 'f.lpf', value: 0.3, time: changeFrame / kRate },
  ]);
  const [wantLeft, wantRight] = direct(vorbel, noteFrame, changeFrame, hz);
  assert.ok(left.some((x) => x !== 0), 'the note sounds');
  assert.ok(same(left, wantLeft) && same(right, wantRight), 'the worklet plays as the player');
  // The comparison sees a change a few frames off.
  const [offLeft] = direct(vorbel, noteFrame, changeFrame + 5, hz);
  assert.ok(!same(left, offLeft), 'a control change five frames later sounds different');
});
