'use strict';
// The render button: one job, its attempts, the worker pool, muxing and the book file
const PAD = 13, RW = 1920, RH = 1080, NW = 3;
const VIDEO_BITRATE = 6000000, OPUS_BITRATE = 128000;
const WAIT_MS = 500, RENDER_SEED = 987654321;
// Video bytes that may wait to be written before the segment loop waits for
// the disk: a slow disk must not pile the encoded video up in memory.
const WRITE_AHEAD = 4 * PIECE;

// Tried in order; the first configuration the platform accepts is used.
const VIDEO_TRIES = [
  { codec: 'avc1.640034', avc: true, hw: true, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'avc1.4D0034', avc: true, hw: true, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'avc1.640034', avc: true, hw: false, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'vp8', avc: false, hw: false, id: 'V_VP8' },
];

// A worker whose encoder stalls answers no more: its segment fails after this
// long, counted generously per frame so that a slow machine is not mistaken for it.
function segDeadlineMs(nFrames) {
  return 60000 + 2000 * nFrames;
}

async function chooseVideo(fps, forceSW) {
  for (const t of forceSW ? VIDEO_TRIES.slice(3) : VIDEO_TRIES) {
    const cfg = { codec: t.codec, width: RW, height: RH, bitrate: VIDEO_BITRATE, framerate: fps, latencyMode: 'realtime' };
    if (t.avc) cfg.avc = { format: 'avc' };
    if (t.hw) cfg.hardwareAcceleration = 'prefer-hardware';
    try {
      const r = await bounded(VideoEncoder.isConfigSupported(cfg), ASK_MS, 'нет ответа');
      if (r && r.supported) return { cfg, id: t.id, hw: t.hw };
    } catch { /* a test that throws is a refusal */ }
  }
  throw new Error('видеокодек недоступен');
}

async function adapterName() {
  try {
    if (!navigator.gpu) return '';
    const a = await bounded(navigator.gpu.requestAdapter({ powerPreference: 'high-performance' }), ASK_MS, 'нет ответа');
    if (!a) return '';
    const info = a.info || (typeof a.requestAdapterInfo === 'function'
      ? await bounded(a.requestAdapterInfo(), ASK_MS, 'нет ответа') : null);
    if (!info) return '';
    return info.description || [info.vendor, info.architecture].filter(Boolean).join(' ');
  } catch {
    return '';
  }
}

function codecLabel(choice, adapter) {
  return (choice.id === 'V_VP8' ? 'VP8' : 'H.264') + (choice.hw ? '·GPU' : '·CPU')
    + ' ' + RW + '×' + RH + (adapter ? ' · ' + adapter : '');
}

const utf8Len = (s) => new TextEncoder().encode(s).length;

// The book head with the video size as a fixed-width field, and where that
// field lies in the file, so that the size can be written over it at the end.
function paddedHead(name, chapters, music) {
  const item = (e) => ({ title: e.title, size: e.size });
  const plain = JSON.stringify({ book: name, video: { size: 0 }, chapters: chapters.map(item), chapters2: music.map(item) });
  const text = plain.replace('"video":{"size":0}', '"video":{"size":' + ' '.repeat(PAD - 1) + '0}');
  const field = text.indexOf('"size":', text.indexOf('"video":')) + 7;
  const m = new TextEncoder().encode(text);
  const head = new Uint8Array(12 + m.length);
  for (let i = 0; i < 8; i++) head[i] = MAGIC.charCodeAt(i);
  new DataView(head.buffer).setUint32(8, m.length, true);
  head.set(m, 12);
  return { head, offset: 12 + utf8Len(text.slice(0, field)) };
}

function sizeField(n) {
  return Array.from(String(n).padStart(PAD, ' '), (c) => c.charCodeAt(0));
}

function workerInitMsg(cfg, fps) {
  const fns = {};
  for (const f of [rnd, spawnRing, updateScene, drawScene, bandsFromFreq, spawnFly, spawnSpiral, drawGlyphs]) {
    fns[f.name] = f.toString();
  }
  return {
    init: true, fns, GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn,
    SPACING, MAXZ, SEG, FPS: fps, W: RW, H: RH, flight: speed.value / 100, cfg,
  };
}

// A packet's length from its table-of-contents byte (RFC 6716, 3.1), in µs;
// this WebKit gives the AudioData's duration as every packet's own.
function opusPacketUs(d) {
  if (!d.length) return 0;
  const config = d[0] >> 3, code = d[0] & 3;
  const frameUs = config < 12 ? [10000, 20000, 40000, 60000][config & 3]
    : config < 16 ? [10000, 20000][config & 1] : [2500, 5000, 10000, 20000][config & 3];
  const frames = code === 0 ? 1 : code < 3 ? 2 : (d.length > 1 ? d[1] & 0x3f : 0);
  return frameUs * frames;
}

