'use strict';
// Render tracks: durations and the decoded windows that segments need, in bounded memory

// Bytes [off, off+len) of a chapter source, clamped to its size; a byte range
// of a book on disk is read through the host in pieces (follow.js).
async function readSource(src, off, len) {
  len = Math.max(0, Math.min(len, src.size - off));
  if (src instanceof Blob) return new Uint8Array(await src.slice(off, off + len).arrayBuffer());
  const pieces = await readRange(src, off, len);
  if (pieces.length === 1) return pieces[0];
  const out = new Uint8Array(len);
  let o = 0;
  for (const p of pieces) { out.set(p, o); o += p.length; }
  return out;
}

const unreadable = () => new Error('файл не читается');

function decodeBytes(bytes) {
  ensureCtx();
  return actx.decodeAudioData(bytes.buffer.byteLength === bytes.length ? bytes.buffer : bytes.slice().buffer);
}

// ---- MPEG audio Layer III ----

const MP3_RATES = [[11025, 12000, 8000], null, [22050, 24000, 16000], [44100, 48000, 32000]];
const MP3_KBPS1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MP3_KBPS2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];

// A Layer III frame header at b[i]: { len, rate, spf, ver, mono }, or null.
function mp3Header(b, i) {
  if (b[i] !== 0xff || (b[i + 1] & 0xe0) !== 0xe0) return null;
  const ver = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3;
  const bi = b[i + 2] >> 4, si = (b[i + 2] >> 2) & 3, pad = (b[i + 2] >> 1) & 1;
  if (ver === 1 || layer !== 1 || bi === 0 || bi === 15 || si === 3) return null;
  const rate = MP3_RATES[ver][si];
  const v1 = ver === 3;
  const kbps = (v1 ? MP3_KBPS1 : MP3_KBPS2)[bi];
  const len = Math.floor((v1 ? 144000 : 72000) * kbps / rate) + pad;
  return { len, rate, spf: v1 ? 1152 : 576, ver, mono: (b[i + 3] >> 6) === 3 };
}

function id3v2Size(b) {
  if (b.length < 10 || b[0] !== 0x49 || b[1] !== 0x44 || b[2] !== 0x33) return 0;
  const n = (b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9];
  return 10 + n + ((b[5] & 0x10) ? 10 : 0);
}

// Where the audio ends: before an ID3v1 tag and an APE tag at the end.
async function mp3AudioEnd(src) {
  let end = src.size;
  const tail = await readSource(src, Math.max(0, end - 160), 160);
  const at = (k, s) => { for (let j = 0; j < s.length; j++) if (tail[k + j] !== s.charCodeAt(j)) return false; return true; };
  const base = src.size - tail.length;
  if (end - base >= 128 && at(end - base - 128, 'TAG')) end -= 128;
  if (end - base >= 32 && at(end - base - 32, 'APETAGEX')) {
    const f = new DataView(tail.buffer, end - base - 32, 32);
    end -= f.getUint32(12, true) + ((f.getUint32(20, true) & 0x80000000) ? 32 : 0);
  }
  return Math.max(0, end);
}

// The Xing/Info or VBRI frame: its encoder delay and padding when a LAME tag says them.
function mp3InfoFrame(b, i, h) {
  const side = h.ver === 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
  const tag = (k, s) => { for (let j = 0; j < 4; j++) if (b[k + j] !== s.charCodeAt(j)) return false; return true; };
  for (const x of [i + 4 + side, i + 6 + side]) {
    if (x + 8 > b.length || !(tag(x, 'Xing') || tag(x, 'Info'))) continue;
    const flags = (b[x + 4] << 24 | b[x + 5] << 16 | b[x + 6] << 8 | b[x + 7]) >>> 0;
    let l = x + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    const info = { delay: 0, padding: 0, lame: false };
    if (l + 24 <= i + h.len && l + 24 <= b.length && (tag(l, 'LAME') || tag(l, 'Lavc') || tag(l, 'Lavf'))) {
      info.lame = true;
      info.delay = (b[l + 21] << 4) | (b[l + 22] >> 4);
      info.padding = ((b[l + 22] & 15) << 8) | b[l + 23];
    }
    return info;
  }
  if (i + 40 <= b.length && tag(i + 36, 'VBRI')) return { delay: 0, padding: 0, lame: false };
  return null;
}

