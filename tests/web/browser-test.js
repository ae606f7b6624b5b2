// The web build in a real browser: Chromium (headful on the X display in DISPLAY, drawing with
// Mesa through ANGLE) driven by playwright-core, the page's files served from dist/web by the
// browser's own request routing.
//   node browser-test.js capture DIST LINUX_DIR SECONDS...   the capture page's stills at those
//        times against the Linux intro-capture's LINUX_DIR/still-<seconds>.png: PSNR >= 60 dB
//   node browser-test.js live DIST                           the real page: loading screen,
//        a run to the end on a fast clock with sound flowing, silence and the end screen after,
//        a second run ended by Escape; no WebGL or console errors
//   node browser-test.js bench DIST FRAMES SECONDS...        the capture page's run times for
//        one still and for FRAMES stills 1/60 s apart at each time (bench/web's browser side)
// Prints one line per check and a closing "N passed, N failed" line; exit status 1 on failure.
// MIRN_WEB_KEEP_FRAMES=DIR keeps the browser's stills there (browser-SECONDS.png) for a look.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { chromium } = require('playwright-core');

const ORIGIN = 'http://mirn.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
                '.data': 'application/octet-stream' };
const MIN_PSNR = 60;
const FAST_CLOCK = 24;

let passed = 0;
let failed = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (ok) {
    passed++;
  } else {
    failed++;
  }
}

// An 8-bit RGB PNG of our own writer (every row filter 0) as its pixel bytes.
function decodePng(bytes) {
  if (bytes.readUInt32BE(12) !== 0x49484452) {
    throw new Error('no IHDR');
  }
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  if (bytes[24] !== 8 || bytes[25] !== 2) {
    throw new Error('not 8-bit RGB');
  }
  const parts = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('latin1', at + 4, at + 8) === 'IDAT') {
      parts.push(bytes.subarray(at + 8, at + 8 + length));
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(parts));
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * (width * 3 + 1), (y + 1) * (width * 3 + 1));
    if (row[0] !== 0) {
      throw new Error('a row filter other than 0');
    }
    row.copy(rgb, y * width * 3, 1);
  }
  return { width, height, rgb };
}

function psnr(a, b) {
  if (a.width !== b.width || a.height !== b.height) {
    return -Infinity;
  }
  let sum = 0;
  for (let i = 0; i < a.rgb.length; i++) {
    const d = a.rgb[i] - b.rgb[i];
    sum += d * d;
  }
  const mse = sum / a.rgb.length;
  return mse === 0 ? Infinity : 10 * Math.log10(255 * 255 / mse);
}

async function openBrowser(dist) {
  const browser = await chromium.launch({
    executablePath: process.env.MIRN_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: ['--use-gl=angle', '--use-angle=gl', '--ignore-gpu-blocklist', '--no-first-run',
           '--autoplay-policy=no-user-gesture-required', '--window-size=820,700'],
  });
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  await context.route(`${ORIGIN}/**`, async (route) => {
    const name = path.basename(new URL(route.request().url()).pathname) || 'index.html';
    const file = path.join(dist, name);
    if (!fs.existsSync(file)) {
      await route.fulfill({ status: 404, body: 'not found' });
      return;
    }
    await route.fulfill({ status: 200, body: fs.readFileSync(file),
                          contentType: TYPES[path.extname(name)] || 'application/octet-stream' });
  });
  return { browser, context };
}

