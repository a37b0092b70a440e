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

// The functions of SCENE_CORE are shipped to the render workers as source
// text and rebuilt there: each must stand alone, touching only the scene's
// globals, freq, GLYPHS, GFONT, TFONT, ctx and canvases from makeCanvas, never
// an element, storage, a clock or Math.random, or the workers drift from the page.
const SCENE_CORE = ['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'];

// The scene state that a render snapshot carries to a worker. The snapshot, a
// worker's declarations and its restore, and the fresh starts of the scene are
// all made from this list, so a field added to the scene is added here only.
// `copy` copies one record of a list field (a field without it is a number).
// `fresh` is the field's value when the scene starts afresh, set by the parts
// that name it: 'flight' by a render's take-over and after the render,
// 'view' by the take-over only, 'glyphs' by resetGlyphs. The take-over itself
// seeds `rngS` and draws the stars anew; the live scene carries both on.
const SCENE_FIELDS = [
  { name: 'rings', get: () => rings, set: (v) => { rings = v; }, copy: (r) => ({ z: r.z, rot: r.rot, s: r.s.slice() }), part: 'flight', fresh: () => [] },
  { name: 'stars', get: () => stars, set: (v) => { stars = v; }, copy: (s) => ({ a: s.a, r: s.r, z: s.z }) },
  { name: 'flyG', get: () => flyG, set: (v) => { flyG = v; }, copy: (g) => ({ u: g.u, i: g.i, ox: g.ox, oy: g.oy, tilt: g.tilt, ph: g.ph }), part: 'glyphs', fresh: () => [] },
  { name: 'spiralG', get: () => spiralG, set: (v) => { spiralG = v; }, copy: (g) => ({ z: g.z, i: g.i, a: g.a }), part: 'glyphs', fresh: () => [] },
  { name: 'sinceFly', get: () => sinceFly, set: (v) => { sinceFly = v; }, part: 'glyphs', fresh: () => FLY_GAP * 0.4 },
  { name: 'sinceSpiral', get: () => sinceSpiral, set: (v) => { sinceSpiral = v; }, part: 'glyphs', fresh: () => SP_GAP },
  { name: 'fIdx', get: () => fIdx, set: (v) => { fIdx = v; }, part: 'glyphs', fresh: () => 0 },
  { name: 'sIdx', get: () => sIdx, set: (v) => { sIdx = v; }, part: 'glyphs', fresh: () => 0 },
  { name: 'spPhase', get: () => spPhase, set: (v) => { spPhase = v; }, part: 'glyphs', fresh: () => 0 },
  { name: 'camAngle', get: () => camAngle, set: (v) => { camAngle = v; }, part: 'view', fresh: () => 0 },
  { name: 'energyS', get: () => energyS, set: (v) => { energyS = v; }, part: 'flight', fresh: () => 0 },
  { name: 'bassS', get: () => bassS, set: (v) => { bassS = v; }, part: 'flight', fresh: () => 0 },
  { name: 'sinceSpawn', get: () => sinceSpawn, set: (v) => { sinceSpawn = v; }, part: 'flight', fresh: () => SPACING },
  { name: 'rngS', get: () => rngS, set: (v) => { rngS = v; } },
];

// Each field's accessors by its name. The fields are script bindings, not
// properties of the window, so each has its own getter and setter (resolved
// when first called: some are declared by later scripts), written out
// because the page's policy allows no eval.
const SCENE_ACCESS = Object.fromEntries(SCENE_FIELDS.map((f) => [f.name, f]));

function sceneSnapshot() {
  const snap = {};
  for (const f of SCENE_FIELDS) {
    const v = SCENE_ACCESS[f.name].get();
    snap[f.name] = f.copy ? v.map(f.copy) : v;
  }
  return snap;
}

// Every field of the given parts takes its fresh value.
function freshScene(...parts) {
  for (const f of SCENE_FIELDS) if (parts.includes(f.part)) SCENE_ACCESS[f.name].set(f.fresh());
}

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
