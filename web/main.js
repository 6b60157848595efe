// The page: controls for every input pin, keys that play notes in tune, a scope and a
// spectrum of both outputs, and a render of a score to a float WAV file.
import { drawScope, drawSpectrum } from './displays.js';
import { floatWav, kMusicalPins, parseScore, renderNotes } from './render.js';
import { loadVorbel } from './vorbel.js';

const kVoltsPerStreamValue = 10;
const kDefaultPreset = 'pluck';
const kFullVelocityLevel = 0.4;  // a pluck at MIDI velocity 127: the render tool's level
// Computer keys, in semitones from the lower octave's C.
const kKeys = { z: 0, s: 1, x: 2, d: 3, c: 4, v: 5, g: 6, b: 7, h: 8, n: 9, j: 10, m: 11,
                ',': 12, q: 12, 2: 13, w: 14, 3: 15, e: 16, r: 17, 5: 18, t: 19, 6: 20,
                y: 21, 7: 22, u: 23, i: 24 };
const kNoteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

const $ = (id) => document.getElementById(id);

const page = {
  vorbel: null,
  wasm: null,        // the module's bytes, for the worklet to compile
  catalog: null,
  pinDefaults: {},   // stream values by pin name, as the module describes them
  values: {},        // the controls now, stream values by pin name
  preset: kDefaultPreset,
  context: null,
  node: null,
  analysers: null,
  octave: 3,
  noteHz: 0,
  starting: null,    // the sound's start, once asked for
  lastWav: null,
  states: [],        // waiting for the worklet's answer to 'read'
};

function say(text, kind = 'info') {
  const line = document.createElement('p');
  line.className = kind;
  line.textContent = text;
  $('messages').append(line);
}

function noteName(hz) {
  if (!(hz > 0)) return '';
  const midi = Math.round(69 + 12 * Math.log2(hz / 440));
  return `${kNoteNames[((midi % 12) + 12) % 12]}${Math.floor(midi / 12) - 1}`;
}

// The frequency a pitch pin's value names on the plain scale: 0.5 is 440 Hz, 0.1 per octave.
function nominalHz(streamValue) {
  return 440 * 2 ** ((streamValue - 0.5) * 10);
}

// The shortest decimal text that reads back as the same 32-bit float.
function floatText(value) {
  for (let digits = 1; digits <= 9; ++digits) {
    const text = String(Number(value.toPrecision(digits)));
    if (Math.fround(Number(text)) === Math.fround(value)) return text;
  }
  return String(value);
}

// Volts for people: four decimals at most (the pin keeps its exact value).
function voltsText(volts) {
  return String(Number(volts.toFixed(4)));
}

// ---- the controls ----

function presetValues(name) {
  const preset = page.catalog.presets.find((p) => p.name === name);
  return { ...page.pinDefaults, ...(preset ? preset.settings : {}) };
}

function showValue(name) {
  const row = document.querySelector(`[data-pin="${name}"]`);
  if (!row) return;
  const value = page.values[name];
  const volts = value * kVoltsPerStreamValue;
  row.querySelector('input[type=range]').value = String(volts);
  const number = row.querySelector('input[type=number]');
  if (document.activeElement !== number) number.value = voltsText(volts);
  const extra = row.querySelector('.extra');
  if (row.dataset.pitch === 'true') {
    const hz = nominalHz(value);
    extra.textContent = `${hz.toFixed(hz < 100 ? 1 : 0)} Hz, ${noteName(hz)}`;
  }
}

// Sets a pin from the page and tells the worklet, to take effect now.
function setPin(name, value) {
  page.values[name] = Math.fround(value);
  showValue(name);
  send({ type: 'set', pin: name, value: page.values[name] });
  if (page.catalog) send({ type: 'musical', pins: musicalPins() });
  updateCommand();
}