// The page's console errors and warnings about WebGL, and its uncaught errors.
function watchPage(page) {
  const problems = [];
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() === 'error' || /WebGL|GL_INVALID|GL ERROR/i.test(text)) {
      problems.push(`${message.type()}: ${text}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return problems;
}

async function runCapture(dist, linuxDir, seconds) {
  const { browser, context } = await openBrowser(dist);
  const page = await context.newPage();
  const problems = watchPage(page);
  await page.goto(`${ORIGIN}/capture.html`);
  await page.waitForFunction(() => window.mirnCaptureReady, null, { timeout: 60000 });
  const stills = await page.evaluate((times) => window.mirnCapture(times), seconds);
  const errors = await page.evaluate(() => window.mirnCaptureErrors);
  for (let i = 0; i < seconds.length; i++) {
    const linuxFile = path.join(linuxDir, `still-${seconds[i]}.png`);
    if (stills[i] === null) {
      check(false, `capture at ${seconds[i]} s: the page wrote no still`);
      continue;
    }
    const browserFrame = decodePng(Buffer.from(stills[i], 'base64'));
    const linuxFrame = decodePng(fs.readFileSync(linuxFile));
    const value = psnr(browserFrame, linuxFrame);
    if (process.env.MIRN_WEB_KEEP_FRAMES) {
      fs.writeFileSync(path.join(process.env.MIRN_WEB_KEEP_FRAMES, `browser-${seconds[i]}.png`),
                       Buffer.from(stills[i], 'base64'));
    }
    check(value >= MIN_PSNR, `capture at ${seconds[i]} s: PSNR ${value.toFixed(1)} dB against Linux (at least ${MIN_PSNR})`);
  }
  check(errors.length === 0 && problems.length === 0,
        `capture page: no errors${errors.concat(problems).map((e) => '\n  ' + e).join('')}`);
  await browser.close();
}

async function soundStats(page) {
  return page.evaluate(() => ({
    state: window.mirnPage.state,
    frames: window.mirnPage.frames,
    blocks: Module.mirnSound ? Module.mirnSound.blocks : 0,
    nonZero: Module.mirnSound ? Module.mirnSound.nonZeroBlocks : 0,
    peak: Module.mirnSound ? Module.mirnSound.lastPeak : 0,
    audio: Module.mirnAudio ? Module.mirnAudio.context.state : 'closed',
  }));
}

async function runLive(dist) {
  const { browser, context } = await openBrowser(dist);
  // A run to the end on the fast clock.
  let page = await context.newPage();
  let problems = watchPage(page);
  await page.goto(`${ORIGIN}/index.html?clock=${FAST_CLOCK}`);
  await page.waitForFunction(() => window.mirnPage.state === 'ready', null, { timeout: 60000 });
  check(await page.isVisible('#loading') && await page.isVisible('#start-text') &&
        /key/.test(await page.textContent('#start-text')),
        'loading screen shown, asking for a key or click to start with sound');
  await page.keyboard.press('Space');
  await page.waitForTimeout(3000);
  const playing = await soundStats(page);
  check(playing.state === 'running' && playing.frames > 10,
        `the run draws frames (${playing.frames} after 3 s)`);
  check(playing.blocks > 10 && playing.nonZero > 0.9 * playing.blocks && playing.peak > 0,
        `sound flows while the music plays (${playing.nonZero} of ${playing.blocks} blocks non-zero)`);
  const limit = (166 / FAST_CLOCK + 60) * 1000;
  await page.waitForFunction(() => window.mirnPage.state === 'ended', null, { timeout: limit });
  const atEnd = await soundStats(page);
  await page.waitForTimeout(1000);
  const after = await soundStats(page);
  check(after.nonZero === atEnd.nonZero && after.audio === 'closed',
        `silence after the end (non-zero blocks ${atEnd.nonZero} then ${after.nonZero}, audio ${after.audio})`);
  check(await page.isVisible('#ended') && !(await page.isVisible('#canvas')),
        'the end screen after the timeline');
  check(problems.length === 0, `full run: no WebGL or console errors${problems.map((e) => '\n  ' + e).join('')}`);
  await page.close();

  // Escape ends a run (the clock fast enough to be past the loading screen soon).
  page = await context.newPage();
  problems = watchPage(page);
  await page.goto(`${ORIGIN}/index.html?clock=4`);
  await page.waitForFunction(() => window.mirnPage.state === 'ready', null, { timeout: 60000 });
  await page.mouse.click(400, 300);
  await page.waitForFunction(() => window.mirnPage.frames > 5, null, { timeout: 30000 });
  const framesAtEscape = await page.evaluate(() => window.mirnPage.frames);
  await page.keyboard.press('Escape');
  let ended = true;
  try {
    await page.waitForFunction(() => window.mirnPage.state === 'ended', null, { timeout: 10000 });
  } catch (error) {
    ended = false;
  }
  const framesAfter = await page.evaluate(() => window.mirnPage.frames);
  // At 4 times real time the timeline alone would run for 40 s more.
  check(ended && await page.isVisible('#ended') && framesAfter - framesAtEscape < 200,
        `Escape ends the run with the end screen (${framesAfter - framesAtEscape} frames after it)`);
  check(problems.length === 0, `Escape run: no WebGL or console errors${problems.map((e) => '\n  ' + e).join('')}`);
  await browser.close();
}

// For each time: the milliseconds of the capture page's run for one still at it and for
// FRAMES stills 1/60 s apart from it (each a fresh page: the program runs once per page).
async function runBench(dist, frames, seconds) {
  const { browser, context } = await openBrowser(dist);
  for (const at of seconds) {
    const timings = [];
    for (const count of [1, frames]) {
      const page = await context.newPage();
      await page.goto(`${ORIGIN}/capture.html`);
      await page.waitForFunction(() => window.mirnCaptureReady, null, { timeout: 60000 });
      const times = Array.from({ length: count }, (_, i) => at + i / 60);
      timings.push(await page.evaluate(async (list) => {
        const start = performance.now();
        await window.mirnCapture(list);
        return performance.now() - start;
      }, times));
      await page.close();
    }
    console.log(`bench ${at} ${timings[0].toFixed(1)} ${timings[1].toFixed(1)}`);
  }
  await browser.close();
}

(async () => {
  const [mode, dist, ...rest] = process.argv.slice(2);
  try {
    if (mode === 'capture') {
      await runCapture(dist, rest[0], rest.slice(1).map(Number));
    } else if (mode === 'live') {
      await runLive(dist);
    } else if (mode === 'bench') {
      await runBench(dist, Number(rest[0]), rest.slice(1).map(Number));
      return;
    } else {
      console.error('usage: browser-test.js capture|live|bench DIST ...');
      process.exit(2);
    }
  } catch (error) {
    check(false, `browser test: ${error.message}`);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
