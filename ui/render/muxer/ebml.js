'use strict';
// EBML writing: pure functions from values to the bytes of elements; and the
// byte search for an element ID in a stream someone else wrote.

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
// Arithmetic stays in doubles: sizes may exceed 32 bits. `len` asks for a
// coding of that many bytes (a field patched later keeps its width).
function vintSize(n, len = 0) {
  if (!len) {
    len = 1;
    while (n >= 2 ** (7 * len) - 1 && len < 8) len++;
  }
  const out = new Uint8Array(len);
  let v = n;
  for (let i = len - 1; i > 0; i--) { out[i] = v % 256; v = Math.floor(v / 256); }
  out[0] = (0x100 >> len) | v;
  return out;
}

function idBytes(id) {
  const b = [];
  do { b.unshift(id % 256); id = Math.floor(id / 256); } while (id > 0);
  return Uint8Array.from(b);
}

function el(id, payload) {
  const data = Array.isArray(payload) ? concatU8(payload) : payload;
  return concatU8([idBytes(id), vintSize(data.length), data]);
}

// The ID and an 8-byte "unknown" size: the element runs to the end of its parent.
function elUnknownHead(id) {
  return concatU8([idBytes(id), Uint8Array.of(0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff)]);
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

// A Void element of exactly `total` bytes (at least 2), zeros inside.
function voidEl(total) {
  let len = 1;
  while (total - 1 - len >= 2 ** (7 * len) - 1) len++;
  return concatU8([idBytes(ID_VOID), vintSize(total - 1 - len, len), new Uint8Array(total - 1 - len)]);
}

// Where the bytes of element ID `id` first occur in `b` from `from` on, or -1.
// A raw search: it also finds them inside a frame's data.
function indexOfId(b, id, from = 0) {
  const want = idBytes(id);
  outer: for (let i = from; i + want.length <= b.length; i++) {
    for (let k = 0; k < want.length; k++) if (b[i + k] !== want[k]) continue outer;
    return i;
  }
  return -1;
}
