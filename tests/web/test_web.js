#!/usr/bin/env node
// The web viewer in a real browser (Debian's Chromium, headless), driven with
// keys as a user would press them, checked against the simulated PC.
//
// usage: node test_web.js CASE WEB_DIR SIM OUT_DIR
//   CASE     pictures  the whole show to the closing text; every still picture
//                      the page shows is the simulated PC's frame, pixel for pixel
//            sound     with the page's own settings (Sound Blaster 16, 44100 Hz):
//                      the record written, the audio running, the title sound and
//                      the music heard
//            boom      the same run: the boom heard with the flash
//            page_thread  the same without the isolation headers: the program on
//                      the page's own thread instead of a worker
//            gesture   without leave to play sound at once: the page waits for a click;
//                      its settings write setup's record; Alt+Enter and the button
//                      switch full screen
//            sharp     screenshots at three window sizes and two device pixel ratios
//                      equal the canvas pixel for pixel, and the canvas is the
//                      display unit's drawing in each look of the page's setting
//            touch     a phone's layouts; a whole show with taps and the Esc control
//            keyboard  the page's controls from the keyboard; keys reach the show
//                      only when the picture has the focus
//            failures  a missing, cut short or unsupported program, a missing file,
//                      file://, JavaScript off: each named on the page; the load's bar
//            settings  stored settings the page did not write are refused
//            share     teasreel-tool web: a show folder as a folder a web server serves
//                      and as one file that plays from the file system
//   WEB_DIR  the built web folder (build/web)
//   SIM      teasreel-sim
//   OUT_DIR  where screenshots and the simulated run go
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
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
const { serve } = require('./static_server');

