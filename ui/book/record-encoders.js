'use strict';
// Live recording through the platform's encoders into our own WebM, where the
// media recorder cannot make a WebM with a picture.

const ENC_KEY_EVERY = 2; // seconds of recording between key frames
// How long a stop waits for the tap's last pieces, and for each encoder's
// flush; together the longest a stop takes.
const ENC_TAP_WAIT_MS = 10000, ENC_FLUSH_MS = 10000;
const REC_STOP_MS = ENC_TAP_WAIT_MS + 2 * ENC_FLUSH_MS;
// Frames waiting in the video encoder beyond which a frame is dropped: a slow
// encoder must not pile up raw frames.
const ENC_MAX_QUEUE = 2;
// 20 ms sound pieces handed to the audio encoder in one AudioData.
const ENC_SOUND_BATCH = 5;

// A recording of the page canvas at `fps` and of the sound behind the master
// volume, both on the audio context's clock. Returns a recorder-like object:
// `state` ('recording', 'stopping', 'inactive') and `stop()`; `onstop` is
// called once all is handed to the sink, `onerror` with an error that ends it early;
// `loss` is then set when the recording lacks something: REC_EMPTY when nothing
// was encoded (the sink's video is then empty), REC_TAIL_LOST when a flush failed or never
// answered (what it held is gone).
// The encoded pieces go to `sink` (makeRecSink) as they are finished: the
// stream header first, then whole Clusters, the last piece ending in the
// Cues; what only the end knows is handed over as the sink's `patch`.
// The functions below share one recording's state `s`.
function makeEncRecorder(fps, sink) {
  const c = actx;
  const w = cv.width & ~1, h = cv.height & ~1;
  if (w < 2 || h < 2) throw new Error('холст пуст');
  const s = {
    c, fps, w, h, sink, frameUs: Math.round(1e6 / fps),
    mux: makeMuxer(0), vq: [], aq: [], lastVideo: -1, lastAudio: -1,
    venc: null, aenc: null, tap: null,
    // The recording's zero on the audio clock: the first sample the tap hands
    // over, so both tracks begin together however long the tap takes to start
    // (or, should it never deliver, the clock's time a few seconds on).
    t0: null, waitTap: 0, stopAt: null, audioEnd: -1, tapAt: 0, audioFed: false,
    raf: 0, nextKey: 0, lastSlot: -1, scaled: null, sound: null, soundPrev: null,
    clock: makeRecClock(c), resample: makeResampler(c.sampleRate), frame20: null,
  };
  s.mux.setVideo(recVideoCodec.id, null, w, h);
  s.r = { state: 'recording', stop: () => encStop(s), onstop: null, onerror: null, loss: null };
  s.grab = () => encGrab(s);
  encOpen(s, recVideoCodec);
  s.waitTap = setTimeout(() => { if (s.r.state === 'recording') encBegin(s, c.currentTime); }, 3000);
  s.frame20 = makeOpusFramer((at, pcm) => encSound(s, at, pcm));
  encStartTap(s);
  return s.r;
}

function encFail(s, e) {
  if (s.r.state !== 'recording') return;
  if (s.r.onerror) s.r.onerror(e);
  encStop(s);
}

function encOpen(s, vc) {
  const fail = (e) => encFail(s, e);
  s.venc = new VideoEncoder({ output: (ch) => encQueue(s, s.vq, 1, ch), error: fail });
  s.aenc = new AudioEncoder({ output: (ch) => encQueue(s, s.aq, 2, ch), error: fail });
  try {
    s.venc.configure({ codec: vc.codec, width: s.w, height: s.h, bitrate: ENC_BITRATE, framerate: s.fps,
      ...(vc.realtime ? { latencyMode: 'realtime' } : {}) });
    s.aenc.configure({ codec: 'opus', sampleRate: ENC_AUDIO_RATE, numberOfChannels: 2, bitrate: 128000 });
  } catch (e) {
    closeQuietly(s.venc);
    closeQuietly(s.aenc);
    throw e;
  }
}

// Muxing: the encoders' chunks wait in their track's queue until they can go out in time order.
function encQueue(s, q, track, ch) {
  const data = new Uint8Array(ch.byteLength);
  ch.copyTo(data);
  let us = ch.timestamp;
  if (track === 2) {
    // This WebKit stamps every packet with the time of the AudioData it came
    // from; a packet that does not move on from the one before follows it.
    if (s.soundPrev && us <= s.soundPrev.us) us = s.soundPrev.us + s.soundPrev.dur;
    s.soundPrev = { us, dur: opusPacketUs(data) };
  }
  q.push({ track, ts: Math.round(us / 1000), key: track === 2 || ch.type === 'key', data });
  encPump(s, false);
}

