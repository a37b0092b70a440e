'use strict';
// Tag reader: titles and albums from ID3v2 and ID3v1 tags
// Big-endian 32-bit, signed: a top bit set gives a negative size that ends a frame walk.
function be32(b, i) {
  return (b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
}

// Syncsafe 32-bit: seven bits per byte, most significant first.
function ss32(b, i) {
  return ((b[i] & 0x7f) << 21) | ((b[i + 1] & 0x7f) << 14) | ((b[i + 2] & 0x7f) << 7) | (b[i + 3] & 0x7f);
}

// Content of an ID3 text frame: encoding byte, then the text. Encoding 0 is
// nominally Latin-1, but Russian files nearly always hold windows-1251 there.
function decodeText(d) {
  if (!d || !d.length) return null;
  const e = d[0];
  // Encoding 1 is UTF-16 with a byte-order mark, which may be big-endian too.
  const be = e === 1 && d[1] === 0xfe && d[2] === 0xff;
  const name = e === 1 && !be ? 'utf-16' : e === 1 || e === 2 ? 'utf-16be' : e === 3 ? 'utf-8' : 'windows-1251';
  let s;
  try {
    s = new TextDecoder(name).decode(d.subarray(1));
  } catch (err) {
    return null;
  }
  s = s.replace(/\u0000/g, '').trim();
  return s || null;
}

const TAG_LIMIT = 512 * 1024;

// Walks the frames of an ID3v2 tag body for the title and the album frames.
// Each found one's text (which may be null) is set in `out`; the walk stops at
// its end or once both are there.
function id3v2Frames(body, ver, pos, out) {
  const v2 = ver < 3;
  const idLen = v2 ? 3 : 4, headLen = v2 ? 6 : 10;
  const want = v2 ? { TT2: 'title', TAL: 'album' } : { TIT2: 'title', TALB: 'album' };
  while (pos >= 0 && body.length - pos >= 10) {
    let id = '';
    for (let k = 0; k < idLen; k++) {
      const c = body[pos + k];
      if (!((c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39))) return;
      id += String.fromCharCode(c);
    }
    const size = v2 ? (body[pos + 3] << 16) | (body[pos + 4] << 8) | body[pos + 5]
      : ver === 4 ? ss32(body, pos + 4) : be32(body, pos + 4);
    if (size <= 0) return;
    const key = want[id];
    if (key && !(key in out)) {
      out[key] = decodeText(body.subarray(pos + headLen, pos + headLen + size));
      if ('title' in out && 'album' in out) return;
    }
    pos += headLen + size;
  }
}

async function readBytes(f, from, to) {
  return new Uint8Array(await f.slice(from, to).arrayBuffer());
}

// An ID3v1 text field: cut at its first zero byte, windows-1251, trimmed.
function id3v1Field(t, from, to) {
  let field = t.subarray(from, to);
  const z = field.indexOf(0);
  if (z >= 0) field = field.subarray(0, z);
  return new TextDecoder('windows-1251').decode(field).trim() || null;
}

// Title and album of an audio file from its ID3v2 frames, else its ID3v1
// tag; each null when there is none or anything about the file cannot be read.
async function readTags(f) {
  const out = {};
  try {
    const head = await readBytes(f, 0, 10);
    if (head[0] === 0x49 && head[1] === 0x44 && head[2] === 0x33) {
      const ver = head[3], flags = head[5];
      const body = await readBytes(f, 10, 10 + Math.min(ss32(head, 6), TAG_LIMIT));
      // In a version-2 tag the extended-header bit means compression: skip to ID3v1.
      if (!(ver === 2 && (flags & 0x40))) {
        let pos = 0;
        if (flags & 0x40) pos = ver === 4 ? ss32(body, 0) : be32(body, 0) + 4;
        id3v2Frames(body, ver, pos, out);
      }
    }
    if (!(out.title && out.album) && f.size >= 128) {
      const t = await readBytes(f, f.size - 128, f.size);
      if (t[0] === 0x54 && t[1] === 0x41 && t[2] === 0x47) {
        // A title frame, even an empty one, is the title; an empty album frame is none.
        if (!('title' in out)) out.title = id3v1Field(t, 3, 33);
        if (!out.album) out.album = id3v1Field(t, 63, 93);
      }
    }
  } catch (e) { /* a failed read keeps what was found before it */ }
  return { title: out.title ?? null, album: out.album ?? null };
}

// The title alone.
async function readTitle(f) {
  return (await readTags(f)).title;
}
