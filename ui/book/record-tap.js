'use strict';
// Sound frames the tap hands over at a time.
const ENC_TAP_FRAMES = 1024;

// The sound tap: an audio worklet that hands over the graph's sound behind
// the master volume in pieces, each with its first frame on the audio clock.
const REC_TAP_SRC = `registerProcessor('lv-rec-tap', class extends AudioWorkletProcessor {
  constructor() { super(); this.n = 0; this.l = null; this.r = null; this.at = 0; }
  process(inputs) {
    const inp = inputs[0];
    const len = inp.length ? inp[0].length : 128;
    // An engine may skip quanta (a node not yet running): a piece holds only
    // contiguous frames, so its first frame dates all of them.
    if (this.l && currentFrame !== this.at + this.n) this.send();
    if (!this.l) { this.l = new Float32Array(${ENC_TAP_FRAMES}); this.r = new Float32Array(${ENC_TAP_FRAMES}); this.at = currentFrame; this.n = 0; }
    if (inp.length) {
      this.l.set(inp[0], this.n);
      this.r.set(inp.length > 1 ? inp[1] : inp[0], this.n);
    }
    this.n += len;
    if (this.n >= ${ENC_TAP_FRAMES}) this.send();
    return true;
  }
  send() {
    const l = this.l.slice(0, this.n), r = this.r.slice(0, this.n);
    this.port.postMessage({ at: this.at, l, r }, [l.buffer, r.buffer]);
    this.l = null;
  }
});`;
const recTapModules = new WeakMap();
function recTapReady(c) {
  let p = recTapModules.get(c);
  if (!p) {
    const url = URL.createObjectURL(new Blob([REC_TAP_SRC], { type: 'text/javascript' }));
    p = c.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
    recTapModules.set(c, p);
  }
  return p;
}
