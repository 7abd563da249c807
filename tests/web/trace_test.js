#!/usr/bin/env node
// The web viewer held to the simulated PC over the whole show: the page in
// headless Chromium with its trace hook (?trace) is given the key script at
// its times on the page's own clock, and teasreel-sim the same keys at the
// moments the page received them (the way into the browser, its DevTools
// protocol, takes some milliseconds of its own; a key the page never got
// goes to teasreel-sim at the script's time); the two event logs are
// compared event by event (event_log.py: the same events in the same order
// with the same DAC hashes, each time within one retrace plus the allowance)
// and the title animation must run 5.3-5.4 s.
//
// usage: node trace_test.js WEB_DIR SIM KEY_SCRIPT [--fault=drop-key]
//   --fault=drop-key  the page is not given the script's third key
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const puppeteer = require('puppeteer-core');

const args = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const faults = process.argv.slice(2).filter((a) => a.startsWith('--fault=')).map((a) => a.slice(8));
const [webDir, simPath, scriptPath] = args;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const EVENT_LOG = path.join(__dirname, '..', 'real', 'event_log.py');
// What the browser's clock may add on top of one retrace: its timers wake a
// few milliseconds late, more on a machine busy with other work, and a key
// takes its way from the test through the browser's input.
const ALLOWANCE_MS = 8;
// And until the first key: the page's start-up before its first picture (the
// show's files loaded into the program, the sound started) is work that the
// simulated PC does in no time; on a machine busy with other work it takes
// 10-40 ms, and the show runs that much later until a key comes at its time.
const START_ALLOWANCE_MS = 40;
const PUPPETEER_KEYS = { Esc: 'Escape', Space: 'Space', Enter: 'Enter' };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { serve } = require('./static_server');

function readScript(file) {
  return fs.readFileSync(file, 'utf8').split('\n').map((line) => line.split('#')[0].trim()).filter((l) => l)
    .map((l) => { const [ms, name] = l.split(/\s+/, 2); return { s: Number(ms) / 1000, name }; })
    .sort((a, b) => a.s - b.s);
}

// The page's clock against this process's: the page's performance.now() at
// our performance.now(), from the quickest of a few round trips.
async function pageClockOffset(page) {
  let best = null;
  for (let i = 0; i < 8; i++) {
    const before = performance.now();
    const there = await page.evaluate(() => performance.now());
    const after = performance.now();
    if (best === null || after - before < best.trip) best = { trip: after - before, offset: there - (before + after) / 2 };
  }
  return best.offset;
}

async function main() {
  const keys = readScript(scriptPath);
  if (faults.includes('drop-key')) keys.splice(2, 1);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'teasreel-web-trace-'));
  const server = await serve(webDir);
  const launchArgs = ['--headless=new', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: false, args: launchArgs,
                                           defaultViewport: { width: 1024, height: 800 } });
  let status = 1;
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html?trace`);
    // The machine's clock zero, from the trace's notes.
    let zero = null;
    const until = Date.now() + 60000;
    while (zero === null && Date.now() < until) {
      const text = await page.evaluate(() => teasreelPage.state.log.join(''));
      const m = text.match(/^# clock zero: performance\.now\(\) ([\d.]+) ms$/m);
      if (m) zero = Number(m[1]);
      else await sleep(5);
    }
    if (zero === null) throw new Error('the page wrote no trace');
    const offset = await pageClockOffset(page);
    for (const key of keys) {
      const at = zero + key.s * 1000 - offset;  // on our clock
      const wait = at - performance.now();
      if (wait > 2) await sleep(wait - 2);
      while (performance.now() < at) { /* the last 2 ms to the moment */ }
      await page.keyboard.press(PUPPETEER_KEYS[key.name] || key.name);
    }
    const end = Date.now() + 60000;
    while (Date.now() < end && (await page.evaluate(() => teasreelPage.state.ended)) === null) await sleep(50);
    const log = await page.evaluate(() => teasreelPage.state.log.join(''));
    const calendar = (await page.evaluate(() => teasreelPage.state.events))
      .map((e) => e.what).find((w) => w.startsWith('calendar '));
    fs.writeFileSync(path.join(work, 'web.log'), log);

    for (const name of fs.readdirSync(path.join(webDir, 'show')))
      fs.copyFileSync(path.join(webDir, 'show', name), path.join(work, name));
    // Each key of the script at the moment the page received it, on the
    // program's clock (whole ms, never before it), if it came within 100 ms.
    const received = (await page.evaluate(() => teasreelPage.state.keyTimes)).map((ms) => (ms - zero) / 1000);
    const script = readScript(scriptPath).map((key) => {
      const got = received.find((s) => s >= key.s - 0.001 && s < key.s + 0.1);
      return `${Math.ceil((got === undefined ? key.s : got) * 1000)} ${key.name}`;
    });
    const late = readScript(scriptPath).map((key, i) => Number(script[i].split(' ')[0]) - key.s * 1000);
    console.log(`keys received ${late.map((ms) => `+${ms.toFixed(0)}`).join(' ')} ms after the script's moments`);
    fs.writeFileSync(path.join(work, 'keys.txt'), `${script.join('\n')}\n`);
    const simArgs = ['--keys', 'keys.txt', '--log', 'sim.log', '--max-seconds', '120'];
    if (calendar) simArgs.push('--calendar', calendar.split(' ')[1]);
    execFileSync(path.resolve(simPath), simArgs, { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });

    const compared = spawnSync('/usr/bin/python3', [EVENT_LOG, path.join(work, 'sim.log'), path.join(work, 'web.log'),
                                                    `--allowance=${ALLOWANCE_MS}`, `--start-allowance=${START_ALLOWANCE_MS}`,
                                                    '--animation=5.3,5.4'],
                               { stdio: 'inherit' });
    status = compared.status;
    // TRACE_TEST_KEEP=DIR keeps both logs there (web.log, sim.log).
    if (process.env.TRACE_TEST_KEEP) {
      fs.mkdirSync(process.env.TRACE_TEST_KEEP, { recursive: true });
      for (const name of ['web.log', 'sim.log']) fs.copyFileSync(path.join(work, name), path.join(process.env.TRACE_TEST_KEEP, name));
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(status === 0 ? 'ok' : 'FAILED');
  process.exit(status === 0 ? 0 : 1);
}

main().catch((e) => { console.log(`FAILED: ${e.stack || e}`); process.exit(1); });
