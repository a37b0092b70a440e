'use strict';
// Ogg Opus files: the pages walked once, the packets of the first Opus stream
// kept as byte ranges for render windows

function isOgg(head) {
  return head.length >= 4 && head[0] === 0x4f && head[1] === 0x67 && head[2] === 0x67 && head[3] === 0x53;
}

// The header of the page at b[i]: { len, serial, granule, flags, lacing }, or
// null when b does not hold all of it or it is no page.
function oggPage(b, i) {
  if (i + 27 > b.length || b[i] !== 0x4f || b[i + 1] !== 0x67 || b[i + 2] !== 0x67 || b[i + 3] !== 0x53 || b[i + 4] !== 0) return null;
  const nseg = b[i + 26];
  if (i + 27 + nseg > b.length) return null;
  const v = new DataView(b.buffer, b.byteOffset + i, 27);
  const lo = v.getUint32(6, true), hi = v.getUint32(10, true);
  const lacing = b.subarray(i + 27, i + 27 + nseg);
  let body = 0;
  for (const x of lacing) body += x;
  return {
    len: 27 + nseg + body, serial: v.getUint32(14, true), flags: b[i + 5], lacing,
    granule: hi === 0xffffffff && lo === 0xffffffff ? -1 : hi * 2 ** 32 + lo,
  };
}

const growF64 = (a) => { const g = new Float64Array(a.length * 2); g.set(a); return g; };

// Every packet of the first logical stream: { offs, sizes, first (its first
// two bytes), pieces (a packet split over pages: its byte ranges), lastGranule, count }.
async function oggPackets(src) {
  let offs = new Float64Array(4096), sizes = new Float64Array(4096), toc = new Float64Array(4096);
  const pieces = new Map();
  let n = 0, serial = null, lastGranule = -1, open = null;
  // A run of lacing values: a packet, or the next part of one left open.
  const add = (at, len, b, j) => {
    if (open) {
      open.parts.push([at, len]);
      return;
    }
    if (n === offs.length) { offs = growF64(offs); sizes = growF64(sizes); toc = growF64(toc); }
    offs[n] = at;
    sizes[n] = len;
    toc[n] = len ? b[j] | ((len > 1 ? b[j + 1] : 0) << 8) : 0;
    open = { k: n, parts: [[at, len]] };
    n++;
  };
  for (let pos = 0; pos < src.size;) {
    const b = await readSource(src, pos, Math.min(PIECE, src.size - pos));
    let i = 0;
    for (;;) {
      const p = oggPage(b, i);
      if (!p || i + p.len > b.length) break;
      if (serial === null) serial = p.serial;
      if (p.serial === serial) {
        let j = i + 27 + p.lacing.length;
        // A page that does not continue a packet ends any that was left open.
        if (!(p.flags & 1)) open = null;
        let run = 0, runAt = j;
        for (const x of p.lacing) {
          run += x;
          if (x < 255) {
            add(pos + runAt, run, b, runAt);
            if (open.parts.length > 1) pieces.set(open.k, open.parts);
            open = null;
            runAt += run;
            run = 0;
          }
        }
        if (run) add(pos + runAt, run, b, runAt);
        if (p.granule >= 0) lastGranule = p.granule;
      }
      i += p.len;
    }
    if (pos + b.length >= src.size) break;
    if (i === 0) {
      // No page starts here: look for the next capture pattern.
      let k = 1;
      while (k + 4 <= b.length && !(b[k] === 0x4f && b[k + 1] === 0x67 && b[k + 2] === 0x67 && b[k + 3] === 0x53)) k++;
      i = k;
    }
    pos += i;
  }
  return { offs, sizes, toc, pieces, lastGranule, count: n };
}

// An Ogg file whose first stream is Opus, as a packet track; null otherwise.
async function oggOpusTrack(src) {
  const pk = await oggPackets(src);
  if (pk.count < 3) return null;
  const head = await readSource(src, pk.offs[0], Math.min(pk.sizes[0], 276));
  if (!isOpusHead(head)) return null;
  const preskip = head[10] | (head[11] << 8);
  // The identification and comment headers come first; the sound after them.
  const count = pk.count - 2;
  const start = new Float64Array(count + 1);
  for (let k = 0; k < count; k++) {
    const t = pk.toc[k + 2];
    start[k + 1] = start[k] + opusSamples(new Uint8Array([t & 255, t >> 8]));
  }
  const end = pk.lastGranule >= 0 ? Math.min(start[count], pk.lastGranule) : start[count];
  const offs = pk.offs.subarray(2, pk.count), sizes = pk.sizes.subarray(2, pk.count);
  return packetTrack({
    rate: 48000, head: preskip, total: Math.max(0, end - preskip), start, count,
    preroll: opusPreroll(start),
    async read(a, e) {
      const out = await readPacketBytes(src, offs, sizes, a, e);
      for (let k = a; k < e; k++) {
        const parts = pk.pieces.get(k + 2);
        if (!parts) continue;
        const whole = new Uint8Array(parts.reduce((s, [, l]) => s + l, 0));
        let o = 0;
        for (const [at, l] of parts) { whole.set(await readSource(src, at, l), o); o += l; }
        out[k - a] = whole;
      }
      return out;
    },
    wrap: (packets, st, fi) => oggOpusOf(head, packets, st, fi),
  });
}
