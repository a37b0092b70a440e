// The tunnel's state and its step: the seeded generator, ring, star and
// glyph birth, the flying-glyph stride, and determinism between the page and
// a worker that rebuilt the scene functions from their source text.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageFile, uiDir } from './harness.mjs';
import { disturbScene } from './scene-disturb.mjs';

// Every page of this file must run without an uncaught error.
const h = pageFile();
let page;
// Hold the live loop (as a render does) so only the test steps the scene.
before(async () => { page = await h.open({ still: true }); });

// Independent Mulberry32, checked against the published values below.
function mulberry(state) {
  let s = state | 0;
  return () => {
    s = (s + 0x6D2B79F5) | 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

test('rnd: Mulberry32 from 123456789', async () => {
  const got = await page.evaluate(() => {
    rngS = 123456789;
    const a = rnd(); const s1 = rngS;
    const b = rnd(); const s2 = rngS;
    return [a, s1, b, s2];
  });
  assert.deepEqual(got, [0.2577907438389957, 1955022602, 0.9707721115555614, -508378881]);
  const r = mulberry(123456789);
  assert.deepEqual([r(), r()], [got[0], got[2]], 'the test oracle agrees');
});

test('spawnRing: mirrored segments from bins 0..100, one draw for the twist', async () => {
  const got = await page.evaluate(() => {
    for (let b = 0; b < 256; b++) freq[b] = (b * 7 + 3) & 255;
    rings = [];
    rngS = 42;
    spawnRing(2.5);
    const r = rings[0];
    const out = { z: r.z, rot: r.rot, s: Array.from(r.s), isF32: r.s instanceof Float32Array, n: rings.length, rngS };
    freq.fill(0);
    return out;
  });
  assert.equal(got.n, 1);
  assert.equal(got.z, 2.5);
  assert.ok(got.isF32);
  assert.equal(got.s.length, 72);
  const bins = [];
  for (let i = 0; i < 72; i++) {
    const k = i < 36 ? i : 72 - i;
    const bin = Math.floor(k / 36 * 100);
    bins.push(bin);
    assert.equal(got.s[i], Math.fround(((bin * 7 + 3) & 255) / 255), `segment ${i}`);
    if (i > 0) assert.equal(got.s[i], got.s[72 - i], `mirror ${i}`);
  }
  assert.deepEqual(bins.slice(0, 5), [0, 2, 5, 8, 11]);
  assert.equal(bins[35], 97);
  assert.equal(bins[36], 100);
  assert.equal(got.rot, mulberry(42)() * 0.3);
});

test('updateScene: births at exact depths, generator drawn rings → wrapping stars → flying glyphs', async () => {
  const S0 = 987654321;
  const got = await page.evaluate((S0) => {
    rings = [];
    stars = [0, 1, 2, 3, 4].map((i) => ({ a: i, r: 0.6 + i / 10, z: [3, 0.1, 4, 2.2, 0.5][i] }));
    spiralG = [];
    flyG = [];
    sinceSpawn = SPACING;
    sinceSpiral = SP_GAP;
    sinceFly = 1.5;
    fIdx = 0; sIdx = 0; spPhase = 0;
    flightSpeed = 0.6;
    rngS = S0;
    updateScene(2, 0, 0, 0, true);
    return {
      rings: rings.map((r) => [r.z, r.rot]),
      stars: stars.map((s) => [s.a, s.r, s.z]),
      spiral: spiralG.map((g) => [g.z, g.i, g.a]),
      fly: flyG.map((g) => [g.u, g.i, g.ox, g.oy, g.tilt, g.ph]),
      sinceSpawn, sinceSpiral, sinceFly, spPhase, sIdx, fIdx, L: GLYPHS.length,
    };
  }, S0);

  const r = mulberry(S0);
  const dz = 2 * (0.45 + 0.6);
  const want = { rings: [], stars: [], spiral: [], fly: [] };
  let ss = 0.22 + dz;
  while (ss >= 0.22) { ss -= 0.22; want.rings.push([4 - ss, r() * 0.3]); }
  [3, 0.1, 4, 2.2, 0.5].forEach((z0, i) => {
    let z = z0 - 1.15 * dz, a = i;
    if (z < 0.06) { z = 4; a = r() * Math.PI * 2; }
    want.stars.push([a, 0.6 + i / 10, z]);
  });
  let sp = 0.11 + dz, ph = 0, si = 0;
  while (sp >= 0.11) { sp -= 0.11; want.spiral.push([4 - sp, si, ph]); si = (si + 1) % got.L; ph += 1.56; }
  let sf = 1.5 + dz, fi = 0;
  while (sf >= 1.7) {
    sf -= 1.7;
    fi = (fi + 37) % got.L;
    const ox = (r() - 0.5) * 0.34, oy = (r() - 0.5) * 0.22, tilt = (r() - 0.5) * 0.4, p = r() * 6.283;
    want.fly.push([sf / 3.4, fi, ox, oy, tilt, p]);
  }
  assert.equal(got.L, 1071);
  assert.equal(want.rings.length, 10);
  assert.equal(want.fly.length, 2);
  assert.deepEqual(got.rings, want.rings);
  assert.deepEqual(got.stars, want.stars, 'stars 1, 3, 4 wrap to MAXZ with new angles, radii kept');
  assert.deepEqual(got.spiral, want.spiral);
  assert.deepEqual(got.fly, want.fly);
  assert.deepEqual([got.sinceSpawn, got.sinceSpiral, got.sinceFly, got.spPhase, got.sIdx, got.fIdx], [ss, sp, sf, ph, si, fi]);
});

test('updateScene: first ring, first inscription and first flying glyph after a fresh start', async () => {
  const got = await page.evaluate(() => {
    const fresh = () => { rings = []; sinceSpawn = SPACING; resetGlyphs(); flightSpeed = 0.6; };
    fresh();
    updateScene(0, 0, 0, 0, false);
    const atZero = { rings: rings.map((r) => r.z), spiral: spiralG.map((g) => [g.z, g.i]), fly: flyG.length };
    fresh();
    const dt = 0.05, dz = dt * 1.05;
    updateScene(dt, 0, 0, 0, false);
    const first = { rings: rings.map((r) => r.z), spiral: spiralG.length, dz };
    // The first flying glyph needs FLY_GAP × 0.6 of depth; approach it in small steps.
    fresh();
    let travelled = 0, bornAt = null, rec = null;
    while (bornAt === null && travelled < 3) {
      updateScene(0.01, 0, 0, 0, false);
      travelled += 0.01 * 1.05;
      if (flyG.length) { bornAt = travelled; rec = { ...flyG[0] }; }
    }
    return { atZero, first, bornAt, rec };
  });
  assert.deepEqual(got.atZero, { rings: [4], spiral: [[4, 0]], fly: 0 });
  assert.deepEqual(got.first.rings, [4 - got.first.dz]);
  assert.equal(got.first.spiral, 1);
  assert.ok(got.bornAt >= 1.7 * 0.6 - 1e-9 && got.bornAt < 1.7 * 0.6 + 0.0105 + 1e-9, `born after ${got.bornAt}`);
  assert.equal(got.rec.i, 37, 'first flying glyph shows index 37');
  assert.ok(got.rec.u >= 0 && got.rec.u < 0.0105 / 3.4 + 1e-12);
});

test('updateScene: removal thresholds and star wrap', async () => {
  const got = await page.evaluate(() => {
    rings = [{ z: 0.055, s: new Float32Array(72), rot: 0 }, { z: 0.0551, s: new Float32Array(72), rot: 0 }];
    spiralG = [{ z: 0.055, i: 1, a: 0 }, { z: 0.0551, i: 2, a: 0 }];
    flyG = [{ u: 1, i: 3, ox: 0, oy: 0, tilt: 0, ph: 0 }, { u: 0.999, i: 4, ox: 0, oy: 0, tilt: 0, ph: 0 }];
    stars = [{ a: 1, r: 0.77, z: 0.06 }];
    sinceSpawn = 0; sinceSpiral = 0; sinceFly = 0;
    updateScene(0, 0, 0, 0, false);
    const kept = { rings: rings.map((r) => r.z), spiral: spiralG.map((g) => g.i), fly: flyG.map((g) => g.i), star: { ...stars[0] } };
    rngS = 5;
    flightSpeed = 0.6;
    stars = [{ a: 1, r: 0.77, z: 0.0605 }];
    updateScene(0.001, 0, 0, 0, false);
    return { kept, wrapped: { ...stars[0] } };
  });
  assert.deepEqual(got.kept.rings, [0.0551]);
  assert.deepEqual(got.kept.spiral, [2]);
  assert.deepEqual(got.kept.fly, [4]);
  assert.deepEqual(got.kept.star, { a: 1, r: 0.77, z: 0.06 }, 'exactly 0.06 does not wrap');
  assert.deepEqual(got.wrapped, { a: mulberry(5)() * Math.PI * 2, r: 0.77, z: 4 });
});

test('updateScene: smoothing towards the sound or the idle breathing', async () => {
  const cases = [
    // dt = 1 moves the smoothed levels all the way to their targets.
    { t: 0, active: true, bass: 0.8, all: 0.5, energy: 0.5, bassS: 0.8 },
    { t: Math.PI / 1.4, active: false, bass: 0.8, all: 0.5, energy: 0.18, bassS: 0.7 * 0.18 },
    { t: 0, active: false, bass: 1, all: 1, energy: 0.09, bassS: 0.7 * 0.09 },
  ];
  for (const c of cases) {
    const got = await page.evaluate((c) => {
      energyS = 0; bassS = 0; camAngle = 0;
      updateScene(1, c.t, c.bass, c.all, c.active);
      return { energyS, bassS, camAngle, hueBase };
    }, c);
    assert.ok(Math.abs(got.energyS - c.energy) < 1e-12, JSON.stringify([c, got]));
    assert.ok(Math.abs(got.bassS - c.bassS) < 1e-12);
    assert.ok(Math.abs(got.camAngle - (0.10 + 0.55 * c.energy)) < 1e-12, 'camera turns with the new energy');
    assert.ok(Math.abs(got.hueBase - (225 + 40 * Math.sin(0.05 * c.t))) < 1e-12);
  }
});

test('flying-glyph stride is coprime with the catalogue length, rule held in the function text', async () => {
  const got = await page.evaluate(() => {
    const saved = { G: GLYPHS, flyG, fIdx, rngS };
    // Rebuilt from its text alone, as a render worker does.
    const fly = (0, eval)('(' + spawnFly.toString() + ')');
    const gcd = (a, b) => { while (b) [a, b] = [b, a % b]; return a; };
    const strideFor = (L) => {
      GLYPHS = Array.from({ length: L }, (_, i) => ['x', 'd' + i]);
      flyG = []; fIdx = 0;
      fly(0);
      const stride = fIdx;
      const seen = new Set([fIdx]);
      for (let k = 1; k < L; k++) { fly(0); seen.add(fIdx); }
      return { stride, full: seen.size === L };
    };
    const table = Object.fromEntries([1071, 555, 592, 666, 703, 37, 74, 1].map((L) => [L, strideFor(L)]));
    const bad = [];
    for (let L = 2; L <= 1300; L++) {
      const { stride, full } = strideFor(L);
      // Steps above L show only modulo L; recover the raw step from the rule's range.
      if (!full || gcd(stride, L) !== 1) bad.push(L);
    }
    GLYPHS = saved.G; flyG = saved.flyG; fIdx = saved.fIdx; rngS = saved.rngS;
    return { table, bad };
  });
  assert.deepEqual(got.table[1071], { stride: 37, full: true });
  assert.deepEqual(got.table[555], { stride: 38, full: true });
  assert.deepEqual(got.table[592], { stride: 39, full: true });
  assert.deepEqual(got.table[666], { stride: 41, full: true });
  assert.deepEqual(got.table[703], { stride: 39, full: true });
  assert.deepEqual(got.table[37], { stride: 1, full: true });
  assert.deepEqual(got.table[74], { stride: 39, full: true });
  assert.deepEqual(got.table[1], { stride: 0, full: true });
  assert.deepEqual(got.bad, [], 'every length from 2 to 1300 gets a full cycle');
});

test('determinism: the page and a worker rebuilt from source text reach bit-identical state', async () => {
  const res = await page.evaluate(async () => {
    // A test-local generator for the inputs, so the scene's own one is not disturbed.
    let q = 7;
    const lcg = () => ((q = (Math.imul(q, 1103515245) + 12345) >>> 0) / 4294967296);
    flightSpeed = 0.9;
    for (let k = 0; k < 240; k++) {
      for (let b = 0; b < 256; b++) freq[b] = (lcg() * 256) | 0;
      const lv = bandsFromFreq();
      updateScene(1 / 60, k / 60, lv.bass, lv.all, k % 3 !== 0);
    }
    const snapshot = {
      rings: rings.map((r) => ({ z: r.z, rot: r.rot, s: new Float32Array(r.s) })),
      stars: stars.map((s) => ({ a: s.a, r: s.r, z: s.z })),
      flyG: flyG.map((g) => ({ ...g })), spiralG: spiralG.map((g) => ({ ...g })),
      sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS,
    };
    const steps = [];
    for (let k = 0; k < 300; k++) {
      const f = new Uint8Array(256);
      for (let b = 0; b < 256; b++) f[b] = (lcg() * 256) | 0;
      // Mostly frame-sized steps, a few long ones that spawn several things at once.
      const dt = k % 50 === 7 ? 1.3 + lcg() : 1 / (30 + 90 * lcg());
      // Drawing reorders the rings, so some steps draw too (rasterising is slow
      // on a software canvas; a few frames are enough).
      steps.push({ dt, t: 4 + k / 60, active: k % 5 !== 0, f, draw: k % 25 === 24 });
    }
    const fnNames = ['rnd', 'spawnRing', 'updateScene', 'spawnFly', 'spawnSpiral', 'drawScene', 'drawGlyphs', 'bandsFromFreq'];
    const fns = Object.fromEntries(fnNames.map((n) => [n, window[n].toString()]));
    const workerSrc = `
      let SPACING = 0, MAXZ = 0, SEG = 0, FLY_GAP = 1, FLY_LIFE = 1, SP_GAP = 1, SP_STEP = 1;
      let rings = [], stars = [], camAngle = 0, hueBase = 225, energyS = 0, bassS = 0, sinceSpawn = 0, rngS = 0;
      let flyG = [], spiralG = [], sinceFly = 0, sinceSpiral = 0, fIdx = 0, sIdx = 0, spPhase = 0;
      let flightSpeed = 0.6, dpr = 1, W = 0, H = 0, CX = 0, CY = 0, MIN = 0, cv = null, ctx = null;
      let freq = new Uint8Array(256), glowSpr = null, glowCtx = null, vigSpr = null, vigW = 0, vigH = 0;
      let GLYPHS = [], GFONT = '', TFONT = '', wCache = new Map(), sprCache = new Map(), glyphsOn = true;
      let rnd, spawnRing, updateScene, spawnFly, spawnSpiral, drawScene, drawGlyphs, bandsFromFreq;
      function makeCanvas(w, h) { return new OffscreenCanvas(w, h); }
      // Scene code may not use the unseeded generator or a clock.
      const ban = (what) => () => { throw new Error(what + ' used by scene code'); };
      Math.random = ban('Math.random'); Date.now = ban('Date.now'); performance.now = ban('performance.now');
      onmessage = (e) => {
        try {
          const m = e.data;
          ({ SPACING, MAXZ, SEG, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, GLYPHS, GFONT, TFONT, glyphsOn } = m.init);
          // A script of their own, as the page's policy allows no eval.
          const text = Object.entries(m.fns).map(([n, t]) => n + ' = (' + t + ');').join(' ');
          importScripts(URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
          W = 640; H = 360; CX = W / 2; CY = H / 2; MIN = Math.min(W, H);
          flightSpeed = m.flight; dpr = 1;
          cv = new OffscreenCanvas(W, H); ctx = cv.getContext('2d');
          glowSpr = new OffscreenCanvas(128, 128); glowCtx = glowSpr.getContext('2d');
          const s = m.snapshot;
          ({ rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS } = s);
          for (const st of m.steps) {
            freq.set(st.f);
            const lv = bandsFromFreq();
            updateScene(st.dt, st.t, lv.bass, lv.all, st.active);
            if (st.draw) drawScene(st.t);
          }
          const px = ctx.getImageData(0, 0, W, H).data;
          let lit = 0;
          for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 60) lit++;
          postMessage({ state: { rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS }, lit, drewGlyphs: wCache.size });
        } catch (err) { postMessage({ err: String(err && err.stack || err) }); }
      };`;
    const w = new Worker(URL.createObjectURL(new Blob([workerSrc], { type: 'text/javascript' })));
    const reply = new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.onerror = (e) => resolve({ err: e.message }); });
    w.postMessage({
      init: { SPACING, MAXZ, SEG, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, GLYPHS, GFONT, TFONT, glyphsOn: true },
      fns, flight: flightSpeed, snapshot, steps,
    });

    // The page's run from the same snapshot (fresh copies of it).
    const copy = structuredClone(snapshot);
    ({ rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS } = copy);
    const flyBefore = fIdx;
    for (const st of steps) {
      freq.set(st.f);
      const lv = bandsFromFreq();
      updateScene(st.dt, st.t, lv.bass, lv.all, st.active);
      if (st.draw) drawScene(st.t);
    }
    freq.fill(0);
    const mine = { rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS };
    const theirs = await reply;
    w.terminate();
    if (theirs.err) return { err: theirs.err };

    const diffs = [];
    const same = (a, b, path) => {
      if (a instanceof Float32Array) {
        const x = new Uint8Array(a.buffer, a.byteOffset, a.byteLength), y = new Uint8Array(b.buffer, b.byteOffset, b.byteLength);
        if (x.length !== y.length || x.some((v, i) => v !== y[i])) diffs.push(path);
      } else if (Array.isArray(a)) {
        if (!Array.isArray(b) || a.length !== b.length) diffs.push(path + '.length');
        else a.forEach((v, i) => same(v, b[i], path + '[' + i + ']'));
      } else if (a && typeof a === 'object') {
        const ka = Object.keys(a).sort(), kb = Object.keys(b).sort();
        if (ka.join() !== kb.join()) diffs.push(path + '{keys}');
        else ka.forEach((k) => same(a[k], b[k], path + '.' + k));
      } else if (!Object.is(a, b)) diffs.push(path);
    };
    same(mine, theirs.state, 'state');
    // The comparison must notice a single flipped bit.
    const probe = structuredClone(theirs.state);
    new Uint8Array(probe.rings[0].s.buffer)[0] ^= 1;
    const before = diffs.length;
    same(mine, probe, 'probe');
    const probeSeen = diffs.length > before;
    diffs.length = before;
    return {
      diffs, probeSeen, lit: theirs.lit, drewGlyphs: theirs.drewGlyphs,
      counts: { rings: rings.length, fly: flyG.length, spiral: spiralG.length, flyMoved: fIdx !== flyBefore },
    };
  });
  assert.ok(!res.err, res.err);
  assert.deepEqual(res.diffs, []);
  assert.ok(res.probeSeen, 'the comparison detects a one-bit difference');
  assert.ok(res.counts.rings > 10 && res.counts.spiral > 10 && res.counts.flyMoved, JSON.stringify(res.counts));
  assert.ok(res.lit > 1000, `the worker drew the tunnel (${res.lit} lit pixels)`);
  assert.ok(res.drewGlyphs > 5, 'the worker drew glyphs with its own width cache');
});

