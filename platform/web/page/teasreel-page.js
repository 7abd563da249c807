// The page around the show: the show's files into its folder, the start
// (with a click where the browser wants one for sound), the picture with
// the chosen look, the text screen, the sound output and the settings.
// The web machine (pc_web.cpp, kit_web.cpp) calls into teasreelPage.
//
// Where the page is isolated from other origins (the server sends the two
// headers of platform/web/serve.py), the program runs in a worker of its own
// (teasreel-worker.js): its waits block there instead of unwinding to the
// page, and the page only shows what it sends, hands it keys and opens the
// sound. Elsewhere (the file system, a host without the headers) it runs on
// the page's own thread (teasreel.js). ?main-thread chooses that here too.
'use strict';

// Puts the display unit's drawing (web_display.cpp, in the program's wasm)
// on a 2D canvas, a page's or an OffscreenCanvas in a worker: only the
// rectangles the drawing changed. program is the emscripten module.
function makeScreenDrawer(program, context) {
  let image = null, own = null;
  // What the drawing cost: calls, those that changed the canvas, rectangles
  // and pixels put, and the milliseconds in the unit and in putting them.
  const stats = { calls: 0, changes: 0, rects: 0, pixels: 0, unitMs: 0, canvasMs: 0 };
  return {
    stats,
    // frame: the bytes web_display_frame takes (null: what it holds);
    // look: 0 sharp, 1 nearest, 2 integer, 3 crt. True when the canvas changed.
    draw(frame, text, look, width, height) {
      const start = performance.now();
      if (frame) program.HEAPU8.set(frame, program._web_display_frame());
      const count = program._web_display_draw(text ? 1 : 0, look, width, height);
      const drawn = performance.now();
      stats.calls++;
      stats.unitMs += drawn - start;
      if (count <= 0) return false;
      const heap = program.HEAPU8;  // anew: the memory may have grown
      const pointer = program._web_display_pixels(), bytes = width * height * 4;
      const rects = new Int32Array(heap.buffer, program._web_display_rects(), count * 4);
      if (typeof SharedArrayBuffer !== 'undefined' && heap.buffer instanceof SharedArrayBuffer) {
        // ImageData takes no shared memory: the changed rows go through a copy of its own.
        if (!own || own.width !== width || own.height !== height) own = new ImageData(width, height);
        for (let i = 0; i < count * 4; i += 4) {
          for (let y = rects[i + 1]; y < rects[i + 1] + rects[i + 3]; y++) {
            const from = pointer + (y * width + rects[i]) * 4;
            own.data.set(heap.subarray(from, from + rects[i + 2] * 4), (y * width + rects[i]) * 4);
          }
        }
        image = own;
      } else if (!image || image.data.buffer !== heap.buffer || image.data.byteOffset !== pointer ||
                 image.width !== width || image.height !== height) {
        image = new ImageData(new Uint8ClampedArray(heap.buffer, pointer, bytes), width, height);
      }
      for (let i = 0; i < count * 4; i += 4) {
        context.putImageData(image, 0, 0, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]);
        stats.pixels += rects[i + 2] * rects[i + 3];
      }
      stats.changes++;
      stats.rects += count;
      stats.canvasMs += performance.now() - drawn;
      return true;
    },
    // The canvas lost its pixels: the next drawing draws everything.
    forget() { program._web_display_forget(); },
  };
}

