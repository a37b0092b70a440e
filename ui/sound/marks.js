'use strict';
// Chapters marked inside one file (MP4's Nero list or QuickTime chapter track,
// MP3's ID3v2 CHAP frames): each becomes a book entry that plays a span of it.

// Marks as chapters: sorted, each up to the next one's start (overlapping
// ones are cut there), the last up to the file's end when it is known, else
// its own; past the end they are clamped, empty ones left out. Fewer than two
// are no chapters.
function marksToSpans(marks, end) {
  const ms = marks.filter((m) => Number.isFinite(m.from) && m.from < end).sort((a, b) => a.from - b.from);
  const out = [];
  for (let i = 0; i < ms.length; i++) {
    const from = Math.max(0, ms[i].from);
    const own = Number.isFinite(ms[i].to) ? ms[i].to : Infinity;
    const to = i + 1 < ms.length ? ms[i + 1].from : Number.isFinite(end) ? end : own;
    if (to > from) out.push({ title: ms[i].title, from, to });
  }
  return out.length >= 2 ? out : null;
}

const utf8Text = (b) => new TextDecoder('utf-8').decode(b).replace(/\0+$/, '').trim();

// The Nero chapter list: version, flags, (version 1: 4 reserved bytes), a
// count, then each start in 100 ns units and a title of its given length.
function neroMarks(d) {
  let i = 4 + (d[0] ? 4 : 0);
  const n = d[i++], out = [];
  const v = new DataView(d.buffer, d.byteOffset, d.length);
  for (let k = 0; k < n && i + 9 <= d.length; k++) {
    const start = v.getUint32(i) * 2 ** 32 + v.getUint32(i + 4);
    const len = d[i + 8];
    out.push({ from: start / 1e7, title: utf8Text(d.subarray(i + 9, i + 9 + len)) });
    i += 9 + len;
  }
  return out;
}

async function mp4Marks(src) {
  const moov = await mp4Moov(src);
  if (!moov) return null;
  const end = moov.mvhd.timescale ? moov.mvhd.duration / moov.mvhd.timescale : Infinity;
  const chpl = moov.udta && moov.udta.boxes.find((b) => b.type === 'chpl' && b.data);
  if (chpl) return marksToSpans(neroMarks(new Uint8Array(chpl.data)), end);
  // A QuickTime chapter track: a text track the sound track refers to.
  const refs = moov.traks.flatMap((t) => (t.tref ? t.tref.references : []).filter((r) => r.type === 'chap'));
  const ids = refs.flatMap((r) => Array.from(r.track_ids || []));
  const text = moov.traks.find((t) => ids.includes(t.tkhd.track_id));
  if (!text) return null;
  const s = mp4Samples(text.mdia.minf.stbl);
  const scale = text.mdia.mdhd.timescale, out = [];
  for (let k = 0; k < s.count && k < 10000; k++) {
    const b = await readSource(src, s.offs[k], Math.min(s.sizes[k], 4096));
    const len = b.length >= 2 ? (b[0] << 8) | b[1] : 0;
    out.push({ from: s.start[k] / scale, title: utf8Text(b.subarray(2, 2 + len)) });
  }
  return marksToSpans(out, end);
}

// ID3v2.3/2.4 CHAP frames: element id, start and end in ms, offsets, then
// sub-frames, of which TIT2 is the title.
async function id3Marks(src) {
  const h = await readSource(src, 0, 10);
  if (h.length < 10 || h[0] !== 0x49 || h[1] !== 0x44 || h[2] !== 0x33 || h[3] < 3) return null;
  const ver = h[3];
  const body = await readSource(src, 10, Math.min(ss32(h, 6), 16 * 1024 * 1024));
  let i = 0;
  if (h[5] & 0x40) i = ver === 4 ? ss32(body, 0) : be32(body, 0) + 4;
  const size = (b, at) => (ver === 4 ? ss32(b, at) : be32(b, at));
  const id = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);
  const out = [];
  while (i + 10 <= body.length && /^[A-Z0-9]{4}$/.test(id(body, i))) {
    const n = size(body, i + 4);
    if (n <= 0) break;
    if (id(body, i) === 'CHAP') {
      const f = body.subarray(i + 10, Math.min(body.length, i + 10 + n));
      let j = f.indexOf(0) + 1;
      if (j > 0 && j + 16 <= f.length) {
        const from = be32(f, j) >>> 0, to = be32(f, j + 4) >>> 0;
        let title = null;
        for (let k = j + 16; k + 10 <= f.length;) {
          const m = size(f, k + 4);
          if (m <= 0) break;
          if (id(f, k) === 'TIT2') title = decodeText(f.subarray(k + 10, k + 10 + m));
          k += 10 + m;
        }
        out.push({ from: from / 1000, to: to === 0xffffffff ? NaN : to / 1000, title: title || '' });
      }
    }
    i += 10 + n;
  }
  return out.length ? marksToSpans(out, await mediaDuration(src)) : null;
}

// The length of a source as a media element tells it from the metadata, or
// Infinity when it cannot.
function mediaDuration(src) {
  const el = document.createElement('audio');
  const url = mediaUrl(src);
  return new Promise((resolve) => {
    const done = (d) => {
      el.onloadedmetadata = el.onerror = null;
      el.removeAttribute('src');
      el.load();
      if (src instanceof Blob) URL.revokeObjectURL(url);
      resolve(d > 0 && Number.isFinite(d) ? d : Infinity);
    };
    el.onloadedmetadata = () => done(el.duration);
    el.onerror = () => done(Infinity);
    el.preload = 'metadata';
    el.src = url;
  });
}

// The chapters a file marks, as [{ title, from, to }] (seconds), or null when
// it marks fewer than two or its marks cannot be read.
async function readMarks(src) {
  try {
    const head = await readSource(src, 0, 12);
    return isMp4(head) ? await mp4Marks(src) : await id3Marks(src);
  } catch {
    return null;
  }
}

// Entries of `list` with every file that marks its chapters in their place:
// one entry per chapter, all of them sharing `item`, the one entry of the book
// file (its title and source), which a save writes once.
async function withMarks(list) {
  const out = [];
  for (const e of list) {
    const spans = await readMarks(e.file);
    if (!spans) { out.push(e); continue; }
    const item = { title: e.title, file: e.file };
    spans.forEach((s, k) => out.push({
      file: e.file, item, span: { from: s.from, to: s.to },
      title: s.title || e.title + ' — ' + (k + 1),
    }));
  }
  return out;
}

// The book file's items of a list: an entry that plays a span of a file stands
// for that file's item, once.
function bookItems(list) {
  const seen = new Set(), out = [];
  for (const e of list) {
    const it = e.item || e;
    if (seen.has(it)) continue;
    seen.add(it);
    out.push(it);
  }
  return out;
}

// A render track of the span of a file's track that a marked chapter plays.
function spanTrack(track, span) {
  const from = Math.min(span.from, track.dur), to = Math.min(span.to, track.dur);
  return {
    dur: Math.max(0, to - from), size: track.size, src: track.src, whole: track.whole, base: track,
    async window(a, b) {
      const w = await track.window(from + a, from + Math.min(b, to - from));
      return { buf: w.buf, at: w.at - from };
    },
  };
}
