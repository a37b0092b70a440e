'use strict';
// Linear resampling from the context's rate to 48 kHz, continuous across
// pieces; each output piece carries the audio-clock time (s) of its first sample.
function makeResampler(srcRate) {
  const step = srcRate / ENC_AUDIO_RATE;
  let base = -1, made = 0, next = 0, prevL = 0, prevR = 0;
  return function (at, l, r) {
    const n = l.length;
    if (base < 0 || at !== next) {
      // The first piece, or a gap in the sound: start afresh at this piece.
      base = at;
      made = 0;
      prevL = l[0];
      prevR = r[0];
    }
    next = at + n;
    const outL = [], outR = [];
    let first = -1;
    for (;;) {
      const p = base + made * step;
      const i = Math.floor(p);
      if (i + 1 > at + n - 1) break;
      const f = p - i;
      const k = i - at;
      const l0 = k < 0 ? prevL : l[k], r0 = k < 0 ? prevR : r[k];
      if (first < 0) first = p;
      outL.push(l0 + (l[k + 1] - l0) * f);
      outR.push(r0 + (r[k + 1] - r0) * f);
      made++;
    }
    prevL = l[n - 1];
    prevR = r[n - 1];
    if (!outL.length) return null;
    return { at: first / srcRate, l: Float32Array.from(outL), r: Float32Array.from(outR) };
  };
}
