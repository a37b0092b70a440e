// Drawing of the tunnel and the live frame loop: pacing, the vignette cache,
// ring order, flying-glyph captions, the glyph switch, and one real frame.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';

const h = pageFile();
let page;
before(async () => {
  page = await h.open({ still: true });
  // Take the live loop over: animation-frame requests are only counted, so
  // the test calls frame() itself with synthetic times.
  await page.evaluate(() => {
    window.__raf = 0;
    window.requestAnimationFrame = () => { window.__raf++; return 0; };
  });
  // The frame already requested by the page runs once more and ends the loop.
  await page.waitForFunction(() => window.__raf > 0, null, { polling: 20 });
  await page.evaluate(() => {
    rendering = false;
    window.__steps = [];
    // frame() reaches these through the global object: record the steps,
    // keep the real drawing for the tests that want it.
    window.__realDraw = drawScene;
    window.updateScene = (...a) => { window.__steps.push(a); };
    window.drawScene = () => {};
  });
});
// Every page of this file must run without an uncaught error.

test('frame pacing on a 60 Hz display', async () => {
  const cases = [[30, 30, 2], [60, 60, 1], [120, 60, 1]];
  for (const [fps, steps, every] of cases) {
    const got = await page.evaluate((fps) => {
      liveFps = fps;
      last = 1000;
      __steps = [];
      const at = [];
      for (let k = 1; k <= 60; k++) {
        const now = 1000 + k * 1000 / 60;
        const n = __steps.length;
        frame(now);
        if (__steps.length > n) at.push(k);
      }
      return { at, dts: __steps.map((a) => a[0]), times: __steps.map((a) => a[1]) };
    }, fps);
    assert.equal(got.at.length, steps, `${fps} fps`);
    assert.ok(got.at.every((k, i) => k === (i + 1) * every), `${fps} fps steps at every ${every}. callback: ${got.at}`);
    for (const dt of got.dts) assert.ok(Math.abs(dt - every / 60) < 1e-9, `dt ${dt}`);
    assert.ok(Math.abs(got.times[0] - (1000 + every * 1000 / 60) / 1000) < 1e-12, 'scene time is now/1000');
  }
});

test('frame: a callback before last is skipped, a long pause steps 0.05 s, a render holds the loop', async () => {
  const got = await page.evaluate(() => {
    liveFps = 60;
    __steps = [];
    last = 5000;
    const r0 = __raf;
    frame(4990);
    frame(4000);
    const early = { steps: __steps.length, last, requested: __raf - r0 };
    last = 0;
    frame(60000);
    const pause = { dt: __steps[0][0], last };
    rendering = true;
    const r1 = __raf;
    frame(70000);
    const held = { steps: __steps.length, last, requested: __raf - r1 };
    rendering = false;
    return { early, pause, held };
  });
  assert.deepEqual(got.early, { steps: 0, last: 5000, requested: 2 });
  assert.deepEqual(got.pause, { dt: 0.05, last: 60000 });
  assert.deepEqual(got.held, { steps: 1, last: 60000, requested: 1 });
});

test('frame: flight speed from the slider, activity from the sound sources', async () => {
  const got = await page.evaluate(() => {
    liveFps = 60;
    const run = () => { __steps = []; last = 0; frame(1000); return __steps[0]; };
    speed.value = '150';
    const still = run();
    const fs = flightSpeed;
    demo = { nodes: [], g: null };
    const withDemo = run();
    demo = null;
    Object.defineProperty(audio2, 'paused', { get: () => false, configurable: true });
    const noSource = run();
    audio2.getAttribute = (n) => (n === 'src' ? 'blob:music' : null);
    const music = run();
    delete audio2.paused; delete audio2.getAttribute;
    speed.value = '60';
    return { fs, still: still[4], withDemo: withDemo[4], noSource: noSource[4], music: music[4], levels: [still[2], still[3]] };
  });
  assert.equal(got.fs, 1.5);
  assert.deepEqual([got.still, got.withDemo, got.noSource, got.music], [false, true, false, true]);
  assert.deepEqual(got.levels, [0, 0], 'silence gives zero levels');
});

test('vignette: kept while the size holds, rebuilt after a resize; resize waits while rendering', async () => {
  const first = await page.evaluate(() => {
    __realDraw(1);
    const a = vigSpr;
    __realDraw(2);
    window.__vig = vigSpr;
    return { same: a === vigSpr, vigW, vigH, W, H, w: vigSpr.width, h: vigSpr.height };
  });
  assert.ok(first.same, 'no rebuild without a size change');
  assert.deepEqual([first.vigW, first.vigH, first.w, first.h], [first.W, first.H, Math.floor(first.W), Math.floor(first.H)]);

  await page.evaluate(() => { rendering = true; });
  await page.setViewportSize({ width: 900, height: 500 });
  await page.waitForFunction(() => window.innerWidth === 900);
  const held = await page.evaluate(() => [W, H, cv.width]);
  assert.deepEqual(held, [first.W, first.H, Math.floor(first.W)], 'no resize during a render');

  const after = await page.evaluate(() => {
    rendering = false;
    // At the full drawing scale: the frames stepped by earlier tests came late.
    fullDrawScale();
    resize();
    const sized = [W, H, cv.width, cv.height, cv.style.width, MIN];
    __realDraw(3);
    return { sized, rebuilt: vigSpr !== __vig, vigW, vigH, w: vigSpr.width };
  });
  assert.deepEqual(after.sized, [900, 500, 900, 500, '900px', 500]);
  assert.ok(after.rebuilt);
  assert.deepEqual([after.vigW, after.vigH, after.w], [900, 500, 900]);
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.waitForFunction(() => window.innerWidth === 1200 && W === 1200);
});

