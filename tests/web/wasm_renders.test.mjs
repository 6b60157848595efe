// The page's module (vorbel.wasm through web/vorbel.js) gives the native build's bits: the
// reference renders of tests/exact_math/reference_render_test.cpp (hostile ones included),
// built here the same way and compared with the hashes kept in reference_render_hashes.h, and
// a score rendered and written as the page does it, compared with the file of `vorbel render`
// of the same score by the native program (the same bytes but for the time of writing).
//
// VORBEL_WASM: the module (default build/wasm32/bin/vorbel_web.wasm); VORBEL_NATIVE: the native
// vorbel program (default build/default/bin/vorbel).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { floatWav, kMusicalPins, kWavTimestampOffset, parseScore, renderNotes, wavData }
    from '../../web/render.js';
import { loadVorbel } from '../../web/vorbel.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const wasmPath = process.env.VORBEL_WASM ?? join(root, 'build/wasm32/bin/vorbel_web.wasm');
const nativePath = process.env.VORBEL_NATIVE ?? join(root, 'build/default/bin/vorbel');
const vorbel = await loadVorbel(readFileSync(wasmPath));

const f = Math.fround;
const kPins = ['in', 'p.str', 'p.pos', 'f.pos', 'i.pos', 'o.pos', 'feed', 'f.lpf', 'peak.f',
               'peak.q', 'peak.amt', 'o.pos2'];

// A scene's streams over its whole length, pin by pin (the C++ harness's StringHarness).
class Scene {
  constructor(length) {
    this.length = length;
    this.streams = Object.fromEntries(kPins.map((p) => [p, new Float32Array(length)]));
  }
  hold(values) {
    for (const p of kPins) this.streams[p].fill(f(values[p] ?? 0));
  }
  // The test's own noise burst: a linear congruential generator, float arithmetic.
  pluck(start, length, level, seed) {
    let state = seed >>> 0;
    const input = this.streams.in;
    for (let i = start; i < start + length && i < this.length; ++i) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      const unit = f(f(state >>> 8) * f(1 / 16777216));
      input[i] = f(input[i] + f(f(level) * f(f(2 * unit) - 1)));
    }
  }
}

const defaults = { 'p.str': 0.3, 'p.pos': 0.4, 'i.pos': 0.17, 'o.pos': 0.12, 'peak.f': 0.5,
                   'peak.q': 0.5 };
const ringing = { ...defaults, feed: 0.99, 'f.lpf': 0.8, 'f.pos': -0.3, 'peak.f': 0.3,
                  'peak.q': 0.6, 'peak.amt': 0.2, 'o.pos2': 0.31 };

function presetPluck(s) {
  s.hold({ ...defaults, feed: 0.998, 'f.lpf': 0.85, 'o.pos2': 0.31 });
  s.pluck(0, 200, 0.4, 1);
}

function sweep(s, pin, from, to) {
  s.hold(ringing);
  s.pluck(0, s.length, 0.02, 7);
  const n = s.length;
  for (let i = 0; i < n; ++i) {
    s.streams[pin][i] = f(f(from) + f(f(f(f(to) - f(from)) * f(i)) / f(n)));
  }
}

const scenes = {
  'preset-pluck': [0.5, presetPluck],
  'preset-two-strings': [0.5, (s) => {
    s.hold({ ...defaults, feed: 0.998, 'f.lpf': 0.85, 'f.pos': -0.995, 'p.pos': 0.36,
             'i.pos': 0.23, 'o.pos': 0.09, 'o.pos2': 0.27 });
    s.pluck(0, 200, 0.4, 2);
  }],
  'preset-resonant': [0.5, (s) => {
    s.hold({ ...defaults, feed: 0.956, 'f.lpf': 0.8, 'peak.f': 0.15, 'peak.q': 0.8,
             'peak.amt': 0.05, 'o.pos2': 0.31 });
    s.pluck(0, 200, 0.4, 3);
  }],
  'demo-phrase': [3.6, (s) => {
    presetPluck(s);
    s.streams.in.fill(0);
    const notes = [0.3, 0.358333, 0.4, 0.425, 0.416667, 0.383333, 0.358333, 0.341667, 0.358333];
    const spacing = Math.floor(s.length / 9);
    notes.forEach((note, n) => {
      s.streams['p.str'].fill(f(note), n * spacing);
      s.pluck(n * spacing, 150, n === 0 || n === 8 ? 0.5 : 0.4, 10 + n);
    });
  }],
  'sweep-p.str': [1.0, (s) => sweep(s, 'p.str', -0.3, 1.4)],
  'sweep-p.pos': [1.0, (s) => sweep(s, 'p.pos', -0.3, 1.4)],
  'sweep-peak.f': [1.0, (s) => sweep(s, 'peak.f', -1.5, 1.5)],
  'sweep-peak.f-huge': [1.0, (s) => {
    sweep(s, 'peak.f', 0, 0);
    s.streams['peak.amt'].fill(0);
    const n = s.length;
    const bits = new Uint32Array(s.streams['peak.f'].buffer);
    const span = BigInt(0x7f7fffff - 0x3f800000);
    for (let i = 0; i < n; ++i) {
      // 2^(128 i/n), alternating in sign, through every binade up to the largest float.
      bits[i] = (0x3f800000 + Number((span * BigInt(i)) / BigInt(n)) + (i & 1 ? 0x80000000 : 0))
                >>> 0;
    }
    s.streams['peak.f'].set([Infinity, -Infinity, NaN], n - 3);
  }],
};

