'use strict';
// Offline spectrum on the live analyser's scale, and audio file durations
// The analyser's own method (Blackman window, FFT, 0.82 smoothing per read,
// -100..-30 dB onto 0..255), so a rendered flight reacts as the live one does.
const FN = 512;
const fftRe = new Float32Array(FN), fftIm = new Float32Array(FN);
const blackman = new Float32Array(FN);
const smoothMag = new Float32Array(FN / 2);
for (let i = 0; i < FN; i++) {
  // Periodic form: the denominator is the transform size.
  blackman[i] = 0.42 - 0.5 * Math.cos(2 * Math.PI * i / FN) + 0.08 * Math.cos(4 * Math.PI * i / FN);
}

// The 512 samples from `off` (outside the array reads as silence) into `freq`.
// Called once per frame in frame order: the smoothing carries between calls.
function fftFreqBytes(samples, off) {
  const n = samples.length;
  for (let i = 0; i < FN; i++) {
    const j = off + i;
    const s = j >= 0 && j < n ? samples[j] : 0;
    fftRe[i] = s * blackman[i];
    fftIm[i] = 0;
  }
  for (let i = 1, j = 0; i < FN; i++) {
    let bit = FN >> 1;
    while (j & bit) { j &= ~bit; bit >>= 1; }
    j |= bit;
    if (i < j) {
      let x = fftRe[i]; fftRe[i] = fftRe[j]; fftRe[j] = x;
      x = fftIm[i]; fftIm[i] = fftIm[j]; fftIm[j] = x;
    }
  }
  for (let len = 2; len <= FN; len <<= 1) {
    const ang = -2 * Math.PI / len, wr = Math.cos(ang), wi = Math.sin(ang);
    const half = len >> 1;
    for (let i = 0; i < FN; i += len) {
      let cr = 1, ci = 0;
      for (let k = 0; k < half; k++) {
        const a = i + k, b = a + half;
        const ur = fftRe[a], ui = fftIm[a];
        const vr = fftRe[b] * cr - fftIm[b] * ci;
        const vi = fftRe[b] * ci + fftIm[b] * cr;
        fftRe[a] = ur + vr; fftIm[a] = ui + vi;
        fftRe[b] = ur - vr; fftIm[b] = ui - vi;
        const t = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = t;
      }
    }
  }
  for (let k = 0; k < FN / 2; k++) {
    const mag = Math.sqrt(fftRe[k] * fftRe[k] + fftIm[k] * fftIm[k]) / FN;
    smoothMag[k] = 0.82 * smoothMag[k] + 0.18 * mag;
    const db = 20 * Math.log10(smoothMag[k] + 1e-40);
    freq[k] = Math.min(255, Math.max(0, Math.floor((db + 100) / 70 * 255)));
  }
}

// The duration an audio element reads from the file's metadata. A length the
// element cannot tell comes back as it reports it (Infinity); the render refuses it.
function blobDur(blob) {
  return new Promise((resolve, reject) => {
    const a = new Audio();
    const url = URL.createObjectURL(blob);
    a.preload = 'metadata';
    a.onloadedmetadata = () => { URL.revokeObjectURL(url); resolve(a.duration); };
    a.onerror = () => { URL.revokeObjectURL(url); reject(new Error('файл не читается')); };
    a.src = url;
  });
}
