'use strict';
// Streaming WebM/Matroska writer of the rendered flight: video track 1, Opus track 2

const utf8Enc = new TextEncoder();

function enc8(s) { return utf8Enc.encode(s); }

function concatU8(arrs) {
  let n = 0;
  for (const a of arrs) n += a.length;
  const out = new Uint8Array(n);
  let o = 0;
  for (const a of arrs) { out.set(a, o); o += a.length; }
  return out;
}

// All-ones data bits mean "unknown size", so such a value takes the next length.
// Arithmetic stays in doubles: sizes may exceed 32 bits.
function vintSize(n) {
  let len = 1;
  while (n >= 2 ** (7 * len) - 1 && len < 8) len++;
  const out = new Uint8Array(len);
  let v = n;
  for (let i = len - 1; i > 0; i--) { out[i] = v % 256; v = Math.floor(v / 256); }
  out[0] = (0x100 >> len) | v;
  return out;
}

function el(id, payload) {
  const data = Array.isArray(payload) ? concatU8(payload) : payload;
  return concatU8([Uint8Array.from(id), vintSize(data.length), data]);
}

function uEl(id, v) {
  const b = [];
  do { b.unshift(v % 256); v = Math.floor(v / 256); } while (v > 0);
  return el(id, Uint8Array.from(b));
}

function fEl(id, v) {
  const d = new Uint8Array(8);
  new DataView(d.buffer).setFloat64(0, v, false);
  return el(id, d);
}

function sEl(id, s) { return el(id, enc8(s)); }

function opusHead() {
  const h = new Uint8Array(19);
  h.set(enc8('OpusHead'), 0);
  const dv = new DataView(h.buffer);
  dv.setUint8(8, 1);
  dv.setUint8(9, 2);
  dv.setUint16(10, 312, true);
  dv.setUint32(12, 48000, true);
  dv.setUint16(16, 0, true);
  dv.setUint8(18, 0);
  return h;
}

const ID_CLUSTER = [0x1f, 0x43, 0xb6, 0x75];
const SEGMENT_UNKNOWN = Uint8Array.of(0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff);

function makeMuxer(durMs) {
  let pend = [], bytes = 0, headerDone = false;
  let vID = 'V_VP8', vPriv = null, vW = 0, vH = 0;
  let cluster = null, clusterTs = 0;

  function put(piece) { pend.push(piece); bytes += piece.length; }

  function writeHeader() {
    put(el([0x1a, 0x45, 0xdf, 0xa3], [
      uEl([0x42, 0x86], 1),
      uEl([0x42, 0xf7], 1),
      uEl([0x42, 0xf2], 4),
      uEl([0x42, 0xf3], 8),
      // WebM admits VP8 and VP9 (the live recording's); anything else is Matroska.
      sEl([0x42, 0x82], vID === 'V_VP8' || vID === 'V_VP9' ? 'webm' : 'matroska'),
      uEl([0x42, 0x87], 4),
      uEl([0x42, 0x85], 2),
    ]));
    put(SEGMENT_UNKNOWN.slice());
    put(el([0x15, 0x49, 0xa9, 0x66], [
      uEl([0x2a, 0xd7, 0xb1], 1000000),
      fEl([0x44, 0x89], durMs),
      sEl([0x4d, 0x80], 'Lumaveil'),
      sEl([0x57, 0x41], 'Lumaveil'),
    ]));
    const video = [uEl([0xd7], 1), uEl([0x73, 0xc5], 1), uEl([0x83], 1), sEl([0x86], vID)];
    if (vPriv) video.push(el([0x63, 0xa2], vPriv));
    video.push(el([0xe0], [uEl([0xb0], vW), uEl([0xba], vH)]));
    put(el([0x16, 0x54, 0xae, 0x6b], [
      el([0xae], video),
      el([0xae], [
        uEl([0xd7], 2), uEl([0x73, 0xc5], 2), uEl([0x83], 2), sEl([0x86], 'A_OPUS'),
        uEl([0x56, 0xaa], 6500000), uEl([0x56, 0xbb], 80000000),
        el([0x63, 0xa2], opusHead()),
        el([0xe1], [fEl([0xb5], 48000), uEl([0x9f], 2)]),
      ]),
    ]));
    headerDone = true;
  }

  function closeCluster() {
    if (!cluster) return;
    put(el(ID_CLUSTER, cluster));
    cluster = null;
  }

  function drain() {
    const out = concatU8(pend);
    pend = [];
    return out;
  }

  return {
    setVideo(id, priv, w, h) {
      if (headerDone) return;
      vID = id;
      // A copy of exactly the given bytes: a view may sit on a larger buffer.
      vPriv = priv == null ? null
        : ArrayBuffer.isView(priv) ? new Uint8Array(priv.buffer, priv.byteOffset, priv.byteLength).slice()
          : new Uint8Array(priv).slice();
      vW = w;
      vH = h;
    },
    block(track, tsMs, key, data) {
      if (!headerDone) writeHeader();
      if (!cluster || (track === 1 && key) || tsMs - clusterTs > 30000) {
        closeCluster();
        clusterTs = tsMs;
        cluster = [uEl([0xe7], tsMs)];
      }
      const rel = Math.max(0, tsMs - clusterTs);
      const head = Uint8Array.of(0x80 | track, rel >> 8, rel & 0xff, key ? 0x80 : 0);
      cluster.push(el([0xa3], [head, data instanceof Uint8Array ? data : new Uint8Array(data)]));
    },
    drain,
    finish() { closeCluster(); return drain(); },
    size() { return bytes; },
  };
}
