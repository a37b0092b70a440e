'use strict';
// The render's encoders: the video configuration the platform accepts, its label, Opus
const RW = 1920, RH = 1080;
const VIDEO_BITRATE = 6000000, OPUS_BITRATE = 128000;

// Tried in order; the first configuration the platform accepts is used.
const VIDEO_TRIES = [
  { codec: 'avc1.640034', avc: true, hw: true, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'avc1.4D0034', avc: true, hw: true, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'avc1.640034', avc: true, hw: false, id: 'V_MPEG4/ISO/AVC' },
  { codec: 'vp8', avc: false, hw: false, id: 'V_VP8' },
];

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