// Scans every frame of an MP3 source from the first frame header `first`
// (at `start`) to `end`: a compact index of the audio frames' offsets, the
// Xing/Info/VBRI frame not counted. index[frames] is where the last one ends.
async function mp3Index(src, start, end, first) {
  let offs = new Float64Array(8192), n = 0, last = start;
  const same = (h) => h && h.rate === first.rate && h.ver === first.ver;
  let pos = start, info = null, seen = false;
  while (pos + 4 <= end) {
    const base = pos;
    const b = await readSource(src, base, Math.min(PIECE, end - base));
    const lim = base + b.length;
    let i = 0;
    while (base + i + 4 <= lim) {
      const h = mp3Header(b, i);
      if (same(h)) {
        const next = i + h.len;
        // The next header must be in this piece to tell a frame from stray bytes.
        if (base + next + 4 > lim && lim < end) break;
        if (base + next + 4 > end || same(mp3Header(b, next))) {
          if (!seen) { seen = true; info = mp3InfoFrame(b, i, h); }
          if (!info || base + i !== start) {
            if (n === offs.length) { const g = new Float64Array(n * 2); g.set(offs); offs = g; }
            offs[n++] = base + i;
          }
          last = Math.min(end, base + next);
          i = next;
          continue;
        }
      }
      i++;
    }
    if (lim >= end) break;
    pos = base + Math.max(i, 1);
  }
  const index = new Float64Array(n + 1);
  index.set(offs.subarray(0, n));
  index[n] = last;
  return { index, frames: n, info };
}

// The first frame header at or after `from` that two more follow (or the
// bytes' end), so that stray sync bits in other formats are not taken for MP3.
function mp3Find(b, from) {
  const same = (h, g) => g && g.rate === h.rate && g.ver === h.ver;
  for (let i = from; i + 4 <= b.length; i++) {
    const h = mp3Header(b, i);
    if (!h) continue;
    let j = i, ok = true;
    for (let k = 0; k < 2 && ok; k++) {
      j += mp3Header(b, j).len;
      if (j + 4 > b.length) { ok = k > 0; break; }
      ok = same(h, mp3Header(b, j));
    }
    if (ok) return { at: i, h };
  }
  return null;
}

// Frames decoded before a window's first frame: the bit reservoir reaches back
// up to 511 bytes (several small frames) and each frame overlaps the one before.
const MP3_PREROLL = 10;
const MP3_POSTROLL = 2;

// A decoder's output lags the encoder's input by 529 samples, which a LAME
// tag's delay leaves out.
const MP3_DECODER_DELAY = 529;

// Samples that a gapless decode drops: `head` at the start (the tag's encoder
// delay and the decoder's own), `tail` at the end (the tag's padding, less the
// decoder's delay that it already spans). A file without the tag keeps all.
function mp3Gapless(info) {
  if (!info || !info.lame) return { head: 0, tail: 0 };
  return { head: info.delay + MP3_DECODER_DELAY, tail: Math.max(0, info.padding - MP3_DECODER_DELAY) };
}

// How many samples the platform's decoder drops at the start of a decode from
// the file's first frame: some decoders honour the LAME tag (the gapless
// head), others drop nothing. A few frames from the file's start, decoded at
// the file's own rate, tell which; the rest of the head is ours to drop.
// Such a decoder also drops the `tail` once the frames it is given reach the
// file's padded end, so the probe stops short of the frames that hold it.
async function mp3Lead(src, start, ix, rate, spf, head, tail) {
  if (!ix.info || !ix.info.lame || ix.frames < 2) return 0;
  // Enough frames that a decoder which drops the whole head still gives some.
  let k = Math.min(ix.frames - Math.ceil(tail / spf), Math.max(8, Math.ceil(head / spf) + 2));
  // Too short for that: the whole file, whose end such a decoder drops too.
  if (k * spf <= head) k = ix.frames;
  try {
    const oc = new OfflineAudioContext(1, 1, rate);
    const b = await readSource(src, start, ix.index[k] - start);
    const got = await oc.decodeAudioData(b.buffer);
    const drop = k * spf - got.length;
    return k === ix.frames && drop > 0 ? Math.max(0, drop - tail) : drop;
  } catch {
    return 0;
  }
}

