#!/usr/bin/env node
// The web viewer in a real browser (Debian's Chromium, headless), driven with
// keys as a user would press them, checked against the simulated PC.
//
// usage: node test_web.js CASE WEB_DIR SIM OUT_DIR
//   CASE     pictures  the whole show to the closing text; every still picture
//                      the page shows is the simulated PC's frame, pixel for pixel
//            sound     with the page's own settings (Sound Blaster 16, 44100 Hz):
//                      the record written, the audio running, not silent, the boom
//            gesture   without leave to play sound at once: the page waits for a click
//   WEB_DIR  the built web folder (build/web)
//   SIM      teasreel-sim
//   OUT_DIR  where screenshots and the simulated run go
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const [caseName, webDir, simPath, outDir] = process.argv.slice(2);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const failures = [];
function check(ok, what) {
  if (!ok) { failures.push(what); console.log(`FAIL: ${what}`); }
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- a static server for the folder, as any web host would serve it -----------
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.json': 'application/json' };
function serve(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openBrowser(autoplay) {
  const args = ['--headless=new'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  return puppeteer.launch({ executablePath: CHROMIUM, headless: false, args, defaultViewport: { width: 1024, height: 800 } });
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') console.log(`console: ${m.text()}`); });
  await page.goto(url);
  return page;
}

const pageState = (page) => page.evaluate(() => {
  const s = teasreelPage.state;
  return { first: s.firstPictureMs, mode: s.mode, ended: s.ended, events: s.events, frames: s.frames };
});

async function waitFor(page, what, test, seconds) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const s = await pageState(page);
    if (test(s)) return s;
    if (Date.now() > until) { check(false, `timed out waiting for ${what}`); return s; }
    await sleep(50);
  }
}

// FNV-1a over the 32-bit RGBA words, the same in the page and here.
const HASH_SOURCE = `(words) => { let h = 0x811c9dc5; for (let i = 0; i < words.length; i++) { h = Math.imul(h ^ words[i], 0x01000193) >>> 0; } return h; }`;
const hashWords = eval(HASH_SOURCE);
const canvasHash = (page) => page.evaluate(`(() => {
  const c = document.getElementById('frame').getContext('2d').getImageData(0, 0, 320, 200);
  return (${HASH_SOURCE})(new Uint32Array(c.data.buffer));
})()`);
const canvasBytes = async (page) => Buffer.from(await page.evaluate(() => {
  const c = document.getElementById('frame').getContext('2d').getImageData(0, 0, 320, 200);
  let s = ''; for (let i = 0; i < c.data.length; i++) s += String.fromCharCode(c.data[i]);
  return btoa(s);
}), 'base64');

// A raw frame of the simulated PC (64000 indices, then the 768-byte DAC) as
// the RGBA the canvas holds: each 6-bit value as round(v * 255 / 63).
function simRgba(raw) {
  const out = Buffer.alloc(320 * 200 * 4);
  for (let i = 0; i < 64000; i++) {
    const c = raw[i];
    for (let k = 0; k < 3; k++) out[i * 4 + k] = Math.floor((raw[64000 + c * 3 + k] * 255 + 31) / 63);
    out[i * 4 + 3] = 255;
  }
  return out;
}

// Runs the simulated PC on the same files with the page's calendar time.
// Returns its frames in order: {frame, hash, rgba}.
function simulate(showDir, calendar, keys) {
  const run = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-sim-'));
  for (const name of fs.readdirSync(showDir)) fs.copyFileSync(path.join(showDir, name), path.join(run, name));
  const frames = path.join(run, 'frames');
  const args = ['--frames', frames, '--every-frame', '--raw', '--calendar', String(calendar), '--max-seconds', '200'];
  for (const k of keys) args.push('--key', k);
  execFileSync(path.resolve(simPath), args, { cwd: run, stdio: ['ignore', 'ignore', 'inherit'] });
  const list = fs.readdirSync(frames).filter((n) => n.endsWith('.raw')).sort();
  const result = list.map((n) => {
    const rgba = simRgba(fs.readFileSync(path.join(frames, n)));
    return { frame: Number(n.match(/(\d+)/)[1]), rgba,
             hash: hashWords(new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length / 4)) };
  });
  fs.rmSync(run, { recursive: true, force: true });
  return result;
}

