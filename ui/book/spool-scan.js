'use strict';
// Reading back a recording cut off by a crash: how far its stream is whole,
// and what closes it as a stopped recording is closed (Cues, the Segment's
// size, the duration).

// The head of the EBML element at b[i]: its ID, its data size (null when
// unknown) and the head's length; null when `b` ends inside it or it is not
// one (an ID longer than 4 bytes, a size longer than 8).
function elHead(b, i) {
  const width = (x, max) => {
    let n = 1;
    while (n <= max && !(x & (0x100 >> n))) n++;
    return n <= max ? n : 0;
  };
  if (i >= b.length) return null;
  const idLen = width(b[i], 4);
  if (!idLen || i + idLen >= b.length) return null;
  let id = 0;
  for (let k = 0; k < idLen; k++) id = id * 256 + b[i + k];
  const at = i + idLen, sLen = width(b[at], 8);
  if (!sLen || at + sLen > b.length) return null;
  const top = 0xff >> sLen;
  let size = b[at] & top, unknown = size === top;
  for (let k = 1; k < sLen; k++) {
    size = size * 256 + b[at + k];
    if (b[at + k] !== 0xff) unknown = false;
  }
  return { id, size: unknown ? null : size, len: idLen + sLen };
}

// An unsigned number of the bytes b[i .. i + n).
function readUint(b, i, n) {
  let v = 0;
  for (let k = 0; k < n; k++) v = v * 256 + b[i + k];
  return v;
}

const SCAN_NOT_WEBM = 'запись не в формате WebM';

// Walks the stream of `total` bytes that `read(offset, len)` gives (len at
// most PIECE) as our muxer writes it: header, Void, Info, Tracks, then whole
// Clusters. Answers where its whole part ends (`cut`), one cue per Cluster a
// video key frame opens, the last whole Cluster, and the header's positions;
// `clusters` is 0 when not one Cluster is whole. What follows the last whole
// Cluster (a Cluster cut short, the Cues of a stopped recording) is not part
// of it.
async function scanStream(read, total) {
  const at = (pos, n) => read(pos, Math.max(0, Math.min(n, total - pos)));
  const ebml = elHead(await at(0, 64), 0);
  if (!ebml || ebml.id !== ID_EBML || ebml.size === null) throw new Error(SCAN_NOT_WEBM);
  let pos = ebml.len + ebml.size;
  const seg = elHead(await at(pos, 16), 0);
  if (!seg || seg.id !== ID_SEGMENT) throw new Error(SCAN_NOT_WEBM);
  const out = { segAt: pos + seg.len, infoAt: -1, tracksAt: -1, cut: 0, cues: [], clusters: 0, last: null };
  pos = out.segAt;
  while (pos < total) {
    const h = elHead(await at(pos, 16), 0);
    if (!h || h.size === null || pos + h.len + h.size > total) break;
    if (h.id === ID_INFO) out.infoAt = pos;
    else if (h.id === ID_TRACKS) out.tracksAt = pos;
    else if (h.id === ID_CLUSTER) {
      const c = await at(pos + h.len, 64);
      const ts = elHead(c, 0);
      if (!ts || ts.id !== ID_TIMESTAMP || ts.size === null || ts.size > 8) break;
      const clusterTs = readUint(c, ts.len, ts.size);
      const blockAt = ts.len + ts.size, block = elHead(c, blockAt);
      const data = block && blockAt + block.len;
      if (block && block.id === ID_SIMPLEBLOCK && data + 4 <= c.length && (c[data] & 0x7f) === 1 && (c[data + 3] & 0x80)) {
        out.cues.push([clusterTs, pos - out.segAt]);
      }
      out.clusters++;
      out.last = { at: pos + h.len, size: h.size, ts: clusterTs };
    } else if (h.id !== ID_VOID) break;
    pos += h.len + h.size;
    out.cut = pos;
  }
  if (out.infoAt < 0 || out.tracksAt < 0) throw new Error(SCAN_NOT_WEBM);
  return out;
}

// The time of the last block of each track in the Cluster `last` (whose data
// are `last.size` bytes from `last.at`): { 1: ms, 2: ms }, -1 for none.
async function lastBlocks(read, last) {
  const pieces = [];
  await inPieces(last.size, async (o, n) => { pieces.push(await read(last.at + o, n)); });
  const b = concatU8(pieces), out = { 1: -1, 2: -1 };
  for (let i = 0; i < b.length;) {
    const h = elHead(b, i);
    if (!h || h.size === null) break;
    const d = i + h.len;
    if (h.id === ID_SIMPLEBLOCK && h.size >= 4) {
      const track = b[d] & 0x7f, rel = (b[d + 1] << 24 >> 16) | b[d + 2];
      if (track in out) out[track] = Math.max(out[track], last.ts + rel);
    }
    i = d + h.size;
  }
  return out;
}

// A recording of our own muxer, closed at its last whole Cluster: the
// recorded video (spool `id`) and its length in milliseconds; null when not
// one Cluster is whole.
async function closedRecording(read, id, total, fps) {
  const s = await scanStream(read, total);
  if (!s.clusters) return null;
  const t = await lastBlocks(read, s.last);
  const ms = Math.max(t[1] >= 0 ? t[1] + 1000 / fps : 0, t[2] >= 0 ? t[2] + 20 : 0, s.last.ts);
  const cues = s.cues.length ? cuesEl(s.cues) : new Uint8Array(0);
  const size = s.cut + cues.length;
  return {
    video: {
      spool: id, spooled: s.cut, rest: new Blob([cues]), size,
      patch: indexPatch(s.segAt, s.infoAt, s.tracksAt, cues.length ? s.cut : -1, size, ms),
    },
    ms,
  };
}
