// The render's offline spectrum against the analyser's figures, and file durations.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, wav } from './harness.mjs';

const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';
const t = pageFile();
let page;
before(async () => { page = await t.open({ init: QUIET, still: true }); });

// Runs `calls` (a list of [kind, off] with kind "sine" or "zero") from zeroed
// smoothing and gives `freq` after each call.
function run(calls, len = 512) {
  return page.evaluate(([cs, n]) => {
    const sine = new Float32Array(n);
    for (let i = 0; i < n; i++) sine[i] = 0.01 * Math.sin(2 * Math.PI * 10 * i / 512);
    const zero = new Float32Array(n);
    smoothMag.fill(0);
    return cs.map(([k, off]) => { fftFreqBytes(k === 'sine' ? sine : zero, off); return Array.from(freq); });
  }, [calls, len]);
}

const nonzero = (bytes) => Object.fromEntries(bytes.flatMap((b, k) => (b ? [[k, b]] : [])));

test('a 937.5 Hz sine builds up, settles and decays as the analyser does', async () => {
  const out = await run([...Array(40).fill(['sine', 0]), ['zero', 0], ['zero', 0], ['zero', 0]]);
  const first = nonzero(out[0]);
  assert.deepEqual([first[9], first[10], first[11]], [98, 114, 98]);
  // Only the window's main lobe, bins 8 to 12, ever leaves 0.
  for (const f of out.slice(0, 40)) assert.deepEqual(Object.keys(nonzero(f)).filter((k) => k < 8 || k > 12), []);
  assert.equal(out[1][10], 133);
  assert.equal(out[2][10], 143);
  assert.deepEqual(nonzero(out[39]), { 8: 94, 9: 152, 10: 169, 11: 152, 12: 94 });
  assert.deepEqual(out.slice(40).map((f) => f[10]), [162, 156, 150]);
});

test('silence, and windows outside the samples, read as silence', async () => {
  const cases = [
    { name: 'zeros', calls: [['zero', 0]] },
    { name: 'wholly before the array', calls: [['sine', -512]] },
    { name: 'wholly after the array', calls: [['sine', 512]] },
  ];
  for (const c of cases) {
    const [f] = await run(c.calls);
    assert.deepEqual(nonzero(f), {}, c.name);
  }
  // Half the window outside: the sine over half the window is weaker than the
  // full one, and the missing half counts as zeros, so the result differs from
  // a window of the first 256 samples followed by real sine samples.
  const [inside] = await run([['sine', 0]], 1024);
  const [half] = await run([['sine', -256]], 1024);
  const [tail] = await run([['sine', 256]], 512);
  assert.ok(half[10] > 0 && half[10] < inside[10], 'half a window of sine is weaker');
  assert.deepEqual(half, tail, 'missing samples before and after the array are the same zeros');
});

test('the byte scale: the Blackman window is periodic and bytes are floored dB on -100..-30', async () => {
  const r = await page.evaluate(() => {
    const expect = (i) => Math.fround(0.42 - 0.5 * Math.cos(2 * Math.PI * i / 512) + 0.08 * Math.cos(4 * Math.PI * i / 512));
    // A constant 1 gives bin 0 the window's mean, about 0.42 → -7.5 dB → 255.
    const ones = new Float32Array(512).fill(1);
    smoothMag.fill(0);
    for (let i = 0; i < 60; i++) fftFreqBytes(ones, 0);
    return { win: [0, 128, 256].map((i) => blackman[i] === expect(i)), b0: freq[0], len: [fftRe.length, fftIm.length, smoothMag.length, FN] };
  });
  assert.deepEqual(r.win, [true, true, true]);
  assert.equal(r.b0, 255);
  assert.deepEqual(r.len, [512, 512, 256, 512]);
});

test('blobDur reads a duration from metadata, rejects what is not audio, and revokes its URL either way', async () => {
  const r = await page.evaluate(async ([good]) => {
    const revoked = [], made = [];
    const c = URL.createObjectURL, v = URL.revokeObjectURL;
    URL.createObjectURL = (b) => { const u = c(b); made.push(u); return u; };
    URL.revokeObjectURL = (u) => { revoked.push(u); v(u); };
    try {
      const bytes = Uint8Array.from(atob(good), (x) => x.charCodeAt(0));
      const out = {};
      out.dur = await blobDur(new Blob([bytes]));
      for (const [k, b] of [['garbage', new Blob(['not audio at all'.repeat(200)])], ['empty', new Blob([])]]) {
        try { await blobDur(b); out[k] = 'resolved'; } catch (e) { out[k] = e.name + ': ' + e.message; }
      }
      out.allRevoked = made.length === 3 && made.every((u) => revoked.includes(u));
      return out;
    } finally { URL.createObjectURL = c; URL.revokeObjectURL = v; }
  }, [wav(1.25, 440, 8000).toString('base64')]);
  assert.ok(Math.abs(r.dur - 1.25) < 0.01, 'duration ' + r.dur);
  assert.equal(r.garbage, 'Error: файл не читается');
  assert.equal(r.empty, 'Error: файл не читается');
  assert.equal(r.allRevoked, true);
});