// Hostile values where platforms differ most, each met by a fresh instance mid-stream on a
// ringing string: zero's other sign, subnormals, huge magnitudes, infinities, NaN.
const kHostileValues = [-0, 1e-40, -1e-40, 1e30, -1e30, Infinity, -Infinity, NaN];

function hostile(s, pin, part) {
  s.hold(ringing);
  s.pluck(0, 200, 0.5, 21);
  s.pluck(0, s.length, 0.02, 22 + part);
  const n = s.length;
  for (let i = Math.trunc(n / 4); i < Math.trunc(n / 2); ++i) {
    if (i < Math.trunc((3 * n) / 8) || i % 5 === 0) s.streams[pin][i] = kHostileValues[part];
    if (pin === 'o.pos2') s.streams['o.pos'][i] = f(i & 1 ? 0.12 : 0.13);
  }
}

for (const pin of kPins) {
  scenes[`hostile-${pin}`] = [0.05, (s, part) => {
    hostile(s, pin, part);
    if (pin === 'in') {
      // Bursts of huge values whose sums overflow, before its hostile value.
      const huge = [1e30, -3e38, 3.4e38, -1e30];
      for (let i = 0; i < 64; ++i) s.streams.in[Math.trunc(s.length / 8) + i] = f(huge[i % 4]);
    }
  }, kHostileValues.length];
}

const kCanonicalNaN = 0x7fc00000;

// FNV-1a (64 bits, as two 32-bit halves) over the bits of both outputs, sample by sample,
// going on from `hash` ([hi, lo]).
function fnv(out1, out2, hash) {
  let [hi, lo] = hash;
  const a = new Uint32Array(out1.buffer);
  const b = new Uint32Array(out2.buffer);
  for (let i = 0; i < a.length; ++i) {
    for (const word of [a[i], b[i]]) {
      const bits = (word & 0x7f800000) === 0x7f800000 && (word & 0x7fffff) !== 0 ? kCanonicalNaN
                                                                                 : word;
      for (let byte = 0; byte < 4; ++byte) {
        lo = (lo ^ ((bits >>> (8 * byte)) & 0xff)) >>> 0;
        // times 0x100000001b3: 0x1b3 times the hash, plus the hash shifted up by 40 bits.
        const low = lo * 0x1b3;
        const carry = Math.floor(low / 4294967296);
        hi = (hi * 0x1b3 + carry + ((lo << 8) >>> 0)) >>> 0;
        lo = low >>> 0;
      }
    }
  }
  return [hi, lo];
}

// The scene's hash: its parts in turn, each on a fresh instance.
function renderScene([seconds, build, parts = 1], sampleRate, blockSize) {
  let hash = [0xcbf29ce4, 0x84222325];
  for (let part = 0; part < parts; ++part) {
    hash = renderPart(seconds, (s) => build(s, part), sampleRate, blockSize, hash);
  }
  return hash.map((half) => half.toString(16).padStart(8, '0')).join('');
}

