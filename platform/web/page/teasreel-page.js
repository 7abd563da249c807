// The page around the show: the show's files into its folder, the start
// (with a click where the browser wants one for sound), the picture with
// sharp scaling, the text screen, the sound output and the settings.
// The web machine (pc_web.cpp, kit_web.cpp) calls into teasreelPage.
'use strict';

const teasreelPage = (() => {
  const WIDTH = 320, HEIGHT = 200;
  const SHOW_FOLDER = '/show';
  const SETTINGS_KEY = 'teasreel.sound';
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);

  // What the tests and the curious can read.
  const state = {
    loadStart: performance.now(),
    firstPictureMs: null,  // page start to the first frame that is not all black
    mode: 3,
    frames: 0,
    events: [],            // {what, ms, streamFrame}
    ended: null,           // the program's exit status
    recording: params.has('record') ? [] : null,  // the sound as the output played it
    trace: params.has('trace') ? [] : null,       // [ms, hash] of every frame shown
    underruns: 0,
  };

  // --- the show's files -------------------------------------------------------------
  const files = fetch('show/files.json').then((r) => {
    if (!r.ok) throw new Error(`show/files.json: ${r.status}`);
    return r.json();
  }).then((names) => Promise.all(names.map((name) => fetch(`show/${name}`).then((r) => {
    if (!r.ok) throw new Error(`show/${name}: ${r.status}`);
    return r.arrayBuffer();
  }).then((bytes) => [name, new Uint8Array(bytes)]))));

  // --- the picture ------------------------------------------------------------------
  const frame = $('frame');
  const frameContext = frame.getContext('2d');
  const frameImage = frameContext.createImageData(WIDTH, HEIGHT);
  const screen = $('screen');
  const screenContext = screen.getContext('2d');
  const prescaled = document.createElement('canvas');
  const prescaledContext = prescaled.getContext('2d');
  let drawPending = false;

  // Sharp scaling as on the desktop: a whole-number enlargement with square
  // pixels, then a smooth one to the size shown, so no pixel is wider than
  // its neighbour and edges stay crisp.
  function drawScreen() {
    drawPending = false;
    const rect = screen.getBoundingClientRect();
    const w = Math.max(1, Math.round(rect.width * devicePixelRatio));
    const h = Math.max(1, Math.round(rect.height * devicePixelRatio));
    if (screen.width !== w || screen.height !== h) { screen.width = w; screen.height = h; }
    const kx = Math.max(1, Math.ceil(w / WIDTH)), ky = Math.max(1, Math.ceil(h / HEIGHT));
    if (prescaled.width !== WIDTH * kx || prescaled.height !== HEIGHT * ky) {
      prescaled.width = WIDTH * kx;
      prescaled.height = HEIGHT * ky;
    }
    prescaledContext.imageSmoothingEnabled = false;
    prescaledContext.drawImage(frame, 0, 0, prescaled.width, prescaled.height);
    screenContext.imageSmoothingEnabled = true;
    screenContext.imageSmoothingQuality = 'low';
    screenContext.drawImage(prescaled, 0, 0, w, h);
  }
  function scheduleDraw() {
    if (!drawPending) { drawPending = true; requestAnimationFrame(drawScreen); }
  }
  new ResizeObserver(() => { scheduleDraw(); fitText(); }).observe($('picture'));

  function showFrame(heap, pointer) {
    frameImage.data.set(heap.subarray(pointer, pointer + WIDTH * HEIGHT * 4));
    frameContext.putImageData(frameImage, 0, 0);
    state.frames++;
    if (state.trace) {
      // FNV-1a over the RGBA words: the tests compare frames by it.
      const words = new Uint32Array(frameImage.data.buffer);
      let h = 0x811c9dc5;
      for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
      state.trace.push([performance.now(), h]);
    }
    if (state.firstPictureMs === null) {
      const d = frameImage.data;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i] | d[i + 1] | d[i + 2]) { state.firstPictureMs = performance.now() - state.loadStart; break; }
      }
    }
    scheduleDraw();
  }

  // --- the text screen: 80x25 cells, written as DOS writes to the console ---------
  const text = $('text');
  const COLUMNS = 80, ROWS = 25;
  let cells = [], row = 0, column = 0, textPending = false;
  let glyphs = null;  // code page 437 as Unicode, from the machine

  function clearText() {
    cells = Array.from({ length: ROWS }, () => new Array(COLUMNS).fill(' '));
    row = 0; column = 0;
    renderText();
  }
  function renderText() {
    textPending = false;
    text.textContent = cells.map((r) => r.join('')).join('\n');
  }
  function lineFeed() {
    if (++row === ROWS) { cells.shift(); cells.push(new Array(COLUMNS).fill(' ')); row = ROWS - 1; }
  }
  function putChar(byte) {
    byte &= 255;
    switch (byte) {
      case 7: break;                                  // the bell
      case 8: if (column > 0) column--; break;
      case 9: column = Math.min(COLUMNS - 1, (column + 8) & ~7); break;
      case 10: column = 0; lineFeed(); break;          // the C library writes CR LF for \n
      case 13: column = 0; break;
      default:
        cells[row][column] = glyphs ? glyphs[byte] : String.fromCharCode(byte);
        if (++column === COLUMNS) { column = 0; lineFeed(); }
    }
    if (!textPending) { textPending = true; requestAnimationFrame(renderText); }
  }
  // The 80x25 cells fill the 4:3 picture, as the text mode's 720x400 fills the monitor.
  function fitText() {
    const box = $('picture').getBoundingClientRect();
    text.style.transform = 'none';
    const w = text.scrollWidth || 1, h = text.scrollHeight || 1;
    text.style.transform = `scale(${box.width / w}, ${box.height / h})`;
  }

  function setMode(mode) {
    state.mode = mode;
    state.events.push({ what: `mode ${mode === 0x13 ? '13h' : '03h'}`, ms: performance.now() - state.loadStart });
    if (mode === 0x13) {
      text.hidden = true;
      screen.hidden = false;
    } else {
      clearText();
      screen.hidden = true;
      text.hidden = false;
      fitText();
    }
  }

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

  function audioOpen(rate, channels) {
    let context;
    try {
      context = new AudioContext({ sampleRate: rate, latencyHint: 'interactive' });
    } catch (e) {
      console.error('teasreel: no sound output:', e);
      return false;
    }
    audio = { context, rate, channels, node: null, backlog: [], written: 0, startTime: null, fallback: null };
    const a = audio;
    const connect = (node) => {
      node.connect(context.destination);
      a.node = node;
      a.startTime = context.currentTime;
      for (const chunk of a.backlog) send(a, chunk);
      a.backlog = [];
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
      }).catch((e) => console.error('teasreel: sound output failed:', e));
    } else {
      // Without AudioWorklet (a page not served from a secure origin): a script processor.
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
    audio = null;
    if (a.node && a.node.port) a.node.port.postMessage({ close: true });
    // Let what is queued play out (the music's fade) before the context goes.
    setTimeout(() => a.context.close().catch(() => {}), 400);
  }

  function streamFrame() { return audio ? Math.round(audio.written) : null; }

  // --- the machine's notes -------------------------------------------------------
  function machineEvent(what) {
    state.events.push({ what, ms: performance.now() - state.loadStart, streamFrame: streamFrame() });
  }

  function programEnded(status) {
    state.ended = status;
    $('status').textContent = status === 0 ? 'The show has ended. Reload the page to see it again.'
                                           : `The show stopped (status ${status}).`;
  }

  // --- settings -----------------------------------------------------------------------
  function savedSettings() {
    if (params.has('card')) return { card: Number(params.get('card')), rate: Number(params.get('rate') ?? -1) };
    try {
      const s = JSON.parse(localStorage.getItem(SETTINGS_KEY) || 'null');
      if (s && Number.isInteger(s.card)) return s;
    } catch (e) { /* no storage: the shipped file */ }
    return { card: -1, rate: -1 };
  }
  const settings = savedSettings();

  function fillSettings(choice) {
    const card = $('card'), rate = $('rate');
    for (let which = 0; which < 2; which++) {
      for (let i = 0; ; i++) {
        const item = choice(which, i);
        if (item === null) break;
        const option = new Option(item.trim(), String(i));
        (which === 0 ? card : rate).add(option);
      }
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
    try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings)); } catch (e) { /* kept for this start */ }
  }
  $('settings-button').addEventListener('click', () => {
    const form = $('settings');
    form.hidden = !form.hidden;
    $('settings-button').setAttribute('aria-expanded', String(!form.hidden));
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
  // Alt+Enter as on the desktop; the show never sees it.
  window.addEventListener('keydown', (e) => {
    if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!e.repeat) toggleFullScreen();
    }
  }, true);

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
    if (started || !runtimeReady || !filesReady) return;
    started = true;
    $('start').hidden = true;
    $('settings').hidden = true;
    Module.callMain([]);
  }

  let readied = false;
  function ready() {
    if (readied || !runtimeReady || !filesReady) return;
    readied = true;
    $('loading').hidden = true;
    fillSettings((which, i) => {
      const p = Module._web_setup_choice(which, i);
      return p ? Module.UTF8ToString(p) : null;
    });
    glyphs = Array.from({ length: 256 }, (_, i) => String.fromCodePoint(Module._web_cp437(i)));
    gestureNeeded = soundNeedsGesture();
    if (gestureNeeded) {
      $('start').hidden = false;
      $('start-button').focus();
    } else {
      begin();
    }
  }
  $('start-button').addEventListener('click', () => begin());

  clearText();
  fitText();

  window.Module = {
    preRun: [() => {
      Module.addRunDependency('show files');
      files.then((list) => {
        Module.FS.mkdir(SHOW_FOLDER);
        for (const [name, bytes] of list) Module.FS.writeFile(`${SHOW_FOLDER}/${name}`, bytes);
        Module.FS.chdir(SHOW_FOLDER);
        filesReady = true;
        Module.removeRunDependency('show files');
        ready();
      }).catch((e) => {
        $('loading').textContent = `The show's files could not be loaded: ${e.message}`;
      });
    }],
    onRuntimeInitialized: () => { runtimeReady = true; ready(); },
    stdout: putChar,
    printErr: (line) => console.error(line),
  };

  return {
    state, showFrame, setMode, machineEvent, programEnded,
    audioOpen, audioQueued, audioWrite, audioClose,
    audioUnderruns: () => state.underruns,
    chosenCard: () => settings.card,
    chosenRate: () => settings.rate,
    audioContext: () => (audio ? audio.context : null),
  };
})();