// The frames the simulated PC holds for at least `frames` retraces: its still pictures.
function stills(simFrames, frames) {
  const out = [];
  for (let i = 0; i + 1 < simFrames.length; i++)
    if (simFrames[i + 1].frame - simFrames[i].frame >= frames) out.push(simFrames[i]);
  return out;
}

function differingPixels(a, b) {
  let n = 0;
  for (let i = 0; i < a.length; i += 4) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}

// --- the whole show, its pictures against the simulated PC's -----------------------
async function testPictures(base) {
  const browser = await openBrowser(true);
  try {
    const page = await openPage(browser, `${base}/index.html`);
    let s = await waitFor(page, 'the first picture', (st) => st.first !== null, 60);
    const calendar = Number((s.events.find((e) => e.what.startsWith('calendar ')) || { what: 'calendar 0' }).what.split(' ')[1]);
    check(calendar > 1e9, `calendar time ${calendar}`);
    // The simulated PC: no key until the slides have cycled once, then Esc and a key for each info page.
    const simFrames = simulate(path.join(webDir, 'show'), calendar,
                               ['60000 Esc', '68000 Space', '70000 Space', '72000 Space', '74000 Space', '76000 Space']);
    const simStills = stills(simFrames, 35);  // held half a second or more
    const byHash = new Map(simFrames.map((f) => [f.hash, f]));
    console.log(`simulated PC: ${simFrames.length} frames, ${simStills.length} still pictures`);

    // Watch the canvas: a picture the page holds for two looks in a row is a still.
    const seen = [];  // {hash, at}
    let watching = true;
    const watcher = (async () => {
      let last = null;
      while (watching) {
        const h = await canvasHash(page);
        if (h === last && (seen.length === 0 || seen[seen.length - 1].hash !== h)) seen.push({ hash: h, at: Date.now() });
        last = h;
        await sleep(60);
      }
    })();
    const seenIndex = (hash) => seen.findIndex((x) => x.hash === hash);
    const waitSeen = async (hash, seconds) => {
      const until = Date.now() + seconds * 1000;
      while (seenIndex(hash) < 0 && Date.now() < until) await sleep(50);
      return seenIndex(hash) >= 0;
    };

    // TITLE1, TITLE2, the end of the title animation, then slides 1 and 2 without a key.
    const names = ['TITLE1', 'TITLE2', 'the flash', 'slide 1 with its caption', 'slide 2 with its caption'];
    for (let i = 0; i < names.length; i++) {
      if (!check(i < simStills.length, `the simulated PC has no still picture for ${names[i]}`)) break;
      const ok = await waitSeen(simStills[i].hash, 20);
      if (!check(ok, `${names[i]}: the canvas never equalled the simulated PC's frame ${simStills[i].frame}`)) {
        const now = await canvasBytes(page);
        console.log(`  the canvas now differs from it in ${differingPixels(now, simStills[i].rgba)} pixels`);
        await page.screenshot({ path: path.join(outDir, `web_pictures_${i}.png`) });
      }
    }
    // Space on slide 3 goes on to slide 4 at once; Esc there ends the cycle after it.
    const slide3 = simStills[5], slide4 = simStills[6];
    if (check(await waitSeen(slide3.hash, 10), 'slide 3 shown')) {
      await sleep(300);
      await page.keyboard.press('Space');
      const pressed = Date.now();
      check(await waitSeen(slide4.hash, 3), 'slide 4 after Space on slide 3');
      const held = seen[seenIndex(slide4.hash)].at - pressed;
      check(held < 1500, `slide 4 came ${held} ms after Space (a picture alone stays 2 s)`);
      await page.keyboard.press('Escape');
    }
    // Info page 1: some frame of its drifting stars equals one of the simulated PC's.
    let infoMatch = null;
    const until = Date.now() + 12000;
    while (!infoMatch && Date.now() < until) {
      const h = await canvasHash(page);
      const f = byHash.get(h);
      if (f && f.frame > simStills[6].frame + 100 && simFrames.some((g) => g.frame > f.frame - 2 && g.frame < f.frame && g.hash !== h)) infoMatch = f;
      await sleep(30);
    }
    check(infoMatch !== null, 'info page 1: no frame of its starfield equalled the simulated PC\'s');
    if (infoMatch) console.log(`info page 1 matched the simulated PC's frame ${infoMatch.frame}`);
    await page.screenshot({ path: path.join(outDir, 'web_info_page.png') });
    // A key for each info page, as it comes up, until the show ends.
    const keys = ['Enter', 'Space', 'KeyA', 'ArrowDown', 'Escape'];
    for (let i = 0; i < 12; i++) {
      s = await pageState(page);
      if (s.ended !== null) break;
      await page.keyboard.press(keys[i % keys.length]);
      await sleep(1500);
    }
    s = await waitFor(page, 'the end of the show', (st) => st.ended !== null, 15);
    watching = false;
    await watcher;
    check(s.ended === 0, `exit status ${s.ended}`);
    check(s.mode === 3, `the page ends in mode ${s.mode}`);
    const text = await page.evaluate(() => ({
      shown: !document.getElementById('text').hidden && document.getElementById('screen').hidden,
      rows: document.getElementById('text').textContent.split('\n'),
    }));
    check(text.shown, 'the text screen is shown at the end, the picture hidden');
    // The closing text as DOS writes it: 14 line feeds from the top, a tab to column 32.
    const expected = { 14: 'Thank you for watching the HUEBLOX slideshow.',
                       16: 'Please send any comments, criticism or bug',
                       17: 'reports about this slideshow to the address,',
                       18: 'given below. Each gets read.    Thanks!',
                       20: 'Slideshow by Martin Fennick, Fennick Software, 1994',
                       21: 'E-mail: hueblox@fennick.example.com' };
    check(text.rows.length === 25 && text.rows.every((r) => r.length === 80), `text screen ${text.rows.length} rows`);
    for (const [row, line] of Object.entries(expected))
      check((text.rows[row] || '').trimEnd() === line, `text row ${row}: ${JSON.stringify(text.rows[row])}`);
    for (let row = 0; row < 14; row++) check(text.rows[row].trim() === '', `text row ${row} not blank: ${JSON.stringify(text.rows[row])}`);
    await page.screenshot({ path: path.join(outDir, 'web_closing_text.png') });
    console.log(`first picture ${Math.round(s.first)} ms after the page started; ${seen.length} still pictures seen`);
  } finally {
    await browser.close();
  }
}

