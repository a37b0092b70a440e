'use strict';
// Live recording through the platform's encoders into our own WebM, where the
// media recorder cannot make a WebM with a picture.

// Video codecs in order of preference: the WebCodecs string and the track's CodecID.
const ENC_VIDEO = [['vp09.00.10.08', 'V_VP9'], ['vp8', 'V_VP8']];
const ENC_BITRATE = 12000000;
const ENC_AUDIO_RATE = 48000;
const ENC_KEY_EVERY = 2; // seconds of recording between key frames
// How long a stop waits for the tap's last pieces, and for each encoder's
// flush; together the longest a stop takes.
const ENC_TAP_WAIT_MS = 10000, ENC_FLUSH_MS = 10000;
const REC_STOP_MS = ENC_TAP_WAIT_MS + 2 * ENC_FLUSH_MS;
// Frames waiting in the video encoder beyond which a frame is dropped: a slow
// encoder must not pile up raw frames.
const ENC_MAX_QUEUE = 2;
// Sound frames the tap hands over at a time.
const ENC_TAP_FRAMES = 1024;

// The road a live recording takes, settled once after load by recProbe:
// 'recorder' (the media recorder makes WebM with a picture) or 'encoders'.
let recPath = null;
// The video encoder configuration the probe found: { codec, id, realtime }.
let recVideoCodec = null;

// Records a small changing canvas until what the recorder hands over holds a
// Cluster (frames), or gives up after a few seconds: an engine may accept a
// WebM type and still deliver no picture at all.
function recorderMakesWebm() {
  if (typeof MediaRecorder === 'undefined') return Promise.resolve(false);
  const type = REC_TYPES.find((t) => MediaRecorder.isTypeSupported(t));
  if (!type) return Promise.resolve(false);
  return new Promise((resolve) => {
    const c = document.createElement('canvas');
    c.width = c.height = 16;
    const g = c.getContext('2d');
    let n = 0, timer = 0, deadline = 0, stream = null, r = null, over = false;
    const parts = [];
    const done = (ok) => {
      if (over) return;
      over = true;
      clearInterval(timer);
      clearTimeout(deadline);
      try { if (r && r.state !== 'inactive') r.stop(); } catch (e) { /* gone */ }
      if (stream) stream.getTracks().forEach((t) => t.stop());
      resolve(ok);
    };
    deadline = setTimeout(() => done(false), 8000);
    try {
      stream = c.captureStream(30);
      r = new MediaRecorder(stream, { mimeType: type });
      r.ondataavailable = async (e) => {
        if (!e.data || !e.data.size) return;
        parts.push(e.data);
        try {
          if (hasCluster(new Uint8Array(await new Blob(parts).arrayBuffer()))) done(true);
        } catch (err) { /* keep waiting */ }
      };
      r.onerror = () => done(false);
      r.onstop = () => { if (!over) setTimeout(() => done(false), 100); };
      r.start(100);
      timer = setInterval(() => {
        g.fillStyle = n++ % 2 ? '#f00' : '#00f';
        g.fillRect(0, 0, 16, 16);
      }, 30);
    } catch (e) {
      done(false);
    }
  });
}

function hasCluster(b) { return indexOfId(b, ID_CLUSTER) >= 0; }

async function findEncoders() {
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined' ||
      typeof AudioWorkletNode === 'undefined') return null;
  const audio = { codec: 'opus', sampleRate: ENC_AUDIO_RATE, numberOfChannels: 2 };
  if (!(await AudioEncoder.isConfigSupported(audio)).supported) return null;
  for (const [codec, id] of ENC_VIDEO) {
    for (const realtime of [true, false]) {
      const cfg = { codec, width: 1920, height: 1080, bitrate: ENC_BITRATE, framerate: 30 };
      if (realtime) cfg.latencyMode = 'realtime';
      try {
        if ((await VideoEncoder.isConfigSupported(cfg)).supported) return { codec, id, realtime };
      } catch (e) { /* not this one */ }
    }
  }
  return null;
}

const recProbe = (async () => {
  let webm = false;
  try { webm = await recorderMakesWebm(); } catch (e) { /* counts as unable */ }
  if (!webm) {
    // An engine that never answers must not leave the record button dead.
    try { recVideoCodec = await bounded(findEncoders(), ASK_MS, 'нет ответа'); } catch (e) { recVideoCodec = null; }
  }
  // Without usable encoders the recorder still does what it can.
  recPath = !webm && recVideoCodec ? 'encoders' : 'recorder';
})();