function makeOpus(att, onError) {
  const enc = new AudioEncoder({
    output: (chunk) => {
      const d = new Uint8Array(chunk.byteLength);
      chunk.copyTo(d);
      // This WebKit stamps every packet with the time of the AudioData it came
      // from; a packet that does not move on from the one before follows it.
      let ts = chunk.timestamp;
      const prev = att.opusPrev;
      if (prev && ts <= prev.ts) ts = prev.ts + prev.dur;
      att.opusPrev = { ts, dur: opusPacketUs(d) };
      att.opusOut.push({ ts: Math.round(ts / 1000), key: true, d });
    },
    error: onError,
  });
  enc.configure({ codec: 'opus', sampleRate: SR, numberOfChannels: 2, bitrate: OPUS_BITRATE });
  return enc;
}

// The one chain of book_chunk writes: steps run in call order, a failed step
// stops every later one. The loop does not wait for each step, only for room
// when `queued` (bytes not yet written) passes WRITE_AHEAD; a failure is
// noticed at the next test instead of hours later.
function writeChainOf(host) {
  const w = { chain: Promise.resolve(), err: null, queued: 0, halted: false };
  const moved = [];
  const wakeAll = () => { for (const r of moved.splice(0)) r(); };
  w.sendU8 = (u8) => {
    w.queued += u8.length;
    w.chain = w.chain.then(async () => {
      for (let o = 0; o < u8.length; o += PIECE) {
        if (w.halted) throw new Error('отменено');
        const piece = u8.subarray(o, Math.min(o + PIECE, u8.length));
        await host.call('book_chunk', piece);
        w.queued -= piece.length;
        wakeAll();
      }
    });
    w.chain.catch((e) => { if (!w.err) w.err = { e }; wakeAll(); });
    return w.chain;
  };
  // Writes nothing more; resolves once the piece on its way has been answered,
  // so that nothing of this video reaches a book begun after it.
  w.halt = () => {
    w.halted = true;
    return w.chain.catch(() => {});
  };
  // Resolves when a piece has been written or the chain has failed, or after `ms`.
  w.moved = (ms) => new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    moved.push(() => { clearTimeout(t); resolve(); });
  });
  return w;
}

// Waits while too much video waits to be written; a failure or a cancel still
// ends the attempt meanwhile.
async function writeRoom(att) {
  while (att.write.queued > WRITE_AHEAD) {
    failIfNeeded(att);
    if (att.job.cancel) throw new Error('отменено');
    await att.write.moved(WAIT_MS);
  }
}

// Video chunks and Opus packets in time order, video first at equal times.
function mergeChunks(video, sound) {
  const out = [];
  let i = 0, j = 0;
  while (i < video.length || j < sound.length) {
    if (j >= sound.length || (i < video.length && video[i].ts <= sound[j].ts)) {
      const v = video[i++];
      out.push({ track: 1, ts: v.ts, key: v.key, data: new Uint8Array(v.buf) });
    } else {
      const a = sound[j++];
      out.push({ track: 2, ts: a.ts, key: a.key, data: a.d });
    }
  }
  return out;
}

// Muxes every finished segment that is next in index order, then hands the
// completed clusters to the write chain and shows the progress.
function drainReady(att) {
  let muxed = false;
  while (att.results.has(att.nextToMux)) {
    const res = att.results.get(att.nextToMux);
    att.results.delete(att.nextToMux);
    const avc = att.codecID !== 'V_VP8';
    if (!att.headerSet) {
      if (avc && !res.desc) throw new Error('кодек не отдал заголовок H.264');
      att.desc = res.desc ? new Uint8Array(res.desc) : null;
      att.mux.setVideo(att.codecID, att.desc, RW, RH);
      att.headerSet = true;
    } else if (avc && !sameBytes(att.desc, res.desc)) {
      // Every segment has an encoder of its own; the track has one description,
      // and frames made with another one decode in no player. The encoder is at
      // fault, so this is its failure: the software retry takes over.
      att.job.err = new Error('кодек сменил заголовок H.264: часть ' + (att.nextToMux + 1));
      throw att.job.err;
    }
    for (const c of mergeChunks(res.chunks, att.segAudio.get(att.nextToMux) || [])) att.mux.block(c.track, c.ts, c.key, c.data);
    att.segAudio.delete(att.nextToMux);
    att.nextToMux++;
    muxed = true;
  }
  if (muxed) {
    att.write.sendU8(att.mux.drain());
    showProgress(att);
  }
}