function buildControls() {
  const box = $('pins');
  for (const guide of page.catalog.pins) {
    const row = document.createElement('div');
    row.className = 'pin';
    row.dataset.pin = guide.name;
    row.dataset.pitch = String(guide.pitch);
    const low = guide.low * kVoltsPerStreamValue;
    const high = guide.high * kVoltsPerStreamValue;
    const id = `pin-${guide.name.replace('.', '-')}`;
    row.innerHTML = `
      <div class="pin-head"><label for="${id}">${guide.name}</label>
        <input type="number" step="any" aria-label="${guide.name} in volts"><span class="unit">V</span>
        <span class="extra"></span></div>
      <input id="${id}" type="range" min="${low}" max="${high}" step="${(high - low) / 1000}">
      <p class="does"></p>
      <p class="range"></p>`;
    row.querySelector('.does').textContent = guide.does;
    row.querySelector('.range').textContent =
        `${guide.unit}; useful ${Number(low.toFixed(2))} to ${Number(high.toFixed(2))} V` +
        (guide.pitch ? ` at ${page.context ? page.context.sampleRate : 44100} Hz` : '');
    row.querySelector('input[type=range]').addEventListener('input', (event) => {
      setPin(guide.name, Number(event.target.value) / kVoltsPerStreamValue);
    });
    row.querySelector('input[type=number]').addEventListener('change', (event) => {
      const volts = Number(event.target.value);
      if (Number.isFinite(volts)) setPin(guide.name, volts / kVoltsPerStreamValue);
      else showValue(guide.name);
    });
    box.append(row);
    showValue(guide.name);
  }
}

function choosePreset(name) {
  page.preset = name;
  for (const button of $('presets').children) {
    button.classList.toggle('chosen', button.dataset.preset === name);
  }
  const values = presetValues(name);
  for (const pin of Object.keys(values)) setPin(pin, values[pin]);
}

function buildPresets() {
  for (const preset of page.catalog.presets) {
    const button = document.createElement('button');
    button.textContent = preset.name;
    button.title = preset.description;
    button.dataset.preset = preset.name;
    button.addEventListener('click', () => choosePreset(preset.name));
    $('presets').append(button);
  }
}

// ---- sound ----

// Starts the sound once, however many clicks and keys ask for it meanwhile.
function startSound() {
  page.starting ??= openSound().then((started) => {
    if (!started) page.starting = null;
    return started;
  });
  return page.starting.then(async (started) => {
    if (started && page.context.state !== 'running') await page.context.resume();
    return started;
  });
}

async function openSound() {
  if (!window.AudioContext || !window.AudioWorkletNode) {
    say('This browser has no AudioWorklet, so it cannot play the string live. ' +
        'Render to WAV still works.', 'problem');
    return false;
  }
  const context = new AudioContext({ latencyHint: 'interactive' });
  try {
    await context.audioWorklet.addModule('worklet.js');
  } catch (error) {
    say(`The audio worklet did not load: ${error.message}`, 'problem');
    return false;
  }
  const node = new AudioWorkletNode(context, 'vorbel-string', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { wasm: page.wasm, values: page.values, musical: musicalPins() },
  });
  node.onprocessorerror = () => say('The string stopped: its audio worklet failed.', 'problem');
  node.port.onmessage = (event) => {
    if (event.data.type === 'state') {
      const waiting = page.states.shift();
      if (waiting) waiting(event.data);
    }
  };
  const volume = context.createGain();
  volume.gain.value = Number($('volume').value);
  $('volume').addEventListener('input', (e) => { volume.gain.value = Number(e.target.value); });
  node.connect(volume).connect(context.destination);
  const split = context.createChannelSplitter(2);
  node.connect(split);
  const left = context.createAnalyser();
  const right = context.createAnalyser();
  const mix = context.createAnalyser();
  left.fftSize = right.fftSize = 2048;
  mix.fftSize = 16384;
  mix.smoothingTimeConstant = 0.6;
  split.connect(left, 0);
  split.connect(right, 1);
  node.connect(mix);
  page.context = context;
  page.node = node;
  page.analysers = { left, right, mix };
  await context.resume();
  const running = () => {
    const on = context.state === 'running';
    $('status').textContent = on ? `sound on, ${context.sampleRate} Hz` : 'sound blocked';
    $('status').className = `status ${on ? 'on' : 'off'}`;
    $('start').textContent = on ? 'Sound is on' : 'Click to start sound';
  };
  context.onstatechange = running;
  running();
  if (context.state !== 'running') {
    say('The browser holds the sound back until you click the page: click "Click to start ' +
        'sound".', 'problem');
  }
  requestAnimationFrame(draw);
  connectMidi();  // asked here, after a click, as browsers ask the player's leave for MIDI
  return true;
}

// Reads the worklet's pins and the loudest output sample since the last read.
function workletState() {
  if (!page.node) return Promise.resolve(null);
  return new Promise((resolve) => {
    page.states.push(resolve);
    page.node.port.postMessage({ type: 'read' });
  });
}

