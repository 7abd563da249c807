#!/usr/bin/env node
// The sound ring between the show's worker and the audio worklet, without a
// browser: the worker's audioWrite (teasreel-worker.js) and the worklet's
// process (teasreel-audio.js) run in node on the page's shared layout
// (teasreel-page.js). What goes in comes out in order, whole, through the
// counters' wrap at 2^31 and 2^32 (a day of sound at 44100 Hz), and the
// worklet's stamp gives the place and frame past 2^32.
//
// usage: node test_ring.js PAGE_DIR   (platform/web/page)
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const pageDir = process.argv[2];
const failures = [];
function check(ok, what) {
  if (!ok) { failures.push(what); console.log(`FAIL: ${what}`); }
  return ok;
}

// The layout, as the page defines it.
const pageCode = fs.readFileSync(path.join(pageDir, 'teasreel-page.js'), 'utf8');
const layoutCode = pageCode.match(/const LAYOUT = (\(\(\) => \{[\s\S]*?\n {2}\}\)\(\));/);
if (!layoutCode) { console.log('FAIL: no LAYOUT in teasreel-page.js'); process.exit(1); }
const L = vm.runInNewContext(layoutCode[1]);
const buffer = new SharedArrayBuffer(L.BYTES);
const control = new Int32Array(buffer, 0, L.CONTROL_WORDS);

// The worker, given its shared memory, with an output the page made ahead.
const posted = [];
const workerScope = { postMessage: (m) => posted.push(m), importScripts: () => {}, performance, Atomics, console };
workerScope.self = workerScope;
vm.createContext(workerScope);
vm.runInContext(fs.readFileSync(path.join(pageDir, 'teasreel-worker.js'), 'utf8'), workerScope);
workerScope.onmessage({ data: { init: { buffer, layout: L, program: null, files: [], folder: '/show', origin: 0,
                                        script: 'none.js' } } });
const page = workerScope.teasreelPage;
Atomics.store(control, L.AUDIO_MADE, 44100);
check(page.audioOpen(44100, 2) === true, 'the output made ahead was not taken');

// The worklet.
const worklet = { currentFrame: 0, Atomics, Float32Array, Int32Array, Math };
worklet.AudioWorkletProcessor = class { constructor() { this.port = { postMessage() {} }; } };
worklet.registerProcessor = (name, kind) => { worklet.Ring = kind; };
vm.createContext(worklet);
vm.runInContext(fs.readFileSync(path.join(pageDir, 'teasreel-audio.js'), 'utf8'), worklet);
const ring = new worklet.Ring({ processorOptions: { buffer, layout: L, record: false } });

// 16-bit stereo frames numbered in order: frame k's left is k, right -k (mod 30000).
let next = 0;
const heap = new Uint8Array(1 << 18);
function write(frames) {
  const words = new Int16Array(heap.buffer, 0, frames * 2);
  for (let i = 0; i < frames; i++) { words[2 * i] = (next + i) % 30000; words[2 * i + 1] = -((next + i) % 30000); }
  page.audioWrite(heap, 0, frames, 2, 2);
  next += frames;
}
let played = 0, wrong = null;
function play(quanta) {
  for (let q = 0; q < quanta; q++) {
    const out = [new Float32Array(128), new Float32Array(128)];
    ring.process([], [out]);
    for (let i = 0; i < 128 && played < next; i++, played++) {
      const left = Math.round(out[0][i] * 32768), right = Math.round(out[1][i] * 32768);
      if (wrong === null && (left !== played % 30000 || right !== -(played % 30000))) wrong = `frame ${played}: ${left}, ${right}`;
    }
    worklet.currentFrame += 128;
  }
}

// Counters just short of each wrap, as after 13.5 and 27 hours of sound.
for (const start of [0, 2 ** 31 - 1000, 2 ** 32 - 1000]) {
  Atomics.store(control, L.AUDIO_WRITTEN, start | 0);
  Atomics.store(control, L.AUDIO_READ, start | 0);
  next = played = 0;
  wrong = null;
  for (let round = 0; round < 40; round++) {
    write(441);
    check(page.audioQueued() >= 0 && page.audioQueued() <= L.AUDIO_FRAMES, `from ${start}: ${page.audioQueued()} frames queued`);
    play(3);
  }
  play(20);
  check(wrong === null, `from ${start}: ${wrong}`);
  check(played === next && page.audioQueued() === 0, `from ${start}: ${played} of ${next} frames played, ${page.audioQueued()} left`);
}
// More than the ring holds is cut to what it holds, never over what is unplayed.
write(1000);
const before = page.audioQueued();
write(L.AUDIO_FRAMES);
check(page.audioQueued() === L.AUDIO_FRAMES, `${page.audioQueued()} frames queued after ${before} and a ring's worth`);

// The stamp past 2^32: the place and the frame from their two words, as the page reads them.
worklet.currentFrame = 2 ** 32 + 4096;
ring.played = 2 ** 32 + 77;
ring.process([], [[new Float32Array(128), new Float32Array(128)]]);
const whole = (low, high) => Atomics.load(control, high) * 4294967296 + (Atomics.load(control, low) >>> 0);
check(whole(L.STAMP_READ, L.STAMP_READ_HIGH) === 2 ** 32 + 77 && whole(L.STAMP_FRAME, L.STAMP_FRAME_HIGH) === 2 ** 32 + 4096 &&
      (Atomics.load(control, L.STAMP_SEQUENCE) & 1) === 0,
      `stamp ${whole(L.STAMP_READ, L.STAMP_READ_HIGH)} at frame ${whole(L.STAMP_FRAME, L.STAMP_FRAME_HIGH)}`);

console.log(failures.length ? `${failures.length} failures` : 'all checks passed');
process.exit(failures.length ? 1 : 0);