async function mp3Track(src, found) {
  const { h } = found;
  const start = found.at;
  const end = await mp3AudioEnd(src);
  const ix = await mp3Index(src, start, end, h);
  if (!ix.frames) throw unreadable();
  const rate = h.rate, spf = h.spf;
  const { head, tail } = mp3Gapless(ix.info);
  const lead = await mp3Lead(src, start, ix, rate, spf, head, tail);
  // Track time t is sample t * rate + head of the frames decoded one after another.
  const samples = Math.max(0, ix.frames * spf - head - tail);
  return {
    dur: samples / rate,
    async decode(from, to) {
      const n = ix.frames;
      const fi = Math.floor((from * rate + head) / spf) - MP3_PREROLL;
      const fe = Math.min(n, Math.ceil((to * rate + head) / spf) + MP3_POSTROLL);
      if (fi <= 0) {
        // From the file's first frame, as a whole-file decode starts: the
        // decoder has dropped `lead` of the head, the window starts before
        // track time 0 by what is left of it.
        const buf = await decodeBytes(await readSource(src, start, ix.index[fe] - start));
        return { buf, at: (lead - head) / rate };
      }
      const a = ix.index[fi];
      const buf = await decodeBytes(await readSource(src, a, ix.index[fe] - a));
      return { buf, at: (fi * spf - head) / rate };
    },
  };
}

// ---- WAV ----

function wavFormat(b) {
  const str = (i, n) => String.fromCharCode(...b.subarray(i, i + n));
  if (b.length < 12 || str(0, 4) !== 'RIFF' || str(8, 4) !== 'WAVE') return null;
  const v = new DataView(b.buffer, b.byteOffset, b.length);
  let fmt = null;
  for (let i = 12; i + 8 <= b.length;) {
    const id = str(i, 4), n = v.getUint32(i + 4, true);
    if (id === 'fmt ' && i + 24 <= b.length) {
      let tag = v.getUint16(i + 8, true);
      if (tag === 0xfffe && i + 34 <= b.length) tag = v.getUint16(i + 32, true);
      fmt = {
        tag, channels: v.getUint16(i + 10, true), rate: v.getUint32(i + 12, true),
        align: v.getUint16(i + 20, true), bits: v.getUint16(i + 22, true),
      };
    } else if (id === 'data') {
      return fmt && { ...fmt, data: i + 8, dataSize: n };
    }
    i += 8 + n + (n & 1);
  }
  return null;
}

function wavHeader(f, bytes) {
  const b = new Uint8Array(44), v = new DataView(b.buffer);
  const put = (i, s) => { for (let j = 0; j < 4; j++) b[i + j] = s.charCodeAt(j); };
  put(0, 'RIFF'); v.setUint32(4, 36 + bytes, true); put(8, 'WAVE');
  put(12, 'fmt '); v.setUint32(16, 16, true); v.setUint16(20, f.tag, true); v.setUint16(22, f.channels, true);
  v.setUint32(24, f.rate, true); v.setUint32(28, f.rate * f.align, true); v.setUint16(32, f.align, true);
  v.setUint16(34, f.bits, true);
  put(36, 'data'); v.setUint32(40, bytes, true);
  return b;
}

const gcd = (a, b) => { while (b) [a, b] = [b, a % b]; return a; };

// Samples kept beyond each end of a WAV window, so that the resampler's edges fall outside it.
const WAV_MARGIN = 0.05;