async function openBrowser(autoplay) {
  const args = ['--headless=new'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Without leave to play at once: a desktop Chromium's policy, Web Audio included.
  if (autoplay) args.push('--autoplay-policy=no-user-gesture-required');
  else args.push('--autoplay-policy=document-user-activation-required', '--disable-features=AutoplayIgnoreWebAudio');
  return puppeteer.launch({ executablePath: CHROMIUM, headless: false, args, defaultViewport: { width: 1024, height: 800 } });
}

// thread: where the program must run, 'worker' (a page served with the
// isolation headers) or 'page' (its own thread: from a file, or without
// them); null to look later (a look counts as the user's gesture).
async function openPage(browser, url, thread = 'worker') {
  const page = await browser.newPage();
  page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') console.log(`console: ${m.text()}`); });
  await page.goto(url);
  if (thread) await checkThread(page, thread);
  return page;
}

async function checkThread(page, thread) {
  const runs = await page.evaluate(() => teasreelPage.state.thread);
  check(runs === thread, `the program runs on the ${runs === 'page' ? "page's thread" : runs}, not the ${thread}`);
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

// The screen against the main build's display unit (display_render) drawing
// the frame the page shows, in the page's look at the canvas's size: the
// page's drawing, its changed rectangles and what reached the canvas. The
// page's state and its pixels are read in one go (no frame between them).
const DISPLAY_RENDER = process.env.DISPLAY_RENDER;
async function screenAgainstUnit(page) {
  const got = await page.evaluate(() => {
    const base64 = (bytes) => {
      let t = '';
      for (let i = 0; i < bytes.length; i += 0x8000) t += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(t);
    };
    const frame = teasreelPage.shownFrame(), screen = document.getElementById('screen');
    return { frame: frame && base64(frame), text: teasreelPage.shownText(), hash: teasreelPage.shownHash(), look: teasreelPage.state.look,
             w: screen.width, h: screen.height, pixels: base64(new Uint8Array(teasreelPage.screenPixels().buffer)) };
  });
  const result = { hash: got.hash, text: got.text, frame: got.frame && Buffer.from(got.frame, 'base64'), look: got.look,
                   size: `${got.w}x${got.h}`, same: 0, worst: 255, mean: 255 };
  if (!got.frame) return result;
  const run = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-unit-'));
  try {
    fs.writeFileSync(path.join(run, 'frame.raw'), result.frame);
    execFileSync(DISPLAY_RENDER, [got.look, result.size, path.join(run, 'frame.raw'), path.join(run, 'out.rgb')]);
    const want = fs.readFileSync(path.join(run, 'out.rgb')), seen = Buffer.from(got.pixels, 'base64');
    let same = 0, worst = 0, sum = 0;
    for (let i = 0; i < got.w * got.h; i++) {
      let d = 0;
      for (let k = 0; k < 3; k++) {
        const e = Math.abs(want[3 * i + k] - seen[4 * i + k]);
        d = Math.max(d, e);
        sum += e;
      }
      if (d === 0) same++;
      worst = Math.max(worst, d);
    }
    Object.assign(result, { same: same / (got.w * got.h), worst, mean: sum / (got.w * got.h * 3) });
  } finally {
    fs.rmSync(run, { recursive: true, force: true });
  }
  return result;
}
// The unit's drawing is integer arithmetic but for crt's, which is floating
// point and may round a level differently in WebAssembly.
function screenIsUnits(r, what) {
  const exact = r.look !== 'crt';
  console.log(`${what}: ${(100 * r.same).toFixed(2)}% of the screen's pixels as the display unit draws the frame ` +
              `(${r.look}, ${r.size}; by at most ${r.worst})`);
  return check(exact ? r.same === 1 : r.worst <= 2 && r.mean < 0.05,
               `${what}: the screen (${r.look}, ${r.size}) is not the display unit's drawing of the frame shown: ` +
               `${(100 * r.same).toFixed(2)}% of its pixels equal, by at most ${r.worst}, ${r.mean.toFixed(3)} a channel on average`);
}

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
// Returns its log's events ({t, frame, what}), its standard output, its text
// cells at the end and, with frames, every frame it showed: {frame, hash, rgba}.
function simulate(showDir, calendar, keys, seconds, withFrames) {
  const run = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-sim-'));
  try {
    for (const name of fs.readdirSync(showDir)) fs.copyFileSync(path.join(showDir, name), path.join(run, name));
    const frames = path.join(run, 'frames');
    const args = ['--log', 'log.txt', '--calendar', String(calendar), '--max-seconds', String(seconds),
                  '--text-cells', 'cells.bin'];
    if (withFrames) args.push('--frames', frames, '--every-frame', '--raw');
    for (const k of keys) args.push('--key', k);
    let stdout = '';
    try {
      stdout = execFileSync(path.resolve(simPath), args, { cwd: run, stdio: ['ignore', 'pipe', 'ignore'] }).toString('latin1');
    } catch (e) { stdout = e.stdout ? e.stdout.toString('latin1') : ''; /* the time limit: status 124 */ }
    const events = fs.readFileSync(path.join(run, 'log.txt'), 'utf8').split('\n').map((line) => {
      const m = line.match(/^\s*([\d.]+) s\s+frame\s+(\d+)\s+(.*)$/);
      return m && { t: Number(m[1]), frame: Number(m[2]), what: m[3] };
    }).filter((e) => e);
    const cells = fs.existsSync(path.join(run, 'cells.bin')) ? fs.readFileSync(path.join(run, 'cells.bin')) : null;
    if (!withFrames) return { events, stdout, cells, frames: [] };
    const list = fs.readdirSync(frames).filter((n) => n.endsWith('.raw')).sort();
    return { events, stdout, cells, frames: list.map((n) => {
      const rgba = simRgba(fs.readFileSync(path.join(frames, n)));
      return { frame: Number(n.match(/(\d+)/)[1]), rgba,
               hash: hashWords(new Uint32Array(rgba.buffer, rgba.byteOffset, rgba.length / 4)) };
    }) };
  } finally {
    fs.rmSync(run, { recursive: true, force: true });
  }
}

// The pictures the simulated PC holds still for a second or more: after a
// palette load, nothing until the next. A palette load waits for a retrace
// first, so the frame of the retrace after the last load shows the picture.
function holds(events) {
  const dac = events.filter((e) => e.what.startsWith('dac '));
  const out = [];
  for (let i = 0; i + 1 < dac.length; i++)
    if (dac[i + 1].t - dac[i].t > 1.0) out.push({ t: dac[i].t, frame: dac[i].frame + 1, until: dac[i + 1].t });
  return out;
}


// --- the whole show, its pictures against the simulated PC's -----------------------
// The page (with ?trace) notes the hash of every frame it puts on the canvas.
async function newTrace(page, trace) {
  const more = await page.evaluate((from) => teasreelPage.state.trace.slice(from), trace.length);
  trace.push(...more.map(([ms, hash]) => ({ ms, hash })));
  return trace;
}
const pageNow = (page) => page.evaluate(() => performance.now());

// Where the page held a frame for at least ms: its still pictures, in order.
function webStills(trace, ms, endMs) {
  const out = [];
  for (let i = 0; i < trace.length; i++) {
    const until = i + 1 < trace.length ? trace[i + 1].ms : endMs;
    if (until - trace[i].ms >= ms) out.push({ ...trace[i], until });
  }
  return out;
}

async function testPictures(base) {
  const browser = await openBrowser(true);
  try {
    const page = await openPage(browser, `${base}/index.html?trace`);
    let s = await waitFor(page, 'the calendar time', (st) => st.events.some((e) => e.what.startsWith('calendar ')), 60);
    const calendar = Number(s.events.find((e) => e.what.startsWith('calendar ')).what.split(' ')[1]);
    check(Math.abs(calendar - Date.now() / 1000) < 60, `calendar time ${calendar}`);
    // The simulated PC with the same files and calendar: Esc while a slide
    // stands after the slides have cycled once, then a key for each info page.
    const slideHold = holds(simulate(path.join(webDir, 'show'), calendar, [], 50, false).events).find((h) => h.t > 35);
    const escAt = Math.round((slideHold.t + 1.0) * 1000);
    const simKeys = [`${escAt} Esc`];
    for (let i = 1; i <= 5; i++) simKeys.push(`${escAt + 6000 * i} Space`);
    const sim = simulate(path.join(webDir, 'show'), calendar, simKeys, 120, true);
    const byFrame = new Map(sim.frames.map((f) => [f.frame, f]));
    const simStills = holds(sim.events).map((h) => byFrame.get(h.frame)).filter((f) => f);
    // Info page 1's stars drift from the end of its fade-in to its fade-out:
    // the first stretch without palette loads after the Esc was read.
    const escRead = sim.events.find((e) => e.what.startsWith('key read')).t;
    const infoHold = holds(sim.events).find((h) => h.t > escRead);
    const infoFrames = sim.frames.filter((f) => f.frame >= infoHold.frame &&
      f.frame < sim.events.find((e) => e.what.startsWith('dac ') && e.t >= infoHold.until).frame);
    const infoHashes = new Set(infoFrames.map((f) => f.hash));
    console.log(`simulated PC: ${sim.frames.length} frames, ${simStills.length} still pictures, ` +
                `info page 1 stars in ${infoFrames.length} frames`);

    const trace = [];
    const waitShown = async (hash, seconds) => {
      const until = Date.now() + seconds * 1000;
      for (;;) {
        await newTrace(page, trace);
        const hit = trace.find((t) => t.hash === hash);
        if (hit || Date.now() > until) return hit;
        await sleep(40);
      }
    };
    // Without a key up to slide 3; Space there goes on to slide 4 at once,
    // and Esc on slide 4 ends the cycle after it.
    const slide3 = await waitShown(simStills[5].hash, 40);
    if (check(slide3, 'slide 3 never shown as the simulated PC shows it')) {
      await sleep(300);
      await page.keyboard.press('Space');
      const pressed = await pageNow(page);
      const slide4 = await waitShown(simStills[6].hash, 3);
      if (check(slide4, 'slide 4 not shown after Space on slide 3')) {
        const after = slide4.ms - pressed;
        check(after < 1000, `slide 4 came ${after.toFixed(0)} ms after Space (a picture alone stays 2 s)`);
        await sleep(Math.max(0, 400 - ((await pageNow(page)) - slide4.ms)));
        await page.keyboard.press('Escape');
      }
    }
    // Info page 1: wait for its stars, then look at the canvas itself.
    const until = Date.now() + 10000;
    while (!trace.some((t) => infoHashes.has(t.hash)) && Date.now() < until) { await sleep(50); await newTrace(page, trace); }
    await sleep(500);  // the frames queued before it, the fade's last ones, shown
    const drawnBefore = await page.evaluate(() => teasreelPage.drawStats());
    // A busy page holds the show back now and then (here for 250 ms, three
    // times): it shows fewer frames, but no other than the program's own.
    for (let i = 0; i < 3; i++) {
      await sleep(150);
      await page.evaluate(() => { const t = performance.now(); while (performance.now() - t < 250); });
    }
    await sleep(1500);
    // The screen after hundreds of frames of stars drawn in changed rectangles.
    const onScreen = await screenAgainstUnit(page);
    check(infoHashes.has(onScreen.hash), 'info page 1: the screen shows none of the simulated PC\'s frames of its stars');
    screenIsUnits(onScreen, 'info page 1');
    // Only what the stars changed went to the canvas: a few hundred small rectangles a frame.
    const drawnAfter = await page.evaluate(() => teasreelPage.drawStats());
    const changes = drawnAfter.changes - drawnBefore.changes;
    const share = (drawnAfter.pixels - drawnBefore.pixels) / Math.max(1, changes) /
                  Number(onScreen.size.split('x')[0]) / Number(onScreen.size.split('x')[1]);
    console.log(`info page 1: ${changes} changes drawn, ${(100 * share).toFixed(2)}% of the canvas put each`);
    check(changes > 30 && share < 0.05, `info page 1: ${changes} changes drawn, ${(100 * share).toFixed(1)}% of the canvas each`);
    await page.screenshot({ path: path.join(outDir, 'web_info_page.png') });
    // A key for each info page, as it comes up, until the show ends.
    const keys = ['Enter', 'Space', 'KeyA', 'ArrowDown', 'Escape'];
    const infoKeyAt = await pageNow(page);
    for (let i = 0; i < 12; i++) {
      s = await pageState(page);
      if (s.ended !== null) break;
      await page.keyboard.press(keys[i % keys.length]);
      await sleep(1500);
    }
    s = await waitFor(page, 'the end of the show', (st) => st.ended !== null, 15);
    await newTrace(page, trace);

    // The still pictures up to slide 2, each the simulated PC's frame pixel for pixel.
    const stills = webStills(trace, 500, await pageNow(page));
    const names = ['TITLE1', 'TITLE2', 'the title after the flash', 'slide 1 with its caption', 'slide 2 with its caption'];
    names.forEach((name, i) => {
      check(stills[i] && simStills[i] && stills[i].hash === simStills[i].hash,
            `${name}: the page's still picture ${i} is not the simulated PC's frame ${simStills[i] && simStills[i].frame}`);
    });
    // Info page 1: frame after frame of drifting stars, the simulated PC's in
    // the same order, and nothing in between (no frame with the stars half drawn).
    const first = trace.findIndex((t) => t.hash === infoFrames[0].hash);
    let same = 0;
    if (check(first >= 0, 'info page 1: its first frame of stars never shown')) {
      while (first + same < trace.length && same < infoFrames.length && trace[first + same].hash === infoFrames[same].hash) same++;
      // The stars run until the key for the next page (a busy machine shows
      // fewer of them in that time, never others).
      const endedBy = first + same < trace.length ? trace[first + same].ms : Infinity;
      if (!check(same >= 50 && endedBy >= infoKeyAt,
                 `info page 1: only ${same} frames in a row as the simulated PC shows them, ` +
                 `${(infoKeyAt - endedBy).toFixed(0)} ms before its key`)) {
        const next = trace.slice(first + same, first + same + 4).map((t) => infoFrames.findIndex((f) => f.hash === t.hash));
        console.log(`  the page's next frames are the simulated PC's info frames ${next} (-1: none of them)`);
      }
    }
    check(s.ended === 0, `exit status ${s.ended}`);
    check(s.mode === 3, `the page ends in mode ${s.mode}`);
    // The closing text on the screen: the simulated PC's text cells, drawn by the display unit.
    const closingScreen = await screenAgainstUnit(page);
    if (check(closingScreen.text, 'the screen does not show the text screen at the end'))
      check(sim.cells && closingScreen.frame.equals(sim.cells), 'the page\'s text cells at the end are not the simulated PC\'s');
    screenIsUnits(closingScreen, 'the closing text');
    // Its characters as the page's text, for screen readers.
    const text = { rows: await page.evaluate(() => document.getElementById('text').textContent.split('\n')) };
    // The closing text as the console writes it after the text mode's clear:
    // from the top left, a line feed to the start of the next row, tabs to
    // every eighth column. The simulated PC's standard output gives the text.
    const closing = sim.stdout.replace(/^[\s\S]*Loading demo\.*/, '');
    const expected = Array.from({ length: 25 }, () => '');
    let row = 0;
    for (const ch of closing) {
      if (ch === '\n') row++;
      else if (ch === '\t') expected[row] = expected[row].padEnd((expected[row].length + 8) & ~7);
      else expected[row] += ch;
    }
    check(text.rows.length === 25 && text.rows.every((r) => r.length === 80), `text screen of ${text.rows.length} rows`);
    check(expected.filter((r) => r).length >= 5, `closing text from the simulated PC: ${JSON.stringify(closing)}`);
    for (let r = 0; r < 25; r++)
      check((text.rows[r] || '').trimEnd() === expected[r], `text row ${r}: ${JSON.stringify(text.rows[r])}, not ${JSON.stringify(expected[r])}`);
    await page.screenshot({ path: path.join(outDir, 'web_closing_text.png') });
    console.log(`first picture ${Math.round(s.first)} ms after the page started; ${stills.length} still pictures; ` +
                `info page 1: ${same} frames as the simulated PC`);
  } finally {
    await browser.close();
  }
}

// --- sound --------------------------------------------------------------------------
const rms = (xs) => Math.sqrt(xs.reduce((a, v) => a + v * v, 0) / Math.max(xs.length, 1));

async function testSound(base, boom, thread = 'worker') {
  const browser = await openBrowser(true);
  try {
    // Card 4 and rate 7 of setup's menus: Sound Blaster 16 at 44100 Hz.
    const page = await openPage(browser, `${base}/index.html?record&card=4&rate=7`, thread);
    await waitFor(page, 'the flash', (st) => st.events.some((e) => e.what === 'dac entry 0'), 60);
    // A busy page: the show held back for a quarter of a second, three times.
    // The sound plays on from what it has queued.
    for (let i = 0; i < 3; i++) {
      await sleep(600);
      await page.evaluate(() => { const t = performance.now(); while (performance.now() - t < 250); });
    }
    await sleep(1200);
    const r = await page.evaluate(() => {
      const ctx = teasreelPage.audioContext();
      const cfg = Array.from(teasreelPage.state.folder.soundCfg);
      return { cfg, state: ctx && ctx.state, rate: ctx && ctx.sampleRate, time: ctx && ctx.currentTime,
               events: teasreelPage.state.events, underruns: teasreelPage.state.underruns,
               recording: teasreelPage.state.recording, lags: teasreelPage.state.lags };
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
    const level = (from, seconds) => {
      const a = Math.round(from), b = Math.round(from + seconds * RATE);
      return rms(left.slice(a, b)) + rms(right.slice(a, b));
    };
    if (!boom) {
      // What a listener hears: the title sound from its start, the music after the flash.
      if (check(first >= 0, 'the output was silent throughout')) {
        check(first < flash - RATE, `the first sound at ${(first / RATE).toFixed(2)} s, the flash at ${(flash / RATE).toFixed(2)} s`);
        // From the title sound on, through the animation, the boom and into the music.
        for (let at = first; at + RATE / 4 <= Math.min(left.length, flash + 3 * RATE); at += RATE / 4)
          if (!check(level(at, 0.25) > 300, `silence: level ${level(at, 0.25).toFixed(0)} at ${(at / RATE).toFixed(2)} s`)) break;
      }
      check(left.length > flash + 2.5 * RATE, `only ${(left.length / RATE).toFixed(2)} s played`);
    } else {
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
      // Picture and sound in the program's own order: each frame of the
      // animation and the flash shown when the sound of its moment is heard.
      const lags = r.lags.filter(([at]) => at > flash - 2 * RATE && at < flash + RATE).map(([, ms]) => ms).sort((x, y) => x - y);
      const median = lags[Math.floor(lags.length / 2)];
      console.log(`${lags.length} frames around the flash shown ${median && median.toFixed(1)} ms (median) after their sound was heard`);
      check(lags.length > 20 && Math.abs(median) <= 20, `frames shown ${median} ms after their sound was heard (median of ${lags.length})`);
    }
    check(r.underruns === 0, `the output ran dry ${r.underruns} times`);
  } finally {
    await browser.close();
  }
}

// --- the click to start ---------------------------------------------------------------
async function testGesture(base) {
  const browser = await openBrowser(false);
  try {
    const page = await openPage(browser, `${base}/index.html`, null);
    // Nothing may run in the page before it has decided: puppeteer's calls
    // into a page count as a user's gesture.
    await sleep(4000);
    const before = await page.evaluate(() => ({ overlay: !document.getElementById('start').hidden,
                                               text: document.getElementById('start-button').textContent }));
    check(before.overlay && before.text === 'Click to start', `start overlay ${JSON.stringify(before)}`);
    let s = await pageState(page);
    check(s.first === null && s.events.length === 0, 'the show started before the click');
    // The page's sound settings, as setup offers them: the Sound Blaster Pro
    // at 44100 Hz, which setup stores as 22050. Saving starts the show.
    const offered = await page.evaluate(() => ({
      cards: Array.from(document.getElementById('card').options, (o) => o.text),
      rates: Array.from(document.getElementById('rate').options, (o) => o.text),
    }));
    check(offered.cards.length === 7 && offered.cards[4] === 'Sound Blaster Pro' && offered.rates.length === 8 &&
          offered.rates[7] === '44100 Hz', `settings offered: ${JSON.stringify(offered)}`);
    await page.click('#settings-button');
    await page.select('#card', '3');
    await page.select('#rate', '7');
    await page.click('#settings button[type=submit]');
    s = await waitFor(page, 'the first picture after saving the settings', (st) => st.first !== null, 30);
    await sleep(2500);
    const after = await page.evaluate(() => ({
      overlay: !document.getElementById('start').hidden,
      cfg: Array.from(teasreelPage.state.folder.soundCfg),
      audio: teasreelPage.audioContext() && [teasreelPage.audioContext().state, teasreelPage.audioContext().sampleRate],
    }));
    check(!after.overlay, 'the start overlay stays after the show started');
    await checkThread(page, 'worker');
    check(JSON.stringify([after.cfg[0], ...after.cfg.slice(2)]) === JSON.stringify([3, 0x20, 0x02, 7, 1, 0x22, 0x56]),
          `SOUND.CFG from the settings: ${after.cfg}`);
    check(JSON.stringify(after.audio) === JSON.stringify(['running', 22050]), `audio context after the click: ${after.audio}`);
    // Alt+Enter switches full screen on and off, as on the desktop; so does the button.
    const fullScreen = () => page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id);
    const altEnter = async () => {
      await page.keyboard.down('Alt');
      await page.keyboard.press('Enter');
      await page.keyboard.up('Alt');
      await sleep(500);
    };
    await altEnter();
    check(await fullScreen() === 'monitor', 'no full screen after Alt+Enter');
    await altEnter();
    check(await fullScreen() === null, 'still full screen after Alt+Enter again');
    await page.click('#full-screen');
    await sleep(500);
    check(await fullScreen() === 'monitor', 'no full screen after its button');
  } finally {
    await browser.close();
  }
}

// --- sharp pixels: what the screen shows is the canvas, pixel for pixel ------------
// A screenshot of the page (device pixels) against the canvas's own pixels,
// where the canvas sits: equal only when the box is whole device pixels at a
// whole device pixel and the canvas has one pixel for each.
const COMPARE_SHOT = `async (png) => {
  const shot = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
  const board = new OffscreenCanvas(shot.width, shot.height).getContext('2d');
  board.drawImage(shot, 0, 0);
  const screen = document.getElementById('screen'), box = screen.getBoundingClientRect(), ratio = devicePixelRatio;
  const at = { x: box.left * ratio, y: box.top * ratio, w: box.width * ratio, h: box.height * ratio };
  const whole = [at.x, at.y, at.w, at.h].every((v) => Math.abs(v - Math.round(v)) < 0.01);
  const w = screen.width, h = screen.height;
  const seen = board.getImageData(Math.round(at.x), Math.round(at.y), w, h).data;
  const mine = teasreelPage.screenPixels();
  let same = 0, lit = 0, worst = 0, firstOff = null;
  for (let i = 0; i < w * h * 4; i += 4) {
    const d = Math.max(Math.abs(seen[i] - mine[i]), Math.abs(seen[i + 1] - mine[i + 1]), Math.abs(seen[i + 2] - mine[i + 2]));
    if (d === 0) same++;
    else if (firstOff === null) firstOff = [(i / 4) % w, Math.floor(i / 4 / w)];
    worst = Math.max(worst, d);
    if (mine[i] | mine[i + 1] | mine[i + 2]) lit++;
  }
  return { whole, at, worst, firstOff, canvas: [w, h], shot: [shot.width, shot.height], same: same / (w * h), lit: lit / (w * h),
           shown: teasreelPage.state.shown };
}`;

async function testSharp(base) {
  const browser = await openBrowser(true);
  try {
    // Two device pixel ratios, each with three window sizes (one of them not
    // 4:3, one tall). The page is opened anew for each ratio: a headless
    // browser changes the ratio without telling the page, as no real one does.
    // At the last size every look of the page's setting, chosen as a user does.
    for (const ratio of [1, 1.25]) {
      const page = await browser.newPage();
      page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
      await page.setViewport({ width: 1024, height: 800, deviceScaleFactor: ratio });
      await page.goto(`${base}/index.html`);
      await waitFor(page, 'the first picture', (st) => st.first !== null, 60);
      for (const [width, height, looks] of [[1920, 1080, ['sharp']], [1366, 768, ['sharp']],
                                            [700, 900, ['sharp', 'nearest', 'integer', 'crt']]]) {
        await page.setViewport({ width, height, deviceScaleFactor: ratio });
        await sleep(400);
        for (const look of looks) {
          await page.select('#look', look);
          const what = `${width}x${height} x${ratio} ${look}`;
          let r = null;
          // A still picture: the same frame before and after the screenshot.
          for (let attempt = 0; attempt < 20; attempt++) {
            const before = await page.evaluate(() => teasreelPage.state.shown);
            await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
            const png = await page.screenshot({ encoding: 'base64' });
            r = await page.evaluate(`(${COMPARE_SHOT})(${JSON.stringify(png)})`);
            if (r.shown === before && r.lit > 0.05) break;
            await sleep(150);
          }
          console.log(`${what}: canvas ${r.canvas} at ${JSON.stringify(r.at)}, screenshot ${r.shot}, ` +
                      `${(100 * r.same).toFixed(2)}% of its pixels as the canvas` +
                      (r.same < 1 ? ` (the first other at ${r.firstOff}, by at most ${r.worst})` : ''));
          check(r.whole, `${what}: the picture's box is not whole device pixels: ${JSON.stringify(r.at)}`);
          check(r.canvas[0] === Math.round(r.at.w) && r.canvas[1] === Math.round(r.at.h),
                `${what}: canvas ${r.canvas} for a box of ${r.at.w}x${r.at.h} device pixels`);
          if (r.same !== 1) {
            await page.screenshot({ path: path.join(outDir, `web_sharp_${width}x${height}x${ratio}_${look}.png`) });
            const canvas = await page.evaluate(() => document.getElementById('screen').toDataURL().split(',')[1]);
            fs.writeFileSync(path.join(outDir, `web_sharp_${width}x${height}x${ratio}_${look}_canvas.png`), Buffer.from(canvas, 'base64'));
          }
          check(r.same === 1, `${what}: ${(100 * r.same).toFixed(2)}% of the screen's pixels equal the canvas`);
          // What the canvas holds is the display unit's drawing, in the look chosen.
          const unit = await screenAgainstUnit(page);
          check(unit.look === look, `${what}: the page draws with the look ${unit.look}`);
          if (screenIsUnits(unit, what) && look !== 'sharp')
            await page.screenshot({ path: path.join(outDir, `web_look_${look}_${width}x${height}x${ratio}.png`) });
          // As large as the window holds at 4:3, with room for the controls below.
          const fill = Math.max(r.at.w / (width * ratio), r.at.h / (height * ratio));
          check(fill > 0.8, `${what}: the picture fills only ${(100 * fill).toFixed(0)}% of the window`);
          check(Math.abs(r.at.w / r.at.h - 4 / 3) < 0.01, `${what}: the picture is ${r.at.w}x${r.at.h}, not 4:3`);
        }
      }
      // The look chosen is kept for the next visit.
      check(await page.evaluate(() => localStorage.getItem('teasreel.look')) === 'crt', 'the look chosen is not kept');
      await page.evaluate(() => localStorage.removeItem('teasreel.look'));
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

// --- without a keyboard: a phone's layouts, then a whole show with taps ---------------
const boxOf = (page, selector) => page.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}, selector);
const inside = (r, w, h) => r.left >= 0 && r.top >= 0 && r.right <= w + 0.01 && r.bottom <= h + 0.01 && r.width > 0;
const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;

async function testTouch(base) {
  const browser = await openBrowser(true);
  try {
    let page = null;
    // A phone upright and sideways: the whole picture and every control on the
    // screen, none over the picture, and the picture as large as the room allows.
    for (const [width, height] of [[390, 844], [844, 390]]) {
      if (page) await page.close();
      page = await browser.newPage();
      page.on('pageerror', (e) => check(false, `page error: ${e.message}`));
      await page.setViewport({ width, height, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
      await page.goto(`${base}/index.html?trace`);
      await waitFor(page, 'the first picture', (st) => st.first !== null, 60);
      await sleep(300);
      const what = `${width}x${height}`;
      const pic = await boxOf(page, '#picture');
      check(inside(pic, width, height), `${what}: the picture is not wholly on the screen: ${JSON.stringify(pic)}`);
      const fill = width < height ? pic.width / width : pic.height / height;
      check(fill > 0.85, `${what}: the picture fills ${(100 * fill).toFixed(0)}% of the screen's ${width < height ? 'width' : 'height'}`);
      for (const control of ['#to-info', '#full-screen', '#settings-button']) {
        const c = await boxOf(page, control);
        check(inside(c, width, height) && apart(c, pic), `${what}: ${control} off the screen or over the picture: ${JSON.stringify(c)}`);
        check(c.height >= 30, `${what}: ${control} is ${c.height.toFixed(0)} px high, small for a finger`);
      }
      await page.screenshot({ path: path.join(outDir, `web_phone_${what}.png`) });
    }
    // The show on the sideways phone, with nothing but taps.
    const trace = [];
    const tapPicture = async () => {
      const r = await boxOf(page, '#picture');
      await page.touchscreen.tap(r.left + r.width / 2, r.top + r.height / 2);
    };
    // A tap while a slide stands is the next picture at once (a slide stands for seconds).
    let advanced = 0;
    for (const until = Date.now() + 40000; Date.now() < until && advanced < 2;) {
      await newTrace(page, trace);
      const now = await pageNow(page);
      const last = trace[trace.length - 1];
      if (now > 12000 && last && now - last.ms > 600) {
        const before = trace.length;
        await tapPicture();
        await sleep(400);
        await newTrace(page, trace);
        check(trace.length > before, `a tap on a standing slide showed nothing new within 400 ms (${advanced} before it did)`);
        advanced++;
        await sleep(1500);
      } else {
        await sleep(100);
      }
    }
    check(advanced === 2, `only ${advanced} slides stood still to be tapped`);
    // The control for Esc ends the pictures; a tap for each info page ends the show.
    const control = await boxOf(page, '#to-info');
    await page.touchscreen.tap(control.left + control.width / 2, control.top + control.height / 2);
    for (let i = 0; i < 14; i++) {
      await sleep(1500);
      if ((await pageState(page)).ended !== null) break;
      await tapPicture();
    }
    const s = await waitFor(page, 'the end of the show after taps', (st) => st.ended !== null, 15);
    const text = await page.evaluate(() => ({
      shown: teasreelPage.shownText(),
      rows: document.getElementById('text').textContent.split('\n').filter((r) => r.trim()).length,
      keys: teasreelPage.state.keysToShow,
    }));
    check(s.ended === 0 && s.mode === 3 && text.shown && text.rows >= 5,
          `after the taps: status ${s.ended}, mode ${s.mode}, text shown ${text.shown} with ${text.rows} rows`);
    console.log(`touch: ${text.keys} taps reached the show; ${text.rows} rows of closing text`);
    await page.screenshot({ path: path.join(outDir, 'web_phone_closing_text.png') });
  } finally {
    await browser.close();
  }
}

// --- the page's own controls from the keyboard ------------------------------------------
async function testKeyboard(base) {
  const browser = await openBrowser(true);
  try {
    const page = await openPage(browser, `${base}/index.html`);
    await waitFor(page, 'the first picture', (st) => st.first !== null, 60);
    const look = () => page.evaluate(() => ({
      focus: document.activeElement && document.activeElement.id, keys: teasreelPage.state.keysToShow,
      form: !document.getElementById('settings').hidden, card: document.getElementById('card').value,
    }));
    let v = await look();
    check(v.focus === 'picture', `the show has not the focus at its start: ${v.focus}`);
    // Tab goes through the controls in order; none of these keys reaches the show.
    const order = [];
    for (let i = 0; i < 3; i++) { await page.keyboard.press('Tab'); order.push((await look()).focus); }
    check(JSON.stringify(order) === JSON.stringify(['to-info', 'full-screen', 'look']), `Tab goes to ${order}`);
    // The look's list from the keyboard: Down is the next look, at once on the screen.
    await page.keyboard.press('ArrowDown');
    const chosen = await page.evaluate(() => teasreelPage.state.look);
    check(chosen === 'nearest', `Down in the look's list: the page draws with ${chosen}`);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Tab');
    check((await look()).focus === 'settings-button', 'Tab from the look\'s list does not go to "Sound settings"');
    await page.keyboard.press('Enter');
    v = await look();
    check(v.form && v.focus === 'card', `Enter on "Sound settings": form ${v.form}, focus on ${v.focus}`);
    await page.keyboard.press('ArrowDown');
    v = await look();
    check(v.card === '0', `Down in the card list chose ${v.card}`);
    check(v.keys === 0, `${v.keys} keys for the page's controls reached the show`);
    // Back to the picture: its keys are the show's again, but for Tab.
    await page.keyboard.down('Shift');
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    v = await look();
    check(v.focus === 'picture', `Shift+Tab back from the card list ends on ${v.focus}`);
    await page.keyboard.press('KeyA');
    check((await look()).keys === 1, 'a key with the focus on the picture did not reach the show');
    await page.keyboard.press('Tab');
    v = await look();
    check(v.focus === 'to-info' && v.keys === 1, `Tab from the picture: focus on ${v.focus}, ${v.keys} keys to the show`);
  } finally {
    await browser.close();
  }
}

// --- starts that fail: the reason on the page -------------------------------------------
function webCopy(change) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-copy-'));
  fs.cpSync(webDir, dir, { recursive: true });
  change(dir);
  return dir;
}
const loadingText = (page) => page.evaluate(() => {
  const l = document.getElementById('loading');
  return { shown: !l.hidden && getComputedStyle(l).display !== 'none', failed: l.classList.contains('failed'), text: l.textContent.trim() };
});

async function testFailures() {
  const browser = await openBrowser(true);
  const copies = [];
  try {
    // Each for the page served with the isolation headers (the program in a
    // worker: teasreel-blocking.*) and without (on the page: teasreel.*).
    const cases = [];
    for (const [isolate, name] of [[true, 'teasreel-blocking'], [false, 'teasreel']]) {
      const literal = (text) => new RegExp(text.replace(/[.()]/g, '\\$&'));
      const where = isolate ? 'in a worker' : 'on the page';
      cases.push(
        [`${where}: the program missing`, isolate, (d) => fs.rmSync(path.join(d, `${name}.wasm`)),
         literal(`${name}.wasm could not be loaded (HTTP 404: it is missing)`)],
        [`${where}: the program cut short`, isolate, (d) => fs.truncateSync(path.join(d, `${name}.wasm`), 4000),
         literal(`${name}.wasm is damaged or incomplete (4000 bytes)`)],
        [`${where}: its script missing`, isolate, (d) => fs.rmSync(path.join(d, `${name}.js`)), literal(`${name}.js could not be loaded`)],
        [`${where}: a show file missing`, isolate, (d) => fs.rmSync(path.join(d, 'show', 'TITLE1.DAT')),
         /show\/TITLE1\.DAT could not be loaded \(HTTP 404/]);
    }
    cases.push(['in a worker: the worker\'s script missing', true, (d) => fs.rmSync(path.join(d, 'teasreel-worker.js')),
                /teasreel-worker\.js could not be loaded/]);
    cases.push(['no WebAssembly', true, null, /cannot run WebAssembly/]);
    for (const [what, isolate, change, expected] of cases) {
      const dir = change ? webCopy(change) : webDir;
      if (change) copies.push(dir);
      const server = await serve(dir, isolate);
      const page = await browser.newPage();
      if (!change) await page.evaluateOnNewDocument(() => { delete window.WebAssembly; });
      await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
      let l = null;
      for (let i = 0; i < 100 && !(l && l.failed); i++) { await sleep(100); l = await loadingText(page); }
      check(l.shown && l.failed && expected.test(l.text), `${what}: the page says ${JSON.stringify(l.text)}`);
      await page.close();
      server.close();
    }
    // Opened from the file system.
    let page = await browser.newPage();
    await page.goto(`file://${path.resolve(webDir)}/index.html`);
    await sleep(1000);
    let l = await loadingText(page);
    check(l.failed && /Opened from the file system/.test(l.text), `from file://: the page says ${JSON.stringify(l.text)}`);
    await page.close();
    // With JavaScript off: the page's own line, over the picture.
    const server = await serve(webDir);
    const base = `http://127.0.0.1:${server.address().port}`;
    page = await browser.newPage();
    await page.setJavaScriptEnabled(false);
    await page.goto(`${base}/index.html`);
    const noScript = await page.evaluate(() => {
      const n = document.getElementById('no-script');
      return n && n.getBoundingClientRect().width > 0 ? n.textContent : null;
    });
    check(noScript && /JavaScript/.test(noScript), `with JavaScript off: ${JSON.stringify(noScript)}`);
    await page.close();
    // A slow line: a bar that fills while the files come, then the show.
    page = await browser.newPage();
    await page.emulateNetworkConditions({ download: 250 * 1024, upload: 250 * 1024, latency: 40 });
    await page.goto(`${base}/index.html`);
    const seen = [];
    for (let i = 0; i < 200; i++) {
      const p = await page.evaluate(() => {
        const bar = document.getElementById('progress');
        return { shown: !bar.hidden && !document.getElementById('loading').hidden, value: bar.value, max: bar.max,
                 started: teasreelPage.state.firstPictureMs !== null };
      });
      if (p.started) break;
      if (p.shown && p.value > 0 && p.value < p.max) seen.push(p.value / p.max);
      await sleep(100);
    }
    const rising = seen.every((f, i) => i === 0 || f >= seen[i - 1]);
    console.log(`progress seen at ${seen.length} moments, from ${(100 * (seen[0] || 0)).toFixed(0)}% to ` +
                `${(100 * (seen[seen.length - 1] || 0)).toFixed(0)}%`);
    check(seen.length >= 5 && rising && seen[seen.length - 1] - seen[0] > 0.3, `the load's bar: ${seen.map((f) => f.toFixed(2))}`);
    check((await pageState(page)).first !== null, 'no picture after the slow load');
    await page.close();
    server.close();
  } finally {
    await browser.close();
    for (const dir of copies) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// --- stored settings the page did not write -------------------------------------------
async function testSettings(base) {
  const browser = await openBrowser(true);
  try {
    const shipped = Array.from(fs.readFileSync(path.join(webDir, 'show', 'SOUND.CFG')));
    // What this browser or the address may hold, and SOUND.CFG's card and rate bytes from it.
    const cases = [
      ['{"card":4}', '', null],
      ['{"card":4,"rate":"abc"}', '', null],
      ['{"card":99,"rate":2}', '', null],
      ['{"card":4,"rate":7,"volume":3}', '', null],
      ['{"card":4.5,"rate":7}', '', null],
      ['card 4', '', null],
      ['[4,7]', '', null],
      [null, '?card=4', null],
      [null, '?card=4&rate=x', null],
      ['{"card":4,"rate":7}', '', [4, 44100]],
      ['{"card":4,"rate":2}', '', [4, 16000]],
      [null, '?card=4&rate=7', [4, 44100]],
    ];
    for (const [stored, query, expected] of cases) {
      const what = stored !== null ? `stored ${stored}` : `address ${query}`;
      const page = await browser.newPage();
      await page.goto(`${base}/show/files.json`);
      await page.evaluate((v) => { if (v === null) localStorage.clear(); else localStorage.setItem('teasreel.sound', v); }, stored);
      await page.goto(`${base}/index.html${query}`);
      await waitFor(page, `the show with ${what}`, (st) => st.first !== null, 60);
      const r = await page.evaluate(() => ({
        cfg: Array.from(teasreelPage.state.folder.soundCfg), card: document.getElementById('card').value,
        kept: localStorage.getItem('teasreel.sound'), status: document.getElementById('status').textContent,
      }));
      if (expected === null) {
        check(JSON.stringify(r.cfg) === JSON.stringify(shipped), `${what}: SOUND.CFG ${r.cfg}, not the shipped ${shipped}`);
        check(r.card === '-1', `${what}: the form shows card ${r.card}, not the shipped settings`);
        check(/not this page's/.test(r.status), `${what}: the page says ${JSON.stringify(r.status)}`);
        if (stored !== null) check(r.kept === null, `${what}: still kept: ${r.kept}`);
      } else {
        check(JSON.stringify([r.cfg[0], r.cfg[6] | (r.cfg[7] << 8)]) === JSON.stringify(expected), `${what}: SOUND.CFG ${r.cfg}`);
        check(r.card === String(expected[0]), `${what}: the form shows card ${r.card}`);
      }
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

// --- a user's show shared: a folder for a web host, one file from the file system -----
async function testShare() {
  const tool = path.join(path.dirname(path.resolve(simPath)), 'teasreel-tool');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-share-'));
  const browser = await openBrowser(true);
  try {
    // A show of one's own: the shipped files, with a slide as the first title.
    const own = path.join(work, 'own');
    fs.cpSync(path.join(webDir, 'show'), own, { recursive: true });
    fs.rmSync(path.join(own, 'files.json'));
    fs.copyFileSync(path.join(own, '00000005.DAT'), path.join(own, 'TITLE1.DAT'));
    const lacking = path.join(work, 'lacking');
    fs.cpSync(own, lacking, { recursive: true });
    fs.rmSync(path.join(lacking, 'TEASREEL.WAV'));
    const run = (...args) => {
      const r = spawnSync(tool, ['web', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
      return { status: r.status, stderr: r.stderr.toString() };
    };
    let r = run('--page', webDir, own, path.join(work, 'site'));
    check(r.status === 0 && r.stderr === '', `web DIR OUT: status ${r.status}, ${r.stderr}`);
    // A folder without a file of the show: the page goes without it, and the tool says so.
    r = run('--page', webDir, lacking, path.join(work, 'lacking-site'));
    const listed = JSON.parse(fs.readFileSync(path.join(work, 'lacking-site', 'show', 'files.json'), 'utf8')).files.map(([n]) => n);
    check(r.status === 0 && /has no TEASREEL\.WAV/.test(r.stderr) && !listed.includes('TEASREEL.WAV') && listed.length === 25,
          `web DIR OUT without TEASREEL.WAV: status ${r.status}, ${r.stderr}, listed ${listed}`);
    r = run('--page', webDir, '--single-file', own, path.join(work, 'show.html'));
    check(r.status === 0, `web --single-file: status ${r.status}, ${r.stderr}`);
    for (const [args, status, message] of [
      [[own], 2, /give a show folder/],
      [['--page', work, own, path.join(work, 'x')], 1, /the web page has no .*index\.html/],
      [['--page', webDir, work, path.join(work, 'x')], 1, /holds none of the show's files/],
      [['--page', webDir, '--single-file', own, path.join(work, 'no', 'show.html')], 1, /cannot write/],
    ]) {
      r = run(...args);
      check(r.status === status && message.test(r.stderr), `web ${args.join(' ')}: status ${r.status}, ${r.stderr}`);
    }
    // The simulated PC's first picture of that folder: the slide.
    const sim = simulate(own, 0, [], 8, true);
    const byFrame = new Map(sim.frames.map((f) => [f.frame, f]));
    const firstStill = byFrame.get(holds(sim.events)[0].frame);
    const shipped = simulate(path.join(webDir, 'show'), 0, [], 8, true);
    const shippedStill = new Map(shipped.frames.map((f) => [f.frame, f])).get(holds(shipped.events)[0].frame);
    check(firstStill.hash !== shippedStill.hash, 'the own show\'s first picture is the shipped one');
    const plays = async (url, what, thread) => {
      const page = await openPage(browser, url, thread);
      await waitFor(page, `the first picture of ${what}`, (st) => st.first !== null, 60);
      // The title sound starts about five seconds in.
      await sleep(Math.max(0, 7500 - await pageNow(page)));
      const seen = await page.evaluate(() => ({
        hashes: teasreelPage.state.trace.map(([, h]) => h), failure: teasreelPage.state.failure,
        audio: teasreelPage.audioContext() && teasreelPage.audioContext().state,
        files: teasreelPage.state.folder.files.filter((n) => !n.startsWith('.')).sort(),
        heard: teasreelPage.state.recording.reduce((sum, chunk) => sum + chunk[0].filter((v) => v !== 0).length, 0),
      }));
      check(seen.heard > 4000, `${what}: the output played ${seen.heard} samples that are not silence`);
      check(seen.hashes.includes(firstStill.hash), `${what}: the own show's first picture never shown`);
      check(seen.files.length === 26 && seen.files.includes('TITLE1.DAT'), `${what}: the show's folder holds ${seen.files}`);
      check(seen.audio === 'running' && seen.failure === null, `${what}: audio ${seen.audio}, failure ${seen.failure}`);
      await page.close();
    };
    const server = await serve(path.join(work, 'site'));
    await plays(`http://127.0.0.1:${server.address().port}/index.html?trace&record`, 'the shared folder', 'worker');
    server.close();
    await plays(`file://${path.join(work, 'show.html')}?trace&record`, 'the single file from the file system', 'page');
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  const server = await serve(webDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  try {
    if (caseName === 'pictures') await testPictures(base);
    else if (caseName === 'sound' || caseName === 'boom') await testSound(base, caseName === 'boom');
    else if (caseName === 'page_thread') {
      // Served without the isolation headers: the program on the page's own
      // thread, its sound and picture held to the same goals.
      const plain = await serve(webDir, false);
      try {
        await testSound(`http://127.0.0.1:${plain.address().port}`, true, 'page');
      } finally {
        plain.close();
      }
    }
    else if (caseName === 'gesture') await testGesture(base);
    else if (caseName === 'sharp') await testSharp(base);
    else if (caseName === 'touch') await testTouch(base);
    else if (caseName === 'keyboard') await testKeyboard(base);
    else if (caseName === 'failures') await testFailures();
    else if (caseName === 'settings') await testSettings(base);
    else if (caseName === 'share') await testShare();
    else check(false, `unknown case ${caseName}`);
  } catch (e) {
    check(false, `exception: ${e.stack}`);
  } finally {
    server.close();
  }
  console.log(failures.length ? `${failures.length} failures` : 'all checks passed');
  process.exit(failures.length ? 1 : 0);
})();
