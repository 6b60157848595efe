// The web page in headless Chromium (Debian's, driven through playwright-core): it loads with
// no console error, every input pin of the module has a control, moving a control changes the
// pin's value in the audio worklet, a key press sounds, the rendered demo score's file is the
// native `vorbel render`'s but for the time of writing, and a screenshot is written for people
// to look at.
//
// The page is served from a folder put together by `scripts/web.sh stage` (VORBEL_SITE,
// default build/web-site) by python3's static server on a free localhost port, which the test
// starts and stops itself. VORBEL_NATIVE: the native vorbel program (default
// build/default/bin/vorbel). VORBEL_SCREENSHOT: where the picture goes (default
// build/web-test/page.png).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { kWavTimestampOffset } from '../../web/render.js';
import { loadVorbel } from '../../web/vorbel.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = resolve(process.env.VORBEL_SITE ?? join(root, 'build/web-site'));
const nativePath = process.env.VORBEL_NATIVE ?? join(root, 'build/default/bin/vorbel');
const screenshotPath = process.env.VORBEL_SCREENSHOT ?? join(root, 'build/web-test/page.png');
const kTimeLimitMs = 120000;

// python3's static server on a port the system chooses; resolves with the server and its URL.
function startServer() {
  const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1',
                                   '--directory', site, '0'],
                       { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolvePromise, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`no server within 10 s: ${said}`)), 10000);
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const port = /port (\d+)/.exec(said);
      if (port) {
        clearTimeout(timer);
        resolvePromise({ server, url: `http://127.0.0.1:${port[1]}/` });
      }
    });
    server.stderr.on('data', () => {});  // its request log
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${said}`)));
  });
}

function stopServer(server) {
  if (server.exitCode !== null) return Promise.resolve();
  return new Promise((done) => {
    server.on('exit', done);
    server.kill('SIGTERM');
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('the page in headless Chromium', { timeout: kTimeLimitMs }, async (t) => {
  const vorbel = await loadVorbel(readFileSync(join(site, 'vorbel.wasm')));
  const probe = vorbel.createString(44100, 1);
  const inputPins = probe.pins.filter((p) => p.input).map((p) => p.name);
  probe.destroy();

  const { server, url } = await startServer();
  t.after(() => stopServer(server));
  const profile = mkdtempSync(join(tmpdir(), 'vorbel-chromium-'));
  t.after(() => rmSync(profile, { recursive: true, force: true }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1440, height: 1000 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--autoplay-policy=no-user-gesture-required'],
  });
  t.after(() => context.close());
  const page = context.pages()[0] ?? await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page: ${error.message}`));

  await page.goto(url);
  await page.evaluate(() => window.vorbelPage.ready);

  await t.test('every input pin has a control', async () => {
    assert.deepEqual(await page.evaluate(() => window.vorbelPage.controls()), inputPins);
  });

  await page.click('#start');
  await page.waitForFunction(() => document.querySelector('#status').classList.contains('on'));
  // The worklet's pins and loudest sample since the last reading; a worklet that does not
  // answer fails here rather than at the time limit.
  const state = () => Promise.race([
    page.evaluate(() => window.vorbelPage.state()),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the worklet does not answer')),
                                          5000)),
  ]);

  await t.test('moving a control changes the pin in the worklet', async () => {
    const before = (await state()).values['o.pos'];
    await page.focus('#pin-o-pos');
    for (let i = 0; i < 40; ++i) await page.keyboard.press('ArrowRight');
    const shown = Number(await page.inputValue('#pin-o-pos')) / 10;
    let after = before;
    for (let tries = 0; tries < 20 && after === before; ++tries) {
      after = (await state()).values['o.pos'];
    }
    assert.notEqual(after, before);
    assert.equal(after, Math.fround(shown));
  });

  await t.test('a key press sounds', async () => {
    await page.click('h1');  // the keys go to the page, not to a control
    await state();           // forget what sounded before
    await page.keyboard.press('z');
    await page.waitForTimeout(400);
    const { peak } = await state();
    assert.ok(peak > 0.01, `the loudest sample after the key was ${peak}`);
  });

  await t.test('the demo score\'s file is the native render tool\'s', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vorbel-web-'));
    try {
      const wav = join(dir, 'phrase.wav');
      execFileSync(nativePath, ['render', wav, '--preset', 'pluck', '--score',
                                join(site, 'phrase.score'), '-q']);
      // The file but for the time of writing, which its PEAK chunk holds.
      const nativeBytes = new Uint8Array(readFileSync(wav));
      nativeBytes.fill(0, kWavTimestampOffset, kWavTimestampOffset + 4);
      const native = sha256(nativeBytes);
      await page.click('[data-preset="pluck"]');
      await page.click('#render');
      await page.waitForSelector('#download:not([hidden])');
      const ours = await page.evaluate(async (timestampAt) => {
        const bytes = window.vorbelPage.lastWav().slice();
        bytes.fill(0, timestampAt, timestampAt + 4);
        const digest = await crypto.subtle.digest('SHA-256', bytes);
        return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
      }, kWavTimestampOffset);
      assert.equal(ours, native);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  await t.test('a screenshot for people to look at', async () => {
    await page.keyboard.press('Escape');
    await page.click('h1');
    await page.keyboard.down('x');
    await page.keyboard.down('v');
    await page.waitForTimeout(700);
    mkdirSync(dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath, fullPage: true });
    await page.keyboard.up('x');
    await page.keyboard.up('v');
  });

  assert.deepEqual(problems, []);
});

test('the page stays small: vorbel.wasm at most 250 KB, everything under 400 KB', () => {
  const sizes = readdirSync(site).map((name) => [name, statSync(join(site, name)).size]);
  const wasm = sizes.find(([name]) => name === 'vorbel.wasm')[1];
  const total = sizes.reduce((sum, [, size]) => sum + size, 0);
  assert.ok(wasm <= 250000, `vorbel.wasm is ${wasm} bytes`);
  assert.ok(total < 400000, `the page is ${total} bytes: ${JSON.stringify(sizes)}`);
});
