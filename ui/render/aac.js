'use strict';
// MP4 (M4A, M4B) files: the movie box parsed by mp4box, and the AAC track's packets for render windows
MP4Box.Log.setLogLevel(MP4Box.Log.error);

// A movie box larger than this is not read: the tables of a long book are a few MiB.
const MOOV_MAX = 128 * 1024 * 1024;

function isMp4(head) {
  return head.length >= 8 && String.fromCharCode(...head.subarray(4, 8)) === 'ftyp';
}

// The file's movie box as mp4box parses it, or null. Only the top-level box
// headers and the movie box are read, wherever it lies; the media data is not.
async function mp4Moov(src) {
  for (let at = 0, n = 0; at + 8 <= src.size && n < 4096; n++) {
    const h = await readSource(src, at, 16);
    if (h.length < 8) return null;
    const v = new DataView(h.buffer, h.byteOffset, h.length);
    let size = v.getUint32(0), hdr = 8;
    const type = String.fromCharCode(...h.subarray(4, 8));
    if (size === 1) {
      if (h.length < 16) return null;
      size = v.getUint32(8) * 2 ** 32 + v.getUint32(12);
      hdr = 16;
    } else if (size === 0) {
      size = src.size - at;
    }
    if (size < hdr) return null;
    if (type === 'moov') {
      if (size > MOOV_MAX || at + size > src.size) return null;
      const b = await readSource(src, at, size);
      const ab = b.buffer.byteLength === b.length ? b.buffer : b.slice().buffer;
      ab.fileStart = 0;
      const f = MP4Box.createFile();
      f.checkBuffer(ab);
      f.parse();
      return f.moov || null;
    }
    at += size;
  }
  return null;
}

// Where each of a track's samples lies and starts, from its sample tables:
// { count, offs, sizes, start } (start[count] is where the last ends, in the
// media's timescale) and `end`, where the tables say the sound ends.
function mp4Samples(stbl) {
  const stsz = stbl.stsz, stco = stbl.stco || stbl.co64, stsc = stbl.stsc, stts = stbl.stts;
  const n = stsz.sample_count;
  const sizes = new Uint32Array(n);
  if (stsz.sample_size) sizes.fill(stsz.sample_size); else sizes.set(stsz.sample_sizes.slice(0, n));
  const offs = new Float64Array(n);
  const chunks = stco.chunk_offsets;
  let k = 0;
  for (let run = 0; run < stsc.first_chunk.length && k < n; run++) {
    const last = run + 1 < stsc.first_chunk.length ? stsc.first_chunk[run + 1] - 1 : chunks.length;
    for (let c = stsc.first_chunk[run] - 1; c < last && k < n; c++) {
      let o = chunks[c];
      for (let s = 0; s < stsc.samples_per_chunk[run] && k < n; s++) {
        offs[k] = o;
        o += sizes[k++];
      }
    }
  }
  const start = new Float64Array(n + 1);
  let t = 0, j = 0;
  for (let r = 0; r < stts.sample_counts.length && j < n; r++) {
    for (let c = 0; c < stts.sample_counts[r] && j < n; c++) {
      start[j++] = t;
      t += stts.sample_deltas[r];
    }
  }
  for (; j <= n; j++) start[j] = t;
  // The last sample's duration may be cut to where the sound ends, but a
  // decoder gives it whole: it ends a frame after its start, like the others.
  if (n > 1) start[n] = Math.max(t, start[n - 1] + start[n - 1] - start[n - 2]);
  return { count: k, offs, sizes, start, end: t };
}

// What the edit list keeps of a track: { head, total } in the media's timescale.
function mp4Edit(moov, trak, end) {
  const entries = (trak.edts && trak.edts.elst && trak.edts.elst.entries) || [];
  const e = entries.find((x) => x.media_time >= 0);
  if (!e) return { head: 0, total: end };
  const head = Math.min(e.media_time, end);
  let total = end - head;
  if (e.segment_duration > 0 && moov.mvhd.timescale > 0) {
    total = Math.min(total, Math.round(e.segment_duration * trak.mdia.mdhd.timescale / moov.mvhd.timescale));
  }
  return { head, total };
}

// What an ADTS header says of an AAC stream, from its AudioSpecificConfig:
// { profile, sfi, chans }, or null for a kind that ADTS cannot carry.
function aacAdtsConfig(dsi) {
  if (!dsi || dsi.length < 2) return null;
  let aot = dsi[0] >> 3;
  const sfi = ((dsi[0] & 7) << 1) | (dsi[1] >> 7), chans = (dsi[1] >> 3) & 15;
  // HE-AAC names its core after the SBR rate; the decoder finds SBR without it being said.
  if (aot === 5 || aot === 29) aot = 2;
  if (aot < 1 || aot > 4 || sfi > 12 || chans < 1 || chans > 7) return null;
  return { profile: aot - 1, sfi, chans };
}

// The packets as an ADTS stream: each behind a 7-byte header.
function adtsOf(cfg, packets) {
  const out = new Uint8Array(packets.reduce((s, d) => s + 7 + d.length, 0));
  let o = 0;
  for (const d of packets) {
    const len = 7 + d.length;
    out.set([0xff, 0xf1, (cfg.profile << 6) | (cfg.sfi << 2) | (cfg.chans >> 2),
      ((cfg.chans & 3) << 6) | (len >> 11), (len >> 3) & 255, ((len & 7) << 5) | 0x1f, 0xfc], o);
    out.set(d, o + 7);
    o += len;
  }
  return out;
}

// The first AAC sound track of an MP4 file as a packet track, or null when
// the file holds none (another codec is decoded whole).
async function mp4AudioTrack(src) {
  const moov = await mp4Moov(src);
  const trak = moov && moov.traks.find((t) => t.mdia && t.mdia.hdlr && t.mdia.hdlr.handler === 'soun');
  if (!trak) return null;
  const stbl = trak.mdia.minf.stbl;
  const entry = stbl.stsd.entries[0];
  if (!entry || entry.type !== 'mp4a' || !entry.esds) return null;
  const dcd = entry.esds.esd.descs && entry.esds.esd.descs.find((d) => d.tag === 4);
  const dsi = dcd && dcd.descs && dcd.descs.find((d) => d.tag === 5);
  const cfg = aacAdtsConfig(dsi && new Uint8Array(dsi.data));
  if (!cfg) return null;
  const s = mp4Samples(stbl);
  if (!s.count) return null;
  const { head, total } = mp4Edit(moov, trak, s.end);
  return packetTrack({
    rate: trak.mdia.mdhd.timescale, head, total, start: s.start, count: s.count, preroll: 2,
    read: (a, e) => readPacketBytes(src, s.offs, s.sizes, a, e),
    wrap: (packets) => adtsOf(cfg, packets),
  });
}
