'use strict';
// Scene state: tunnel, stars, generator, rings
// Depth runs from the viewer (0) to the far end of the tunnel (MAXZ).
const SPACING = 0.22, MAXZ = 4.0, SEG = 72;
let rings = [];
let stars = [];
let camAngle = 0, hueBase = 225, energyS = 0, bassS = 0;
let sinceSpawn = SPACING;
// Star radii come from the unseeded generator once per page load; a render
// re-draws only depths and angles, so they are fixed for the page's life.
for (let i = 0; i < 170; i++) {
  const a = Math.random() * Math.PI * 2;
  const r = 0.55 + Math.random() * 0.9;
  const z = 0.08 + Math.random() * MAXZ;
  stars.push({ a, r, z });
}
let rngS = 123456789;

// The functions rnd, spawnRing, updateScene, spawnFly, spawnSpiral, drawScene
// and drawGlyphs are shipped to the render workers as source text and rebuilt
// there: each must stand alone, touching only the scene's globals, freq,
// GLYPHS, GFONT, TFONT, ctx and canvases from makeCanvas, never an element,
// storage, a clock or Math.random, or the workers drift from the page.

// Mulberry32 on a signed 32-bit state.
function rnd() {
  rngS = (rngS + 0x6D2B79F5) | 0;
  let t = Math.imul(rngS ^ (rngS >>> 15), rngS | 1);
  t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}

function spawnRing(z) {
  const s = new Float32Array(SEG);
  const half = SEG / 2;
  for (let i = 0; i < SEG; i++) {
    // Mirrored about segments 0 and SEG/2 so the ring has no seam.
    const k = i < half ? i : SEG - i;
    s[i] = freq[Math.floor(k / half * 100)] / 255;
  }
  const rot = rnd() * 0.3;
  rings.push({ z, s, rot });
}

const GFONT = '"Segoe UI Historic","Noto Sans Egyptian Hieroglyphs","Segoe UI Symbol",serif';
const TFONT = '"Palatino Linotype","Book Antiqua",Georgia,serif';
