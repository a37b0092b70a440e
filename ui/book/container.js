'use strict';
// The book file: "LUMAVEIL", the manifest's length (unsigned 32-bit, little
// endian), the manifest as UTF-8 JSON, then the video, the chapters and the
// music back to back. The page reads and writes it through the host in pieces.
const PIECE = 8 * 1024 * 1024;
const MAGIC = 'LUMAVEIL';
const HEAD = 12;
// Characters of the render's video size field (sizes below 10^13 bytes).
const PAD = 13;

const utf8Len = (s) => new TextEncoder().encode(s).length;

// The head of a book file whose manifest is the JSON text `text`.
function bookHeader(text) {
  const m = new TextEncoder().encode(text);
  const h = new Uint8Array(HEAD + m.length);
  for (let i = 0; i < 8; i++) h[i] = MAGIC.charCodeAt(i);
  new DataView(h.buffer).setUint32(8, m.length, true);
  h.set(m, HEAD);
  return h;
}

// The book head with the video size as a fixed-width field, and where that
// field lies in the file, so that the size can be written over it at the end.
function paddedHead(name, chapters, music) {
  const item = (e) => ({ title: e.title, size: e.size });
  const plain = JSON.stringify({ book: name, video: { size: 0 }, chapters: chapters.map(item), chapters2: music.map(item) });
  const text = plain.replace('"video":{"size":0}', '"video":{"size":' + ' '.repeat(PAD - 1) + '0}');
  const field = text.indexOf('"size":', text.indexOf('"video":')) + 7;
  return { head: bookHeader(text), offset: HEAD + utf8Len(text.slice(0, field)) };
}

// The bytes written over the padded field once the video's size is known.
function sizeField(n) {
  return Array.from(String(n).padStart(PAD, ' '), (c) => c.charCodeAt(0));
}

function isSize(n) { return Number.isSafeInteger(n) && n >= 0; }

// Checks a parsed manifest before anything is reset, so that a damaged book
// leaves the open one as it was.
function checkManifest(m) {
  const bad = (what) => { throw new Error('повреждённое оглавление книги: ' + what); };
  if (!m || typeof m !== 'object' || Array.isArray(m)) bad('не объект');
  if (m.video != null && (typeof m.video !== 'object' || !isSize(m.video.size))) bad('video');
  for (const key of ['chapters', 'chapters2']) {
    const list = m[key];
    if (list == null) continue;
    if (!Array.isArray(list)) bad(key);
    for (const it of list) {
      if (!it || typeof it !== 'object' || !isSize(it.size)) bad(key);
      if (it.title != null && typeof it.title !== 'string') bad(key);
    }
  }
}

// The checked manifest of a book read by `read(offset, len)` and where its
// items begin, or null when the bytes are not a book file.
async function readManifest(read) {
  const head = await read(0, HEAD);
  let magic = '';
  for (let i = 0; i < Math.min(8, head.length); i++) magic += String.fromCharCode(head[i]);
  if (magic !== MAGIC) return null;
  if (head.length < HEAD) throw new Error('файл книги обрывается в заголовке');
  const M = new DataView(head.buffer, head.byteOffset, HEAD).getUint32(8, true);
  const body = await read(HEAD, M);
  if (body.length !== M) throw new Error('файл книги обрывается в оглавлении');
  const manifest = JSON.parse(new TextDecoder('utf-8').decode(body));
  checkManifest(manifest);
  return { manifest, items: HEAD + M };
}

// `each(offset, len)` for consecutive pieces of at most PIECE covering
// [0, size), each awaited before the next: one piece in memory at a time.
async function inPieces(size, each) {
  for (let o = 0; o < size; o += PIECE) await each(o, Math.min(PIECE, size - o));
}

// Bytes [offset, offset + len) of a file on disk, read through the host.
async function readPieces(t, path, offset, len) {
  const pieces = [];
  await inPieces(len, async (o, n) => {
    pieces.push(new Uint8Array(await t.call('read_file_range', { path, offset: offset + o, len: n })));
  });
  return pieces;
}

// Appends `size` bytes to the open book: `piece(offset, len)` gives each one
// (bytes or their promise), `written(len)` hears of each written.
async function sendPieces(t, size, piece, written) {
  await inPieces(size, async (o, n) => {
    await t.call('book_chunk', await piece(o, n));
    if (written) written(n);
  });
}

function sendBlob(t, blob) {
  return sendPieces(t, blob.size, async (o, n) => new Uint8Array(await blob.slice(o, o + n).arrayBuffer()));
}

// Appends a chapter source piece by piece; an item of a book on disk is
// never held whole (it may be hundreds of megabytes).
function sendSource(t, src) {
  if (src instanceof Blob) return sendBlob(t, src);
  return sendPieces(t, src.size, async (o, n) => (await readRange(src, o, n))[0]);
}
