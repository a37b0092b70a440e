// The drawing resolution that follows the frame rate: the rule alone, the
// canvas's backing store against its size on the screen, the live loop
// shrinking it when drawing is slow, and a recording's full size.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';

const h = pageFile();
let page;
before(async () => { page = await h.open({ still: true }); });

test('nextDrawScale: late medians shrink by an eighth down to half, on-time ones grow back, a step that does not pay is undone', async () => {
  // target 20 ms: late above 25, on time below 22; a step down pays below 0.95 of the gap before it.
  const n = (ms, k = 20) => Array(k).fill(ms);
  const st = (scale, gaps, before = 0, rest = 0) => ({ scale, gaps, before, rest });
  const CASES = [
    ['late', st(1, n(30)), false, st(0.875, [], 30)],
    ['late at half stays at half', st(0.5, n(100)), false, st(0.5, [])],
    ['late near half stops at half', st(0.5625, n(30)), false, st(0.5, [], 30)],
    ['late again after a step that paid', st(0.875, n(28), 30), false, st(0.75, [], 28)],
    ['a step that did not pay is undone, then rests', st(0.875, n(29), 30), false, st(1, [], 0, 10)],
    ['on time after a step down: grows back', st(0.75, n(20), 30), false, st(0.875, [])],
    ['resting: late, but held', st(1, n(30), 0, 3), false, st(1, [], 0, 2)],
    ['on time', st(0.5, n(20)), false, st(0.625, [])],
    ['on time at full stays', st(1, n(20)), false, st(1, [])],
    ['between the two thresholds', st(0.75, n(23)), false, st(0.75, [])],
    ['too few frames to judge', st(1, n(30, 19)), false, st(1, n(30, 19))],
    ['the median, not one slow frame', st(1, [...n(20, 19), 500]), false, st(1, [])],
    ['held by a recording', st(0.5, n(30), 40, 4), true, st(1, [])],
    ['held even before a judgement', st(0.75, []), true, st(1, [])],
  ];
  const got = await page.evaluate((cases) => cases.map(([, s, hold]) => nextDrawScale(s, 20, hold)), CASES);
  for (const [k, c] of CASES.entries()) assert.deepEqual(got[k], c[3], c[0]);
});

test('the backing store follows the gaps between frames; the canvas keeps the window\'s size', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 60;
    fullDrawScale();
    const look = () => ({ scale: drawScale, cw: cv.width, ch: cv.height, W, H, MIN, css: cv.style.width, inner: innerWidth, innerH: innerHeight });
    // Drawing that costs by the pixel: 10 ms and 40 ms at the full size.
    const feed = (k) => { for (let i = 0; i < k; i++) followRate(10 + 40 * drawScale * drawScale); };
    const out = {};
    feed(20); out.one = look();
    feed(200); out.settled = look();
    // Now fast: it grows back.
    for (let i = 0; i < 200; i++) followRate(16);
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
  // 0.625 draws in 25.6 ms (late), 0.5 in 20 ms (neither late nor on time).
  want(0.5, got.settled, 'settled where the frames stop coming late');
  want(1, got.full, 'grown back');
  want(0.75, got.resized, 'a resize keeps the scale');
  want(1, got.restored, 'restored');
});

test('a frame-rate setting above what the display shows does not leave the picture small', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 120;
    fullDrawScale();
    // Frames at the display's 60 Hz whatever the scale.
    const seen = [];
    for (let i = 0; i < 20 * 14; i++) { followRate(16.7); if (i % 20 === 19) seen.push(drawScale); }
    fullDrawScale();
    liveFps = 60;
    rendering = true;
    return seen;
  });
  // One step tried, undone, ten judgements sat out, then tried again.
  assert.deepEqual(got, [0.875, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.875, 1]);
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
  // The first judgement steps down; a cost that does not follow the pixels then undoes it.
  const small = got.seen.filter(([d]) => d === 0.875);
  assert.ok(small.length > 0, `frames drawn at ${[...new Set(got.seen.map(([d]) => d))]}`);
  assert.ok(small.every(([, w]) => w === Math.floor(got.inner * 0.875)), 'the drawing\'s pixel ratio and the backing store agree');
});

test('a recording starts at the window\'s size, and the scale stays full while it runs', async () => {
  const got = await page.evaluate(() => {
    rendering = false;
    liveFps = 60;
    fullDrawScale();
    for (let i = 0; i < 200; i++) followRate(10 + 40 * drawScale * drawScale);
    const before = cv.width;
    const path = recPath, start = window.recStartEncoders;
    let seen = -1;
    recPath = 'encoders';
    window.recStartEncoders = () => { seen = cv.width; rec = { state: 'recording', stop() {} }; };
    toggleRec();
    for (let i = 0; i < 200; i++) followRate(10 + 40 * drawScale * drawScale);
    const during = cv.width;
    rec = null;
    recPath = path;
    window.recStartEncoders = start;
    for (let i = 0; i < 20; i++) followRate(10 + 40 * drawScale * drawScale);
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
