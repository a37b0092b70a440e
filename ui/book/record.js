'use strict';
// Live recording
let rec = null, recT0 = 0, recTimer = null;
const REC_TYPES = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'];

// Shows that the recording broke off; returns that text, which the save's
// final message carries too.
function recFailed(msg) {
  const text = 'Запись прервалась: ' + (msg || 'ошибка MediaRecorder');
  flash(text, 120000);
  return text;
}

function recShowOn() {
  recT0 = Date.now();
  markRunning(recBtn, true);
  recBtn.textContent = '⏹ Стоп';
  recBadge.style.display = 'flex';
  recTimeEl.textContent = fmt(0);
  recTimer = setInterval(() => { recTimeEl.textContent = fmt((Date.now() - recT0) / 1000); }, 500);
}

// Each recording's end, by its recorder: a promise that resolves once the
// stopped recording's save has asked for its book-write turn, so that a render
// that stops it queues behind that save.
const recEnds = new WeakMap();
function recBegin(r) {
  let done;
  recEnds.set(r, { ended: new Promise((res) => { done = res; }), done: () => done() });
  rec = r;
}
const recEnded = (r) => (recEnds.has(r) ? recEnds.get(r).ended : Promise.resolve());

// What a stopped recording lacks, as the hint line says it.
const REC_EMPTY = 'Запись пуста', REC_TAIL_LOST = 'Конец записи потерян';

// The end of a recording: once its writer has written everything, the book
// is saved with what was recorded and the button returns to idle. `loss`
// says what the recording lacks, if anything.
async function recDone(sink, loss) {
  const video = await sink.finish();
  // saveBook asks for its turn before it first waits.
  saveBook(video, loss || (video.size ? undefined : REC_EMPTY));
  if (recEnds.has(rec)) recEnds.get(rec).done();
  rec = null;
  markRunning(recBtn, false);
  recBtn.textContent = '⏺ Запись';
  recBadge.style.display = 'none';
  clearInterval(recTimer);
  recTimer = null;
}

let recWaiting = false;
function toggleRec() {
  if (renderJob) return;
  if (rec) {
    if (rec.state !== 'inactive') rec.stop();
    return;
  }
  if (recPath === null) {
    // Which road works is still being found out (a fraction of a second after load).
    if (!recWaiting) {
      recWaiting = true;
      recProbe.then(() => { recWaiting = false; if (!rec) toggleRec(); });
    }
    return;
  }
  // It records the canvas's backing store, which must be the window's size.
  fullDrawScale();
  if (recPath === 'encoders') {
    recStartEncoders();
    return;
  }
  let r, capture;
  try {
    ensureCtx();
    capture = cv.captureStream(liveFps);
    const stream = new MediaStream([...capture.getVideoTracks(), ...recDest.stream.getAudioTracks()]);
    const type = REC_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) || '';
    r = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 12000000 });
  } catch (e) {
    // A recorder that cannot be made must not leave the button in a recording state.
    if (capture) capture.getTracks().forEach((t) => t.stop());
    recFailed(e && e.message);
    return;
  }
  recBegin(r);
  const sink = makeRecSink('recorder', liveFps);
  let broken;
  r.ondataavailable = (e) => { if (e.data && e.data.size) sink.put(e.data); };
  r.onerror = (e) => {
    broken = broken || recFailed(e.error && e.error.message);
    try { r.stop(); } catch { /* already stopped */ }
  };
  r.onstop = () => {
    recDone(sink, broken);
    capture.getTracks().forEach((t) => t.stop());
  };
  try {
    r.start(1000);
  } catch (e) {
    rec = null;
    sink.drop();
    capture.getTracks().forEach((t) => t.stop());
    recFailed(e && e.message);
    return;
  }
  recShowOn();
}

// Where the media recorder makes no WebM picture: the encoders and our own muxer.
function recStartEncoders() {
  let r, sink;
  try {
    ensureCtx();
    sink = makeRecSink('encoders', liveFps);
    r = makeEncRecorder(liveFps, sink);
  } catch (e) {
    if (sink) sink.drop();
    recFailed(e && e.message);
    return;
  }
  recBegin(r);
  // A break-off says more than what the stop then found missing.
  let broken;
  r.onerror = (e) => { broken = broken || recFailed(e && e.message); };
  r.onstop = () => recDone(sink, broken || r.loss);
  recShowOn();
}

recBtn.onclick = toggleRec;