function encPut(s, b) {
  if (b.track === 1) {
    // A Cluster closes at every whole second of video, not only at a key
    // frame: only whole Clusters reach the spool, so a recording cut off
    // loses at most its last second (and what the encoders still held).
    if (!b.key && s.lastVideo >= 0 && Math.floor(b.ts / 1000) > Math.floor(s.lastVideo / 1000)) s.mux.cut();
    s.lastVideo = b.ts;
  } else s.lastAudio = b.ts;
  s.mux.block(b.track, b.ts, b.key, b.data);
  const d = s.mux.drain();
  if (d.length) s.sink.put(d);
}

// Interleaves the two tracks by time: a block goes out once the other track
// has caught up with it (video first at equal times). Everything recorded is
// waits for the other track only as long as that track's encoder lags.
function encPump(s, final) {
  const { vq, aq } = s;
  while ((vq.length && aq.length) || (final && (vq.length || aq.length))) {
    const useAudio = !vq.length || (aq.length && aq[0].ts < vq[0].ts);
    encPut(s, useAudio ? aq.shift() : vq.shift());
  }
}

function encBegin(s, t) {
  if (s.t0 !== null) return;
  clearTimeout(s.waitTap);
  s.t0 = t;
  s.raf = requestAnimationFrame(s.grab);
}

// Sound: pieces from the tap, resampled and stamped from their first frame,
// then cut into Opus frames.
function encStartTap(s) {
  const c = s.c;
  recTapReady(c).then(() => {
    if (s.r.state !== 'recording') return;
    s.tap = new AudioWorkletNode(c, 'lv-rec-tap', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
    });
    s.tap.port.onmessage = (e) => encTapPiece(s, e.data);
    volGain.connect(s.tap);
    // Connected onwards (it outputs silence) so every engine keeps pulling it.
    s.tap.connect(c.destination);
  }, (e) => encFail(s, e));
}

function encTapPiece(s, { at, l, r }) {
  const rate = s.c.sampleRate;
  if (s.r.state === 'inactive' || s.aenc.state !== 'configured') return;
  s.tapAt = performance.now();
  if (s.r.state === 'stopping' && (s.t0 === null || at / rate - s.t0 >= s.stopAt)) return;
  encBegin(s, at / rate);
  const skip = Math.ceil(s.t0 * rate);
  if (at + l.length <= skip) return;
  if (at < skip) { l = l.subarray(skip - at); r = r.subarray(skip - at); at = skip; }
  const out = s.resample(at, l, r);
  if (out) s.frame20(out.at, out.l, out.r);
  s.audioEnd = (at + l.length) / rate - s.t0;
}

// The 20 ms pieces go to the encoder ENC_SOUND_BATCH at a time: this
// WebKit's encoder takes nearly as long for each AudioData as the 20 ms it
// held, so one a piece left the sound further behind every second (5 s after
// 35 s beside the picture's encoder, which shares its thread), and the
// picture, waiting for the sound, reached the spool as late.
function encSound(s, at, pcm) {
  if (!s.sound) s.sound = { at, pcms: [] };
  s.sound.pcms.push(pcm);
  if (s.sound.pcms.length >= ENC_SOUND_BATCH) encSoundOut(s);
}

// The gathered pieces (seamless, so the first one's time dates them all) as one AudioData.
function encSoundOut(s) {
  const b = s.sound;
  if (!b) return;
  s.sound = null;
  const n = b.pcms.length * ENC_OPUS_FRAMES, data = new Float32Array(2 * n);
  b.pcms.forEach((p, k) => {
    data.set(p.subarray(0, ENC_OPUS_FRAMES), k * ENC_OPUS_FRAMES);
    data.set(p.subarray(ENC_OPUS_FRAMES), n + k * ENC_OPUS_FRAMES);
  });
  const ad = new AudioData({
    format: 'f32-planar', sampleRate: ENC_AUDIO_RATE, numberOfChannels: 2, numberOfFrames: n,
    timestamp: Math.round((b.at - s.t0) * 1e6), data,
  });
  try { s.aenc.encode(ad); s.audioFed = true; } finally { ad.close(); }
}

