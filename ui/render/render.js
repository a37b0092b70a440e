'use strict';
// The render button: one job, its attempts and the retry in software
const WAIT_MS = 500;

// The settings a job renders with: read from the controls once, at its
// first attempt; a resumed job has those of the render it continues.
function settingsNow() {
  return { rate: Number(rate.value), mvol: vol.value / 100, muvol: vol2.value / 100, FPS: liveFps, flight: speed.value / 100, glyphsOn };
}

// One attempt: resolves once the book is saved; otherwise ends the workers,
// abandons the begun file and rejects with the failure. `opts.resume`
// ({ id, st }) continues a kept render instead of beginning a book; every
// check that can refuse it runs before its file is touched.
async function doRender(job, opts = {}) {
  ensureCtx();
  const host = window.lumaveilHost;
  if (!host) throw new Error('рендер доступен только в приложении');
  if (!job.settings) job.settings = settingsNow();
  const res = opts.resume ? opts.resume.st : null;
  const att = {
    job, ...job.settings,
    opus: null, opusOut: [], segAudio: new Map(), results: new Map(), workers: [], freeW: [], waiters: [],
    busy: new Map(), nextToMux: 0, firstSeg: 0, headerSet: false, url: null, write: writeChainOf(host),
  };
  job.workers = att.workers;
  // The copies were taken at the press; a write before this one may have
  // replaced their file since, and they are read from where it put them.
  const current = (l) => Promise.all(l.map(async (e) => ({ ...e, file: await currentSource(e.file) })));
  job.book = await current(job.book);
  job.music = await current(job.music);
  let head, offset, choice;
  if (res) {
    await readTracks(att, job.book, job.music);
    if (!(await wholeTracksFit(att, host))) {
      job.cancel = true;
      throw new Error('Рендер отменён');
    }
    ({ head, offset } = paddedHead(job.name, att.items, att.music));
    choice = await matchResume(att, res, head, offset);
    job.path = await host.call('render_resume', { id: opts.resume.id });
  } else {
    job.path = await host.call('book_begin', { name: encodeURIComponent(job.name), path: opts.path || null });
  }
  try {
    if (!res) {
      await readTracks(att, job.book, job.music);
      if (!(await wholeTracksFit(att, host))) {
        job.cancel = true;
        throw new Error('Рендер отменён');
      }
      ({ head, offset } = paddedHead(job.name, att.items, att.music));
      await host.call('book_chunk', head);
      choice = await chooseVideo(att.FPS, !!opts.forceSW);
    }
    job.codecID = choice.id;
    att.codecID = choice.id;
    job.codecLabel = codecLabel(choice, await adapterName());
    att.keep = await keepBase(att, head, offset, choice);
    att.opus = makeOpus(att, (e) => { job.err = e; wake(att); });
    att.mux = makeMuxer(att.total * 1000, res && res.mux);
    startPool(att, choice.cfg);
    if (res) {
      await primeSound(att, res.seg);
      resumeScene(att, res);
      att.firstSeg = att.nextToMux = res.seg;
      att.headerSet = true;
      att.desc = res.mux.vPriv ? Uint8Array.from(res.mux.vPriv) : null;
    } else {
      takeOverScene(att.flight);
    }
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
    for (const e of att.items.concat(att.music)) {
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
  const copy = (l) => l.map((e) => ({ title: e.title, file: e.file, span: e.span, item: e.item }));
  return {
    cancel: false, err: undefined, codecID: undefined, path: undefined, workers: [], codecLabel: '',
    name: from ? from.name : bookName,
    book: from ? from.book : copy(playlist),
    music: from ? from.music : copy(playlist2),
    settings: from ? from.settings : null,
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
  await runRender(newJob());
}

// A render job from the press to its end: `opts` are its first attempt's
// (a resumed one's kept render).
async function runRender(first, opts = {}) {
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined') {
    flash('WebCodecs недоступен');
    return;
  }
  const recording = rec;
  if (recording) toggleRec();
  audio.pause();
  audio2.pause();
  let job = first;
  renderJob = job;
  markRunning(renderBtn, true);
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
      await doRender(job, opts);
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
    markRunning(renderBtn, false);
    renderBtn.textContent = '🎬 Рендер';
    resize();
    freshScene('flight');
    resetGlyphs();
    last = performance.now();
  }
}

renderBtn.onclick = renderFlight;
