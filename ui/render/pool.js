'use strict';
// The render's worker pool: its workers, their start and the wake-ups of the segment loop

// Each segment is drawn from its own snapshot, so the video is the same
// whatever the number of workers: three at least, more where the machine has
// the cores for them, leaving three for the page, the compositor and the
// encoders' own threads (on 8 cores five drew fastest; host/bench/render.mjs).
const MIN_WORKERS = 3, MAX_WORKERS = 6;
function renderWorkerCount(cores) {
  const n = Math.floor(Number(cores)) - 3;
  return Number.isFinite(n) ? Math.min(MAX_WORKERS, Math.max(MIN_WORKERS, n)) : MIN_WORKERS;
}
let NW = renderWorkerCount(navigator.hardwareConcurrency);

// A worker whose encoder stalls answers no more: its segment fails after this
// long, counted generously per frame so that a slow machine is not mistaken for it.
function segDeadlineMs(nFrames) {
  return 60000 + 2000 * nFrames;
}

// `att`: the attempt's frame rate, flight speed and glyph switch.
function workerInitMsg(cfg, att) {
  const fns = {};
  for (const n of SCENE_CORE) fns[n] = globalThis[n].toString();
  return {
    init: true, fns, GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn: att.glyphsOn,
    SPACING, MAXZ, SEG, FPS: att.FPS, W: RW, H: RH, flight: att.flight, cfg,
  };
}

function waitWake(att) {
  return new Promise((resolve) => {
    const t = setTimeout(() => {
      const i = att.waiters.indexOf(done);
      if (i >= 0) att.waiters.splice(i, 1);
      resolve();
    }, WAIT_MS);
    function done() { clearTimeout(t); resolve(); }
    att.waiters.push(done);
  });
}

function wake(att) {
  for (const r of att.waiters.splice(0)) r();
}

function startPool(att, cfg) {
  const job = att.job;
  att.url = URL.createObjectURL(new Blob([buildWorkerSrc()], { type: 'text/javascript' }));
  const init = workerInitMsg(cfg, att);
  for (let i = 0; i < NW; i++) {
    const w = new Worker(att.url);
    w.onmessage = (ev) => {
      const d = ev.data;
      att.busy.delete(w);
      if (d && d.err !== undefined) {
        job.err = new Error(d.err);
      } else {
        att.results.set(d.seg, d);
        att.freeW.push(w);
      }
      wake(att);
    };
    w.onerror = (ev) => {
      // Handled here: the failure goes to the hint line, not to the console.
      if (ev && ev.preventDefault) ev.preventDefault();
      job.err = new Error('поток рендера: ' + ((ev && ev.message) || 'ошибка'));
      wake(att);
    };
    w.postMessage(init);
    att.workers.push(w);
    att.freeW.push(w);
  }
}
