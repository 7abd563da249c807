// The show in a worker of its own: the program built to block in its waits
// (teasreel-blocking.js) runs here from start to end, so the page's thread,
// however busy, never holds it back. It stands in for the page towards the
// program (the same teasreelPage calls as on the page's thread) and talks to
// the page through messages going out and one block of shared memory coming
// in, as the program never returns to this worker's own event loop:
//  - keys: the page queues them there and wakes the worker (Atomics.notify);
//  - sound: the program's mixer writes a ring there that the page's audio
//    worklet reads on the audio thread;
//  - frames, text screens, mode switches, notes and the trace go out as messages,
//    each frame with the place in the sound the program had reached.
// The page starts it with {init} (the shared memory and its layout, the
// compiled program, the show's files) and then {start} (the settings).
'use strict';

let shared = null;    // {control: Int32Array, keys: Uint16Array, audio: Float32Array, layout}
let options = null;   // from {start}: card, rate, trace
let pageOrigin = 0;   // the page's performance.timeOrigin
let ended = false;
let traceOut = [];    // trace lines not yet sent
let audioChannels = 0;
let audioWritten = 0; // frames written since the output opened (the shared word wraps at 2^32)

// Everything goes out in the order the program did it; its trace lines first.
function post(message, transfer) {
  flushTrace();
  self.postMessage(message, transfer || []);
}
function flushTrace() {
  if (traceOut.length) {
    self.postMessage({ trace: traceOut.join('') });
    traceOut = [];
  }
}

// The place in the sound the program has reached: what it mixes next.
const soundPlace = () => (audioChannels ? audioWritten : null);

// Blocks until the page answers in shared memory (index), for at most ms.
function waitForAnswer(index, ms) {
  const until = performance.now() + ms;
  while (Atomics.load(shared.control, index) === 0) {
    const left = until - performance.now();
    if (left <= 0) return 0;
    Atomics.wait(shared.control, index, 0, Math.min(left, 100));
  }
  return Atomics.load(shared.control, index);
}

