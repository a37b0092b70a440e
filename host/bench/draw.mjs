// Tunnel drawing in the real window: drawScene at 1920×1080 in render workers
// (the render's own worker script, one worker and three drawing at once) and
// the live loop's frames per second in the full-screen window, each for the
// old drawing (tests/page/fixtures/draw-old.js) and the current one, in one run.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node host/bench/draw.mjs [--accel=off]
//                     (from the repository root, after building build/lumaveil)
//
// --accel=off starts the web view with accelerated compositing and GPU canvas
// painting switched off (WEBKIT_DISABLE_COMPOSITING_MODE=1,
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1); without it the host chooses, which is
// GPU painting where a DRM render node is offered and CPU painting elsewhere.
//
// --painting=cpu,gl measures only the live loop (the scene and one fill) in a
// window of each painting choice the host offers where no render node opens
// (LUMAVEIL_PAINTING), alternating, BENCH_ROUNDS rounds (2); BENCH_SCALES=
// 1,0.75,0.5,auto adds the scene drawn into a smaller backing store (auto: the
// page's resolution that follows the frame rate; every other case holds its
// scale), BENCH_FPS the frame-rate setting (60).
import { startApp, sleep, hasRenderNode } from '../tests/e2e/harness.mjs';
import { framesShown } from './shown.mjs';
import fs from 'node:fs';
import { OLD_DRAW_FACTORY, SCENE_STATES, SCENE_STATE_SRC, drawFactory } from '../../tests/page/old-drawing.mjs';

const accelOff = process.argv.includes('--accel=off');
// --ref=FILE: another drawing (a draw.js of an earlier commit) takes the old one's place.
const refArg = process.argv.find((a) => a.startsWith('--ref='));
const REF_FACTORY = refArg ? drawFactory(fs.readFileSync(refArg.slice(6), 'utf8')) : OLD_DRAW_FACTORY;
const env = accelOff ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' } : {};
const f2 = (x) => x.toFixed(1).padStart(6);
const LIVE_FPS = Number(process.env.BENCH_FPS) || 60;
const PANELS_HIDDEN = process.env.BENCH_PANELS !== 'shown';
// --painting=cpu,gl: only the live loop, the current drawing and one fill, in
// a window of each painting choice in turn (LUMAVEIL_PAINTING), BENCH_ROUNDS
// rounds (2) alternating the choices, each its own start of the host.
const paintArg = process.argv.find((a) => a.startsWith('--painting='));
if (paintArg) {
  const choices = paintArg.slice(11).split(',').filter(Boolean);
  const got = {};
  const rounds = Number(process.env.BENCH_ROUNDS) || 2;
  // BENCH_SCALES=1,0.75,0.5: the scene also drawn at those parts of each side.
  const scales = (process.env.BENCH_SCALES || '1').split(',');
  for (let round = 0; round < rounds; round++) {
    for (const choice of choices) {
      const a = await startApp({ env: { LUMAVEIL_PAINTING: choice } });
      try {
        await a.timeouts({ script: 900000 });
        await setUp(a);
        const live = await liveLoop(a, [...scales.map((sc) => (sc === '1' ? 'now' : sc === 'auto' ? 'auto' : 'now@' + sc)), 'fill']);
        for (const [w, rs] of Object.entries(live)) (got[choice + ' ' + w] = got[choice + ' ' + w] || []).push(...rs);
        console.log(`  round ${round + 1}, ${choice}: ` + Object.entries(live).map(([w, [r]]) => `${w} ${f2(r.fps)} drawn / ${f2(r.shown)} shown`).join(', '));
      } finally {
        await a.close();
      }
    }
  }
  const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  const lv = (k, f = 'fps') => median(got[k].map((r) => r[f]));
  console.log(`live loop, ${got[choices[0] + ' now'][0].cw}×${got[choices[0] + ' now'][0].ch} canvas, chosen ${LIVE_FPS} fps, medians over ${rounds} rounds, drawn over 10 s / shown over 6 s:`);
  for (const c of choices) {
    for (const sc of scales.filter((x) => x !== '1')) {
      const k = c + (sc === 'auto' ? ' auto' : ' now@' + sc);
      console.log(`  ${c.padEnd(4)} scene at ${sc === 'auto' ? `the followed scale (${lv(k, 'scale').toFixed(2)} of each side over the second half)` : sc + ' of each side'} ${f2(lv(k))} / ${f2(lv(k, 'shown'))}, against full size ${(lv(k, 'shown') / lv(c + ' now', 'shown')).toFixed(2)} shown`);
    }
    console.log(`  ${c.padEnd(4)} scene ${f2(lv(c + ' now'))} / ${f2(lv(c + ' now', 'shown'))}, one fill ${f2(lv(c + ' fill'))} / ${f2(lv(c + ' fill', 'shown'))}` +
      `, scene / fill ${(lv(c + ' now', 'shown') / lv(c + ' fill', 'shown')).toFixed(2)} shown` +
      (c !== choices[0] ? `; against ${choices[0]}: scene ${(lv(c + ' now', 'shown') / lv(choices[0] + ' now', 'shown')).toFixed(2)}, fill ${(lv(c + ' fill', 'shown') / lv(choices[0] + ' fill', 'shown')).toFixed(2)}` : ''));
  }
  process.exit(0);
}
const app = await startApp({ env });
await app.timeouts({ script: 900000 });
const FRAMES = Number(process.env.BENCH_FRAMES || 10), FLIGHT_FRAMES = Number(process.env.BENCH_FLIGHT || 40);
// --layers: each layer's cost in the current drawing, by what a frame costs
// without it (one worker and three), in place of the old/now comparison.
const layers = process.argv.includes('--layers');
// [name, what is taken out, the case whose cost it is subtracted from]
const LAYER_JOBS = [['whole', [], null], ['-spiral', ['spiralG'], 'whole'], ['-flying', ['flyG'], 'whole'],
  ['-glyphs', ['glyphs'], 'whole'], ['-rings', ['glyphs', 'rings'], '-glyphs'], ['-stars', ['glyphs', 'rings', 'stars'], '-rings']];

