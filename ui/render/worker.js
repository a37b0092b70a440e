'use strict';
// Render worker: the scene rebuilt from source text, drawn and encoded per segment

// The worker's top-level names. The scene functions arrive as text and are
// evaluated in the worker's global scope, so every free name they use must be
// declared here: the snapshot's fields and the scene functions come from
// their lists (scene/state.js), any other name the scene's code uses is
// added by hand.
const WORKER_GLOBALS = [
  ...SCENE_FIELDS.map((f) => f.name + (f.copy ? ' = []' : ' = 0')),
  'hueBase = 225', 'flightSpeed = 0.6', 'dpr = 1',
  'SPACING = 0', 'MAXZ = 0', 'SEG = 0', 'FPS = 120',
  'W = 0', 'H = 0', 'CX = 0', 'CY = 0', 'MIN = 0',
  'cv = null', 'ctx = null', 'cfg = null',
  'freq = new Uint8Array(256)',
  'glowSpr = null', 'glowCtx = null', 'vigSpr = null', 'vigW = 0', 'vigH = 0',
  'GLYPHS = []', 'GFONT = ""', 'TFONT = ""',
  'FLY_GAP = 1', 'FLY_LIFE = 1', 'SP_GAP = 1', 'SP_STEP = 1',
  'wCache = new Map()', 'sprCache = new Map()', 'glyphsOn = true',
  ...SCENE_CORE,
];

// The worker's own code, after the declarations. Kept as text: it runs in
// the worker's scope, not the page's; the scene's lists are written into it.
const WORKER_BODY = `
function makeCanvas(w, h) { return new OffscreenCanvas(w, h); }

// The scene functions' names, in the order they are rebuilt.
const SCENE_NAMES = ${JSON.stringify(SCENE_CORE)};

// The functions' texts run as a script of their own in this worker's global
// scope (the page's policy, which a worker from a blob: URL inherits, allows
// blob: scripts but no eval), so their free names resolve to this worker's
// globals. Strict, as the page's own scripts are, so a name missing from the
// declarations fails instead of quietly becoming a new global.
function rebuild(fns, names) {
  const text = '"use strict"; ' + names.map((n) => n + ' = (' + fns[n] + ');').join(' ');
  const url = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  try {
    importScripts(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

function workerInit(m) {
  ({ SPACING, MAXZ, SEG, FPS, GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn } = m);
  W = m.W;
  H = m.H;
  CX = W / 2;
  CY = H / 2;
  MIN = Math.min(W, H);
  flightSpeed = m.flight;
  dpr = 1;
  cfg = m.cfg;
  freshCanvases();
  rebuild(m.fns, SCENE_NAMES);
}

// The drawing surfaces and their caches as a fresh worker has them.
function freshCanvases() {
  cv = new OffscreenCanvas(W, H);
  ctx = cv.getContext('2d');
  glowSpr = new OffscreenCanvas(128, 128);
  glowCtx = glowSpr.getContext('2d');
  vigSpr = null;
  sprCache.clear();
}

// Exactly the description's bytes, also when it is a view onto a larger buffer.
function copyDesc(d) {
  if (d instanceof ArrayBuffer) return d.slice(0);
  return d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength);
}

// Waits for the encoder's next dequeue event or 50 ms, whichever comes first.
function queueRoom(enc) {
  return new Promise((resolve) => {
    let timer = 0;
    const done = () => {
      clearTimeout(timer);
      enc.removeEventListener('dequeue', done);
      resolve();
    };
    enc.addEventListener('dequeue', done);
    timer = setTimeout(done, 50);
  });
}

async function segmentJob(m) {
  const s = m.snapshot;
  // A segment is drawn as a fresh worker draws it, on fresh canvases: the
  // glyph atlas, the sprites and the context state an earlier segment left
  // decide where the atlas is full and a sign is drawn as text, and how the
  // first frames come out, so the video would depend on the number of
  // workers and a continued render (whose workers drew other segments before)
  // would draw other pixels.
  freshCanvases();
  ({ ${SCENE_FIELDS.map((f) => f.name).join(', ')} } = s);
  const chunks = [];
  let desc = null, encErr = null;
  const enc = new VideoEncoder({
    output: (chunk, meta) => {
      const d = meta && meta.decoderConfig && meta.decoderConfig.description;
      if (d && desc === null) desc = copyDesc(d);
      const buf = new ArrayBuffer(chunk.byteLength);
      chunk.copyTo(buf);
      chunks.push({ ts: Math.round(chunk.timestamp / 1000), key: chunk.type === 'key', buf });
    },
    error: (e) => { encErr = e; },
  });
  try {
    enc.configure(cfg);
    const keyEvery = FPS * 2;
    for (let f = 0; f < m.nFrames; f++) {
      if (encErr) throw encErr;
      freq.set(m.freqData.subarray(f * 256, f * 256 + 256));
      const { bass, all } = bandsFromFreq();
      const t = (m.f0 + f) / FPS;
      updateScene(1 / FPS, t, bass, all, true);
      drawScene(t);
      const frame = new VideoFrame(cv, { timestamp: Math.round(t * 1e6), duration: Math.round(1e6 / FPS) });
      try {
        enc.encode(frame, { keyFrame: (m.f0 + f) % keyEvery === 0 });
      } finally {
        frame.close();
      }
      // Until the queue has room again: an encoder slower than the drawing
      // would otherwise gather the book's frames in memory, 8 MB each.
      while (enc.encodeQueueSize > 8 && !encErr) {
        // A closed encoder never drains: one wait gives its error time to come.
        const closed = enc.state === 'closed';
        await queueRoom(enc);
        if (closed) break;
      }
    }
    // A failing encoder rejects the flush as aborted; its own error says why.
    try {
      await enc.flush();
    } catch (e) {
      throw encErr || e;
    }
    if (encErr) throw encErr;
    enc.close();
  } finally {
    if (enc.state !== 'closed') enc.close();
  }
  return { seg: m.seg, chunks, desc };
}

function errText(e) {
  return e && typeof e.message === 'string' && e.message ? e.message : String(e);
}

onmessage = async (e) => {
  const m = e.data;
  if (m && m.init === true) {
    // No reply: a failed init shows up as the failure of the next segment.
    try { workerInit(m); } catch { /* answered by the next segmentJob */ }
    return;
  }
  let res;
  try {
    res = await segmentJob(m);
  } catch (err) {
    postMessage({ err: errText(err) });
    return;
  }
  const moved = res.chunks.map((c) => c.buf);
  if (res.desc) moved.push(res.desc);
  postMessage(res, moved);
};
`;

function buildWorkerSrc() {
  return "'use strict';\n// Render worker: scene globals, the scene rebuilt from text, drawing and encoding\nlet " +
    WORKER_GLOBALS.join(',\n  ') + ';\n' + WORKER_BODY;
}