const teasreelPage = (() => {
  const WIDTH = 320, HEIGHT = 200;
  const SHOW_FOLDER = '/show';
  const SETTINGS_KEY = 'teasreel.sound';
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const embedded = window.teasreelEmbedded || null;
  const inWorker = !embedded && window.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function' &&
                   typeof Worker === 'function' && typeof AudioWorkletNode === 'function' && !params.has('main-thread');

  // What the tests and the curious can read.
  const state = {
    loadStart: performance.now(),
    firstPictureMs: null,  // page start to the first frame that is not all black
    mode: 3,
    frames: 0,
    events: [],            // {what, ms, streamFrame}
    ended: null,           // the program's exit status
    recording: params.has('record') ? [] : null,  // the sound as the output played it
    trace: params.has('trace') ? [] : null,       // [ms, hash] of every frame the program showed
    drawn: params.has('trace') ? [] : null,       // ms at which each of them was put on the screen
    keyTimes: params.has('trace') ? [] : null,    // ms of each key press for the show
    log: params.has('trace') ? [] : null,         // the machine's event log, as teasreel-sim --log writes it
    underruns: 0,
    shown: 0,              // frames shown on the screen
    lags: params.has('record') ? [] : null,  // [sound place, ms the sound was heard before the frame]
    keysToShow: 0,         // key presses the page let through to the show
    failure: null,         // why the show could not start
    thread: inWorker ? 'worker' : 'page',  // where the program runs
    folder: null,          // at the program's start: {files, soundCfg} of its folder
  };

  // --- a start that fails: the reason on the page, not only in the console ----------
  let failed = false;
  function fail(message) {
    if (failed) return;
    failed = true;
    state.failure = message;
    const loading = $('loading');
    loading.hidden = false;
    loading.classList.add('failed');
    loading.setAttribute('role', 'alert');
    $('loading-text').textContent = message;
    $('progress').hidden = true;
    $('start').hidden = true;
    console.error(`teasreel: ${message}`);
  }

  // --- the show's files and the program, with a progress bar ----------------------
  // A page made into one file (teasreel-tool web --single-file) brings them
  // along in teasreelEmbedded: {wasm, files: {name: base64}}.
  const loaded = { done: 0, total: 0 };
  function showProgress() {
    const bar = $('progress');
    if (loaded.total <= 0 || failed) return;
    bar.hidden = false;
    bar.max = loaded.total;
    bar.value = Math.min(loaded.done, loaded.total);
  }
  // The bytes of a file of the folder, counted into the bar as they come.
  // counted is what the bar already has for it (a size listed in files.json).
  async function fetchBytes(url, counted) {
    let response;
    try {
      response = await fetch(url);
    } catch (e) {
      throw new Error(`${url} could not be loaded (${e.message})`);
    }
    if (!response.ok) throw new Error(`${url} could not be loaded (HTTP ${response.status}${response.status === 404 ? ': it is missing' : ''})`);
    const length = Number(response.headers.get('Content-Length')) || 0;
    if (length > counted) loaded.total += length - counted;
    counted = Math.max(counted, length);
    showProgress();
    const parts = [];
    let got = 0;
    try {
      if (response.body && response.body.getReader) {
        const reader = response.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          parts.push(value);
          got += value.length;
          loaded.done += value.length;
          showProgress();
        }
      } else {
        const bytes = new Uint8Array(await response.arrayBuffer());
        parts.push(bytes);
        got = bytes.length;
        loaded.done += got;
      }
    } catch (e) {
      throw new Error(`${url} stopped loading after ${got} bytes (${e.message})`);
    }
    if (length && got < length) throw new Error(`${url} is incomplete: ${got} of ${length} bytes`);
    if (got > counted) loaded.total += got - counted;
    const bytes = new Uint8Array(got);
    let at = 0;
    for (const part of parts) { bytes.set(part, at); at += part.length; }
    return bytes;
  }
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  // show/files.json: {program: bytes, files: [[name, bytes], ...]}, or a
  // plain list of names. Sizes known at once make the bar move evenly.
  let listing = null;
  function readListing() {
    if (!listing) listing = fetchBytes('show/files.json', 0).then((bytes) => {
      let list;
      try {
        list = JSON.parse(new TextDecoder().decode(bytes));
      } catch (e) {
        throw new Error(`show/files.json is not a list of files (${e.message})`);
      }
      const entries = (Array.isArray(list) ? list : (list && list.files) || []).map((e) => (Array.isArray(e) ? e : [e, 0]));
      const named = (n) => typeof n === 'string' && /^[^/\\]+$/.test(n) && n !== '..' && n !== '.';
      if (!entries.length || !entries.every(([n, size]) => named(n) && Number.isInteger(size) && size >= 0))
        throw new Error('show/files.json is not a list of the show\'s files');
      const size = (n) => (Number.isInteger(n) && n > 0 ? n : 0);
      const program = inWorker ? size(list.blocking) : size(list.program);
      loaded.total += program + entries.reduce((sum, [, size]) => sum + size, 0);
      showProgress();
      return { program, entries };
    });
    return listing;
  }
  function loadFiles() {
    if (embedded) return Promise.resolve(Object.entries(embedded.files).map(([name, b64]) => [name, fromBase64(b64)]));
    return readListing().then(({ entries }) =>
      Promise.all(entries.map(([name, size]) => fetchBytes(`show/${name}`, size).then((b) => [name, b]))));
  }

  // The program's WebAssembly, fetched here so that a missing, cut short or
  // unsupported file is named on the page.
  function instantiateProgram(imports, receive) {
    const bytes = embedded ? Promise.resolve(fromBase64(embedded.wasm))
                           : readListing().then(({ program }) => fetchBytes('teasreel.wasm', program));
    bytes.then((wasm) => WebAssembly.instantiate(wasm, imports).catch((e) => {
      throw new Error(e instanceof WebAssembly.CompileError
        ? `teasreel.wasm is damaged or incomplete (${wasm.length} bytes): ${e.message}`
        : `teasreel.wasm does not run in this browser: ${e.message}`);
    })).then((result) => receive(result.instance, result.module))
      .catch((e) => fail(`The show cannot start: ${e.message}`));
    return {};
  }

  // --- the picture ------------------------------------------------------------------
  // The program's display unit (web_display.cpp) draws the frame at the
  // canvas's size in the chosen look; the page puts the rectangles it
  // changed on the canvas, and nothing else scales the picture.
  const picture = $('picture');
  const screen = $('screen');
  const screenContext = screen.getContext('2d', { alpha: false });
  const LOOKS = ['sharp', 'nearest', 'integer', 'crt'];
  const LOOK_KEY = 'teasreel.look';
  const FRAME_BYTES = WIDTH * HEIGHT + 768;  // the indices, then the DAC
  let look = (() => {
    let chosen = params.get('look');
    if (chosen === null) try { chosen = localStorage.getItem(LOOK_KEY); } catch (e) { /* none kept */ }
    return LOOKS.includes(chosen) ? chosen : 'sharp';
  })();
  state.look = look;
  let shownFrame = null;  // the frame the screen shows: FRAME_BYTES, or the text screen's cells
  let shownText = false;
  let drawer = null;
  let drawPending = false;

  // The picture is a 4:3 box of whole device pixels at a whole device pixel,
  // as large as the monitor holds, and the canvas has one pixel for each of
  // them: the browser shows it as it is, never resampling it. Sizes and
  // places are also whole in the layout's own unit (1/64 of a CSS pixel), so
  // that no rounding there moves the box off the device's pixels.
  const LAYOUT_UNIT = 64;
  const exact = (device, ratio) => {
    const units = (device / ratio) * LAYOUT_UNIT;
    return Math.abs(units - Math.round(units)) < 1e-6;
  };
  function layoutPicture() {
    const monitor = $('monitor').getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const room = { w: Math.floor(monitor.width * ratio), h: Math.floor(monitor.height * ratio) };
    const largest = Math.max(4, Math.min(room.w, Math.floor(room.h * 4 / 3)));
    let w = largest - (largest % 4);
    for (let c = w; c >= 4 && c > w - 4 * LAYOUT_UNIT; c -= 4) {
      if (exact(c, ratio) && exact((c / 4) * 3, ratio)) { w = c; break; }
    }
    const h = (w / 4) * 3;
    // The device pixel nearest the centre that the layout can place exactly.
    const place = (start, centre) => {
      const near = Math.round(centre);
      for (let d = 0; d <= 2 * LAYOUT_UNIT; d++) {
        for (const p of [near - d, near + d]) if (exact(p - start, ratio) && Number.isInteger(p)) return p;
      }
      return near;
    };
    const originX = monitor.left * ratio, originY = monitor.top * ratio;
    const left = place(originX, originX + (room.w - w) / 2);
    const top = place(originY, originY + (room.h - h) / 2);
    Object.assign(picture.style, {
      left: `${(left - originX) / ratio}px`, top: `${(top - originY) / ratio}px`,
      width: `${w / ratio}px`, height: `${h / ratio}px`,
    });
    if (screen.width !== w || screen.height !== h) {
      screen.width = w;
      screen.height = h;
      screenCleared();
    }
  }
  new ResizeObserver(() => layoutPicture()).observe($('monitor'));
  window.addEventListener('resize', layoutPicture);
  // A new device pixel ratio (a zoom, another screen) may move no CSS box but
  // changes its device pixels.
  if (window.ResizeObserverEntry && 'devicePixelContentBoxSize' in ResizeObserverEntry.prototype)
    new ResizeObserver(() => layoutPicture()).observe(screen, { box: 'device-pixel-content-box' });
  (function watchRatio() {
    const query = matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    query.addEventListener('change', () => { layoutPicture(); watchRatio(); }, { once: true });
  })();

  // Draws the shown frame at the canvas's size: only what changed since the
  // last drawing reaches the canvas.
  function drawScreen() {
    drawPending = false;
    if (!shownFrame || !window.Module || !Module._web_display_draw) return;
    if (!drawer) drawer = makeScreenDrawer(Module, screenContext);
    drawer.draw(shownFrame, shownText, LOOKS.indexOf(look), screen.width, screen.height);
  }
  // A canvas's new size clears it: the next drawing draws it whole.
  function screenCleared() {
    if (drawer) drawer.forget();
    drawScreen();
  }
  function chooseLook(name) {
    if (!LOOKS.includes(name) || name === look) return;
    look = name;
    state.look = name;
    try { localStorage.setItem(LOOK_KEY, name); } catch (e) { /* kept for this page */ }
    drawScreen();
  }
  $('look').value = look;
  $('look').addEventListener('change', (e) => chooseLook(e.target.value));

  // The device pixels on the screen, as the page drew them (for the tests).
  function screenPixels() {
    const board = new OffscreenCanvas(screen.width, screen.height).getContext('2d');
    board.drawImage(screen, 0, 0);
    return board.getImageData(0, 0, screen.width, screen.height).data;
  }
  function scheduleDraw() {
    if (!drawPending) { drawPending = true; requestAnimationFrame(drawScreen); }
  }

  // Frames are shown when their sound is heard. The sound is mixed a few
  // hundred milliseconds ahead (enough to ride out a busy page), so each frame
  // waits with the place in the sound the program had reached when it drew it,
  // until the audio clock, output latency included, is there. Without sound
  // (or before it flows) a frame is shown at once. Mode switches wait in line.
  const waiting = [];  // {at, frame} or {at, mode}
  let pumping = false;

  // The RGBA words a frame's source pixels stand for, each 6-bit DAC value as
  // round(v * 255 / 63): what the tests compare with the simulated PC's frames.
  function frameWords(frame) {
    const colours = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      const c = (k) => Math.floor((frame[WIDTH * HEIGHT + 3 * i + k] * 255 + 31) / 63);
      colours[i] = (0xFF000000 | c(2) << 16 | c(1) << 8 | c(0)) >>> 0;
    }
    const words = new Uint32Array(WIDTH * HEIGHT);
    for (let i = 0; i < words.length; i++) words[i] = colours[frame[i]];
    return words;
  }
  // FNV-1a over the RGBA words: the tests compare frames by it.
  function frameHash(frame) {
    const words = frameWords(frame);
    let h = 0x811c9dc5;
    for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
    return h;
  }

  function showFrame(heap, video, dac) {
    const frame = new Uint8Array(FRAME_BYTES);
    frame.set(heap.subarray(video, video + WIDTH * HEIGHT));
    frame.set(heap.subarray(dac, dac + 768), WIDTH * HEIGHT);
    takeFrame(frame, soundPlace());
  }
  // A frame (FRAME_BYTES) the program gave when its sound had reached at.
  function takeFrame(frame, at) {
    state.frames++;
    if (state.trace) state.trace.push([performance.now(), frameHash(frame)]);
    inLine({ at, frame });
  }

  function inLine(item) {
    if (item.at === null && !waiting.length) {
      if (showItem(item)) scheduleDraw();
      return;
    }
    waiting.push(item);
    if (!pumping) { pumping = true; requestAnimationFrame(pump); }
  }
  // At each animation frame: what is due, the last of its frames drawn.
  function pump() {
    const heard = heardPlace();
    let frame = null, drawn = false;
    while (waiting.length && (heard === null || waiting[0].at === null || waiting[0].at <= heard)) {
      const item = waiting.shift();
      if (item.frame) { frame = item; continue; }  // frames and text screens alike
      if (frame) { drawn = showItem(frame) || drawn; frame = null; }
      showItem(item);
    }
    if (frame) drawn = showItem(frame) || drawn;
    if (drawn) drawScreen();
    pumping = waiting.length > 0;
    if (pumping) requestAnimationFrame(pump);
    else if (endStatus !== null && state.ended === null) state.ended = endStatus;
  }
  // Shows a frame (true: the screen is to be drawn) or switches the mode.
  function showItem(item) {
    if (item.mode !== undefined) { showMode(item.mode); return false; }
    shownFrame = item.frame;
    shownText = !!item.text;
    if (shownText) {
      text.textContent = textOf(item.frame);
      return true;
    }
    state.shown++;
    if (state.drawn) state.drawn.push(performance.now());
    if (state.lags && item.at !== null && audio) {
      const heard = heardPlace();
      if (heard !== null) state.lags.push([item.at, (heard - item.at) / audio.rate * 1000]);
    }
    if (state.firstPictureMs === null) {
      const f = item.frame, dac = WIDTH * HEIGHT;
      for (let i = 0; i < WIDTH * HEIGHT; i++) {
        const c = dac + 3 * f[i];
        if (f[c] | f[c + 1] | f[c + 2]) { state.firstPictureMs = performance.now() - state.loadStart; break; }
      }
    }
    return true;
  }

  // --- the text screen ------------------------------------------------------------
  // The machine writes standard output onto its 80x25 cells as DOS's console
  // did, and the page draws them like any frame. The characters are also the
  // text of a hidden element, for screen readers and for copying.
  const text = $('text');
  const COLUMNS = 80, ROWS = 25;
  let glyphs = null;  // code page 437 as Unicode, from the machine

  function showText(heap, pointer) { takeText(heap.slice(pointer, pointer + COLUMNS * ROWS * 2), soundPlace()); }
  // The text screen's cells (character, attribute) when the program's sound had reached at.
  function takeText(cells, at) { inLine({ at, frame: cells, text: true }); }
  function textOf(frame) {
    const rows = [];
    for (let r = 0; r < ROWS; r++) {
      let line = '';
      for (let c = 0; c < COLUMNS; c++) {
        const code = frame[2 * (r * COLUMNS + c)];
        line += code === 0 || !glyphs ? String.fromCharCode(code || 32) : glyphs[code];
      }
      rows.push(line);
    }
    return rows.join('\n');
  }

  function setMode(mode, at = soundPlace()) {
    state.events.push({ what: `mode ${mode === 0x13 ? '13h' : '03h'}`, ms: performance.now() - state.loadStart });
    inLine({ at, mode });
  }
  function showMode(mode) { state.mode = mode; }

  // --- the sound output ---------------------------------------------------------------
  // The machine's mixed frames go to a node that plays them in order at the
  // kit's own rate (the browser converts to the device's). The audio clock
  // says how much of what was written has been played.
  const WORKLET = `
class TeasreelOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.queue = []; this.offset = 0; this.underruns = 0; this.flowing = false; this.closed = false;
    this.record = options.processorOptions.record; this.taken = []; this.takenFrames = 0;
    this.port.onmessage = (e) => {
      if (e.data.samples) this.queue.push(e.data.samples);
      else if (e.data.close) this.closed = true;
    };
  }
  process(inputs, outputs) {
    const out = outputs[0], n = out[0].length;
    let i = 0;
    while (i < n && this.queue.length) {
      const chunk = this.queue[0], take = Math.min(n - i, chunk[0].length - this.offset);
      for (let c = 0; c < out.length; c++)
        out[c].set(chunk[Math.min(c, chunk.length - 1)].subarray(this.offset, this.offset + take), i);
      if (this.record) {
        this.taken.push(chunk.map((s) => s.slice(this.offset, this.offset + take)));
        this.takenFrames += take;
      }
      i += take; this.offset += take;
      if (this.offset === chunk[0].length) { this.queue.shift(); this.offset = 0; }
    }
    if (i === n) this.flowing = true;
    else if (this.flowing && !this.closed) { this.underruns++; this.port.postMessage({ underruns: this.underruns }); }
    if (this.record && (this.takenFrames >= 8192 || (this.closed && this.takenFrames))) {
      this.port.postMessage({ taken: this.taken });
      this.taken = []; this.takenFrames = 0;
    }
    return true;
  }
}
registerProcessor('teasreel-output', TeasreelOutput);`;

  let audio = null;
  let madeAhead = null;  // a context made for the rate the program is expected to open

  function makeContext(rate) {
    return new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
  }
  // The program will likely open the sound at this rate: the context, which
  // takes some milliseconds to make, is made now (before its clock starts).
  function expectSound(rate) {
    if (madeAhead || audio) return;
    try {
      madeAhead = makeContext(rate);
    } catch (e) {
      return;  // the open itself will say why
    }
    if (shared) Atomics.store(shared.control, LAYOUT.AUDIO_MADE, rate);
  }

  function audioOpen(rate, channels) {
    let context = null;
    if (madeAhead && madeAhead.sampleRate === rate) context = madeAhead;
    else if (madeAhead) madeAhead.close().catch(() => {});
    madeAhead = null;
    if (!context) {
      try {
        context = makeContext(rate);
      } catch (e) {
        console.error('teasreel: no sound output:', e);
        return false;
      }
    }
    if (inWorker) return ringOpen(context, rate, channels);
    audio = { context, rate, channels, node: null, backlog: [], written: 0, startTime: null, fallback: null };
    const a = audio;
    const connect = (node) => {
      node.connect(context.destination);
      a.node = node;
      a.startTime = context.currentTime;
      for (const chunk of a.backlog) send(a, chunk);
      a.backlog = [];
    };
    // Without AudioWorklet (a page not served from a secure origin, or one
    // opened from a file, where the worklet's module may not load): a script processor.
    const scriptProcessor = () => {
      a.fallback = { queue: [], offset: 0 };
      const node = context.createScriptProcessor(2048, 0, channels);
      node.onaudioprocess = (e) => {
        const f = a.fallback, out = e.outputBuffer, n = out.length;
        let i = 0;
        while (i < n && f.queue.length) {
          const chunk = f.queue[0], take = Math.min(n - i, chunk[0].length - f.offset);
          for (let c = 0; c < out.numberOfChannels; c++)
            out.getChannelData(c).set(chunk[Math.min(c, chunk.length - 1)].subarray(f.offset, f.offset + take), i);
          if (state.recording) takeRecording([chunk.map((s) => s.slice(f.offset, f.offset + take))]);
          i += take; f.offset += take;
          if (f.offset === chunk[0].length) { f.queue.shift(); f.offset = 0; }
        }
        for (let c = 0; c < out.numberOfChannels; c++) out.getChannelData(c).fill(0, i);
        if (i < n && a.written > 0) state.underruns++;
      };
      connect(node);
    };
    if (context.audioWorklet) {
      const url = URL.createObjectURL(new Blob([WORKLET], { type: 'text/javascript' }));
      context.audioWorklet.addModule(url).then(() => {
        if (audio !== a) return;
        const node = new AudioWorkletNode(context, 'teasreel-output', {
          numberOfInputs: 0, outputChannelCount: [channels],
          processorOptions: { record: state.recording !== null },
        });
        node.port.onmessage = (e) => {
          if (e.data.underruns) state.underruns = e.data.underruns;
          if (e.data.taken) takeRecording(e.data.taken);
        };
        connect(node);
      }).catch((e) => {
        console.warn(`teasreel: no AudioWorklet here (${e && e.message}): a script processor plays the sound`);
        if (audio === a) scriptProcessor();
      });
    } else {
      scriptProcessor();
    }
    if (context.state !== 'running') context.resume().catch(() => {});
    return true;
  }

  function send(a, chunk) {
    if (a.fallback) a.fallback.queue.push(chunk);
    else a.node.port.postMessage({ samples: chunk }, chunk.map((s) => s.buffer));
  }

  function takeRecording(taken) {
    if (!state.recording) return;
    for (const chunk of taken) state.recording.push(chunk.map((s) => Array.from(s, (v) => Math.round(v * 32768))));
  }

  // Frames written but not yet played, by the audio clock.
  function audioQueued() {
    if (!audio) return 0;
    const a = audio;
    if (a.startTime === null) return a.written;
    const played = Math.max(0, (a.context.currentTime - a.startTime) * a.rate);
    if (a.written < played) a.written = played;  // it ran dry: what comes next plays from now
    return a.written - played;
  }

  function audioWrite(heap, pointer, frames, channels, bytesPerSample) {
    if (!audio) return;
    const chunk = [];
    for (let c = 0; c < channels; c++) chunk.push(new Float32Array(frames));
    if (bytesPerSample === 1) {
      const bytes = heap.subarray(pointer, pointer + frames * channels);
      for (let i = 0; i < frames; i++)
        for (let c = 0; c < channels; c++) chunk[c][i] = (bytes[i * channels + c] - 128) / 128;
    } else {
      const words = new Int16Array(heap.buffer, pointer, frames * channels);
      for (let i = 0; i < frames; i++)
        for (let c = 0; c < channels; c++) chunk[c][i] = words[i * channels + c] / 32768;
    }
    audio.written += frames;
    if (audio.node) send(audio, chunk); else audio.backlog.push(chunk);
  }

  function audioClose() {
    if (!audio) return;
    const a = audio;
    // Let what is queued play out (the music's fade) before the context goes:
    // in the ring, and on its way to the speaker.
    let left;
    if (a.ring) {
      const c = shared.control, latency = (a.context.outputLatency || 0) + (a.context.baseLatency || 0);
      left = ((Atomics.load(c, LAYOUT.AUDIO_WRITTEN) - Atomics.load(c, LAYOUT.AUDIO_READ)) | 0) / a.rate * 1000 + latency * 1000;
    } else {
      left = Math.max(0, a.written - (heardPlace() || a.written)) / a.rate * 1000;
    }
    audio = null;
    closing = a;
    if (a.node && a.node.port && !a.ring) a.node.port.postMessage({ close: true });
    setTimeout(() => {
      if (closing === a) closing = null;
      a.context.close().catch(() => {});
    }, left + 200);
  }

  function streamFrame() { return audio ? Math.round(audio.written) : null; }

  // Where in the sound the program is now (what it mixes next), or null when
  // no sound flows; and where the listener is (the frame coming out of the
  // speaker), or null when there is no clock to wait for.
  let closing = null;  // a closed output playing out what it holds
  function soundPlace() {
    return audio && audio.node && audio.startTime !== null ? audio.written : null;
  }
  function heardPlace() {
    const a = audio || closing;
    if (!a || a.startTime === null || a.context.state !== 'running') return null;
    let now = a.context.currentTime - (a.context.outputLatency || 0) - (a.context.baseLatency || 0);
    if (a.context.getOutputTimestamp) {
      const stamp = a.context.getOutputTimestamp();
      if (stamp.contextTime > 0 && stamp.performanceTime > 0)
        now = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
    }
    if (a.ring) {
      const read = ringStamp();
      return read && read.frame > 0 ? read.place + (now * a.rate - read.frame) : null;
    }
    return (now - a.startTime) * a.rate;
  }

  // --- the machine's notes -------------------------------------------------------
  function machineEvent(what, at = streamFrame()) {
    state.events.push({ what, ms: performance.now() - state.loadStart, streamFrame: at });
  }

  function traceText(text) { state.log.push(text); }

  // The program has its folder (SOUND.CFG written from the settings): what it holds.
  function programStarted() {
    const files = Module.FS.readdir('.').filter((n) => n !== '.' && n !== '..');
    let soundCfg = null;
    try { soundCfg = Module.FS.readFile('SOUND.CFG'); } catch (e) { /* none: the program says so */ }
    state.folder = { files, soundCfg };
  }

  // The end as the viewer meets it: when what the program showed before it
  // has been shown.
  let endStatus = null;
  function programEnded(status) {
    endStatus = status;
    if (!waiting.length) state.ended = status;
    $('status').textContent = status === 0 ? 'The show has ended. Reload the page to see it again.'
                                           : `The show stopped (status ${status}).`;
  }

  // --- the show in a worker ----------------------------------------------------------
  // One block of memory shared with the worker and the audio worklet: control
  // words, the key queue, the sound ring of AUDIO_FRAMES stereo frames.
  const LAYOUT = (() => {
    const L = {
      KEYS_WRITTEN: 0, KEYS_READ: 1,            // keys the page queued, the worker took
      AUDIO_ANSWER: 2,                          // to the worker's audioOpen: 1 open, 2 none
      AUDIO_WRITTEN: 3, AUDIO_READ: 4,          // frames the mixer wrote, the worklet played
      AUDIO_UNDERRUNS: 5, AUDIO_CLOSED: 6,
      STAMP_SEQUENCE: 7, STAMP_READ: 8, STAMP_FRAME: 9,  // the worklet's last quantum: place, context frame
      WAITS: 10,                                // the worker's waits so far (its wake-ups)
      AUDIO_MADE: 11,                           // the rate of an output the page made ahead, for the worker
      STAMP_READ_HIGH: 12, STAMP_FRAME_HIGH: 13,  // the stamp's high words (low ones above)
      CONTROL_WORDS: 16,
      KEY_SLOTS: 32, KEY_TEXT: 31, KEY_SLOT: 64,  // a key: flags, then code and key (length, 30 chars)
      AUDIO_FRAMES: 32768,                      // a power of two: the wrapping counters index it
    };
    L.KEYS_OFFSET = L.CONTROL_WORDS * 4;
    L.AUDIO_OFFSET = L.KEYS_OFFSET + L.KEY_SLOTS * L.KEY_SLOT * 2;
    L.BYTES = L.AUDIO_OFFSET + L.AUDIO_FRAMES * 2 * 4;
    return L;
  })();
  let shared = null, worker = null, workerReady = null;
  // The worklet counts the ring's underruns in the shared memory.
  if (inWorker) Object.defineProperty(state, 'underruns', {
    get: () => (shared ? Atomics.load(shared.control, LAYOUT.AUDIO_UNDERRUNS) : 0), enumerable: true,
  });

  // The worklet's place and context frame of one quantum (never a torn pair).
  function ringStamp() {
    const c = shared.control;
    for (let tries = 0; tries < 8; tries++) {
      const sequence = Atomics.load(c, LAYOUT.STAMP_SEQUENCE);
      if (sequence & 1) continue;
      const whole = (low, high) => Atomics.load(c, high) * 4294967296 + (Atomics.load(c, low) >>> 0);
      const place = whole(LAYOUT.STAMP_READ, LAYOUT.STAMP_READ_HIGH);
      const frame = whole(LAYOUT.STAMP_FRAME, LAYOUT.STAMP_FRAME_HIGH);
      if (Atomics.load(c, LAYOUT.STAMP_SEQUENCE) === sequence) return sequence ? { place, frame } : null;
    }
    return null;
  }

  // The worker asked for the sound: the context is made here, the answer
  // goes back at once (the worker waits for it), the worklet follows.
  function ringOpen(context, rate, channels) {
    const a = { context, rate, channels, node: null, ring: true, startTime: null };
    audio = a;
    context.audioWorklet.addModule('teasreel-audio.js').then(() => {
      if (audio !== a) return;
      const node = new AudioWorkletNode(context, 'teasreel-ring', {
        numberOfInputs: 0, outputChannelCount: [channels],
        processorOptions: { buffer: shared.buffer, layout: LAYOUT, record: state.recording !== null },
      });
      node.port.onmessage = (e) => { if (e.data.taken) takeRecording(e.data.taken); };
      node.connect(context.destination);
      a.node = node;
      a.startTime = context.currentTime;
    }).catch((e) => {
      console.error(`teasreel: the sound's worklet did not load (${e && e.message}): no sound`);
      $('status').textContent = 'The sound could not start in this browser.';
    });
    if (context.state !== 'running') context.resume().catch(() => {});
    return true;
  }

  // Keys for the show go to the worker's queue; the browser's own keys
  // (with Ctrl or Meta, F5, F11, F12) keep their meaning too.
  function queueKey(e) {
    const c = shared.control;
    const written = Atomics.load(c, LAYOUT.KEYS_WRITTEN);
    const browsers = e.ctrlKey || e.metaKey || ['F5', 'F11', 'F12'].includes(e.code);
    if (!browsers) e.preventDefault();
    if (written - Atomics.load(c, LAYOUT.KEYS_READ) >= LAYOUT.KEY_SLOTS) return;  // the PC's buffer is full long before
    const slot = shared.keys.subarray((written % LAYOUT.KEY_SLOTS) * LAYOUT.KEY_SLOT);
    slot[0] = (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0);
    const put = (at, text) => {
      text = String(text || '').slice(0, LAYOUT.KEY_TEXT - 1);
      slot[at] = text.length;
      for (let i = 0; i < text.length; i++) slot[at + 1 + i] = text.charCodeAt(i);
    };
    put(1, e.code);
    put(1 + LAYOUT.KEY_TEXT, e.key);
    Atomics.store(c, LAYOUT.KEYS_WRITTEN, written + 1);
    Atomics.notify(c, LAYOUT.KEYS_WRITTEN);
  }

  // What the worker sends, in the order the program did it.
  function fromWorker(m) {
    if (m.frame) takeFrame(m.frame, m.at);
    else if (m.mode !== undefined) setMode(m.mode, m.at);
    else if (m.event) machineEvent(m.event, m.at);
    else if (m.text) takeText(m.text, m.at);
    else if (m.trace) traceText(m.trace);
    else if (m.audioOpen) {
      const opened = audioOpen(m.audioOpen.rate, m.audioOpen.channels);
      Atomics.store(shared.control, LAYOUT.AUDIO_ANSWER, opened ? 1 : 2);
      Atomics.notify(shared.control, LAYOUT.AUDIO_ANSWER);
    } else if (m.audioClose) audioClose();
    else if (m.expectSound) expectSound(m.expectSound);
    else if (m.ended !== undefined) programEnded(m.ended);
    else if (m.started) state.folder = m.started;
    else if (m.stderr) console.error(m.stderr);
    else if (m.ready) workerReady();
    else if (m.failed) {
      if (started) { console.error(`teasreel: ${m.failed}`); programEnded(1); }
      else fail(`The show cannot start: ${m.failed}`);
    }
  }

  // The worker, given the show's files and the compiled program.
  function startWorker(files) {
    shared = { buffer: new SharedArrayBuffer(LAYOUT.BYTES) };
    shared.control = new Int32Array(shared.buffer, 0, LAYOUT.CONTROL_WORDS);
    shared.keys = new Uint16Array(shared.buffer, LAYOUT.KEYS_OFFSET, LAYOUT.KEY_SLOTS * LAYOUT.KEY_SLOT);
    const program = readListing().then(({ program: size }) => fetchBytes('teasreel-blocking.wasm', size))
      .then((bytes) => WebAssembly.compile(bytes).catch((e) => {
        throw new Error(e instanceof WebAssembly.CompileError
          ? `teasreel-blocking.wasm is damaged or incomplete (${bytes.length} bytes): ${e.message}`
          : `teasreel-blocking.wasm does not run in this browser: ${e.message}`);
      }));
    program.catch((e) => fail(`The show cannot start: ${e.message}`));
    Promise.all([program, files]).then(([module, list]) => {
      worker = new Worker('teasreel-worker.js');
      worker.onmessage = (e) => fromWorker(e.data);
      worker.onerror = (e) => {
        e.preventDefault();
        if (!started) fail('The show cannot start: teasreel-worker.js could not be loaded.');
        else console.error(`teasreel: the show's worker: ${e.message}`);
      };
      worker.postMessage({ init: { buffer: shared.buffer, layout: LAYOUT, program: module, files: list,
                                   folder: SHOW_FOLDER, origin: performance.timeOrigin,
                                   script: 'teasreel-blocking.js' } });
      // The same program here, never started: its display unit draws the
      // page's picture, and it knows setup's menus.
      window.Module = {
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module))
            .catch((e) => fail(`The show cannot start: teasreel-blocking.wasm does not run in this browser: ${e.message}`));
          return {};
        },
        onRuntimeInitialized: () => { runtimeReady = true; readyHere(); },
        printErr: (line) => console.error(line),
      };
      loadScript('teasreel-blocking.js');
    }, () => { /* named by fail above */ });
    workerReady = () => { filesReady = true; readyHere(); };
  }

  // --- settings -----------------------------------------------------------------------
  // The page keeps {card, rate}: indices into setup's menus, card -1 for the
  // shipped SOUND.CFG. Anything else under its name (another page's, an old
  // or edited one, a bad ?card=&rate=) is refused for the shipped settings.
  const SHIPPED = { card: -1, rate: -1 };
  function storedSettings() {
    if (params.has('card') || params.has('rate')) {
      const number = (name) => (/^-?\d+$/.test(params.get(name) || '') ? Number(params.get(name)) : NaN);
      return { from: 'the address', value: { card: number('card'), rate: number('rate') } };
    }
    try {
      const text = localStorage.getItem(SETTINGS_KEY);
      if (text === null) return null;
      let value = null;
      try { value = JSON.parse(text); } catch (e) { /* refused below */ }
      return { from: 'this browser', value };
    } catch (e) {
      return null;  // no storage: the shipped file
    }
  }
  function settingsValid(s, cards, rates) {
    return s !== null && typeof s === 'object' && !Array.isArray(s) &&
           Object.keys(s).sort().join() === 'card,rate' &&
           Number.isInteger(s.card) && s.card >= -1 && s.card < cards &&
           Number.isInteger(s.rate) && s.rate >= 0 && s.rate < rates;
  }
  const stored = storedSettings();
  const settings = { ...SHIPPED };

  function menuItems(choice, which) {
    const items = [];
    for (let i = 0; ; i++) {
      const item = choice(which, i);
      if (item === null) return items;
      items.push(item.trim());
    }
  }
  function fillSettings(choice) {
    const card = $('card'), rate = $('rate');
    const cards = menuItems(choice, 0), rates = menuItems(choice, 1);
    cards.forEach((item, i) => card.add(new Option(item, String(i))));
    rates.forEach((item, i) => rate.add(new Option(item, String(i))));
    if (stored && settingsValid(stored.value, cards.length, rates.length)) {
      Object.assign(settings, stored.value);
    } else if (stored) {
      console.warn(`teasreel: sound settings from ${stored.from} refused: ${JSON.stringify(stored.value)}`);
      $('status').textContent = `The sound settings from ${stored.from} were not this page's: the shipped ones play.`;
      if (stored.from === 'this browser') try { localStorage.removeItem(SETTINGS_KEY); } catch (e) { /* none kept */ }
    }
    card.value = String(settings.card);
    rate.value = String(settings.rate >= 0 ? settings.rate : 2);
    const update = () => { rate.disabled = card.value === '-1' || card.value === '0' || card.value === '5'; };
    card.addEventListener('change', update);
    update();
  }
  function readSettingsForm() {
    settings.card = Number($('card').value);
    settings.rate = Number($('rate').value);
    try { localStorage.setItem(SETTINGS_KEY, JSON.stringify({ card: settings.card, rate: settings.rate })); } catch (e) { /* kept for this start */ }
  }
  $('settings-button').addEventListener('click', () => {
    const form = $('settings');
    form.hidden = !form.hidden;
    $('settings-button').setAttribute('aria-expanded', String(!form.hidden));
    if (!form.hidden) $('card').focus();
  });
  $('settings').addEventListener('submit', (e) => {
    e.preventDefault();
    readSettingsForm();
    if (started) location.reload();
    else begin();
  });

  // --- full screen -------------------------------------------------------------------
  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else $('monitor').requestFullscreen().catch(() => {});
  }
  $('full-screen').addEventListener('click', toggleFullScreen);
  // Alt+Enter as on the desktop, whatever has the focus; the show never sees it.
  window.addEventListener('keydown', (e) => {
    if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!e.repeat) toggleFullScreen();
    }
  }, true);

  // --- keys, taps and clicks for the show ------------------------------------------
  // The machine takes key presses from the window (registered after this).
  // They reach it only when the picture has the focus, so the page's
  // controls keep their keys; Tab always moves the focus on.
  window.addEventListener('keydown', (e) => {
    const forShow = e.target === picture && !(e.code === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey);
    if (!forShow) { e.stopImmediatePropagation(); return; }
    state.keysToShow++;
    if (state.keyTimes) state.keyTimes.push(e.timeStamp);
  }, true);
  // In a worker the show takes them from its queue (on the page's thread
  // from the machine's own listener, registered when it starts).
  if (inWorker) window.addEventListener('keydown', (e) => { if (started && state.ended === null) queueKey(e); }, true);
  // A key as if pressed on the keyboard with the picture in focus.
  function pressKey(code, key) {
    picture.dispatchEvent(new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true }));
  }
  // A tap or click on the picture is the next picture (Space), and on an
  // info page the key it waits for.
  picture.addEventListener('click', (e) => {
    if (!started || state.ended !== null || e.target.closest('#start, #loading')) return;
    picture.focus({ preventScroll: true });
    pressKey('Space', ' ');
  });
  $('to-info').addEventListener('click', () => {
    if (started && state.ended === null) pressKey('Escape', 'Escape');
    picture.focus({ preventScroll: true });
  });

  // --- the start ------------------------------------------------------------------
  let started = false, runtimeReady = false, filesReady = false, gestureNeeded = null;

  // Whether a sound can start without a click: a context made now says so.
  function soundNeedsGesture() {
    try {
      const probe = new AudioContext();
      const suspended = probe.state !== 'running';
      probe.close().catch(() => {});
      return suspended;
    } catch (e) {
      return false;  // no sound at all: nothing to wait for
    }
  }

  function begin() {
    if (started || !runtimeReady || !filesReady || failed) return;
    started = true;
    $('start').hidden = true;
    $('settings').hidden = true;
    $('settings-button').setAttribute('aria-expanded', 'false');
    picture.focus({ preventScroll: true });
    if (worker) worker.postMessage({ start: { card: settings.card, rate: settings.rate, trace: state.log !== null } });
    else Module.callMain([]);
  }

  let readied = false;
  // When the program and the files are both there: setup's menus and the
  // code page from the program, then the start.
  function readyHere() {
    if (!runtimeReady || !filesReady || failed) return;
    if (!glyphs) glyphs = Array.from({ length: 256 }, (_, i) => String.fromCodePoint(Module._web_cp437(i)));
    ready((which, i) => {
      const p = Module._web_setup_choice(which, i);
      return p ? Module.UTF8ToString(p) : null;
    });
  }
  function loadScript(src) {
    const program = document.createElement('script');
    program.src = src;
    program.async = true;
    program.onerror = () => fail(`The show cannot start: ${src} could not be loaded.`);
    document.body.appendChild(program);
  }
  // choice(which, index): the item of setup's card (0) or rate (1) menu, or null past the last.
  function ready(choice) {
    if (readied || !runtimeReady || !filesReady || failed) return;
    readied = true;
    $('loading').hidden = true;
    fillSettings(choice);
    gestureNeeded = soundNeedsGesture();
    if (gestureNeeded) {
      $('start').hidden = false;
      $('start-button').focus();
    } else {
      begin();
    }
  }
  $('start-button').addEventListener('click', () => begin());

  layoutPicture();

  // Before anything loads: what cannot work here.
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    fail('This browser cannot run WebAssembly, which the show is made of: try a current Firefox, Chromium or Safari.');
  } else if (location.protocol === 'file:' && !embedded) {
    fail('Opened from the file system, the page may not load the show\'s files: serve this folder with a web ' +
         'server (for example python3 -m http.server in it), or make a page that plays from a file with ' +
         'teasreel-tool web --single-file.');
  } else if (inWorker) {
    const files = loadFiles();
    files.catch((e) => fail(`The show's files could not be loaded: ${e.message}`));
    startWorker(files);
  } else {
    const files = loadFiles();
    files.catch((e) => fail(`The show's files could not be loaded: ${e.message}`));
    window.Module = {
      preRun: [() => {
        Module.addRunDependency('show files');
        files.then((list) => {
          Module.FS.mkdir(SHOW_FOLDER);
          for (const [name, bytes] of list) Module.FS.writeFile(`${SHOW_FOLDER}/${name}`, bytes);
          Module.FS.chdir(SHOW_FOLDER);
          filesReady = true;
          Module.removeRunDependency('show files');
          readyHere();
        }, () => { /* named by fail above */ });
      }],
      instantiateWasm: instantiateProgram,
      onRuntimeInitialized: () => { runtimeReady = true; readyHere(); },
      onAbort: (what) => { if (!started) fail(`The show cannot start: ${what}`); },
      stdout: (byte) => Module._web_console_write(byte),
      printErr: (line) => console.error(line),
    };
    // The program itself; a page made into one file has it inline after this script.
    if (!embedded) loadScript('teasreel.js');
  }

  return {
    state, showFrame, showText, setMode, machineEvent, programEnded, programStarted, screenPixels,
    shownFrame: () => shownFrame, shownText: () => shownText,
    drawStats: () => (drawer ? { ...drawer.stats } : null),
    shownHash: () => (shownFrame && !shownText ? frameHash(shownFrame) : null), chooseLook,
    traceWanted: () => state.log !== null, traceText,
    audioOpen, audioQueued, audioWrite, audioClose, expectSound,
    audioUnderruns: () => state.underruns,
    chosenCard: () => settings.card,
    chosenRate: () => settings.rate,
    audioContext: () => (audio ? audio.context : null),
    workerWaits: () => (shared ? Atomics.load(shared.control, LAYOUT.WAITS) : 0),
  };
})();
