#!/usr/bin/env node
// The web viewer against the desktop viewer, in the same run: page load to
// the first picture, the sizes of what the page loads, and the processor time
// while the slide cycle shows (no keys, after the titles) and then info page
// 1's stars (after Esc), for the tab (Chromium's renderer process), the whole
// browser, and the desktop viewer under Xvfb (web_desktop_cpu.py); with the
// page's wake-ups (timer calls and animation frames a second, and the
// program's waits in its worker) and the page's own drawing (the display unit,
// and putting the rectangles it changed on the canvas). The goal: the tab at
// most twice the desktop viewer. The page is served with the isolation
// headers, so the program runs in its worker; QUERY ?main-thread puts it on
// the page's thread.
//
// usage: node web_cpu.js WEB_DIR DIST_DIR [SKIP_SECONDS] [SECONDS] [QUERY]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const puppeteer = require('puppeteer-core');
const { serve } = require('../tests/web/static_server');

const [webDir, distDir, skipArg, secondsArg, query] = process.argv.slice(2);
const SKIP = Number(skipArg || 20), SECONDS = Number(secondsArg || 30);
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch (e) { return 0; }
}
// A process's threads by name (the page's main thread, its worker, the audio
// rendering...): processor seconds of each.
function threadSeconds(pid) {
  const out = {};
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch (e) { return out; }
  for (const tid of tasks) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] || 0) + (Number(fields[11]) + Number(fields[12])) / TICKS;
    } catch (e) { /* gone */ }
  }
  return out;
}
// The browser's processes: it and every descendant, with their kinds.
function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const ppid = Number(fs.readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch (e) { /* gone */ }
  }
  const out = [], todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    let type = 'browser';
    try {
      const m = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([a-z-]+)/);
      if (m) type = m[1];
      const u = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--utility-sub-type=([a-zA-Z.]+)/);
      if (u) type += ` ${u[1]}`;
    } catch (e) { /* gone */ }
    out.push({ pid, type });
    todo.push(...(children.get(pid) || []));
  }
  return out;
}