test('drawScene leaves the rings sorted by decreasing depth', async () => {
  const zs = await page.evaluate(() => {
    rings = [0.5, 3.1, 0.2, 3.9, 1.7, 2.2, 0.09].map((z, i) => ({ z, s: new Float32Array(72), rot: i / 10 }));
    __realDraw(1);
    return rings.map((r) => r.z);
  });
  assert.deepEqual(zs, [3.9, 3.1, 2.2, 1.7, 0.5, 0.2, 0.09]);
});

// Records every fillText into the frame with the size and spacing it has on screen: the
// font's pixel size and letter spacing times the current transform's scale.
async function recordText(fn, arg) {
  return page.evaluate(([src, arg]) => {
    const P = CanvasRenderingContext2D.prototype;
    const orig = P.fillText;
    const log = [];
    P.fillText = function (text, x, y) {
      // Only the frame's own text: sprites are painted on canvases of their own.
      if (this !== ctx) return orig.call(this, text, x, y);
      const m = this.getTransform();
      const k = Math.hypot(m.a, m.b);
      log.push({ text, px: parseFloat(this.font) * k, ls: parseFloat(this.letterSpacing || '0') * k, y: y * k, font: this.font });
      return orig.call(this, text, x, y);
    };
    try { return { log, out: (0, eval)('(' + src + ')')(arg) }; } finally { P.fillText = orig; }
  }, [fn.toString(), arg]);
}

test('flying-glyph captions: 16 characters short, 17 long, one scale-down to the width limit', async () => {
  const short16 = 'абвгдежзийклмноп';
  const long17 = 'абвгдежзийклмнопр';
  const wide = 'очень длинное описание знака, которое не помещается в ширину кадра!!';
  assert.deepEqual([short16.length, long17.length, wide.length], [16, 17, 68]);
  const cases = [
    { desc: short16, u: 0.5, text: short16.toUpperCase(), k: 0.15, ls: 0.28 },
    { desc: long17, u: 0.5, text: long17, k: 0.11, ls: 0.06 },
    { desc: wide, u: 0.58, text: wide, k: 0.11, ls: 0.06 },
  ];
  for (const c of cases) {
    const { log, out } = await recordText((c) => {
      const saved = { G: GLYPHS, f: flyG, s: spiralG };
      GLYPHS = [['𓀀', c.desc]];
      flyG = [{ u: c.u, i: 0, ox: 0, oy: 0, tilt: 0, ph: 0 }];
      spiralG = [];
      drawGlyphs(0, CX, CY);
      const grow = c.u * c.u * (3 - 2 * c.u);
      const s = MIN * (0.03 + 0.78 * grow);
      const ts0 = c.k * s;
      // The estimate as described: measured width at ts plus the spacing.
      const measure = (ts) => {
        ctx.save();
        ctx.font = ts + 'px ' + TFONT;
        ctx.letterSpacing = '0px';
        const w = ctx.measureText(c.text).width;
        ctx.restore();
        return w + ts * c.ls * c.text.length;
      };
      GLYPHS = saved.G; flyG = saved.f; spiralG = saved.s;
      return { s, ts0, est0: measure(ts0), maxW: 0.9 * Math.min(W, 1.6 * MIN), lsSupported: 'letterSpacing' in ctx };
    }, c);
    const cap = log.filter((e) => e.text !== '𓀀');
    assert.equal(cap.length, 1, 'one caption');
    assert.ok(out.lsSupported);
    const e = cap[0];
    assert.equal(e.text, c.text);
    const scaled = out.est0 > out.maxW;
    assert.equal(scaled, c.desc === wide, `only the wide caption exceeds the limit (${out.est0} vs ${out.maxW})`);
    const wantTs = scaled ? out.ts0 * out.maxW / out.est0 : out.ts0;
    assert.ok(Math.abs(e.px / wantTs - 1) < (scaled ? 0.01 : 1e-6), `size ${e.px} vs ${wantTs}`);
    assert.ok(Math.abs(e.ls / (e.px * c.ls) - 1) < 1e-6, `spacing ${e.ls} for size ${e.px}`);
    assert.ok(Math.abs(e.y / (0.56 * out.s) - 1) < 1e-6, `caption under the sign: ${e.y} vs ${0.56 * out.s}`);
    if (scaled) {
      // Scaled once: its estimate at the new size meets the limit.
      const estAfter = await page.evaluate(([text, ts, ls]) => {
        ctx.save(); ctx.font = ts + 'px ' + TFONT; ctx.letterSpacing = '0px';
        const w = ctx.measureText(text).width; ctx.restore();
        return w + ts * ls * text.length;
      }, [c.text, e.px, c.ls]);
      assert.ok(Math.abs(estAfter / out.maxW - 1) < 0.01, `estimate after scaling ${estAfter} vs ${out.maxW}`);
    }
  }
});

