// The drawing resolution that follows the frame rate: the rule alone, the
// canvas's backing store against its size on the screen, the live loop
// shrinking it when drawing is slow, and a recording's full size.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';

const h = pageFile();
let page;
before(async () => { page = await h.open({ still: true }); });

test('nextDrawScale: frames late from drawing shrink it by an eighth down to half; on time or light, it grows back', async () => {
  // target 20 ms: late above 22.4 ms (the mean gap without the two longest),
  // drawing heavy above 10 ms (the median); on time below 22 with the drawing
  // grown to the next size at most 10, light below 5.
  const n = (ms, k = 20) => Array(k).fill(ms);
  const st = (scale, gaps, draws = gaps) => ({ scale, gaps, draws });
  const CASES = [
    ['late from drawing', st(1, n(30), n(28)), false, 0.875],
    ['late at half stays at half', st(0.5, n(100)), false, 0.5],
    ['late near half stops at half', st(0.5625, n(30)), false, 0.5],
    ['late with light drawing: the painting or the display holds it back', st(0.75, n(30), n(4)), false, 0.875],
    ['late with middling drawing: kept', st(0.75, n(30), n(8)), false, 0.75],
    ['on time with room to grow', st(0.5, n(20), n(6)), false, 0.625],
    ['on time, but the next size would draw too long: kept', st(0.5, n(20), n(7)), false, 0.5],
    ['on time at the size a capped rate is met at: kept', st(0.5, n(20), n(12)), false, 0.5],
    ['light whatever the gap', st(0.625, n(24), n(4.9)), false, 0.75],
    ['on time at full stays', st(1, n(20), n(12)), false, 1],
    ['between the two thresholds', st(0.75, n(22.2), n(12)), false, 0.75],
    ['a rate a little short: nearly every other frame a refresh late', st(1, [...n(20, 11), ...n(36, 9)], n(12)), false, 0.875],
    ['not the two slowest frames', st(1, [...n(20, 18), 500, 400], [...n(12, 18), 480, 390]), false, 1],
    ['held by a recording', st(0.5, n(30)), true, 1],
  ];
  const got = await page.evaluate((cases) => cases.map(([, s, hold]) => nextDrawScale(s, 20, hold)), CASES);
  for (const [k, c] of CASES.entries()) assert.deepEqual(got[k], { scale: c[3], gaps: [], draws: [] }, c[0]);
  const few = await page.evaluate(() => nextDrawScale({ scale: 1, gaps: Array(19).fill(30), draws: Array(19).fill(30) }, 20, false));
  assert.equal(few.scale, 1, 'too few frames to judge');
  assert.equal(few.gaps.length, 19, 'and they are kept for the judgement');
});

test('the backing store follows the gaps between frames; the canvas keeps the window\'s size', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 60;
    fullDrawScale();
    const look = () => ({ scale: drawScale, cw: cv.width, ch: cv.height, W, H, MIN, css: cv.style.width, inner: innerWidth, innerH: innerHeight });
    // Drawing that costs by the pixel, 40 ms at the full size, beside 10 ms of painting.
    const feed = (k) => { for (let i = 0; i < k; i++) { const d = 40 * drawScale * drawScale; followRate(10 + d, d); } };
    const out = {};
    feed(20); out.one = look();
    feed(200); out.settled = look();
    // Now fast, drawing half the frame's time at the full size: it grows back.
    for (let i = 0; i < 200; i++) followRate(16, 8 * drawScale * drawScale);
    out.full = look();
    feed(40);
    resize(); out.resized = look();
    fullDrawScale(); out.restored = look();
    rendering = true;
    return out;
  });
  const want = (scale, o, what) => {
    assert.equal(o.scale, scale, what);
    assert.equal(o.cw, Math.floor(o.inner * scale), what);
    assert.equal(o.ch, Math.floor(o.innerH * scale), what);
    assert.equal(o.W, o.inner * scale, what);
    assert.equal(o.MIN, Math.min(o.inner, o.innerH) * scale, what);
    assert.equal(o.css, o.inner + 'px', 'the canvas keeps its size on the screen');
  };
  want(0.875, got.one, 'one late judgement');
  // 0.625 comes in 25.6 ms (late), 0.5 in 20 ms (late too, but the floor).
  want(0.5, got.settled, 'settled where the frames stop coming late');
  want(1, got.full, 'grown back');
  want(0.75, got.resized, 'a resize keeps the scale');
  want(1, got.restored, 'restored');
});

test('a frame-rate setting above what the display shows does not make the picture small', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 120;
    fullDrawScale();
    // Frames at the display's 60 Hz, drawn in 3 ms.
    for (let i = 0; i < 400; i++) followRate(16.7, 3);
    const out = drawScale;
    fullDrawScale();
    liveFps = 60;
    rendering = true;
    return out;
  });
  assert.equal(got, 1);
});

test('the live loop shrinks the backing store while its frames are slow to draw', async () => {
  const got = await page.evaluate(async () => {
    fullDrawScale();
    liveFps = 60;
    const real = drawScene;
    const seen = [];
    // 45 ms a frame: every gap late at the 60 fps setting.
    window.drawScene = (t) => { const end = performance.now() + 45; while (performance.now() < end); seen.push([dpr, cv.width]); };
    last = performance.now();
    rendering = false;
    await new Promise((r) => setTimeout(r, 3000));
    rendering = true;
    window.drawScene = real;
    fullDrawScale();
    return { seen, inner: innerWidth };
  });
  const scales = [...new Set(got.seen.map(([d]) => d))];
  assert.ok(scales.includes(0.875) && Math.min(...scales) >= 0.5, `frames drawn at ${scales}`);
  assert.ok(got.seen.every(([d, w]) => w === Math.floor(got.inner * d)), 'the drawing\'s pixel ratio and the backing store agree');
});

test('a recording starts at the window\'s size, and the scale stays full while it runs', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 60;
    fullDrawScale();
    for (let i = 0; i < 200; i++) { const d = 40 * drawScale * drawScale; followRate(10 + d, d); }
    const before = cv.width;
    const path = recPath, start = window.recStartEncoders;
    let seen = -1;
    recPath = 'encoders';
    window.recStartEncoders = () => { seen = cv.width; rec = { state: 'recording', stop() {} }; };
    toggleRec();
    for (let i = 0; i < 200; i++) { const d = 40 * drawScale * drawScale; followRate(10 + d, d); }
    const during = cv.width;
    rec = null;
    recPath = path;
    window.recStartEncoders = start;
    for (let i = 0; i < 20; i++) { const d = 40 * drawScale * drawScale; followRate(10 + d, d); }
    const after = cv.width;
    fullDrawScale();
    rendering = true;
    return { before, seen, during, after, full: innerWidth };
  });
  assert.equal(got.before, got.full / 2, 'shrunk before the recording');
  assert.equal(got.seen, got.full, 'the recording starts on a full-size canvas');
  assert.equal(got.during, got.full, 'late frames do not shrink it while recording');
  assert.equal(got.after, Math.floor(got.full * 0.875), 'and it follows the rate again afterwards');
});