// The sound tap: an audio worklet that hands over the graph's sound behind
// the master volume in pieces, each with its first frame on the audio clock.
const REC_TAP_SRC = `registerProcessor('lv-rec-tap', class extends AudioWorkletProcessor {
  constructor() { super(); this.n = 0; this.l = null; this.r = null; this.at = 0; }
  process(inputs) {
    const inp = inputs[0];
    const len = inp.length ? inp[0].length : 128;
    // An engine may skip quanta (a node not yet running): a piece holds only
    // contiguous frames, so its first frame dates all of them.
    if (this.l && currentFrame !== this.at + this.n) this.send();
    if (!this.l) { this.l = new Float32Array(${ENC_TAP_FRAMES}); this.r = new Float32Array(${ENC_TAP_FRAMES}); this.at = currentFrame; this.n = 0; }
    if (inp.length) {
      this.l.set(inp[0], this.n);
      this.r.set(inp.length > 1 ? inp[1] : inp[0], this.n);
    }
    this.n += len;
    if (this.n >= ${ENC_TAP_FRAMES}) this.send();
    return true;
  }
  send() {
    const l = this.l.slice(0, this.n), r = this.r.slice(0, this.n);
    this.port.postMessage({ at: this.at, l, r }, [l.buffer, r.buffer]);
    this.l = null;
  }
});`;
const recTapModules = new WeakMap();
function recTapReady(c) {
  let p = recTapModules.get(c);
  if (!p) {
    const url = URL.createObjectURL(new Blob([REC_TAP_SRC], { type: 'text/javascript' }));
    p = c.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url));
    recTapModules.set(c, p);
  }
  return p;
}

// Linear resampling from the context's rate to 48 kHz, continuous across
// pieces; each output piece carries the audio-clock time (s) of its first sample.
function makeResampler(srcRate) {
  const step = srcRate / ENC_AUDIO_RATE;
  let base = -1, made = 0, next = 0, prevL = 0, prevR = 0;
  return function (at, l, r) {
    const n = l.length;
    if (base < 0 || at !== next) {
      // The first piece, or a gap in the sound: start afresh at this piece.
      base = at;
      made = 0;
      prevL = l[0];
      prevR = r[0];
    }
    next = at + n;
    const outL = [], outR = [];
    let first = -1;
    for (;;) {
      const p = base + made * step;
      const i = Math.floor(p);
      if (i + 1 > at + n - 1) break;
      const f = p - i;
      const k = i - at;
      const l0 = k < 0 ? prevL : l[k], r0 = k < 0 ? prevR : r[k];
      if (first < 0) first = p;
      outL.push(l0 + (l[k + 1] - l0) * f);
      outR.push(r0 + (r[k + 1] - r0) * f);
      made++;
    }
    prevL = l[n - 1];
    prevR = r[n - 1];
    if (!outL.length) return null;
    return { at: first / srcRate, l: Float32Array.from(outL), r: Float32Array.from(outR) };
  };
}

// Cuts the sound into 20 ms pieces for the Opus encoder, each stamped with the
// audio-clock time of its first sample. The sound is made seamless first (a
// hole becomes silence, an overlap is cut off): one engine stamps its packets
// from each input's time, another counts samples from the first input, and
// only seamless input makes both right.
const ENC_OPUS_FRAMES = 960;
function makeOpusFramer(emit) {
  const bl = new Float32Array(ENC_OPUS_FRAMES), br = new Float32Array(ENC_OPUS_FRAMES);
  let n = 0, at = 0, next = null;
  const add = (l, r, k0, k1, t) => {
    for (let k = k0; k < k1;) {
      if (!n) at = t + (k - k0) / ENC_AUDIO_RATE;
      const m = Math.min(ENC_OPUS_FRAMES - n, k1 - k);
      if (l) {
        bl.set(l.subarray(k, k + m), n);
        br.set(r.subarray(k, k + m), n);
      } else {
        bl.fill(0, n, n + m);
        br.fill(0, n, n + m);
      }
      n += m;
      k += m;
      if (n === ENC_OPUS_FRAMES) {
        const pcm = new Float32Array(ENC_OPUS_FRAMES * 2);
        pcm.set(bl, 0);
        pcm.set(br, ENC_OPUS_FRAMES);
        emit(at, pcm);
        n = 0;
      }
    }
  };
  return function (t, l, r) {
    let k0 = 0;
    if (next !== null) {
      const off = Math.round((t - next) * ENC_AUDIO_RATE);
      if (off > 0) add(null, null, 0, off, next);
      else if (off < 0) k0 = Math.min(l.length, -off);
    }
    if (k0 < l.length) add(l, r, k0, l.length, next !== null && k0 ? next : t);
    next = (next !== null && k0 ? next : t) + (l.length - k0) / ENC_AUDIO_RATE;
  };
}

// The audio clock as the page sees it, smoothed between its updates with the
// page clock (never by more than 100 ms) so frames do not bunch up.
function makeRecClock(c) {
  let lastCtx = -1, perfAt = 0;
  return () => {
    const t = c.currentTime, p = performance.now();
    if (t !== lastCtx) { lastCtx = t; perfAt = p; return t; }
    return t + Math.min(p - perfAt, 100) / 1000;
  };
}

