'use strict';
// WebM (Matroska) files with Opus: the elements walked once, the first Opus
// track's frames kept as byte ranges for render windows
const ID_BLOCKGROUP = 0xa0, ID_BLOCK = 0xa1, ID_DISCARDPADDING = 0x75a2;

function isEbml(head) {
  return head.length >= 4 && head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3;
}

// Bytes of a source read through one piece at a time, for a walk that moves forward.
function forwardReader(src) {
  let base = 0, b = new Uint8Array(0);
  return async (at, n) => {
    if (at < base || at + n > base + b.length) {
      base = at;
      b = await readSource(src, at, Math.max(n, 1024 * 1024));
    }
    return b.subarray(at - base, at - base + n);
  };
}

// An EBML number at b[0]: { value, len } (value -1 for an unknown size), or null.
function ebmlVint(b, keepMarker) {
  if (!b.length || !b[0]) return null;
  let len = 1;
  while (!(b[0] & (0x80 >> (len - 1)))) len++;
  if (len > 8 || b.length < len) return null;
  let v = keepMarker ? b[0] : b[0] & (0xff >> len), all = v === (0xff >> len);
  for (let i = 1; i < len; i++) {
    v = v * 256 + b[i];
    if (b[i] !== 0xff) all = false;
  }
  return { value: !keepMarker && all ? -1 : v, len };
}

const ebmlUint = (b) => b.reduce((v, x) => v * 256 + x, 0);

// The first Opus track of a WebM file and its frames: { head (its codec
// private data), offs, sizes, toc, count, discard (samples) }, or null.
async function webmOpusFrames(src) {
  const read = forwardReader(src);
  let track = null, opus = null, discard = 0;
  let offs = new Float64Array(4096), sizes = new Float64Array(4096), toc = new Float64Array(4096), n = 0;
  const containers = new Set([ID_SEGMENT, ID_TRACKS, ID_TRACKENTRY, ID_CLUSTER, ID_BLOCKGROUP]);
  let entry = null;
  for (let at = 0; at < src.size;) {
    const hb = await read(at, Math.min(12, src.size - at));
    const id = ebmlVint(hb, true);
    const size = id && ebmlVint(hb.subarray(id.len));
    if (!id || !size) return null;
    const body = at + id.len + size.len;
    const end = size.value < 0 ? src.size : Math.min(src.size, body + size.value);
    if (containers.has(id.value)) {
      if (id.value === ID_TRACKENTRY) entry = { number: 0, codec: '', priv: null };
      at = body;
      continue;
    }
    if (entry && (id.value === ID_TRACKNUMBER || id.value === ID_CODECID || id.value === ID_CODECPRIVATE)) {
      const v = (await read(body, Math.min(end - body, 65536))).slice();
      if (id.value === ID_TRACKNUMBER) entry.number = ebmlUint(v);
      else if (id.value === ID_CODECID) entry.codec = String.fromCharCode(...v);
      else entry.priv = v;
      if (!opus && entry.codec === 'A_OPUS' && entry.number && entry.priv) { opus = entry; track = entry.number; }
    } else if ((id.value === ID_SIMPLEBLOCK || id.value === ID_BLOCK) && track !== null) {
      const b = await read(body, Math.min(end - body, 16));
      const tn = ebmlVint(b);
      if (tn && tn.value === track) {
        // Laced blocks hold several frames; this walk reads only single ones.
        if (b[tn.len + 2] & 0x06) return null;
        const at0 = body + tn.len + 3;
        if (n === offs.length) { offs = growF64(offs); sizes = growF64(sizes); toc = growF64(toc); }
        offs[n] = at0;
        sizes[n] = end - at0;
        toc[n] = b[tn.len + 3] | (b[tn.len + 4] << 8);
        n++;
        discard = 0;
      }
    } else if (id.value === ID_DISCARDPADDING && n) {
      // Its time in nanoseconds, of the block beside it (the last).
      const v = await read(body, end - body);
      let d = ebmlUint(v);
      if (v.length && v[0] & 0x80) d -= 2 ** (8 * v.length);
      discard = Math.max(0, Math.round(d * 48000 / 1e9));
    }
    at = end;
  }
  if (!opus || !n) return null;
  return { head: opus.priv, offs, sizes, toc, count: n, discard };
}

async function webmOpusTrack(src) {
  const f = await webmOpusFrames(src);
  if (!f || !isOpusHead(f.head)) return null;
  const preskip = f.head[10] | (f.head[11] << 8);
  const start = new Float64Array(f.count + 1);
  for (let k = 0; k < f.count; k++) start[k + 1] = start[k] + opusSamples(new Uint8Array([f.toc[k] & 255, f.toc[k] >> 8]));
  return packetTrack({
    rate: 48000, head: preskip, total: Math.max(0, start[f.count] - f.discard - preskip), start, count: f.count,
    preroll: opusPreroll(start),
    read: (a, e) => readPacketBytes(src, f.offs, f.sizes, a, e),
    wrap: (packets, st, fi) => oggOpusOf(f.head, packets, st, fi),
  });
}
