'use strict';
// Glyph state and the scene step
const FLY_GAP = 1.7, FLY_LIFE = 3.4, SP_GAP = 0.11, SP_STEP = 1.56;
let flyG = [];
let spiralG = [];
let sinceFly = FLY_GAP * 0.4;
let sinceSpiral = SP_GAP;
let fIdx = 0, sIdx = 0, spPhase = 0;
let glyphsOn = true;

function spawnFly(u0) {
  const L = GLYPHS.length;
  // The step must be coprime with L so the flying signs visit the whole
  // catalogue before one repeats: 37, else 38, else the next coprime above.
  function gcd(a, b) {
    while (b) { const r = a % b; a = b; b = r; }
    return a;
  }
  let step = 37;
  if (L % 37 === 0) {
    step = 38;
    while (gcd(step, L) !== 1) step++;
  }
  fIdx = L > 0 ? (fIdx + step) % L : 0;
  const ox = (rnd() - 0.5) * 0.34;
  const oy = (rnd() - 0.5) * 0.22;
  const tilt = (rnd() - 0.5) * 0.4;
  const ph = rnd() * 6.283;
  flyG.push({ u: u0, i: fIdx, ox, oy, tilt, ph });
}

function spawnSpiral(z) {
  const L = GLYPHS.length;
  spiralG.push({ z, i: sIdx, a: spPhase });
  sIdx = L > 0 ? (sIdx + 1) % L : 0;
  spPhase += SP_STEP;
}

function resetGlyphs() {
  freshScene('glyphs');
}

// One step of the flight. The order of the generator draws (new rings, then
// wrapping stars, then new flying glyphs) is part of the render's contract.
function updateScene(dt, t, bass, all, active) {
  const idle = active ? 0 : (0.5 + 0.5 * Math.sin(0.7 * t)) * 0.18;
  energyS += ((active ? all : idle) - energyS) * Math.min(1, 3 * dt);
  bassS += ((active ? bass : 0.7 * idle) - bassS) * Math.min(1, 2.5 * dt);
  const dz = dt * (0.45 + flightSpeed);
  camAngle += dt * (0.10 + 0.55 * energyS);
  hueBase = 225 + 40 * Math.sin(0.05 * t);

  sinceSpawn += dz;
  let n = 0;
  for (let i = 0; i < rings.length; i++) {
    const r = rings[i];
    r.z -= dz;
    if (r.z > 0.055) rings[n++] = r;
  }
  rings.length = n;
  while (sinceSpawn >= SPACING) {
    sinceSpawn -= SPACING;
    spawnRing(MAXZ - sinceSpawn);
  }

  for (let i = 0; i < stars.length; i++) {
    const st = stars[i];
    st.z -= 1.15 * dz;
    if (st.z < 0.06) {
      st.z = MAXZ;
      st.a = rnd() * Math.PI * 2;
    }
  }

  n = 0;
  for (let i = 0; i < spiralG.length; i++) {
    const g = spiralG[i];
    g.z -= dz;
    if (g.z > 0.055) spiralG[n++] = g;
  }
  spiralG.length = n;
  sinceSpiral += dz;
  while (sinceSpiral >= SP_GAP) {
    sinceSpiral -= SP_GAP;
    spawnSpiral(MAXZ - sinceSpiral);
  }

  n = 0;
  for (let i = 0; i < flyG.length; i++) {
    const g = flyG[i];
    g.u += dz / FLY_LIFE;
    if (g.u < 1) flyG[n++] = g;
  }
  flyG.length = n;
  sinceFly += dz;
  while (sinceFly >= FLY_GAP) {
    sinceFly -= FLY_GAP;
    spawnFly(sinceFly / FLY_LIFE);
  }
}
