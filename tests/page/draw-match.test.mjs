// The sprite-cached drawing against the drawing it replaced
// (fixtures/draw-old.js): the same fixed scene states drawn by both must
// match pixel for pixel within a rounding-sized tolerance, everywhere.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { pageFile } from './harness.mjs';
import { OLD_DRAW_FACTORY, SCENE_STATES, SCENE_STATE_SRC } from './old-drawing.mjs';

// Mean absolute difference per channel, over the frame and over 32×32 blocks.
// Signs copied from sprites come out slightly softer at their edges than
// text rasterised in place: a block around a spiral sign differs by up to
// about 8; a missing, moved or recoloured element differs by several times
// that (see the second test).
const MAX_MEAN = 2;
const BLOCK = 32;
const MAX_BLOCK_MEAN = 12;
// Blocks that differ by more than 4 stay a small share of the frame.
const MAX_SHARE_OVER4 = 0.05;

const h = pageFile();
let page;
before(async () => {
  page = await h.open({ viewport: { width: 1920, height: 1080 }, still: true });
  await page.evaluate(([factory, stateSrc]) => {
    window.oldDraw = (0, eval)(factory);
    (0, eval)('window.setSceneState = ' + stateSrc);
  }, [OLD_DRAW_FACTORY, SCENE_STATE_SRC]);
});

// Draws state `name` with the old and the new drawing (a few frames each, so
// both have their caches warm) and compares the last frames.
async function compare(name, { png } = {}) {
  return page.evaluate(([name, BLOCK, png]) => {
    const t = setSceneState(name);
    const snap = () => ({ rings: rings.map((r) => ({ ...r })), spiralG: spiralG.map((g) => ({ ...g })), flyG: flyG.map((g) => ({ ...g })) });
    const draw = (fn) => {
      for (let k = 0; k < 3; k++) fn(t);
      return ctx.getImageData(0, 0, W, H).data;
    };
    // The old drawing sorts the rings; after that neither may change the state.
    const a = draw(oldDraw.drawScene);
    const mid = snap();
    const b = draw(drawScene);
    let sum = 0, max = 0;
    const bw = Math.ceil(W / BLOCK), bh = Math.ceil(H / BLOCK);
    const blocks = new Float64Array(bw * bh), cnt = new Float64Array(bw * bh);
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const i = (y * W + x) * 4;
        const d = Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
        sum += d;
        if (d > max) max = d;
        const bi = ((y / BLOCK) | 0) * bw + ((x / BLOCK) | 0);
        blocks[bi] += d;
        cnt[bi] += 3;
      }
    }
    let worst = 0, worstAt = null, over4 = 0;
    for (let i = 0; i < blocks.length; i++) {
      const m = blocks[i] / cnt[i];
      if (m > 4) over4++;
      if (m > worst) { worst = m; worstAt = [(i % bw) * BLOCK, ((i / bw) | 0) * BLOCK]; }
    }
    // How much of the frame the picture covers, so an empty frame cannot pass.
    let lit = 0;
    for (let i = 0; i < b.length; i += 4) if (b[i] + b[i + 1] + b[i + 2] > 60) lit++;
    let pair = null;
    if (png) {
      const c = document.createElement('canvas');
      c.width = 2 * W; c.height = H;
      const cc = c.getContext('2d');
      cc.putImageData(new ImageData(a, W, H), 0, 0);
      cc.putImageData(new ImageData(b, W, H), W, 0);
      pair = c.toDataURL('image/png');
    }
    return {
      mean: sum / (W * H * 3), max, worst, worstAt, over4, blocks: blocks.length,
      lit: lit / (W * H), sameState: JSON.stringify(mid) === JSON.stringify(snap()),
      spiral: spiralG.length, fly: flyG.length, glyphsOn, pair,
    };
  }, [name, BLOCK, png || null]);
}

test('the sprite-cached drawing matches the old one in every fixed state', async () => {
  for (const name of SCENE_STATES) {
    const png = name === (process.env.LUMAVEIL_COMPARE_STATE || 'glyphs') && process.env.LUMAVEIL_COMPARE_PNG;
    const r = await compare(name, { png });
    if (png) fs.writeFileSync(png, Buffer.from(r.pair.split(',')[1], 'base64'));
    const what = `${name}: mean ${r.mean.toFixed(3)}, worst block ${r.worst.toFixed(2)} at ${r.worstAt}, ${r.over4} of ${r.blocks} blocks above 4, max pixel ${r.max}`;
    console.log(what);
    assert.ok(r.sameState, `${name}: drawing changed the scene state`);
    assert.ok(r.lit > 0.1, `${name}: the frame is lit (${r.lit})`);
    if (name === 'glyphs') assert.ok(r.fly >= 6 && r.spiral >= 20, `${name}: ${r.fly} flying, ${r.spiral} inscriptions`);
    assert.equal(r.glyphsOn, name !== 'glyphsOff');
    assert.ok(r.mean <= MAX_MEAN, what);
    assert.ok(r.worst <= MAX_BLOCK_MEAN, what);
    assert.ok(r.over4 <= MAX_SHARE_OVER4 * r.blocks, what);
  }
});

test('the comparison sees a real change: a frame without the flying glyphs fails it', async () => {
  const r = await page.evaluate(() => {
    const t = setSceneState('glyphs');
    oldDraw.drawScene(t);
    const a = ctx.getImageData(0, 0, W, H).data;
    flyG = [];
    drawScene(t);
    const b = ctx.getImageData(0, 0, W, H).data;
    let worst = 0;
    for (let by = 0; by + 32 <= H; by += 32) {
      for (let bx = 0; bx + 32 <= W; bx += 32) {
        let s = 0;
        for (let y = by; y < by + 32; y++) for (let x = bx; x < bx + 32; x++) {
          const i = (y * W + x) * 4;
          s += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
        }
        worst = Math.max(worst, s / (32 * 32 * 3));
      }
    }
    return worst;
  });
  assert.ok(r > 4 * MAX_BLOCK_MEAN, `a missing glyph layer differs by ${r} in its worst block`);
});
