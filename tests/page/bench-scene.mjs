// Benchmark (run by hand, not a test): node tests/page/bench-scene.mjs [--gpu]
// Prints the median cost of drawScene at 1920×1080, the current drawing
// against the old one (fixtures/draw-old.js) on the same fixed scene states
// and on a moving flight, both measured in this run; then one updateScene
// step and pruneGlyphs.
//   --ref=FILE  another drawing in the old one's place (a draw.js of an earlier commit)
//   --gpu  runs Chromium with its GPU path (SwiftShader when no GPU is present)
//          instead of the tests' software canvas.
import { chromium } from 'playwright-core';
import { startServer, CHROMIUM_ARGS } from './harness.mjs';
import fs from 'node:fs';
import { OLD_DRAW_FACTORY, SCENE_STATES, SCENE_STATE_SRC, drawFactory } from './old-drawing.mjs';

const gpu = process.argv.includes('--gpu');
// --ref=FILE: another drawing (a draw.js of an earlier commit) takes the old one's place.
const refArg = process.argv.find((a) => a.startsWith('--ref='));
const REF_FACTORY = refArg ? drawFactory(fs.readFileSync(refArg.slice(6), 'utf8')) : OLD_DRAW_FACTORY;
const args = gpu
  ? CHROMIUM_ARGS.filter((a) => a !== '--disable-gpu').concat(['--enable-gpu-rasterization', '--ignore-gpu-blocklist', '--enable-unsafe-swiftshader'])
  : CHROMIUM_ARGS;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
const { server, url } = await startServer();
// The old and the current drawing each in a page of its own: a canvas's cost
// depends on what was drawn into it before, so they must not share one.
async function openPage() {
  const page = await (await browser.newContext({ viewport: { width: 1920, height: 1080 } })).newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.readyState === 'complete');
  await page.evaluate(([factory, stateSrc]) => {
    rendering = true; // the live loop stands still; the benchmark drives the scene
    window.oldDraw = (0, eval)(factory);
    window.setSceneState = (0, eval)('(' + stateSrc + ')');
    window.median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
    // One frame's cost: issuing the drawing plus its rasterisation, flushed
    // by a one-pixel read-back.
    window.timeFrame = (fn, t) => { ctx.getImageData(0, 0, 1, 1); const t0 = performance.now(); fn(t); ctx.getImageData(0, 0, 1, 1); return performance.now() - t0; };
  }, [REF_FACTORY, SCENE_STATE_SRC]);
  return page;
}
const pages = { old: await openPage(), now: await openPage() };

// Frames of a fixed state, or of a moving flight with sound (every frame a
// new state, the flying glyphs growing through their size steps, so the
// sprites made on the way are counted), drawn by one of the two drawings.
function block(page, which, name, frames) {
  return page.evaluate(([which, name, frames]) => {
    const draw = which === 'old' ? oldDraw.drawScene : drawScene;
    const t = setSceneState(name === 'flight' ? 'loud' : name);
    const xs = [];
    if (name !== 'flight') {
      for (let k = 0; k < 5; k++) draw(t);
      for (let k = 0; k < frames; k++) xs.push(timeFrame(draw, t));
      return { xs, fly: flyG.length, spiral: spiralG.length };
    }
    glyphsOn = true;
    for (let k = 0; k < frames; k++) {
      for (let b = 0; b < 256; b++) freq[b] = (200 + 55 * Math.sin(b * 0.21 + k * 0.13)) * Math.max(0, 1 - b / 160);
      const lv = bandsFromFreq();
      updateScene(1 / 60, t + k / 60, lv.bass, lv.all, true);
      xs.push(timeFrame(draw, t + k / 60));
    }
    return { xs, fly: flyG.length, spiral: spiralG.length };
  }, [which, name, frames]);
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
// Old and current blocks alternate, three rounds, so both meet the same load
// of a shared machine.
const res = { states: {} };
for (const name of [...SCENE_STATES, 'flight']) {
  const got = { old: [], now: [] };
  let info;
  for (let round = 0; round < 3; round++) {
    for (const which of ['old', 'now']) {
      const r = await block(pages[which], which, name, name === 'flight' ? 100 : 15);
      got[which].push(...r.xs);
      info = r;
    }
  }
  res.states[name] = { old: median(got.old), now: median(got.now), oldMean: mean(got.old), nowMean: mean(got.now), nowMax: Math.max(...got.now), fly: info.fly, spiral: info.spiral };
}
Object.assign(res, await pages.now.evaluate(() => {
  const out = { W, H, glyphs: GLYPHS.length };
  const runs = [];
  for (let r = 0; r < 5; r++) {
    const n = 20000;
    const t0 = performance.now();
    for (let k = 0; k < n; k++) updateScene(1 / 120, k / 120, 0.3, 0.4, true);
    runs.push((performance.now() - t0) * 1000 / n);
  }
  out.updateUs = median(runs);
  const pr = [];
  const all = GLYPHS;
  for (let r = 0; r < 5; r++) {
    GLYPHS = all;
    const t0 = performance.now();
    pruneGlyphs();
    pr.push(performance.now() - t0);
  }
  out.pruneMs = median(pr);
  out.prunedTo = GLYPHS.length;
  return out;
}));

const f = (x) => x.toFixed(2);
console.log(`canvas ${res.W}×${res.H}, catalogue ${res.glyphs} signs, ${gpu ? 'GPU path' : 'software canvas'}`);
console.log('drawScene, median ms per frame including rasterisation: old → now (old/now)');
for (const [name, r] of Object.entries(res.states)) {
  const what = name === 'flight' ? '3×100 moving frames with sound' : `${r.spiral} inscriptions, ${r.fly} flying`;
  console.log(`  ${name.padEnd(10)} ${f(r.old).padStart(7)} → ${f(r.now).padStart(6)}  (${(r.old / r.now).toFixed(1)}×)  mean ${f(r.oldMean)} → ${f(r.nowMean)}, slowest now ${f(r.nowMax)}; ${what}`);
}
console.log(`updateScene: median ${res.updateUs.toFixed(2)} µs/step`);
console.log(`pruneGlyphs: median ${res.pruneMs.toFixed(1)} ms (${res.prunedTo} signs kept)`);

await browser.close();
await new Promise((r) => server.close(r));