// The Info Duration is written before the length is known; the header stays
// in memory, so its 8-byte float is set once the recording ends.
function setWebmDuration(head, ms) {
  const within = head.subarray(0, 512);
  for (let at = indexOfId(within, ID_DURATION); at >= 0; at = indexOfId(within, ID_DURATION, at + 1)) {
    if (head[at + 2] === 0x88 && at + 11 <= head.length) {
      new DataView(head.buffer, head.byteOffset + at + 3, 8).setFloat64(0, ms, false);
      return;
    }
  }
}

// A recording of the page canvas at `fps` and of the sound behind the master
// volume, both on the audio context's clock. Returns a recorder-like object:
// `state` ('recording', 'stopping', 'inactive') and `stop()`; `onstop` is
// called once all is in `pieces`, `onerror` with an error that ends it early;
// `loss` is then set when the recording lacks something: REC_EMPTY when nothing
// was encoded (`pieces` stays empty), REC_TAIL_LOST when a flush failed or never
// answered (what it held is gone).
// The encoded pieces go into `pieces` as they are finished: the stream header
// first (as bytes, so its duration can be set), then whole Clusters as Blobs.
function makeEncRecorder(fps, pieces) {
  const c = actx;
  const vc = recVideoCodec;
  const w = cv.width & ~1, h = cv.height & ~1;
  if (w < 2 || h < 2) throw new Error('холст пуст');
  const mux = makeMuxer(0);
  mux.setVideo(vc.id, null, w, h);
  const r = { state: 'recording', stop, onstop: null, onerror: null, loss: null };
  const vq = [], aq = [];
  let head = null, lastVideo = -1, lastAudio = -1;

  const fail = (e) => {
    if (r.state !== 'recording') return;
    if (r.onerror) r.onerror(e);
    stop();
  };
  const venc = new VideoEncoder({ output: (ch) => queue(vq, 1, ch), error: fail });
  const aenc = new AudioEncoder({ output: (ch) => queue(aq, 2, ch), error: fail });
  try {
    venc.configure({ codec: vc.codec, width: w, height: h, bitrate: ENC_BITRATE, framerate: fps,
      ...(vc.realtime ? { latencyMode: 'realtime' } : {}) });
    aenc.configure({ codec: 'opus', sampleRate: ENC_AUDIO_RATE, numberOfChannels: 2, bitrate: 128000 });
  } catch (e) {
    closeQuietly(venc);
    closeQuietly(aenc);
    throw e;
  }

  function queue(q, track, ch) {
    const data = new Uint8Array(ch.byteLength);
    ch.copyTo(data);
    q.push({ track, ts: Math.round(ch.timestamp / 1000), key: track === 2 || ch.type === 'key', data });
    pump(false);
  }
  function put(b) {
    if (b.track === 1) lastVideo = b.ts; else lastAudio = b.ts;
    mux.block(b.track, b.ts, b.key, b.data);
    const d = mux.drain();
    if (!d.length) return;
    if (!head) { head = d; pieces.push(head); } else pieces.push(new Blob([d]));
  }
  // Interleaves the two tracks by time: a block goes out once the other track
  // has caught up with it (video first at equal times). Everything recorded is
  // kept until the stop anyway, so a lagging encoder costs no extra memory.
  function pump(final) {
    while ((vq.length && aq.length) || (final && (vq.length || aq.length))) {
      const useAudio = !vq.length || (aq.length && aq[0].ts < vq[0].ts);
      put(useAudio ? aq.shift() : vq.shift());
    }
  }

  // The recording's zero on the audio clock: the first sample the tap hands
  // over, so both tracks begin together however long the tap takes to start
  // (or, should it never deliver, the clock's time a few seconds on).
  let t0 = null, waitTap = 0, stopAt = null, audioEnd = -1, tapAt = 0, audioFed = false;
  let raf = 0, nextKey = 0, lastSlot = -1, scaled = null;
  const clock = makeRecClock(c);
  const begin = (t) => {
    if (t0 !== null) return;
    clearTimeout(waitTap);
    t0 = t;
    raf = requestAnimationFrame(grab);
  };
  waitTap = setTimeout(() => { if (r.state === 'recording') begin(c.currentTime); }, 3000);

  // Sound: pieces from the tap, resampled and stamped from their first frame.
  const resample = makeResampler(c.sampleRate);
  const frame20 = makeOpusFramer((at, pcm) => {
    const ad = new AudioData({
      format: 'f32-planar', sampleRate: ENC_AUDIO_RATE, numberOfChannels: 2, numberOfFrames: ENC_OPUS_FRAMES,
      timestamp: Math.round((at - t0) * 1e6), data: pcm,
    });
    try { aenc.encode(ad); audioFed = true; } finally { ad.close(); }
  });
  let tap = null;
  recTapReady(c).then(() => {
    if (r.state !== 'recording') return;
    tap = new AudioWorkletNode(c, 'lv-rec-tap', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
    });
    tap.port.onmessage = (e) => {
      if (r.state === 'inactive' || aenc.state !== 'configured') return;
      let { at, l, r: rr } = e.data;
      tapAt = performance.now();
      if (r.state === 'stopping' && (t0 === null || at / c.sampleRate - t0 >= stopAt)) return;
      begin(at / c.sampleRate);
      const skip = Math.ceil(t0 * c.sampleRate);
      if (at + l.length <= skip) return;
      if (at < skip) { l = l.subarray(skip - at); rr = rr.subarray(skip - at); at = skip; }
      const out = resample(at, l, rr);
      if (out) frame20(out.at, out.l, out.r);
      audioEnd = (at + l.length) / c.sampleRate - t0;
    };
    volGain.connect(tap);
    // Connected onwards (it outputs silence) so every engine keeps pulling it.
    tap.connect(c.destination);
  }, fail);

  // Picture: the canvas after the live loop has drawn it, at most `fps` times a
  // second, stamped with the audio clock rounded to the nearest slot of 1/fps.
  // On that grid no two frames come closer than a frame's length, which
  // players that assume the nominal rate need (ffmpeg gives two frames one
  // time otherwise); a slot already taken is skipped.
  const frameUs = Math.round(1e6 / fps);
  function source() {
    if (cv.width === w && cv.height === h) return cv;
    // The window was resized: keep the recording's frame size.
    if (!scaled) scaled = new OffscreenCanvas(w, h);
    scaled.getContext('2d').drawImage(cv, 0, 0, w, h);
    return scaled;
  }
  function grab() {
    if (r.state !== 'recording') return;
    raf = requestAnimationFrame(grab);
    const slot = Math.round((clock() - t0) * fps);
    if (slot <= lastSlot || venc.encodeQueueSize > ENC_MAX_QUEUE) return;
    shoot(slot);
  }
  function shoot(slot) {
    if (venc.state !== 'configured' || slot <= lastSlot) return;
    lastSlot = slot;
    const t = slot / fps, us = Math.round(t * 1e6);
    const key = t >= nextKey;
    if (key) nextKey = (Math.floor(t / ENC_KEY_EVERY) + 1) * ENC_KEY_EVERY;
    let frame;
    try {
      frame = new VideoFrame(source(), { timestamp: us, duration: frameUs });
      venc.encode(frame, { keyFrame: key });
    } catch (e) {
      fail(e);
    } finally {
      if (frame) frame.close();
    }
  }

  async function stop() {
    if (r.state !== 'recording') return;
    r.state = 'stopping';
    clearTimeout(waitTap);
    cancelAnimationFrame(raf);
    if (t0 !== null) {
      // Both tracks end at the stop: the picture with one last frame, the
      // sound once the tap's pieces up to that moment have come in.
      stopAt = clock() - t0;
      shoot(Math.round(stopAt * fps));
      // A busy page receives the tap's pieces late; a tap silent for a second has stopped.
      const until = performance.now() + ENC_TAP_WAIT_MS;
      while (tap && audioEnd < stopAt && performance.now() < until && performance.now() - tapAt < 1000) {
        await new Promise((res) => setTimeout(res, 20));
      }
    }
    if (tap) {
      tap.port.onmessage = null;
      try { volGain.disconnect(tap); } catch (e) { /* already apart */ }
      tap.disconnect();
    }
    // An encoder that was never fed is not flushed (one engine never answers
    // that), and no flush may hold the save back for ever.
    for (const [enc, fed] of [[venc, lastSlot >= 0], [aenc, audioFed]]) {
      try {
        if (fed && enc.state === 'configured') await bounded(enc.flush(), ENC_FLUSH_MS, 'нет ответа');
      } catch (e) {
        // What was encoded stays; what the encoder still held is gone.
        r.loss = REC_TAIL_LOST;
      }
      closeQuietly(enc);
    }
    pump(true);
    const tail = mux.finish();
    if (lastVideo < 0 && lastAudio < 0) {
      // Only the stream's header: the book gets an empty video, as from a recorder that delivered nothing.
      pieces.length = 0;
      r.loss = REC_EMPTY;
    } else {
      if (!head && tail.length) { head = tail; pieces.push(head); } else if (tail.length) pieces.push(new Blob([tail]));
      if (head) setWebmDuration(head, Math.max(lastVideo + frameUs / 1000, lastAudio + 20, 0));
    }
    r.state = 'inactive';
    if (r.onstop) r.onstop();
  }
  return r;
}

function closeQuietly(enc) {
  try { if (enc.state !== 'closed') enc.close(); } catch (e) { /* already closed */ }
}