// A note on the instrument: tuned and plucked in the worklet, on a voice of its own.
async function noteOn(midi, level) {
  if (!page.node && !(await startSound())) return;
  const hz = page.vorbel.noteFrequency(midi);
  page.noteHz = hz;
  $('note-now').textContent = `${noteName(hz)} ${hz.toFixed(1)} Hz`;
  send({ type: 'noteOn', key: midi, hz, level });
}

function noteOff(midi) {
  send({ type: 'noteOff', key: midi });
}

// MIDI controllers: 64 the sustain pedal, 120 all sound off, 123 all notes off.
function controller(number, value) {
  send({ type: 'controller', number, value });
}

function send(message) {
  if (page.node) page.node.port.postMessage({ ...message, time: page.context.currentTime });
}

// ---- keys ----

function pluckLevel() {
  return Number($('level').value);
}

function buildKeyboard() {
  const board = $('keyboard');
  board.textContent = '';
  const first = 12 * (page.octave + 1);  // C of the octave shown
  for (let i = 0; i <= 24; ++i) {
    const midi = first + i;
    const black = [1, 3, 6, 8, 10].includes(i % 12);
    const key = document.createElement('button');
    key.className = black ? 'key black' : 'key white';
    key.dataset.midi = String(midi);
    key.setAttribute('aria-label', `${kNoteNames[i % 12]}${page.octave + Math.floor(i / 12)}`);
    if (!black) key.textContent = i % 12 === 0 ? `C${page.octave + i / 12}` : '';
    key.addEventListener('pointerdown', (event) => {
      key.setPointerCapture(event.pointerId);
      key.classList.add('down');
      noteOn(midi, pluckLevel());
    });
    const release = () => {
      if (!key.classList.contains('down')) return;
      key.classList.remove('down');
      noteOff(midi);
    };
    key.addEventListener('pointerup', release);
    key.addEventListener('pointercancel', release);
    board.append(key);
  }
  $('octave').textContent = String(page.octave);
}

function showKey(midi, down) {
  const key = document.querySelector(`.key[data-midi="${midi}"]`);
  if (key) key.classList.toggle('down', down);
}

function shiftOctave(by) {
  page.octave = Math.min(7, Math.max(0, page.octave + by));
  buildKeyboard();
}

const held = new Map();  // computer key -> the MIDI note it started

function onKey(event) {
  if (event.target.closest('input, textarea') || event.metaKey || event.ctrlKey) return;
  const down = event.type === 'keydown';
  if (event.key === ' ') {
    if (!event.repeat) controller(64, down ? 127 : 0);
    $('pedal').classList.toggle('on', down);
    event.preventDefault();
    return;
  }
  if (down && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
    shiftOctave(event.key === 'ArrowLeft' ? -1 : 1);
    event.preventDefault();
    return;
  }
  const name = event.key.toLowerCase();
  if (!down) {
    if (held.has(name)) {
      showKey(held.get(name), false);
      noteOff(held.get(name));
      held.delete(name);
    }
    return;
  }
  const step = kKeys[name];
  if (step === undefined || event.repeat || held.has(name)) return;
  const midi = 12 * (page.octave + 1) + step;
  held.set(name, midi);
  showKey(midi, true);
  noteOn(midi, pluckLevel());
}

function panic() {
  controller(123, 0);
  controller(120, 0);
  for (const [name, midi] of held) {
    showKey(midi, false);
    held.delete(name);
  }
}

async function connectMidi() {
  if (!navigator.requestMIDIAccess) {
    $('midi').textContent = 'MIDI: not offered by this browser';
    return;
  }
  try {
    const access = await navigator.requestMIDIAccess();
    const listen = () => {
      let count = 0;
      for (const input of access.inputs.values()) {
        input.onmidimessage = (message) => {
          const [status, data1, data2] = message.data;
          const kind = status & 0xf0;
          if (kind === 0x90 && data2 > 0) {
            showKey(data1, true);
            noteOn(data1, (kFullVelocityLevel * data2) / 127);
          } else if (kind === 0x80 || kind === 0x90) {
            showKey(data1, false);
            noteOff(data1);
          } else if (kind === 0xb0) {
            controller(data1, data2);
          }
        };
        ++count;
      }
      $('midi').textContent = count > 0 ? `MIDI: ${count} input${count > 1 ? 's' : ''}`
                                        : 'MIDI: no keyboard connected';
    };
    access.onstatechange = listen;
    listen();
  } catch (error) {
    $('midi').textContent = 'MIDI: access refused';
  }
}

