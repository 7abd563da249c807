#!/usr/bin/env node
// How soon a key shows on the page: from the key press (its event's time) to
// the first frame after it put on the canvas, with Space on a slide that
// stands still (the slide fades out at the next retrace). For the program in
// its worker and on the page's own thread (?main-thread), in one browser.
//
// usage: node web_key_latency.js WEB_DIR [PRESSES]
'use strict';
const puppeteer = require('puppeteer-core');
const { serve } = require('../tests/web/static_server');

const [webDir, pressesArg] = process.argv.slice(2);
const PRESSES = Number(pressesArg || 6);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(browser, base, query) {
  const page = await browser.newPage();
  await page.goto(`${base}/index.html?trace${query}`);
  await page.waitForFunction(() => teasreelPage.state.firstPictureMs !== null, { timeout: 60000, polling: 50 });
  const thread = await page.evaluate(() => teasreelPage.state.thread);
  // Into the slide cycle: the first slide has faded in by 20 s.
  await sleep(Math.max(0, 20000 - await page.evaluate(() => performance.now())));
  const out = [];
  while (out.length < PRESSES) {
    // A slide standing: no frame from the program and none put on the canvas for 300 ms.
    const still = await page.evaluate(() => {
      const s = teasreelPage.state, now = performance.now();
      const drawn = s.drawn[s.drawn.length - 1] || 0, given = s.trace.length ? s.trace[s.trace.length - 1][0] : 0;
      return now - drawn > 300 && now - given > 300;
    });
    if (!still) { await sleep(20); continue; }
    await page.keyboard.press('Space');
    await sleep(800);
    const ms = await page.evaluate(() => {
      const s = teasreelPage.state, key = s.keyTimes[s.keyTimes.length - 1];
      const drawn = s.drawn.find((t) => t > key);
      return drawn === undefined ? null : drawn - key;
    });
    if (ms !== null) out.push(ms);
    await sleep(300);
  }
  const audio = await page.evaluate(() => {
    const c = teasreelPage.audioContext();
    return c ? { base: c.baseLatency, output: c.outputLatency } : null;
  });
  await page.close();
  return { thread, out, audio };
}

(async () => {
  const server = await serve(webDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless=new', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: false, args,
                                           defaultViewport: { width: 1024, height: 800 } });
  try {
    for (const query of ['', '&main-thread']) {
      const r = await measure(browser, base, query);
      console.log(`key to canvas, program on the ${r.thread === 'worker' ? 'worker' : "page's thread"}: median ` +
                  `${median(r.out).toFixed(0)} ms, ${Math.min(...r.out).toFixed(0)}-${Math.max(...r.out).toFixed(0)} ms ` +
                  `over ${r.out.length} presses (audio output latency ${r.audio ? ((r.audio.base + r.audio.output) * 1000).toFixed(0) : '-'} ms)`);
    }
  } finally {
    await browser.close();
    server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
