'use strict';
// The segment loop: each segment prepared, handed to a worker, muxed in index order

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
    // The next segment starts with a key frame, which would close the last
    // Cluster at this very place: closed now, every segment written is whole.
    att.mux.cut();
    att.write.sendU8(att.mux.drain());
    keepResumeState(att);
    showProgress(att);
  }
}

function sameBytes(a, b) {
  if (!b || a.length !== b.byteLength) return false;
  const v = new Uint8Array(b);
  return a.every((x, i) => x === v[i]);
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

async function renderSegments(att) {
  const job = att.job;
  const nSeg = Math.ceil(att.total / SEGSEC);
  att.loopT0 = performance.now();
  for (let s = att.firstSeg; s < nSeg; s++) {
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
