// Rendering a score offline, as `vorbel render --score` does: the same instrument, the same
// events at the same frames, the same controls, the same bits in the file's samples.

const kTailSeconds = 3.0;  // what follows the last note
const kMinSeconds = 2.0;   // the shortest render
const kMaxSeconds = 3600.0;
const kNumber = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

function finiteNumber(text) {
  if (!kNumber.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

// "1.5", "1.5s", "250ms", "800smp": {value, inSamples}, or null.
export function parseTime(text) {
  let number = text;
  let scale = 1.0;
  let inSamples = false;
  if (text.endsWith('smp')) {
    number = text.slice(0, -3);
    inSamples = true;
  } else if (text.endsWith('ms')) {
    number = text.slice(0, -2);
    scale = 0.001;
  } else if (text.endsWith('s')) {
    number = text.slice(0, -1);
  }
  const value = finiteNumber(number);
  if (value === null || value < 0 || value > 1e12) return null;
  if (inSamples && value !== Math.floor(value)) return null;
  return { value: value * scale, inSamples };
}

export function timeToSample(time, sampleRate) {
  return time.inSamples ? time.value : Math.round(time.value * sampleRate);
}

// Where a comment starts: '#' at the line's start or after a space, so "C#3" is a note.
function commentStart(line) {
  for (let i = 0; i < line.length; ++i) {
    if (line[i] === '#' && (i === 0 || /\s/.test(line[i - 1]))) return i;
  }
  return -1;
}

// A score's notes, one "TIME PITCH [AMP]" per line; throws an Error naming the line.
export function parseScore(vorbel, text, defaultAmplitude) {
  const notes = [];
  text.split('\n').forEach((raw, index) => {
    const where = `line ${index + 1}`;
    const comment = commentStart(raw);
    const fields = (comment >= 0 ? raw.slice(0, comment) : raw).split(/\s+/).filter((f) => f);
    if (fields.length === 0) return;
    if (fields.length > 3) throw new Error(`${where}: expected TIME PITCH [AMP]`);
    const time = parseTime(fields[0]);
    if (!time) throw new Error(`${where}: '${fields[0]}' is not a time (1.5, 250ms, 800smp)`);
    const pitch = vorbel.parsePitch(fields[1] ?? '');
    if (!pitch) throw new Error(`${where}: '${fields[1] ?? ''}' is not a pitch (A2, C#3, 220Hz, 3V)`);
    let amplitude = defaultAmplitude;
    if (fields.length === 3) {
      amplitude = finiteNumber(fields[2]);
      if (amplitude === null || Math.abs(amplitude) > 1e6) {
        throw new Error(`${where}: '${fields[2]}' is not an amplitude`);
      }
    }
    notes.push({ time, pitch, pitchText: fields[1], amplitude });
  });
  if (notes.length === 0) throw new Error('the score holds no notes');
  return notes;
}

// The pins the render tool takes as musical controls unless given with --set.
export const kMusicalPins = ['feed', 'f.lpf', 'peak.f'];

// Renders `notes` on the instrument with the controls at `values` (stream values by pin name;
// the others at the instrument's defaults), as `vorbel render --score` plays a score: each
// note a voice of its own, tuned unless it gives a raw "p.str" value; the pins in `musical`
// as the preset's musical controls, the others raw. Returns both outputs in full:
// {out1, out2, sampleRate}.
export function renderNotes(vorbel, notes, { sampleRate = 44100, values = {}, blockSize = 256,
                                             voices = 8, musical = kMusicalPins } = {}) {
  let seconds = kMinSeconds;
  for (const note of notes) {
    seconds = Math.max(seconds, (note.time.inSamples ? note.time.value / sampleRate
                                                     : note.time.value) + kTailSeconds);
  }
  if (seconds > kMaxSeconds) throw new Error(`the render would last ${seconds.toFixed(0)} s`);
  const frames = Math.ceil(seconds * sampleRate);

  const events = notes.map((note) => {
    const tuned = note.pitch.frequency !== undefined;
    const hz = tuned ? note.pitch.frequency : vorbel.nominalFrequency(note.pitch.streamValue);
    return { at: timeToSample(note.time, sampleRate), key: vorbel.nearestKey(hz), hz,
             level: note.amplitude, pStr: tuned ? NaN : note.pitch.streamValue };
  });
  events.sort((a, b) => a.at - b.at);  // stable: notes on one sample keep their order

  const player = vorbel.createPlayer(sampleRate, voices, blockSize);
  player.setMusical(musical);
  try {
    // The controls and "in" hold through the render: nothing in it writes them.
    player.setControls(values);
    player.views().in.fill(values.in ?? 0);
    const out1 = new Float32Array(frames);
    const out2 = new Float32Array(frames);
    let next = 0;
    for (let position = 0; position < frames; position += blockSize) {
      const count = Math.min(blockSize, frames - position);
      const views = player.views();
      for (; next < events.length && events[next].at < position + count; ++next) {
        const e = events[next];
        player.noteOn(e.at - position, e.key, e.hz, e.level, e.pStr);
      }
      player.process(count);
      out1.set(views.left.subarray(0, count), position);
      out2.set(views.right.subarray(0, count), position);
    }
    return { out1, out2, sampleRate };
  } finally {
    player.destroy();
  }
}

// The loudest magnitude of a channel and the first frame that reaches it.
function peakOf(samples) {
  let value = 0;
  let position = 0;
  for (let i = 0; i < samples.length; ++i) {
    if (Math.abs(samples[i]) > value) {
      value = Math.abs(samples[i]);
      position = i;
    }
  }
  return { value, position };
}

// A 32-bit float WAV of two channels (out1 left, out2 right), as bytes, laid out as the render
// tool writes one: the format chunk with its extension field, "fact", "PEAK" (each channel's
// peak, and the time of writing, `timestamp` in seconds since 1970), a short "JUNK", the data.
export function floatWav(out1, out2, sampleRate, timestamp = Math.floor(Date.now() / 1000)) {
  const frames = out1.length;
  const dataBytes = frames * 8;
  const header = 104;
  const bytes = new Uint8Array(header + dataBytes);
  const view = new DataView(bytes.buffer);
  const text = (at, t) => [...t].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  view.setUint32(4, header - 8 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 18, true);
  view.setUint16(20, 3, true);  // IEEE float
  view.setUint16(22, 2, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 8, true);
  view.setUint16(32, 8, true);
  view.setUint16(34, 32, true);
  view.setUint16(36, 0, true);  // no extension
  text(38, 'fact');
  view.setUint32(42, 4, true);
  view.setUint32(46, frames, true);
  text(50, 'PEAK');
  view.setUint32(54, 24, true);
  view.setUint32(58, 1, true);  // version
  view.setUint32(62, timestamp >>> 0, true);
  [peakOf(out1), peakOf(out2)].forEach(({ value, position }, channel) => {
    view.setFloat32(66 + 8 * channel, value, true);
    view.setUint32(70 + 8 * channel, position, true);
  });
  text(82, 'JUNK');
  view.setUint32(86, 6, true);
  text(96, 'data');
  view.setUint32(100, dataBytes, true);
  // Interleaved as bytes: the float bits go through unchanged (little-endian, as WAV is).
  const samples = new Uint32Array(frames * 2);
  const left = new Uint32Array(out1.buffer, out1.byteOffset, frames);
  const right = new Uint32Array(out2.buffer, out2.byteOffset, frames);
  for (let i = 0; i < frames; ++i) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
  }
  bytes.set(new Uint8Array(samples.buffer), header);
  return bytes;
}

// Where a float WAV of floatWav's layout keeps the time it was written (4 bytes).
export const kWavTimestampOffset = 62;

// The audio samples of a WAV file (the bytes of its "data" chunk), for comparing renders.
export function wavData(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  return null;
}
