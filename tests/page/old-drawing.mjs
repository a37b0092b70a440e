// The tunnel drawing as it was before its sprite caches (fixtures/draw-old.js),
// for the picture test and the benchmarks: the reference the current drawing
// is compared with, pixel by pixel and in speed.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const OLD_DRAW_SRC = fs.readFileSync(path.join(here, 'fixtures/draw-old.js'), 'utf8');

// Script text that, evaluated in a page or worker scope with the scene's
// globals, returns { drawScene, drawGlyphs } of the old drawing. The old code
// keeps its own light sprite, vignette and caches, so the two drawings never
// share a cache (the current one repaints the light sprite at another size).
export const drawFactory = (src) => `(function () {
  let glowSpr = makeCanvas(128, 128), glowCtx = glowSpr.getContext('2d');
  let vigSpr = null, vigW = 0, vigH = 0, wCache = new Map(), sprCache = new Map();
  ${src}
  return { drawScene, drawGlyphs };
})()`;
export const OLD_DRAW_FACTORY = drawFactory(OLD_DRAW_SRC);

// Fixed scene states, set up in the page by `setSceneState(name)` (source
// below, evaluated in the page): the same state whatever the page's own
// random star radii, the glyph switch or the time the page has run.
export const SCENE_STATES = ['idle', 'loud', 'glyphs', 'glyphsOff'];
export const SCENE_STATE_SRC = `function setSceneState(name) {
  rendering = true;
  dpr = 1;
  flightSpeed = 0.6;
  rngS = 20261215;
  stars = [];
  for (let i = 0; i < 170; i++) stars.push({ a: rnd() * 2 * Math.PI, r: 0.55 + rnd() * 0.9, z: 0.08 + rnd() * MAXZ });
  rings = [];
  camAngle = 0; hueBase = 225; energyS = 0; bassS = 0; sinceSpawn = SPACING;
  resetGlyphs();
  glyphsOn = name !== 'glyphsOff';
  const loud = name === 'loud';
  const n = name === 'glyphs' ? 540 : 420;
  for (let k = 0; k < n; k++) {
    for (let b = 0; b < 256; b++) freq[b] = loud ? (200 + 55 * Math.sin(b * 0.21 + k * 0.13)) * Math.max(0, 1 - b / 160) : 0;
    const lv = loud ? bandsFromFreq() : { bass: 0, all: 0 };
    updateScene(1 / 60, k / 60, lv.bass, lv.all, loud);
  }
  if (name === 'glyphs') {
    // Flying glyphs at every stage of their flight, tilted both ways.
    flyG = [0.92, 0.78, 0.62, 0.45, 0.27, 0.1].map((u, j) => ({ u, i: (37 * (j + 3)) % GLYPHS.length, ox: 0.17 * Math.cos(j * 2.1), oy: 0.11 * Math.sin(j * 1.7), tilt: j % 2 ? 0.19 : -0.17, ph: j }));
  }
  return n / 60;
}`;