function wavTrack(src, f) {
  // A streamed file may leave the data size at 0 or at its largest value.
  const open = f.dataSize === 0 || f.dataSize === 0xffffffff;
  const data = open ? src.size - f.data : Math.min(f.dataSize, src.size - f.data);
  const frames = Math.floor(Math.max(0, data) / f.align);
  if (!frames || !f.rate) throw unreadable();
  return {
    dur: frames / f.rate,
    async decode(from, to) {
      ensureCtx();
      // A window starts on a frame that falls on a whole sample of the context's
      // rate too, so its resampled samples sit on the whole-file decode's grid.
      const step = f.rate / gcd(f.rate, actx.sampleRate);
      let a = Math.floor((from - WAV_MARGIN) * f.rate);
      a = Math.max(0, Math.floor(a / step) * step);
      const e = Math.min(frames, Math.ceil((to + WAV_MARGIN) * f.rate));
      const body = await readSource(src, f.data + a * f.align, (e - a) * f.align);
      const file = new Uint8Array(44 + body.length);
      file.set(wavHeader(f, body.length));
      file.set(body, 44);
      return { buf: await decodeBytes(file), at: a / f.rate };
    },
  };
}

// ---- Any other format: decoded whole, when a window is first needed ----

async function wholeTrack(src) {
  const blob = await toBlob(src);
  let dur;
  if (typeof blobDur === 'function') dur = await blobDur(blob);
  else dur = (await decodeBytes(new Uint8Array(await blob.arrayBuffer()))).duration;
  return {
    dur,
    // One decode covers the whole track, so every later window is the same.
    whole: true,
    async decode() {
      return { buf: await decodeBytes(new Uint8Array(await blob.arrayBuffer())), at: 0 };
    },
  };
}

// The windows kept for the segments to come: each track's latest (a newer one
// takes its place), of the WINDOWS_KEPT tracks used last, so that many tracks
// do not add up. A track decoded whole thus keeps its one decode however many
// windows the tracks beside it go through.
const WINDOWS_KEPT = 4;
const keptWindows = [];

function keepWindow(entry) {
  const i = keptWindows.findIndex((e) => e.owner === entry.owner);
  if (i >= 0) {
    const was = keptWindows.splice(i, 1)[0];
    if (was !== entry) was.p = null;
  }
  keptWindows.push(entry);
  while (keptWindows.length > WINDOWS_KEPT) keptWindows.shift().p = null;
}

// A render's end lets every kept window go.
function dropKeptWindows() {
  for (const e of keptWindows.splice(0)) e.p = null;
}

// A chapter source as the render reads it: { dur, size, src, window(from, to) },
// where a window is { buf, at }: decoded samples with `at` the track time of
// the first (below 0 when they hold the part of an MP3's encoder delay that
// the platform's decoder kept). MP3, WAV, AAC in MP4 and Opus in Ogg or WebM
// are never held whole; their frames are read when a window needs them.
async function openRenderTrack(src) {
  const size = src.size;
  if (!size) throw unreadable();
  const head = await readSource(src, 0, 65536);
  let kind = null;
  const w = wavFormat(head);
  const packets = isMp4(head) ? mp4AudioTrack : isOgg(head) ? oggOpusTrack : isEbml(head) ? webmOpusTrack : null;
  if (packets) {
    // A container this page cannot walk, or a codec its decoder lacks, is decoded whole.
    try { kind = await packets(src); } catch (e) { if (typeof e === 'string') throw e; }
    if (!kind) kind = await wholeTrack(src);
  } else if (w && (w.tag === 1 || w.tag === 3) && w.align) {
    kind = wavTrack(src, w);
  } else {
    const skip = id3v2Size(head);
    const look = skip + 16384 <= head.length ? head : await readSource(src, skip, 16384);
    const found = mp3Find(look, look === head ? skip : 0);
    if (found && look !== head) found.at += skip;
    kind = found ? await mp3Track(src, found) : await wholeTrack(src);
  }
  const dur = kind.dur;
  let last = null;
  const owner = {};
  // Decoded samples covering track time [from, to), clamped to the track.
  function windowOf(from, to) {
    from = Math.max(0, Math.min(from, dur));
    to = Math.max(from, Math.min(to, dur));
    if (last && last.p && last.from <= from && last.to >= to) {
      keepWindow(last);
      return last.p;
    }
    const p = kind.decode(from, to);
    const entry = kind.whole ? { owner, from: 0, to: dur, p } : { owner, from, to, p };
    last = entry;
    keepWindow(entry);
    p.catch(() => { entry.p = null; });
    return p;
  }
  return { dur, size, src, whole: !!kind.whole, window: windowOf };
}