// Picture: the canvas after the live loop has drawn it, at most `fps` times a
// second, stamped with the audio clock rounded to the nearest slot of 1/fps.
// On that grid no two frames come closer than a frame's length, which
// players that assume the nominal rate need (ffmpeg gives two frames one
// time otherwise); a slot already taken is skipped.
function encGrab(s) {
  if (s.r.state !== 'recording') return;
  s.raf = requestAnimationFrame(s.grab);
  const slot = Math.round((s.clock() - s.t0) * s.fps);
  if (slot <= s.lastSlot || s.venc.encodeQueueSize > ENC_MAX_QUEUE) return;
  encShoot(s, slot);
}

function encShoot(s, slot) {
  if (s.venc.state !== 'configured' || slot <= s.lastSlot) return;
  s.lastSlot = slot;
  const t = slot / s.fps, us = Math.round(t * 1e6);
  const key = t >= s.nextKey;
  if (key) s.nextKey = (Math.floor(t / ENC_KEY_EVERY) + 1) * ENC_KEY_EVERY;
  let frame;
  try {
    frame = new VideoFrame(encSource(s), { timestamp: us, duration: s.frameUs });
    s.venc.encode(frame, { keyFrame: key });
  } catch (e) {
    encFail(s, e);
  } finally {
    if (frame) frame.close();
  }
}

function encSource(s) {
  const { w, h } = s;
  if (cv.width === w && cv.height === h) return cv;
  // The window was resized: keep the recording's frame size.
  if (!s.scaled) s.scaled = new OffscreenCanvas(w, h);
  s.scaled.getContext('2d').drawImage(cv, 0, 0, w, h);
  return s.scaled;
}

async function encStop(s) {
  const r = s.r;
  if (r.state !== 'recording') return;
  r.state = 'stopping';
  clearTimeout(s.waitTap);
  cancelAnimationFrame(s.raf);
  if (s.t0 !== null) {
    // Both tracks end at the stop: the picture with one last frame, the
    // sound once the tap's pieces up to that moment have come in.
    s.stopAt = s.clock() - s.t0;
    encShoot(s, Math.round(s.stopAt * s.fps));
    await encTapCaughtUp(s);
  }
  if (s.tap) {
    s.tap.port.onmessage = null;
    try { volGain.disconnect(s.tap); } catch (e) { /* already apart */ }
    s.tap.disconnect();
  }
  if (s.aenc.state === 'configured') encSoundOut(s);
  await encFlush(s);
  encPump(s, true);
  encFinish(s);
  r.state = 'inactive';
  if (r.onstop) r.onstop();
}

// A busy page receives the tap's pieces late; a tap silent for a second has stopped.
async function encTapCaughtUp(s) {
  const until = performance.now() + ENC_TAP_WAIT_MS;
  while (s.tap && s.audioEnd < s.stopAt && performance.now() < until && performance.now() - s.tapAt < 1000) {
    await new Promise((res) => setTimeout(res, 20));
  }
}

// An encoder that was never fed is not flushed (one engine never answers
// that), and no flush may hold the save back for ever.
async function encFlush(s) {
  for (const [enc, fed] of [[s.venc, s.lastSlot >= 0], [s.aenc, s.audioFed]]) {
    try {
      if (fed && enc.state === 'configured') await bounded(enc.flush(), ENC_FLUSH_MS, 'нет ответа');
    } catch (e) {
      // What was encoded stays; what the encoder still held is gone.
      s.r.loss = REC_TAIL_LOST;
    }
    closeQuietly(enc);
  }
}

// The stream's last pieces, and what completes its header.
function encFinish(s) {
  const tail = s.mux.finish();
  if (s.lastVideo < 0 && s.lastAudio < 0) {
    // Only the stream's header: the book gets an empty video, as from a recorder that delivered nothing.
    s.sink.empty = true;
    s.r.loss = REC_EMPTY;
    return;
  }
  if (tail.length) s.sink.put(tail);
  // The duration, the Segment's size and where the Cues are: written over
  // the header when the book is saved.
  s.sink.patch = s.mux.patch(Math.max(s.lastVideo + s.frameUs / 1000, s.lastAudio + 20, 0));
}

function closeQuietly(enc) {
  try { if (enc.state !== 'closed') enc.close(); } catch (e) { /* already closed */ }
}