function sameBytes(a, b) {
  if (!b || a.length !== b.byteLength) return false;
  const v = new Uint8Array(b);
  return a.every((x, i) => x === v[i]);
}

function showProgress(att) {
  const tm = Math.min(att.nextToMux * SEGSEC, att.total);
  const spd = tm / Math.max(0.001, (performance.now() - att.loopT0) / 1000);
  const pct = (tm / att.total * 100).toFixed(1);
  renderBtn.textContent = '⏹ ' + pct + '%';
  hint.textContent = 'рендер (' + att.job.codecLabel + ' · ' + NW + ' потока): ' + pct + '%' + ' · ×' + spd.toFixed(1)
    + ' · на диске ' + Math.round(att.mux.size() / 1048576) + ' МБ' + ' · осталось ~' + fmt((att.total - tm) / Math.max(spd, 0.01));
}

// The failure the attempt must stop with now, if any.
function pendingFailure(att) {
  const job = att.job;
  if (!job.err) {
    const now = performance.now();
    for (const b of att.busy.values()) {
      if (now > b.deadline) {
        job.err = new Error('кодировщик видео не отвечает: часть ' + (b.seg + 1));
        break;
      }
    }
  }
  if (job.err) return job.err;
  if (att.write.err) return att.write.err.e;
  return null;
}

