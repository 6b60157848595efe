// The scope of both outputs and the spectrum with the note's harmonics marked.

const kColours = { out1: '#f4a261', out2: '#4cc9f0', grid: '#2c3340', text: '#8c96a8',
                   harmonic: '#e9c46a', trace: '#b8f2a6' };
const kSpectrumTop = 6000;  // Hz at the right edge: the harmonics that shape the tone
const kFloorDb = -110;
const kCeilingDb = -10;

let scopeLeft = null;
let scopeRight = null;
let spectrum = null;

function clear(context, canvas) {
  context.fillStyle = '#12161e';
  context.fillRect(0, 0, canvas.width, canvas.height);
}

// Starts the trace where out1 rises through zero, so a steady note stands still.
function trigger(samples, span) {
  for (let i = 1; i < samples.length - span; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) return i;
  }
  return 0;
}

export function drawScope(canvas, left, right) {
  scopeLeft ??= new Float32Array(left.fftSize);
  scopeRight ??= new Float32Array(right.fftSize);
  left.getFloatTimeDomainData(scopeLeft);
  right.getFloatTimeDomainData(scopeRight);
  const context = canvas.getContext('2d');
  clear(context, canvas);
  const { width, height } = canvas;
  context.strokeStyle = kColours.grid;
  context.beginPath();
  context.moveTo(0, height / 2);
  context.lineTo(width, height / 2);
  context.stroke();
  let peak = 0.05;
  for (let i = 0; i < scopeLeft.length; ++i) {
    peak = Math.max(peak, Math.abs(scopeLeft[i]), Math.abs(scopeRight[i]));
  }
  const span = Math.floor(scopeLeft.length / 2);
  const start = trigger(scopeLeft, span);
  const scale = (0.45 * height) / peak;
  for (const [samples, colour] of [[scopeLeft, kColours.out1], [scopeRight, kColours.out2]]) {
    context.strokeStyle = colour;
    context.lineWidth = 1.5;
    context.beginPath();
    for (let x = 0; x < width; ++x) {
      const y = height / 2 - samples[start + Math.floor((x * span) / width)] * scale;
      if (x === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.stroke();
  }
  context.fillStyle = kColours.text;
  context.font = '12px sans-serif';
  context.fillText(`peak ${peak.toFixed(2)}`, 8, 16);
}

export function drawSpectrum(canvas, analyser, sampleRate, noteHz) {
  spectrum ??= new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(spectrum);
  const context = canvas.getContext('2d');
  clear(context, canvas);
  const { width, height } = canvas;
  const binHz = sampleRate / analyser.fftSize;
  const xOf = (hz) => (hz / kSpectrumTop) * width;
  const yOf = (db) => height - ((db - kFloorDb) / (kCeilingDb - kFloorDb)) * (height - 18);
  context.font = '11px sans-serif';
  context.fillStyle = kColours.text;
  for (let hz = 1000; hz < kSpectrumTop; hz += 1000) {
    context.strokeStyle = kColours.grid;
    context.beginPath();
    context.moveTo(xOf(hz), 0);
    context.lineTo(xOf(hz), height);
    context.stroke();
    context.fillText(`${hz / 1000} kHz`, xOf(hz) + 3, height - 4);
  }
  if (noteHz > 0) {
    context.strokeStyle = kColours.harmonic;
    context.setLineDash([3, 4]);
    for (let k = 1; k * noteHz < kSpectrumTop; ++k) {
      context.globalAlpha = k === 1 ? 0.9 : 0.45;
      context.beginPath();
      context.moveTo(xOf(k * noteHz), 14);
      context.lineTo(xOf(k * noteHz), height);
      context.stroke();
    }
    context.globalAlpha = 1;
    context.setLineDash([]);
    context.fillStyle = kColours.harmonic;
    context.fillText(`harmonics of ${noteHz.toFixed(1)} Hz`, width - 150, 12);
  }
  context.strokeStyle = kColours.trace;
  context.lineWidth = 1.2;
  context.beginPath();
  for (let x = 0; x < width; ++x) {
    // The loudest bin under each pixel, so narrow harmonics are not lost between pixels.
    const from = Math.floor(((x / width) * kSpectrumTop) / binHz);
    const to = Math.max(from + 1, Math.floor((((x + 1) / width) * kSpectrumTop) / binHz));
    let db = -Infinity;
    for (let bin = from; bin < to && bin < spectrum.length; ++bin) db = Math.max(db, spectrum[bin]);
    const y = yOf(Math.max(kFloorDb, Math.min(kCeilingDb, db)));
    if (x === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.stroke();
}