test('flying glyphs: the nearer one is drawn over the farther; nothing without a catalogue', async () => {
  const { log } = await recordText(() => {
    const saved = { G: GLYPHS, f: flyG, s: spiralG };
    GLYPHS = [['𓀀', 'первый знак'], ['𓀁', 'второй знак']];
    flyG = [{ u: 0.7, i: 0, ox: 0.1, oy: 0, tilt: 0, ph: 0 }, { u: 0.3, i: 1, ox: -0.1, oy: 0, tilt: 0, ph: 0 }];
    spiralG = [];
    drawGlyphs(0, CX, CY);
    GLYPHS = [];
    drawGlyphs(0, CX, CY);
    GLYPHS = saved.G; flyG = saved.f; spiralG = saved.s;
  });
  // Both descriptions are short: captions in capitals.
  assert.deepEqual(log.map((e) => e.text), ['𓀁', 'ВТОРОЙ ЗНАК', '𓀀', 'ПЕРВЫЙ ЗНАК']);
});

test('glyph switch: lv.glyphs "0" unticks, anything else leaves it ticked; off draws no glyph', async () => {
  const cases = [[{ 'lv.glyphs': '0' }, false], [{ 'lv.glyphs': '1' }, true], [{ 'lv.glyphs': 'nein' }, true], [{}, true]];
  for (const [storage, on] of cases) {
    const p = await h.open({ storage });
    assert.deepEqual(await p.evaluate(() => [glyphsChk.checked, glyphsOn]), [on, on], JSON.stringify(storage));
    if (!on) {
      // Switched off, a frame with inscriptions and flying glyphs draws no text.
      const texts = await p.evaluate(() => {
        rendering = true;
        for (let k = 0; k < 300; k++) updateScene(1 / 60, k / 60, 0, 0, false);
        const P = CanvasRenderingContext2D.prototype, orig = P.fillText;
        let n = 0;
        P.fillText = function (...a) { n++; return orig.apply(this, a); };
        drawScene(5);
        const off = n;
        glyphsChk.click();
        drawScene(5);
        P.fillText = orig;
        return { off, on: n - off, spiral: spiralG.length, fly: flyG.length, stored: localStorage.getItem('lv.glyphs'), glyphsOn };
      });
      assert.ok(texts.spiral > 0 && texts.fly > 0, 'glyphs kept moving while hidden');
      assert.equal(texts.off, 0);
      assert.ok(texts.on > 0);
      assert.equal(texts.stored, '1');
      assert.equal(texts.glyphsOn, true);
    }
    await p.context().close();
  }
});

test('a real frame at 1920×1080 shows the tunnel', async () => {
  const p = await h.open({ viewport: { width: 1920, height: 1080 } });
  // At the full resolution throughout: this software canvas draws slower than
  // the frame rate, which would shrink the backing store.
  await p.evaluate(() => { window.followRate = () => {}; fullDrawScale(); });
  // A few seconds of live flight fill the tunnel with rings and glyphs.
  await p.waitForFunction(() => rings.length >= 16 && flyG.length >= 1 && spiralG.length >= 20, null, { timeout: 30000 });
  // Through the style objects: the page's policy allows no inline style sheet.
  await p.evaluate(() => { for (const id of ['ui', 'plWrap', 'title']) document.getElementById(id).style.setProperty('display', 'none', 'important'); });
  const stats = await p.evaluate(() => {
    rendering = true; // hold the picture while it is read
    const px = ctx.getImageData(0, 0, cv.width, cv.height).data;
    let lit = 0, gold = 0, ringHue = 0;
    for (let i = 0; i < px.length; i += 4) {
      const r = px[i], g = px[i + 1], b = px[i + 2];
      if (Math.abs(r - 5) + Math.abs(g - 1) + Math.abs(b - 10) > 24) lit++;
      if (r > 170 && g > 110 && b < 0.6 * g) gold++;
      if (b > r + 20 && b > 60) ringHue++;
    }
    return { n: px.length / 4, lit, gold, ringHue, W: cv.width, H: cv.height };
  });
  await p.evaluate(() => { rendering = false; });
  await p.screenshot({ path: '/tmp/lumaveil-tunnel.png' });
  assert.deepEqual([stats.W, stats.H], [1920, 1080]);
  assert.ok(stats.lit / stats.n > 0.15, `lit fraction ${stats.lit / stats.n}`);
  assert.ok(stats.gold > 500, `golden glyph pixels ${stats.gold}`);
  assert.ok(stats.ringHue > 2000, `blue-violet ring pixels ${stats.ringHue}`);
  await p.context().close();
});