self.teasreelPage = {
  // --- time, waits and keys ---
  now: () => performance.timeOrigin + performance.now() - pageOrigin,
  wait(ms) {
    flushTrace();
    const L = shared.layout;
    const seen = Atomics.load(shared.control, L.KEYS_READ);
    if (ms > 0) {
      Atomics.add(shared.control, L.WAITS, 1);
      Atomics.wait(shared.control, L.KEYS_WRITTEN, seen, ms);
    }
  },
  nextKey() {
    const L = shared.layout, c = shared.control;
    const read = Atomics.load(c, L.KEYS_READ);
    if (Atomics.load(c, L.KEYS_WRITTEN) === read) return null;
    const slot = shared.keys.subarray((read % L.KEY_SLOTS) * L.KEY_SLOT, ((read % L.KEY_SLOTS) + 1) * L.KEY_SLOT);
    const text = (at) => String.fromCharCode(...slot.subarray(at + 1, at + 1 + slot[at]));
    const key = { flags: slot[0], code: text(1), key: text(1 + L.KEY_TEXT) };
    Atomics.store(c, L.KEYS_READ, read + 1);
    return key;
  },

  // --- the screen ---
  // Video memory, then the DAC: what the page's display unit draws.
  showFrame(heap, video, dac) {
    const frame = new Uint8Array(320 * 200 + 768);
    frame.set(heap.subarray(video, video + 320 * 200));
    frame.set(heap.subarray(dac, dac + 768), 320 * 200);
    post({ frame, at: soundPlace() }, [frame.buffer]);
  },
  // The text screen's 80x25 cells (character, attribute), as the program's standard output left them.
  showText(heap, cells) {
    const text = heap.slice(cells, cells + 80 * 25 * 2);
    post({ text, at: soundPlace() }, [text.buffer]);
  },
  setMode(mode) { post({ mode, at: soundPlace() }); },
  machineEvent(what) { post({ event: what, at: soundPlace() }); },
  programEnded(status) {
    ended = true;
    post({ ended: status });
  },
  programStarted() {
    const FS = Module.FS;
    const files = FS.readdir('.').filter((n) => n !== '.' && n !== '..');
    let soundCfg = null;
    try { soundCfg = FS.readFile('SOUND.CFG'); } catch (e) { /* none: the program says so */ }
    post({ started: { files, soundCfg } });
  },
  traceWanted: () => Boolean(options && options.trace),
  traceText(text) { traceOut.push(text); },
  chosenCard: () => options.card,
  chosenRate: () => options.rate,

  // --- the sound: the page opens the output, the ring carries the samples ---
  expectSound(rate) { post({ expectSound: rate }); },
  audioOpen(rate, channels) {
    const L = shared.layout, c = shared.control;
    for (const i of [L.AUDIO_ANSWER, L.AUDIO_WRITTEN, L.AUDIO_READ, L.AUDIO_UNDERRUNS, L.AUDIO_CLOSED])
      Atomics.store(c, i, 0);
    audioWritten = 0;
    post({ audioOpen: { rate, channels } });
    // An output the page made ahead at this rate is this one's (no need to
    // wait); else the page answers at once, unless it is held up: then the
    // program waits.
    const answer = Atomics.compareExchange(c, L.AUDIO_MADE, rate, 0) === rate ? 1 : waitForAnswer(L.AUDIO_ANSWER, 10000);
    audioChannels = answer === 1 ? channels : 0;
    return answer === 1;
  },
  audioQueued() {
    const c = shared.control, L = shared.layout;
    return (Atomics.load(c, L.AUDIO_WRITTEN) - Atomics.load(c, L.AUDIO_READ)) | 0;
  },
  audioWrite(heap, pointer, frames, channels, bytesPerSample) {
    const c = shared.control, L = shared.layout, ring = shared.audio;
    const capacity = L.AUDIO_FRAMES;
    const at = Atomics.load(c, L.AUDIO_WRITTEN);
    // Never over what the worklet has yet to play (the lead keeps far below
    // it). The counters wrap at 2^32 (a day of sound): only their difference
    // and their low bits (the ring's size is a power of two) are used.
    frames = Math.min(frames, capacity - ((at - Atomics.load(c, L.AUDIO_READ)) | 0));
    if (frames <= 0) return;
    const samples = bytesPerSample === 1 ? heap.subarray(pointer, pointer + frames * channels)
                                         : new Int16Array(heap.buffer, pointer, frames * channels);
    const scale = bytesPerSample === 1 ? 1 / 128 : 1 / 32768, offset = bytesPerSample === 1 ? 128 : 0;
    for (let i = 0; i < frames; i++) {
      const r = ((at + i) & (capacity - 1)) * 2;
      const left = (samples[i * channels] - offset) * scale;
      ring[r] = left;
      ring[r + 1] = channels > 1 ? (samples[i * channels + 1] - offset) * scale : left;
    }
    Atomics.store(c, L.AUDIO_WRITTEN, (at + frames) | 0);
    audioWritten += frames;
  },
  audioClose() {
    Atomics.store(shared.control, shared.layout.AUDIO_CLOSED, 1);
    audioChannels = 0;
    post({ audioClose: true });
  },
  audioUnderruns: () => Atomics.load(shared.control, shared.layout.AUDIO_UNDERRUNS),
};

function failed(message) {
  if (ended) return;
  ended = true;
  post({ failed: String(message) });
}

self.onmessage = (e) => {
  const m = e.data;
  if (m.init) {
    const { buffer, layout } = m.init;
    shared = {
      layout,
      control: new Int32Array(buffer, 0, layout.CONTROL_WORDS),
      keys: new Uint16Array(buffer, layout.KEYS_OFFSET, layout.KEY_SLOTS * layout.KEY_SLOT),
      audio: new Float32Array(buffer, layout.AUDIO_OFFSET, layout.AUDIO_FRAMES * 2),
    };
    pageOrigin = m.init.origin;
    self.Module = {
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(m.init.program, imports).then((instance) => receive(instance, m.init.program),
                                                              (err) => failed(`the program does not start: ${err.message}`));
        return {};
      },
      preRun: [() => {
        Module.FS.mkdir(m.init.folder);
        for (const [name, bytes] of m.init.files) Module.FS.writeFile(`${m.init.folder}/${name}`, bytes);
        Module.FS.chdir(m.init.folder);
      }],
      onRuntimeInitialized() { post({ ready: true }); },
      onAbort: (what) => failed(what),
      // Standard output onto the program's text screen, as DOS's console wrote it.
      stdout: (byte) => { if (byte !== null) Module._web_console_write(byte & 255); },
      printErr: (line) => post({ stderr: line }),
    };
    try {
      importScripts(m.init.script);
    } catch (err) {
      post({ failed: `${m.init.script} could not be loaded` });
    }
  } else if (m.start) {
    options = m.start;
    try {
      Module.callMain([]);
    } catch (err) {
      failed(err && err.message ? err.message : err);
    }
    flushTrace();
  }
};