// --- sound --------------------------------------------------------------------------
const rms = (xs) => Math.sqrt(xs.reduce((a, v) => a + v * v, 0) / Math.max(xs.length, 1));

async function testSound(base) {
  const browser = await openBrowser(true);
  try {
    // Card 4 and rate 7 of setup's menus: Sound Blaster 16 at 44100 Hz.
    const page = await openPage(browser, `${base}/index.html?record&card=4&rate=7`);
    await waitFor(page, 'the flash', (st) => st.events.some((e) => e.what === 'dac entry 0'), 60);
    await sleep(3000);
    const r = await page.evaluate(() => {
      const ctx = teasreelPage.audioContext();
      const cfg = Array.from(Module.FS.readFile('/show/SOUND.CFG'));
      return { cfg, state: ctx && ctx.state, rate: ctx && ctx.sampleRate, time: ctx && ctx.currentTime,
               events: teasreelPage.state.events, underruns: teasreelPage.state.underruns,
               recording: teasreelPage.state.recording };
    });
    check(JSON.stringify([r.cfg[0], ...r.cfg.slice(2)]) === JSON.stringify([4, 0x20, 0x02, 7, 1, 0x44, 0xAC]),
          `SOUND.CFG written from the page's settings: ${r.cfg}`);
    check(r.state === 'running' && r.rate === 44100, `audio context ${r.state} at ${r.rate} Hz`);
    check(r.time > 5, `audio clock at ${r.time} s`);
    const left = [], right = [];
    for (const chunk of r.recording) { left.push(...chunk[0]); right.push(...chunk[chunk.length - 1]); }
    const RATE = 44100;
    const first = left.findIndex((v, i) => v !== 0 || right[i] !== 0);
    const flash = r.events.find((e) => e.what === 'dac entry 0').streamFrame;
    console.log(`recorded ${(left.length / RATE).toFixed(2)} s; first sound at ${(first / RATE).toFixed(2)} s, ` +
                `flash at ${(flash / RATE).toFixed(2)} s; ${r.underruns} underruns`);
    if (check(first >= 0, 'the output was silent throughout')) {
      // Not silent from the title sound on: no quarter second without sound.
      for (let at = first; at + RATE / 4 <= left.length; at += RATE / 8) {
        const level = rms(left.slice(at, at + RATE / 4)) + rms(right.slice(at, at + RATE / 4));
        if (!check(level > 50, `silence at ${(at / RATE).toFixed(2)} s (level ${level.toFixed(1)})`)) break;
      }
    }
    // The boom with the flash: the effect is centred, the music's voices hard
    // left and right, so the boom shows as what both sides share.
    const mid = [], side = [];
    for (let i = flash; i < Math.min(flash + RATE / 5, left.length); i++) {
      mid.push((left[i] + right[i]) / 2);
      side.push((left[i] - right[i]) / 2);
    }
    const m = rms(mid), sd = rms(side);
    console.log(`at the flash: centre ${m.toFixed(0)}, sides ${sd.toFixed(0)}`);
    check(m > 1000 && m > 2 * sd, `the boom is not heard at the flash (centre ${m.toFixed(0)}, sides ${sd.toFixed(0)})`);
    check(r.underruns <= 2, `the output ran dry ${r.underruns} times`);
  } finally {
    await browser.close();
  }
}

