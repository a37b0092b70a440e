'use strict';
// Which road a live recording takes, found once after load: the media
// recorder where it makes a WebM with a picture, otherwise the platform's
// encoders into our own WebM.

// Video codecs in order of preference: the WebCodecs string and the track's CodecID.
const ENC_VIDEO = [['vp09.00.10.08', 'V_VP9'], ['vp8', 'V_VP8']];
// Asked of the encoders here and used by the recording.
const ENC_BITRATE = 12000000;
const ENC_AUDIO_RATE = 48000;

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
