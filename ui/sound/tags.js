'use strict';
// Tag reader: titles from ID3v2 and ID3v1 tags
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

// Walks the frames of an ID3v2 tag body. Gives {text} when a title frame is
// found (its text may be null), or null when the walk ends without one.
function id3v2Title(body, ver, pos) {
  const v2 = ver < 3;
  const idLen = v2 ? 3 : 4, headLen = v2 ? 6 : 10, want = v2 ? 'TT2' : 'TIT2';
  while (pos >= 0 && body.length - pos >= 10) {
    let id = '';
    for (let k = 0; k < idLen; k++) {
      const c = body[pos + k];
      if (!((c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39))) return null;
      id += String.fromCharCode(c);
    }
    const size = v2 ? (body[pos + 3] << 16) | (body[pos + 4] << 8) | body[pos + 5]
      : ver === 4 ? ss32(body, pos + 4) : be32(body, pos + 4);
    if (size <= 0) return null;
    if (id === want) return { text: decodeText(body.subarray(pos + headLen, pos + headLen + size)) };
    pos += headLen + size;
  }
  return null;
}

async function readBytes(f, from, to) {
  return new Uint8Array(await f.slice(from, to).arrayBuffer());
}

// Title of an audio file from its ID3v2 title frame or its ID3v1 tag; null
// when there is none or anything about the file cannot be read.
async function readTitle(f) {
  try {
    const head = await readBytes(f, 0, 10);
    if (head[0] === 0x49 && head[1] === 0x44 && head[2] === 0x33) {
      const ver = head[3], flags = head[5];
      const body = await readBytes(f, 10, 10 + Math.min(ss32(head, 6), TAG_LIMIT));
      // In a version-2 tag the extended-header bit means compression: skip to ID3v1.
      if (!(ver === 2 && (flags & 0x40))) {
        let pos = 0;
        if (flags & 0x40) pos = ver === 4 ? ss32(body, 0) : be32(body, 0) + 4;
        const found = id3v2Title(body, ver, pos);
        if (found) return found.text;
      }
    }
    if (f.size >= 128) {
      const t = await readBytes(f, f.size - 128, f.size);
      if (t[0] === 0x54 && t[1] === 0x41 && t[2] === 0x47) {
        let field = t.subarray(3, 33);
        const z = field.indexOf(0);
        if (z >= 0) field = field.subarray(0, z);
        const s = new TextDecoder('windows-1251').decode(field).trim();
        if (s) return s;
      }
    }
    return null;
  } catch (e) {
    return null;
  }
}
