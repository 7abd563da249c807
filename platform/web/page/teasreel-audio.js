// The sound of the show in a worker: this worklet plays, on the audio thread,
// the ring that the program's mixer writes in shared memory (the layout comes
// from the page). Neither the page's thread nor the worker stands between a
// mixed frame and the speaker, so a busy page does not silence it.
// It notes in the same memory how far it has read, and at which of the
// context's frames it read it, for the page to know what is heard when.
class TeasreelRing extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { buffer, layout, record } = options.processorOptions;
    this.L = layout;
    this.control = new Int32Array(buffer, 0, layout.CONTROL_WORDS);
    this.ring = new Float32Array(buffer, layout.AUDIO_OFFSET, layout.AUDIO_FRAMES * 2);
    this.flowing = false;
    this.played = 0;  // frames read since the start (the shared counter wraps at 2^32)
    this.record = record;
    this.taken = [];
    this.takenFrames = 0;
  }

  process(inputs, outputs) {
    const L = this.L, c = this.control, out = outputs[0], n = out[0].length;
    const read = Atomics.load(c, L.AUDIO_READ);
    const take = Math.max(0, Math.min(n, (Atomics.load(c, L.AUDIO_WRITTEN) - read) | 0));
    // The place read at this quantum's first frame and the frame, each in
    // two words, as one set: the sequence is odd while they are written.
    const HIGH = 4294967296;
    Atomics.add(c, L.STAMP_SEQUENCE, 1);
    Atomics.store(c, L.STAMP_READ, this.played % HIGH);
    Atomics.store(c, L.STAMP_READ_HIGH, Math.floor(this.played / HIGH));
    Atomics.store(c, L.STAMP_FRAME, currentFrame % HIGH);
    Atomics.store(c, L.STAMP_FRAME_HIGH, Math.floor(currentFrame / HIGH));
    Atomics.add(c, L.STAMP_SEQUENCE, 1);
    for (let i = 0; i < take; i++) {
      const r = ((read + i) & (L.AUDIO_FRAMES - 1)) * 2;
      out[0][i] = this.ring[r];
      if (out.length > 1) out[1][i] = this.ring[r + 1];
    }
    for (let ch = 0; ch < out.length; ch++) out[ch].fill(0, take);
    Atomics.store(c, L.AUDIO_READ, (read + take) | 0);
    this.played += take;
    if (take === n) this.flowing = true;
    else if (this.flowing && !Atomics.load(c, L.AUDIO_CLOSED)) Atomics.add(c, L.AUDIO_UNDERRUNS, 1);
    if (this.record && take > 0) {
      this.taken.push(out.map((s) => s.slice(0, take)));
      this.takenFrames += take;
    }
    if (this.record && this.takenFrames && (this.takenFrames >= 8192 || Atomics.load(c, L.AUDIO_CLOSED))) {
      this.port.postMessage({ taken: this.taken });
      this.taken = [];
      this.takenFrames = 0;
    }
    return true;
  }
}
registerProcessor('teasreel-ring', TeasreelRing);