// Top-level `let` names of a script's text.
function letNames(file) {
  const text = fs.readFileSync(path.join(uiDir, file), 'utf8');
  const names = [];
  for (const [, decl] of text.matchAll(/^let (.*);$/gm)) {
    for (const part of decl.split(/,(?![^([{]*[)\]}])/)) names.push(part.trim().split(/[\s=]/)[0]);
  }
  return names;
}

test('the snapshot field list names every global of the scene state but the two a worker gets otherwise', async () => {
  // hueBase: every step recomputes it; glyphsOn: sent once when a worker starts.
  const notCarried = ['hueBase', 'glyphsOn'];
  const declared = [...letNames('scene/state.js'), ...letNames('scene/step.js')];
  assert.ok(declared.includes('spPhase') && declared.includes('rings'), 'declarations found: ' + declared);
  const fields = await page.evaluate(() => SCENE_FIELDS.map((f) => f.name));
  assert.deepEqual([...fields].sort(), declared.filter((n) => !notCarried.includes(n)).sort());
  assert.deepEqual(await page.evaluate(() => Object.keys(sceneSnapshot())), fields);
});

test('each snapshot field\'s accessors read and write the binding it is named for', async () => {
  const fields = await page.evaluate(() => SCENE_FIELDS.map((f) => ({ name: f.name, list: !!f.copy })));
  const names = fields.map((f) => f.name);
  // Read and written by name in an expression the test hands the page.
  const r = await page.evaluate(`(() => {
    const saved = SCENE_FIELDS.map((f) => f.get());
    SCENE_FIELDS.forEach((f, i) => f.set(f.copy ? Object.assign([], { mark: i }) : 1000 + i));
    const byName = [${names.join(', ')}].map((v) => (Array.isArray(v) ? v.mark : v));
    ${names.map((n, i) => `${n} = ${2000 + i};`).join(' ')}
    const through = SCENE_FIELDS.map((f) => f.get());
    SCENE_FIELDS.forEach((f, i) => f.set(saved[i]));
    return { byName, through };
  })()`);
  assert.deepEqual(r.byName, fields.map((f, i) => (f.list ? i : 1000 + i)), 'set through the accessors, read by name');
  assert.deepEqual(r.through, names.map((n, i) => 2000 + i), 'set by name, read through the accessors');
});

test('a render\'s take-over starts the same scene whatever scene it found; star radii kept', async () => {
  const r0 = await page.evaluate(() => stars.map((s) => s.r));
  const takenOver = async (seed) => {
    await page.evaluate(disturbScene, seed);
    return page.evaluate(() => {
      takeOverScene();
      return JSON.parse(JSON.stringify(sceneSnapshot(), (k, x) => (x instanceof Float32Array ? Array.from(x) : x)));
    });
  };
  const a = await takenOver(7), b = await takenOver(90001);
  const radiiKept = a.stars.every((s, i) => s.r === r0[i]);
  for (const n of Object.keys(a)) assert.deepEqual(b[n], a[n], n);
  assert.ok(radiiKept);
  assert.deepEqual([a.rings, a.flyG, a.spiralG, a.camAngle, a.energyS, a.bassS], [[], [], [], 0, 0, 0]);
});