// --- the click to start ---------------------------------------------------------------
async function testGesture(base) {
  const browser = await openBrowser(false);
  try {
    const page = await openPage(browser, `${base}/index.html`);
    await page.waitForFunction(() => !document.getElementById('start').hidden, { timeout: 30000 }).catch(() => {});
    const before = await page.evaluate(() => ({ overlay: !document.getElementById('start').hidden,
                                               text: document.getElementById('start-button').textContent }));
    check(before.overlay && before.text === 'Click to start', `start overlay ${JSON.stringify(before)}`);
    await sleep(1000);
    let s = await pageState(page);
    check(s.first === null && s.events.length === 0, 'the show started before the click');
    await page.click('#start-button');
    s = await waitFor(page, 'the first picture after the click', (st) => st.first !== null, 30);
    await sleep(2500);
    const ctx = await page.evaluate(() => teasreelPage.audioContext() && teasreelPage.audioContext().state);
    check(ctx === 'running', `audio context after the click: ${ctx}`);
  } finally {
    await browser.close();
  }
}

(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  const server = await serve(webDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    if (caseName === 'pictures') await testPictures(base);
    else if (caseName === 'sound') await testSound(base);
    else if (caseName === 'gesture') await testGesture(base);
    else check(false, `unknown case ${caseName}`);
  } catch (e) {
    check(false, `exception: ${e.stack}`);
  } finally {
    server.close();
  }
  console.log(failures.length ? `${failures.length} failures` : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
})();
