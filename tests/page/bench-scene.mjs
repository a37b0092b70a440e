// Benchmark (run by hand, not a test): node tests/page/bench-scene.mjs [--gpu]
// Prints the median cost of drawScene at 1920×1080 with a full glyph layer,
// of one updateScene step, and of pruneGlyphs.
//   --gpu  runs Chromium with its GPU path (SwiftShader when no GPU is present)
//          instead of the tests' software canvas.
import { chromium } from 'playwright-core';
import { startServer, CHROMIUM_ARGS } from './harness.mjs';

const gpu = process.argv.includes('--gpu');
const args = gpu
  ? CHROMIUM_ARGS.filter((a) => a !== '--disable-gpu').concat(['--enable-gpu-rasterization', '--ignore-gpu-blocklist', '--enable-unsafe-swiftshader'])
  : CHROMIUM_ARGS;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
const { server, url } = await startServer();
const page = await (await browser.newContext({ viewport: { width: 1920, height: 1080 } })).newPage();
await page.goto(url);
await page.waitForFunction(() => document.readyState === 'complete');

const res = await page.evaluate(() => {
  rendering = true; // the live loop stands still; the benchmark drives the scene
  const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  const out = { W, H, glyphs: GLYPHS.length };

  // Fill the tunnel: rings, spiral and flying glyphs need about 4 s of flight.
  flightSpeed = 0.6;
  dpr = 1;
  for (let k = 0; k < 600; k++) updateScene(1 / 60, k / 60, 0, 0, false);
  // Warm the width cache and the sprites.
  for (let k = 600; k < 660; k++) { updateScene(1 / 60, k / 60, 0, 0, false); drawScene(k / 60); }
  ctx.getImageData(0, 0, 1, 1);

  const rec = [], full = [], bare = [];
  const counts = [];
  for (let k = 660; k < 900; k++) {
    updateScene(1 / 60, k / 60, 0, 0, false);
    // Recording only: the JS cost of issuing the frame.
    let t0 = performance.now();
    drawScene(k / 60);
    rec.push(performance.now() - t0);
    ctx.getImageData(0, 0, 1, 1);
    // Recording plus rasterisation, flushed by a one-pixel read-back.
    t0 = performance.now();
    drawScene(k / 60);
    ctx.getImageData(0, 0, 1, 1);
    full.push(performance.now() - t0);
    // The same frame without the glyph layer, for comparison.
    glyphsOn = false;
    t0 = performance.now();
    drawScene(k / 60);
    ctx.getImageData(0, 0, 1, 1);
    bare.push(performance.now() - t0);
    glyphsOn = true;
    counts.push([spiralG.length, flyG.length]);
  }
  out.drawRecordMs = median(rec);
  out.drawFullMs = median(full);
  out.drawNoGlyphsMs = median(bare);
  out.spiralAlive = median(counts.map((c) => c[0]));
  out.flyAlive = median(counts.map((c) => c[1]));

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
});

console.log(`canvas ${res.W}×${res.H}, catalogue ${res.glyphs} signs, ${gpu ? 'GPU path' : 'software canvas'}`);
console.log(`drawScene, full glyph layer (${res.spiralAlive} inscriptions, ${res.flyAlive} flying):`);
console.log(`  median ${res.drawFullMs.toFixed(2)} ms/frame including rasterisation`);
console.log(`  median ${res.drawRecordMs.toFixed(2)} ms/frame issuing the drawing only`);
console.log(`  median ${res.drawNoGlyphsMs.toFixed(2)} ms/frame without the glyph layer`);
console.log(`updateScene: median ${res.updateUs.toFixed(2)} µs/step`);
console.log(`pruneGlyphs: median ${res.pruneMs.toFixed(1)} ms (${res.prunedTo} signs kept)`);

await browser.close();
await new Promise((r) => server.close(r));
