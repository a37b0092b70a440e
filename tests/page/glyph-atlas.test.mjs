// The glyph atlas the spiral inscriptions are copied from: its pages stay
// within their bound over a long flight, a page cleared for reuse leaves the
// picture as it was, and letters that find no room are drawn as text.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import { SCENE_STATE_SRC } from './old-drawing.mjs';

const h = pageFile();
let page;
before(async () => {
  page = await h.open({ viewport: { width: 1920, height: 1080 }, still: true });
  await page.evaluate((src) => {
    window.setSceneState = (0, eval)('(' + src + ')');
    window.__frame = (t) => {
      drawScene(t);
      return ctx.getImageData(0, 0, W, H).data;
    };
    window.__meanDiff = (a, b) => {
      let s = 0;
      for (let i = 0; i < a.length; i += 4) s += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
      return s / (a.length / 4 * 3);
    };
    window.__atlas = () => sprCache.get('atlas');
  }, SCENE_STATE_SRC);
});

test('over a long flight the atlas keeps to four 2048×2048 pages, every entry inside its page', async () => {
  const r = await page.evaluate(() => {
    sprCache.clear();
    let t = setSceneState('loud');
    const seen = new Set();
    let most = 0;
    // Large steps carry the inscriptions through all their sizes quickly.
    for (let k = 0; k < 80; k++) {
      for (let b = 0; b < 256; b++) freq[b] = (200 + 55 * Math.sin(b * 0.21 + k * 0.13)) * Math.max(0, 1 - b / 160);
      const lv = bandsFromFreq();
      t += 0.1;
      updateScene(0.1, t, lv.bass, lv.all, true);
      drawScene(t);
      for (const key of __atlas().map.keys()) seen.add(key);
      most = Math.max(most, __atlas().pages.length);
    }
    const a = __atlas();
    const bad = [];
    for (const [key, e] of a.map) {
      if (!a.pages.includes(e.pg) || !e.pg.keys.includes(key) || e.x < 0 || e.y < 0 || e.x + e.w > e.pg.c.width || e.y + e.h > e.pg.top) bad.push(key);
    }
    return { most, sizes: a.pages.map((p) => [p.c.width, p.c.height]), seen: seen.size, now: a.map.size, bad };
  });
  console.log(`${r.most} pages at most, ${r.seen} entries made, ${r.now} held at the end`);
  assert.ok(r.most <= 4, `${r.most} pages`);
  assert.ok(r.sizes.every(([w, hh]) => w === 2048 && hh === 2048), JSON.stringify(r.sizes));
  // More entries passed through than the pages held at the end: pages were reused.
  assert.ok(r.seen > r.now, `${r.seen} entries made, ${r.now} held`);
  assert.deepEqual(r.bad, []);
});

test('pages cleared and refilled give the same frame; letters without room fall back to text', async () => {
  const r = await page.evaluate(() => {
    sprCache.clear();
    const t = setSceneState('loud');
    __frame(t);
    const warm = __frame(t);
    const a = __atlas();
    // Every page full, its entries forgotten, last used long ago: the next
    // frame has to clear pages, oldest first, to make its entries again.
    const fill = (used) => {
      a.map.clear();
      for (const p of a.pages) {
        p.shelves = [];
        p.top = p.c.height;
        p.keys = [];
        p.used = used;
      }
    };
    while (a.pages.length < 4) a.pages.push({ ...a.pages[0], c: makeCanvas(2048, 2048), keys: [], used: 0 });
    for (const p of a.pages) p.g = p.c.getContext('2d');
    // Leftovers a cleared page must not keep.
    for (const p of a.pages) { p.g.setTransform(1, 0, 0, 1, 0, 0); p.g.fillStyle = '#f0f'; p.g.fillRect(0, 0, 2048, 2048); }
    fill(0);
    const refilled = __frame(t);
    const entries = a.map.size;
    // Now no page may be cleared (each counts as used in this frame).
    const P = CanvasRenderingContext2D.prototype, orig = P.fillText;
    let texts = 0;
    P.fillText = function (...args) { if (this === ctx) texts++; return orig.apply(this, args); };
    fill(Infinity);
    let fallback;
    try { fallback = __frame(t); } finally { P.fillText = orig; }
    return { same: warm.every((v, i) => v === refilled[i]), entries, texts, fallbackDiff: __meanDiff(warm, fallback), spiral: spiralG.length };
  });
  assert.ok(r.entries > 300, `${r.entries} entries made again`);
  assert.ok(r.same, 'the refilled atlas draws the same pixels');
  // Every letter and sign of the spiral drawn as text instead.
  assert.ok(r.texts > 500, `${r.texts} texts drawn into the frame`);
  assert.ok(r.fallbackDiff < 2, `text in place of the atlas differs by ${r.fallbackDiff}`);
});