function renderPart(seconds, build, sampleRate, blockSize, hash) {
  const length = Math.trunc(seconds * f(sampleRate));
  const scene = new Scene(length);
  build(scene);
  const string = vorbel.createString(sampleRate, blockSize);
  const streams = string.streams();
  const out1 = new Float32Array(length);
  const out2 = new Float32Array(length);
  for (let offset = 0; offset < length; offset += blockSize) {
    const count = Math.min(blockSize, length - offset);
    for (const p of kPins) {
      streams[string.pinIndex(p)].set(scene.streams[p].subarray(offset, offset + count));
    }
    string.process(count);
    out1.set(streams[string.pinIndex('out1')].subarray(0, count), offset);
    out2.set(streams[string.pinIndex('out2')].subarray(0, count), offset);
  }
  string.destroy();
  return fnv(out1, out2, hash);
}

// The kept hashes: {"scene", rate, 0x...u} lines of the C++ header.
function keptHashes() {
  const header = readFileSync(join(root, 'tests/exact_math/reference_render_hashes.h'), 'utf8');
  const kept = [];
  for (const [, scene, rate, hash] of header.matchAll(
           /\{"([^"]+)", ([0-9.]+)f, 0x([0-9a-f]{16})u\}/g)) {
    kept.push({ scene, rate: Number(rate), hash });
  }
  return kept;
}

test('every kept reference render, in 128-sample blocks as the worklet runs them', () => {
  const kept = keptHashes();
  assert.ok(kept.length >= 120, `only ${kept.length} kept hashes read`);
  const wrong = [];
  for (const { scene, rate, hash } of kept) {
    assert.ok(scenes[scene], `no scene '${scene}' here`);
    const got = renderScene(scenes[scene], rate, 128);
    if (got !== hash) wrong.push(`${scene} at ${rate} Hz: ${got}, kept ${hash}`);
  }
  assert.deepEqual(wrong, []);
});

test('a score\'s file is the native render tool\'s but for the time of writing', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'vorbel-web-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // The pins as the render tool holds them: the module's defaults, then the preset's.
  const catalog = JSON.parse(vorbel.readText(vorbel.exports.vorbel_web_catalog(44100)));
  const probe = vorbel.createString(44100, 1);
  const defaults = Object.fromEntries(probe.pins.map((p) => [p.name, p.defaultValue]));
  probe.destroy();
  const presetValues = (name) => ({ ...defaults,
                                    ...catalog.presets.find((p) => p.name === name).settings });
  const cases = [
    { preset: 'pluck', score: readFileSync(join(root, 'examples/phrase.score'), 'utf8') },
    // Raw stream values and volts, notes that overlap and start together, times in samples
    // and milliseconds.
    { preset: 'resonant', score: '0 0.3\n100smp 3.5V 0.2\n100smp C4\n250ms E4 # a comment\n' +
                                 '0.5 220Hz 0.7\n' },
    // Controls given with --set go to the model as they are; the others stay musical.
    { preset: 'pluck', sets: { feed: 0.99, 'peak.f': 0.3, 'o.pos': 0.2 },
      score: '0 A2\n0.3 E3 0.6\n' },
  ];
  for (const [index, { preset, score, sets = {} }] of cases.entries()) {
    const scorePath = join(dir, `${index}.score`);
    const wavPath = join(dir, `${index}.wav`);
    writeFileSync(scorePath, score);
    const setArgs = Object.entries(sets).flatMap(([pin, value]) => ['--set', `${pin}=${value}`]);
    execFileSync(nativePath, ['render', wavPath, '--preset', preset, '--score', scorePath, '-q',
                              ...setArgs]);
    const notes = parseScore(vorbel, score, 0.4);
    const values = { ...presetValues(preset) };
    for (const [pin, value] of Object.entries(sets)) values[pin] = Math.fround(value);
    const musical = kMusicalPins.filter((pin) => !(pin in sets));
    const { out1, out2, sampleRate } = renderNotes(vorbel, notes, { values, musical });
    const native = new Uint8Array(readFileSync(wavPath));
    // The same file but for the time of writing, which the PEAK chunk holds.
    const ours = floatWav(out1, out2, sampleRate,
                          new DataView(native.buffer).getUint32(kWavTimestampOffset, true));
    assert.equal(ours.length, native.length, `${preset}: length`);
    assert.ok(Buffer.compare(Buffer.from(wavData(ours)), Buffer.from(wavData(native))) === 0,
              `${preset}: the samples differ from the native render`);
    assert.ok(Buffer.compare(Buffer.from(ours), Buffer.from(native)) === 0,
              `${preset}: the file's header differs from the native render's`);
  }
});