try {
  await setUp(app);

  // Workers: the scene states are made on the page and sent as snapshots.
  const workers = await app.value(async (factory, states, layers, LAYER_JOBS) => {
   try {
    const snap = (name) => {
      const t = setSceneState(name);
      return {
        t, glyphsOn,
        s: {
          rings: rings.map((r) => ({ z: r.z, rot: r.rot, s: new Float32Array(r.s) })), stars: stars.map((x) => ({ ...x })),
          flyG: flyG.map((g) => ({ ...g })), spiralG: spiralG.map((g) => ({ ...g })),
          sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS,
        },
      };
    };
    let jobs = states.map((name) => ({ name, ...snap(name) }));
    jobs.push({ name: 'flight', ...snap('loud'), flight: true });
    // Layers: the loud state drawn whole and with layers taken out.
    if (layers) {
      const loud = snap('loud');
      jobs = LAYER_JOBS.map(([name, strip]) => ({ name, ...loud, strip, glyphsOn: !strip.includes('glyphs') }));
    }
    glyphsOn = true;
    // The render's own worker script, with a benchmark handler in place of its own.
    const tail = `
onmessage = (e) => {
  const m = e.data;
  if (m.init) {
    workerInit(m);
    // The page's policy, which a blob: worker inherits, allows no eval: the
    // old drawing comes in as a script of its own.
    if (m.old) {
      const src = 'self.__old = (() => { const o = ' + m.factory + '; return [o.drawScene, o.drawGlyphs]; })();';
      importScripts(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
      [drawScene, drawGlyphs] = self.__old;
    }
    postMessage('ready');
    return;
  }
  const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  const out = {};
  for (const j of m.jobs) {
    ({ rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS } = structuredClone(j.s));
    glyphsOn = j.glyphsOn;
    const strip = { rings: () => { rings = []; }, stars: () => { stars = []; }, flyG: () => { flyG = []; }, spiralG: () => { spiralG = []; } };
    for (const what of j.strip || []) if (what !== 'glyphs') strip[what]();
    const xs = [];
    const t0 = performance.now();
    const n = j.flight ? m.flightFrames : m.frames;
    for (let k = 0; k < n + 3; k++) {
      let t = j.t;
      if (j.flight) {
        for (let b = 0; b < 256; b++) freq[b] = (200 + 55 * Math.sin(b * 0.21 + k * 0.13)) * Math.max(0, 1 - b / 160);
        const lv = bandsFromFreq();
        t = j.t + k / 30;
        updateScene(1 / 30, t, lv.bass, lv.all, true);
      }
      const f0 = performance.now();
      drawScene(t);
      ctx.getImageData(0, 0, 1, 1);
      if (k >= 3) xs.push(performance.now() - f0);
    }
    out[j.name] = { median: median(xs), mean: xs.reduce((a, b) => a + b, 0) / xs.length };
  }
  postMessage(out);
};`;
    const url = URL.createObjectURL(new Blob([buildWorkerSrc() + tail], { type: 'text/javascript' }));
    const names = ['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'];
    const fns = {};
    for (const n of names) fns[n] = window[n].toString();
    const init = { init: true, fns, GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn: true, SPACING, MAXZ, SEG, FPS: 30, W: 1920, H: 1080, flight: 0.6, cfg: null, factory };
    async function pool(k, old) {
      const ws = [];
      for (let i = 0; i < k; i++) {
        const w = new Worker(url);
        await new Promise((r, j) => { w.onmessage = () => r(); w.onerror = (e) => j(new Error(e.message)); w.postMessage({ ...init, old }); });
        ws.push(w);
      }
      return ws;
    }
    window.benchRun = async (k, old, frames, flightFrames) => {
      const ws = await pool(k, old);
      const res = await Promise.all(ws.map((w) => new Promise((r, j) => { w.onmessage = (e) => r(e.data); w.onerror = (e) => j(new Error('worker: ' + e.message)); w.postMessage({ jobs, frames, flightFrames }); })));
      ws.forEach((w) => w.terminate());
      return JSON.stringify(res);
    };
    return '{}';
   } catch (e) { return JSON.stringify({ error: String(e && e.stack || e) }); }
  }, REF_FACTORY, SCENE_STATES, layers, LAYER_JOBS).then(JSON.parse);
  // Old and current alternate, one worker and three, two rounds each; one
  // call each, so no single call runs for minutes.
  for (let round = 0; round < 2; round++) {
    for (const k of [1, 3]) {
      for (const which of ['old', 'now']) {
        if (layers && which === 'old') continue;
        if (process.env.BENCH_ONLY && process.env.BENCH_ONLY !== which + k) continue;
        let res;
        try {
          res = JSON.parse(await app.value((k, old, a, b) => benchRun(k, old, a, b), k, which === 'old', FRAMES, FLIGHT_FRAMES));
        } catch (e) {
          // Reported, and the run goes on with the other cases.
          console.log(`${which}, ${k} worker(s) failed: ${e.message}`);
          continue;
        }
        if (process.env.BENCH_TRACE) console.log(round, k, which, JSON.stringify(res[0]));
        (workers[which + k] = workers[which + k] || []).push(...res);
      }
    }
  }
  if (workers.error) throw new Error(workers.error);
  if (layers) {
    const med = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
    console.log(`WebKitGTK worker OffscreenCanvas 1920×1080, the loud state, drawScene ms per frame (median over workers and rounds)`);
    console.log('  one worker / three at once; "saves": what the frame costs less without the layer');
    const got = {};
    for (const [name, , base] of LAYER_JOBS) {
      const one = med(workers.now1.map((r) => r[name].median)), three = med(workers.now3.map((r) => r[name].median));
      got[name] = [one, three];
      console.log(`    ${name.padEnd(9)} ${f2(one)} / ${f2(three)}` + (base ? `   saves ${f2(got[base][0] - one)} / ${f2(got[base][1] - three)} (from ${base})` : ''));
    }
  } else {
  const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
  console.log(`WebKitGTK worker OffscreenCanvas 1920×1080 (${accelOff ? 'acceleration off' : `host's choice: ${hasRenderNode() ? 'GPU' : 'CPU'} painting`})`);
  console.log('drawScene ms per frame, median over workers and rounds: old → now (old/now)');
  for (const k of [1, 3]) {
    console.log(`  ${k} worker${k > 1 ? 's drawing at once' : ''}:`);
    if (!workers['old' + k] || !workers['now' + k]) continue;
    for (const name of [...SCENE_STATES, 'flight']) {
      const o = median(workers['old' + k].map((r) => r[name].median));
      const n = median(workers['now' + k].map((r) => r[name].median));
      const om = median(workers['old' + k].map((r) => r[name].mean));
      const nm = median(workers['now' + k].map((r) => r[name].mean));
      console.log(`    ${name.padEnd(10)} ${f2(o)} → ${f2(n)}  (${(o / n).toFixed(1)}×)  mean ${f2(om)} → ${f2(nm)}`);
    }
  }

  const live = await liveLoop(app, ['old', 'now', 'fill', 'old', 'now', 'fill']);
  const lv = (w, k = 'fps') => median(live[w].map((r) => r[k]));
  const sz = live.now[0];
  console.log(`live loop, ${sz.cw}×${sz.ch} canvas, chosen 60 fps, frames per second drawn over 10 s / shown on the screen over 6 s:`);
  console.log(`  old ${f2(lv('old'))} / ${f2(lv('old', 'shown'))} → now ${f2(lv('now'))} / ${f2(lv('now', 'shown'))} (${(lv('now') / lv('old')).toFixed(1)}×);` +
    ` a frame of one fill ${f2(lv('fill'))} / ${f2(lv('fill', 'shown'))}: now / fill ${(lv('now', 'shown') / lv('fill', 'shown')).toFixed(2)} shown`);
  }
} finally {
  await app.close();
}

async function liveLoop(app, order) {
  // The live loop, full screen: frames drawn in 10 s at the chosen 60 fps,
  // and the frames the screen showed, counted by ffmpeg grabbing a corner of
  // the display that each drawing marks with a colour of its own. The
  // reference is the same loop drawing a frame of one fill: what this
  // engine's painting and presenting costs without the tunnel.
  // Full screen at the screen's size (Xvfb has no window manager to ask).
  const shown = () => framesShown(6);
  await app.setRect({ x: 0, y: 0, width: 1920, height: 1080 }).catch(() => {});
  await sleep(1500);
  const live = {};
  for (const which of order) {
    const grab = sleep(2000).then(shown);
    const r = await app.value(async (what, fps, panelsHidden) => {
      // 'now@0.5': the canvas's backing store at that part of each side,
      // its size on the screen unchanged.
      // 'auto': the page's own resolution that follows the frame rate;
      // every other case at a fixed one.
      const [kind, sc] = what.split('@');
      const which = kind === 'auto' ? 'now' : kind;
      const scale = Number(sc || 1);
      const follow = window.__follow || (window.__follow = followRate);
      window.followRate = kind === 'auto' ? follow : () => {};
      const scales = [];
      rendering = false;
      // As the page leaves its panels while the flight plays untouched;
      // BENCH_PANELS=shown keeps them.
      if (panelsHidden) { hideTop(); hideBottom(); } else { showTop(); showBottom(); }
      fullDrawScale();
      resize();
      if (scale !== 1) {
        W = Math.floor(W * scale); H = Math.floor(H * scale);
        cv.width = W; cv.height = H;
        CX = W / 2; CY = H / 2; MIN = Math.min(W, H);
      }
      rendering = true;
      liveFps = fps;
      setSceneState('glyphs');
      flyG = [];
      const real = window.__realDraw || (window.__realDraw = drawScene);
      const fill = () => { ctx.fillStyle = '#05010a'; ctx.fillRect(0, 0, W, H); };
      const fn = which === 'old' ? oldDraw.drawScene : which === 'fill' ? fill : real;
      let n = 0;
      window.drawScene = (t) => {
        n++;
        if (scale !== 1) dpr = (window.devicePixelRatio || 1) * scale;
        scales.push(drawScale);
        fn(t);
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.globalAlpha = 1;
        ctx.globalCompositeOperation = 'source-over';
        ctx.fillStyle = 'rgb(' + (n * 37) % 256 + ',' + (n * 91) % 256 + ',' + (n * 13) % 256 + ')';
        ctx.fillRect(0, 0, 32, 32);
      };
      last = performance.now();
      rendering = false;
      const t0 = performance.now();
      await new Promise((r) => setTimeout(r, 10000));
      rendering = true;
      const rate = n / ((performance.now() - t0) / 1000);
      window.drawScene = real;
      window.followRate = follow;
      fullDrawScale();
      // The scale the page drew at, on average over the second half.
      const tail = scales.slice(scales.length >> 1);
      return { fps: rate, W, H, cw: cv.width, ch: cv.height, scale: tail.reduce((a, b) => a + b, 0) / Math.max(1, tail.length) };
    }, which, LIVE_FPS, PANELS_HIDDEN);
    r.shown = await grab;
    (live[which] = live[which] || []).push(r);
  }
  return live;
}

// The old drawing and the scene states on the page. The page allows no eval,
// so they go in as a script of a blob: URL, which its policy allows.
async function setUp(app) {
  const src = `rendering = true; window.oldDraw = (${REF_FACTORY}); window.setSceneState = (${SCENE_STATE_SRC});`;
  await app.value(async (src) => {
    const el = document.createElement('script');
    el.src = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
    await new Promise((res, rej) => { el.onload = res; el.onerror = () => rej(new Error('the bench script did not load')); document.head.append(el); });
  }, src);
}
