'use strict';
// Windows of tracks of packets (AAC, Opus): the window's packets, wrapped in a
// small stream of their own (ADTS, Ogg), go to the audio context's decoder.
// WebCodecs' AudioDecoder decodes them too, but copying its output out
// (AudioData.copyTo) ends this WebKitGTK's web process.

// The first index k with a[k] > x in the ascending a[0..n).
function upperBound(a, n, x) {
  let lo = 0, hi = n;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (a[m] > x) hi = m; else lo = m + 1;
  }
  return lo;
}

// A track of packets for render windows (see openRenderTrack): `rate` is the
// container's clock in samples a second; `head` samples of it come before
// track time 0 (the encoder's priming, Opus pre-skip) and `total` after it;
// packet k starts at sample `start[k]` (start[count] is where the last ends);
// `read(a, e)` resolves with the bytes of packets a..e-1, `wrap(packets)`
// makes a stream of them that decodeAudioData takes; `preroll` packets are
// decoded before a window, since each packet overlaps the one before it.
function packetTrack(p) {
  const { rate, head, total, start, count } = p;
  return {
    dur: total / rate,
    async decode(from, to) {
      const fi = Math.max(0, upperBound(start, count, head + from * rate) - 1 - p.preroll);
      const fe = Math.min(count, upperBound(start, count, head + to * rate) + 1);
      const buf = await decodeBytes(p.wrap(await p.read(fi, fe), start, fi));
      // A decoder may leave out samples at the start of what it is given (its
      // own priming): the output ends where the packets end. It drops whole
      // samples of the stream; less than two of the output's own are the
      // rounding of its resampled length.
      let dropped = (start[fe] - start[fi]) / rate - buf.length / buf.sampleRate;
      dropped = Math.abs(dropped) < 2 / buf.sampleRate ? 0 : Math.round(dropped * rate) / rate;
      return { buf, at: (start[fi] - head) / rate + dropped };
    },
  };
}

// Packets of a file as ranges of its bytes: those close together are read in one go.
async function readPacketBytes(src, offs, sizes, a, e) {
  const out = [];
  for (let k = a; k < e;) {
    let j = k + 1, end = offs[k] + sizes[k];
    while (j < e && offs[j] >= end && offs[j] - end < 65536 && offs[j] + sizes[j] - offs[k] <= PIECE) {
      end = offs[j] + sizes[j];
      j++;
    }
    const base = offs[k], b = await readSource(src, base, end - base);
    if (b.length < end - base) throw unreadable();
    for (; k < j; k++) out.push(b.subarray(offs[k] - base, offs[k] - base + sizes[k]));
  }
  return out;
}

// Samples of an Opus packet at 48 kHz, from its table-of-contents byte.
function opusSamples(b) {
  if (!b.length) return 0;
  const cfg = b[0] >> 3;
  const tenths = cfg < 12 ? [100, 200, 400, 600][cfg & 3] : cfg < 16 ? [100, 200][cfg & 1] : [25, 50, 100, 200][cfg & 3];
  const code = b[0] & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : (b.length > 1 ? b[1] & 63 : 0);
  return frames * tenths * 48 / 10;
}

// ---- Ogg Opus, made of packets ----

const OGG_CRC = (() => {
  const t = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let r = i << 24;
    for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
    t[i] = r >>> 0;
  }
  return t;
})();

// One Ogg page of `packets` (each ending on it), `granule` the samples at its end.
function oggPageOf(packets, granule, seq, flags) {
  const lacing = [];
  for (const d of packets) {
    for (let n = d.length; ; n -= 255) {
      lacing.push(Math.min(n, 255));
      if (n < 255) break;
    }
  }
  const body = packets.reduce((s, d) => s + d.length, 0);
  const b = new Uint8Array(27 + lacing.length + body), v = new DataView(b.buffer);
  b.set([0x4f, 0x67, 0x67, 0x53, 0, flags]);
  v.setUint32(6, granule % 2 ** 32, true);
  v.setUint32(10, Math.floor(granule / 2 ** 32), true);
  v.setUint32(14, 1, true);
  v.setUint32(18, seq, true);
  b[26] = lacing.length;
  b.set(lacing, 27);
  let o = 27 + lacing.length;
  for (const d of packets) { b.set(d, o); o += d.length; }
  let crc = 0;
  for (let i = 0; i < b.length; i++) crc = ((crc << 8) ^ OGG_CRC[((crc >>> 24) ^ b[i]) & 255]) >>> 0;
  v.setUint32(22, crc, true);
  return b;
}

// An Ogg Opus stream of `packets` with the identification header `head`, its
// pre-skip set to 0 so that every sample decoded is given.
function oggOpusOf(head, packets, start, fi) {
  const id = head.slice(0, 19);
  id[10] = id[11] = 0;
  const pages = [oggPageOf([id], 0, 0, 2), oggPageOf([new Uint8Array([79, 112, 117, 115, 84, 97, 103, 115, 0, 0, 0, 0, 0, 0, 0, 0])], 0, 1, 0)];
  for (let k = 0; k < packets.length;) {
    let j = k, lace = 0;
    while (j < packets.length && j - k < 50 && lace + Math.floor(packets[j].length / 255) + 1 <= 255) {
      lace += Math.floor(packets[j].length / 255) + 1;
      j++;
    }
    if (j === k) throw unreadable();
    pages.push(oggPageOf(packets.slice(k, j), start[fi + j] - start[fi], pages.length, j === packets.length ? 4 : 0));
    k = j;
  }
  const out = new Uint8Array(pages.reduce((s, pg) => s + pg.length, 0));
  let o = 0;
  for (const pg of pages) { out.set(pg, o); o += pg.length; }
  return out;
}

// Packets decoded before a window: Opus's state settles within half a second.
function opusPreroll(start) {
  return Math.min(200, Math.ceil(24000 / Math.max(120, start[1] - start[0])));
}

function isOpusHead(b) {
  return b.length >= 19 && String.fromCharCode(...b.subarray(0, 8)) === 'OpusHead';
}