function failIfNeeded(att) {
  const e = pendingFailure(att);
  if (e) throw e;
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
  const init = workerInitMsg(cfg, att.FPS);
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

function takeOverScene() {
  rendering = true;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.shadowBlur = 0;
  ctx.fillStyle = '#05010a';
  ctx.fillRect(0, 0, cv.width, cv.height);
  ctx.restore();
  hint.textContent = 'рендер: разгоняю потоки…';
  rngS = RENDER_SEED;
  flightSpeed = speed.value / 100;
  rings = [];
  sinceSpawn = SPACING;
  energyS = 0;
  bassS = 0;
  camAngle = 0;
  smoothMag.fill(0);
  resetGlyphs();
  for (const st of stars) {
    st.z = 0.08 + rnd() * MAXZ;
    st.a = rnd() * Math.PI * 2;
  }
}

async function renderSegments(att) {
  const job = att.job;
  const nSeg = Math.ceil(att.total / SEGSEC);
  att.loopT0 = performance.now();
  for (let s = 0; s < nSeg; s++) {
    if (job.cancel) throw new Error('отменено');
    failIfNeeded(att);
    await writeRoom(att);
    const seg = await prepareSegment(att, s);
    for (;;) {
      if (att.freeW.length) break;
      drainReady(att);
      failIfNeeded(att);
      if (job.cancel) throw new Error('отменено');
      if (!att.freeW.length) await waitWake(att);
    }
    const w = att.freeW.pop();
    att.busy.set(w, { seg: s, deadline: performance.now() + segDeadlineMs(seg.nFrames) });
    w.postMessage({ seg: s, f0: seg.f0, nFrames: seg.nFrames, snapshot: seg.snapshot, freqData: seg.freqData },
      [seg.freqData.buffer]);
    drainReady(att);
    failIfNeeded(att);
  }
  for (;;) {
    drainReady(att);
    if (att.nextToMux >= nSeg) break;
    failIfNeeded(att);
    if (job.cancel) throw new Error('отменено');
    await waitWake(att);
  }
}

// One attempt: resolves once the book is saved; otherwise ends the workers,
// abandons the begun file and rejects with the failure.
async function doRender(job, opts = {}) {
  ensureCtx();
  const host = window.lumaveilHost;
  if (!host) throw new Error('рендер доступен только в приложении');
  const att = {
    job, rate: Number(rate.value), mvol: vol.value / 100, muvol: vol2.value / 100, FPS: liveFps,
    opus: null, opusOut: [], segAudio: new Map(), results: new Map(), workers: [], freeW: [], waiters: [],
    busy: new Map(), nextToMux: 0, headerSet: false, url: null, write: writeChainOf(host),
  };
  job.workers = att.workers;
  // The copies were taken at the press; a write before this one may have
  // replaced their file since, and they are read from where it put them.
  const current = (l) => Promise.all(l.map(async (e) => ({ title: e.title, file: await currentSource(e.file) })));
  job.book = await current(job.book);
  job.music = await current(job.music);
  job.path = await host.call('book_begin', { name: encodeURIComponent(job.name), path: opts.path || null });
  try {
    await readTracks(att, job.book, job.music);
    const { head, offset } = paddedHead(job.name, att.chapters, att.music);
    await host.call('book_chunk', head);
    const choice = await chooseVideo(att.FPS, !!opts.forceSW);
    job.codecID = choice.id;
    att.codecID = choice.id;
    job.codecLabel = codecLabel(choice, await adapterName());
    att.opus = makeOpus(att, (e) => { job.err = e; wake(att); });
    att.mux = makeMuxer(att.total * 1000);
    startPool(att, choice.cfg);
    takeOverScene();
    await renderSegments(att);

    try { att.opus.close(); } catch { /* already closed by an error */ }
    att.opus = null;
    for (const w of att.workers) w.terminate();
    URL.revokeObjectURL(att.url);
    att.url = null;
    att.write.sendU8(att.mux.finish());
    await att.write.chain;
    const videoSize = att.mux.size();

    hint.textContent = 'Дописываю главы…';
    const layout = bookLayout(head.length + videoSize, { offset: head.length, size: videoSize });
    for (const e of att.chapters.concat(att.music)) {
      placeItem(layout, e.src);
      await sendSource(host, e.src);
    }
    await host.call('book_patch', { offset, data: sizeField(videoSize) });
    // The video's own header: its Segment size and its SeekHead to the Cues.
    const fix = att.mux.patch();
    if (fix) await host.call('book_patch', { offset: head.length + fix.at, data: Array.from(fix.data) });
    const path = await endBookWrite(host, job.path, layout);
    rendering = false;
    hint.innerHTML = hintDefault;
    flash('Книга сохранена: ' + path);
  } catch (e) {
    for (const w of att.workers) w.terminate();
    await att.write.halt();
    try { await host.call('book_abort'); } catch { /* nothing more to undo */ }
    throw e;
  } finally {
    if (att.opus) { try { att.opus.close(); } catch { /* already closed */ } }
    if (att.url) URL.revokeObjectURL(att.url);
  }
}

function failText(e) {
  const name = (e && e.name) || '';
  const msg = e && e.message != null ? e.message : String(e);
  return 'Рендер не удался: ' + name + ' ' + msg;
}

// Copies taken at the job's start: the playlists may change while it runs.
function newJob(from) {
  const copy = (l) => l.map((e) => ({ title: e.title, file: e.file }));
  return {
    cancel: false, err: undefined, codecID: undefined, path: undefined, workers: [], codecLabel: '',
    name: from ? from.name : bookName,
    book: from ? from.book : copy(playlist),
    music: from ? from.music : copy(playlist2),
  };
}

// A recording the render stops saves first: its end queues that save for the
// book-write turn, which the render then waits behind. A stop ends within its
// own bound; a recorder that never ends is not waited for beyond it.
async function recordingStopped(r) {
  await bounded(recEnded(r), REC_STOP_MS + WAIT_MS, '').catch(() => {});
}

async function renderFlight() {
  if (renderJob) {
    renderJob.cancel = true;
    return;
  }
  if (!playlist.length && !playlist2.length) {
    flash('Нечего рендерить — плейлист пуст');
    return;
  }
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
    flash('WebCodecs недоступен');
    return;
  }
  const recording = rec;
  if (recording) toggleRec();
  audio.pause();
  audio2.pause();
  let job = newJob();
  renderJob = job;
  renderBtn.classList.add('rec-on');
  let release = null;
  try {
    if (recording) await recordingStopped(recording);
    // The render is the page's only book writer until its last attempt ends.
    // A press while it waits for that cancels it before it asks for a file.
    if (!job.cancel) release = await bookWriteTurn();
    if (job.cancel) {
      flash('Рендер отменён', 120000);
      return;
    }
    try {
      await doRender(job);
    } catch (e) {
      if (!job.cancel && job.err && job.codecID && job.codecID !== 'V_VP8' && job.path) {
        flash('Аппаратный кодек сбоит — повторяю программным (медленнее, но надёжно)…', 30000);
        const first = job;
        job = newJob(first);
        renderJob = job;
        try {
          await doRender(job, { forceSW: true, path: first.path });
        } catch (e2) {
          flash(job.cancel ? 'Рендер отменён' : failText(e2), 120000);
        }
      } else {
        flash(job.cancel ? 'Рендер отменён' : failText(e), 120000);
      }
    }
  } finally {
    if (release) release();
    dropKeptWindows();
    renderJob = null;
    rendering = false;
    renderBtn.classList.remove('rec-on');
    renderBtn.textContent = '🎬 Рендер';
    resize();
    rings = [];
    sinceSpawn = SPACING;
    energyS = 0;
    bassS = 0;
    resetGlyphs();
    last = performance.now();
  }
}

renderBtn.onclick = renderFlight;