(async () => {
  const size = (f) => fs.statSync(path.join(webDir, f)).size;
  const show = fs.readdirSync(path.join(webDir, 'show'));
  const data = show.reduce((a, f) => a + size(path.join('show', f)), 0);
  console.log(`sizes: teasreel.wasm ${size('teasreel.wasm')} B, teasreel.js ${size('teasreel.js')} B, ` +
              `teasreel-blocking.wasm ${size('teasreel-blocking.wasm')} B, teasreel-blocking.js ${size('teasreel-blocking.js')} B, ` +
              `page ${size('index.html') + size('teasreel-page.js') + size('teasreel-page.css')} B, ` +
              `show files ${data} B in ${show.length} files`);

  const server = await serve(webDir);
  const args = ['--headless=new', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: false, args,
                                           defaultViewport: { width: 1280, height: 1000 } });
  const web = {};
  try {
    const page = await browser.newPage();
    // The page's wake-ups: every timer it sets and every animation frame it asks for.
    await page.evaluateOnNewDocument(() => {
      window.teasreelWakes = { timers: 0, frames: 0 };
      const setTimer = window.setTimeout, askFrame = window.requestAnimationFrame;
      window.setTimeout = function (...a) { window.teasreelWakes.timers++; return setTimer.apply(this, a); };
      window.requestAnimationFrame = function (...a) { window.teasreelWakes.frames++; return askFrame.apply(this, a); };
    });
    const t0 = Date.now();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html${query || ''}`);
    await page.waitForFunction(() => teasreelPage.state.firstPictureMs !== null, { timeout: 60000, polling: 10 });
    const first = await page.evaluate(() => teasreelPage.state.firstPictureMs);
    console.log(`web: the program runs on the ${await page.evaluate(() => teasreelPage.state.thread)}`);
    console.log(`web: first picture ${first.toFixed(0)} ms after the page's start (${Date.now() - t0} ms from navigation, as seen here)`);
    await sleep(SKIP * 1000);
    const measure = async (what) => {
      const tree = processTree(browser.process().pid);
      const before = tree.map((p) => cpuSeconds(p.pid));
      const renderers = tree.filter((p) => p.type === 'renderer');
      const threadsBefore = renderers.map((p) => threadSeconds(p.pid));
      const wakes0 = await page.evaluate(() => ({ ...window.teasreelWakes, waits: teasreelPage.workerWaits() }));
      const draw0 = await page.evaluate(() => teasreelPage.drawStats());
      const w0 = Date.now();
      await sleep(SECONDS * 1000);
      const wall = (Date.now() - w0) / 1000;
      const wakes = await page.evaluate(() => ({ ...window.teasreelWakes, waits: teasreelPage.workerWaits() }));
      const used = tree.map((p, i) => cpuSeconds(p.pid) - before[i]);
      const byType = {};
      tree.forEach((p, i) => { byType[p.type] = (byType[p.type] || 0) + used[i]; });
      const total = used.reduce((a, b) => a + b, 0);
      const threads = {};
      renderers.forEach((p, i) => {
        for (const [name, sec] of Object.entries(threadSeconds(p.pid)))
          threads[name] = (threads[name] || 0) + sec - (threadsBefore[i][name] || 0);
      });
      const busiest = Object.entries(threads).filter(([, sec]) => sec > 0).sort((a, b) => b[1] - a[1]).slice(0, 5);
      console.log(`web ${what}: the tab's threads: ${busiest.map(([name, sec]) => `${name} ${(100 * sec / wall).toFixed(1)}%`).join(', ')}`);
      for (const [type, sec] of Object.entries(byType))
        if (sec > 0) console.log(`web ${what}: ${type.padEnd(36)} ${(100 * sec / wall).toFixed(2)}% of one core`);
      console.log(`web ${what}: the whole browser ${(100 * total / wall).toFixed(2)}% of one core over ${wall.toFixed(1)} s; ` +
                  `${((wakes.timers - wakes0.timers) / wall).toFixed(0)} timers and ` +
                  `${((wakes.frames - wakes0.frames) / wall).toFixed(0)} animation frames a second on the page, ` +
                  `${((wakes.waits - wakes0.waits) / wall).toFixed(0)} waits a second in the worker`);
      // The page's own drawing: the display unit, and putting its changed rectangles on the canvas.
      const draw = await page.evaluate(() => teasreelPage.drawStats());
      if (draw && draw0) {
        const d = (k) => draw[k] - draw0[k];
        const canvas = await page.evaluate(() => [document.getElementById('screen').width, document.getElementById('screen').height]);
        console.log(`web ${what}: drawing ${(d('unitMs') / wall / 10).toFixed(2)}% of one core in the display unit, ` +
                    `${(d('canvasMs') / wall / 10).toFixed(2)}% putting on the canvas (${canvas.join('x')}); ` +
                    `${(d('changes') / wall).toFixed(0)} changes a second, ${(d('rects') / Math.max(1, d('changes'))).toFixed(0)} rectangles ` +
                    `and ${(100 * d('pixels') / Math.max(1, d('changes')) / (canvas[0] * canvas[1])).toFixed(1)}% of the canvas a change`);
      }
      return 100 * (byType.renderer || 0) / wall;
    };
    web.slides = await measure('slide cycle');
    await page.keyboard.press('Escape');
    await sleep(8000);
    web.info = await measure('info page');
  } finally {
    await browser.close();
    server.close();
  }
  const desktop = JSON.parse(execFileSync('/usr/bin/python3', [path.join(__dirname, 'web_desktop_cpu.py'), distDir,
                                                               String(SKIP), String(SECONDS)]).toString().trim());
  let ok = true;
  for (const [what, key] of [['slide cycle', 'slides'], ['info page', 'info']]) {
    const ratio = web[key] / desktop[key];
    ok = ok && ratio <= 2;
    console.log(`${what.padEnd(12)} tab ${web[key].toFixed(2)}%, desktop viewer ${desktop[key].toFixed(2)}% of one core: ` +
                `${ratio.toFixed(1)}x (goal 2x)`);
  }
  process.exit(ok ? 0 : 1);
})().catch((e) => { console.error(e); process.exit(1); });