// ---- displays ----

function draw() {
  const { left, right, mix } = page.analysers;
  drawScope($('scope'), left, right);
  drawSpectrum($('spectrum'), mix, page.context.sampleRate, page.noteHz);
  requestAnimationFrame(draw);
}

// ---- render to WAV ----

// The pins moved away from the preset: the command line gives them with --set.
function movedPins() {
  const base = presetValues(page.preset);
  return Object.keys(page.values)
      .filter((pin) => pin !== 'p.str' && Math.fround(base[pin]) !== page.values[pin]);
}

// "feed", "f.lpf" and "peak.f" as the preset gives them play as musical controls (the same
// decay, brightness and resonance at every rate), as the render tool plays a preset; moved,
// they go to the model as they are.
function musicalPins() {
  const moved = movedPins();
  return kMusicalPins.filter((pin) => !moved.includes(pin));
}

// The command line that renders the same samples.
function updateCommand() {
  if (!page.catalog) return;
  const sets = movedPins().map((pin) => ` --set ${pin}=${floatText(page.values[pin])}`);
  $('command').textContent =
      `vorbel render score.wav --preset ${page.preset} --score score.score${sets.join('')}`;
}

function renderScore() {
  $('render-info').textContent = '';
  const preset = page.catalog.presets.find((p) => p.name === page.preset);
  let notes;
  try {
    notes = parseScore(page.vorbel, $('score').value, preset ? preset.level : 0.4);
  } catch (error) {
    $('render-info').textContent = `Not rendered: ${error.message}`;
    return;
  }
  const started = performance.now();
  const values = { ...page.values, 'p.str': page.pinDefaults['p.str'] };
  let rendered;
  try {
    rendered = renderNotes(page.vorbel, notes, { values, musical: musicalPins() });
  } catch (error) {
    $('render-info').textContent = `Not rendered: ${error.message}`;
    return;
  }
  const { out1, out2, sampleRate } = rendered;
  const wav = floatWav(out1, out2, sampleRate);
  page.lastWav = wav;
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
  link.download = 'vorbel-score.wav';
  link.textContent = `download vorbel-score.wav (${(wav.length / 1048576).toFixed(1)} MB)`;
  link.hidden = false;
  const seconds = out1.length / sampleRate;
  $('render-info').textContent =
      `${seconds.toFixed(2)} s at ${sampleRate} Hz, 32-bit float, rendered in ` +
      `${(performance.now() - started).toFixed(0)} ms`;
}

// ---- start ----

async function main() {
  page.wasm = await (await fetch('vorbel.wasm')).arrayBuffer();
  page.vorbel = await loadVorbel(page.wasm);
  page.catalog = JSON.parse(page.vorbel.readText(page.vorbel.exports.vorbel_web_catalog(44100)));
  const probe = page.vorbel.createString(44100, 1);
  for (const pin of probe.pins.filter((p) => p.input)) page.pinDefaults[pin.name] = pin.defaultValue;
  probe.destroy();
  page.values = presetValues(kDefaultPreset);
  buildPresets();
  buildControls();
  choosePreset(kDefaultPreset);
  buildKeyboard();
  try {
    $('score').value = await (await fetch('phrase.score')).text();
  } catch {
    $('score').value = '0 A2\n0.5 E3\n1 A3\n';
  }
  $('start').addEventListener('click', startSound);
  $('octave-down').addEventListener('click', () => shiftOctave(-1));
  $('octave-up').addEventListener('click', () => shiftOctave(1));
  $('render').addEventListener('click', renderScore);
  window.addEventListener('keydown', onKey);
  window.addEventListener('keyup', onKey);
  $('panic').addEventListener('click', panic);
  $('midi').textContent = navigator.requestMIDIAccess ? 'MIDI: connects when the sound starts'
                                                      : 'MIDI: not offered by this browser';
  if (!window.AudioWorkletNode) {
    say('This browser has no AudioWorklet: live play is off, Render to WAV still works.',
        'problem');
  }
}

// For tests and the curious: the pins on the page, the worklet's state, the last render.
window.vorbelPage = {
  ready: main().catch((error) => {
    say(`The page could not start: ${error.message}`, 'problem');
    throw error;
  }),
  controls: () => [...document.querySelectorAll('[data-pin]')].map((row) => row.dataset.pin),
  state: workletState,
  lastWav: () => page.lastWav,
};
