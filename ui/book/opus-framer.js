'use strict';
// Cuts the sound into 20 ms pieces for the Opus encoder, each stamped with the
// audio-clock time of its first sample. The sound is made seamless first (a
// hole becomes silence, an overlap is cut off): one engine stamps its packets
// from each input's time, another counts samples from the first input, and
// only seamless input makes both right.
const ENC_OPUS_FRAMES = 960;
function makeOpusFramer(emit) {
  const bl = new Float32Array(ENC_OPUS_FRAMES), br = new Float32Array(ENC_OPUS_FRAMES);
  let n = 0, at = 0, next = null;
  const add = (l, r, k0, k1, t) => {
    for (let k = k0; k < k1;) {
      if (!n) at = t + (k - k0) / ENC_AUDIO_RATE;
      const m = Math.min(ENC_OPUS_FRAMES - n, k1 - k);
      if (l) {
        bl.set(l.subarray(k, k + m), n);
        br.set(r.subarray(k, k + m), n);
      } else {
        bl.fill(0, n, n + m);
        br.fill(0, n, n + m);
      }
      n += m;
      k += m;
      if (n === ENC_OPUS_FRAMES) {
        const pcm = new Float32Array(ENC_OPUS_FRAMES * 2);
        pcm.set(bl, 0);
        pcm.set(br, ENC_OPUS_FRAMES);
        emit(at, pcm);
        n = 0;
      }
    }
  };
  return function (t, l, r) {
    let k0 = 0;
    if (next !== null) {
      const off = Math.round((t - next) * ENC_AUDIO_RATE);
      if (off > 0) add(null, null, 0, off, next);
      else if (off < 0) k0 = Math.min(l.length, -off);
    }
    if (k0 < l.length) add(l, r, k0, l.length, next !== null && k0 ? next : t);
    next = (next !== null && k0 ? next : t) + (l.length - k0) / ENC_AUDIO_RATE;
  };
}
