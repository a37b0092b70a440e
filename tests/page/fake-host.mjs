// A stand-in for the native host's bridge, for the page tests in Chromium.
// It answers the book-file commands the way the host does (book_patch too, and
// the host's argument error texts, with named arguments passed through JSON
// as the real bridge passes them), on an in-memory
// disk (path -> Uint8Array) that lives in the page: a book write goes into a
// new buffer that takes the target's place only at book_end, as the host's
// new file is renamed over the target only then. host/tests/e2e/host-contract.test.mjs
// runs one sequence of calls against this and the real host and wants the
// same answers from both.
//
// fakeHost(options) gives script text for `open({ init })`:
//   files:   { path: Uint8Array | Buffer } put on the disk before the page loads
//   startup: the path startup_book answers (default null)
//   dialog:  the save dialog's answer when book_begin has no path: a path, null
//            (cancel), or omitted for "/home/user/<decoded name>.lv"
//
// In the page, window.__fake offers:
//   disk          the Map itself
//   calls         every call as { cmd, len } (raw body) or { cmd, args }; also window.__hostCalls
//   dialog        as above; an array is used up one answer per dialog
//   startup       the startup_book answer
//   holdBegin     while true, book_begin waits (an open dialog) until release()
//   pendingBegins how many book_begin calls are being held
//   release()     lets the oldest held book_begin go on
//   holdRead      a predicate of read_file_range's arguments: a read it accepts
//                 waits (a slow disk) until releaseReads()
//   holdChunk     likewise for book_chunk, a predicate of the body's length:
//                 a write it accepts waits until releaseChunks(); heldChunks
//                 counts the writes waiting
//   failNext      { cmd: text } makes the next call of cmd fail with text. For
//                 book_chunk and book_patch it is the write that fails, so it
//                 spoils the open book as on the host: later chunks and
//                 patches answer the same text without writing, and book_end
//                 answers it and puts nothing in place. A failing book_end
//                 closes the book first, as the host's does.
//   put(path, base64), get(path) -> base64, has(path)
//   served        the paths handed to the page (startup_book's answer, every
//                 book_end), whose items itemUrl serves
//   itemUrls      every URL itemUrl gave, as { src, type, url }
//
// lumaveilHost.itemUrl(src, type) gives the URL a media element plays an item
// of a book on disk from: an object URL of the item's bytes as they are on the
// disk now, or one that fails to load when the host would refuse the item (a
// book not handed out, a file gone or too short for it).

export { wav, bookBytes, makeBook, pattern, parseBook } from './bytes.mjs';

function installFakeHost(cfg) {
  const disk = new Map();
  const fromB64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const toB64 = (u8) => {
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  };
  for (const [p, b64] of Object.entries(cfg.files || {})) disk.set(p, fromB64(b64));

  const calls = [];
  const held = [];
  const served = new Set();
  const itemUrls = [];
  let open = null; // { target, parts, length }
  const fake = {
    disk, calls, held, served, itemUrls,
    dialog: cfg.dialog,
    startup: cfg.startup ?? null,
    holdBegin: false,
    holdRead: null,
    failNext: {},
    get pendingBegins() { return held.length; },
    release() { const r = held.shift(); if (r) r(); },
    heldReads: [],
    releaseReads() { fake.holdRead = null; fake.heldReads.splice(0).forEach((r) => r()); },
    holdChunk: null,
    heldChunks: [],
    releaseChunks() { fake.holdChunk = null; fake.heldChunks.splice(0).forEach((r) => r()); },
    put(p, b64) { disk.set(p, fromB64(b64)); },
    get(p, n) { return disk.has(p) ? toB64(disk.get(p).subarray(0, n)) : null; },
    has(p) { return disk.has(p); },
    get openTarget() { return open ? open.target : null; },
  };

  // The bridge sends a Uint8Array as a raw body and anything else as JSON.
  const isRaw = (x) => x instanceof Uint8Array;
  // How the host names a wrong value in an argument error.
  const describe = (v) => (v === null ? 'null' : typeof v === 'string' ? 'a string'
    : Array.isArray(v) ? 'an array' : typeof v === 'object' ? 'an object' : JSON.stringify(v));
  const argError = (cmd, key, what) => `invalid args \`${key}\` for command \`${cmd}\`: ${what}`;
  const find = (cmd, payload, key) => {
    if (isRaw(payload)) throw argError(cmd, key, 'expected named arguments, got a raw byte body');
    if (payload == null) return undefined;
    if (typeof payload !== 'object' || Array.isArray(payload)) {
      throw argError(cmd, key, 'expected named arguments, got ' + describe(payload));
    }
    return payload[key];
  };
  const named = (cmd, payload, key) => {
    const v = find(cmd, payload, key);
    if (v === undefined) throw argError(cmd, key, 'missing required key');
    return v;
  };
  // The host serves at most one of the page's pieces per read (PIECE, declared
  // by the page's own script).
  const readLimit = () => {
    if (typeof PIECE !== 'number') throw new Error('fake host: the page declares no PIECE');
    return PIECE;
  };
  const OS_ENOENT = 'No such file or directory (os error 2)';
  const OS_EINVAL = 'Invalid argument (os error 22)';
  // Offsets from 2^63 on are beyond what a file position can hold.
  const tooFar = (offset) => offset >= 2 ** 63;
  const isU64 = (v) => Number.isInteger(v) && v >= 0 && v < 2 ** 64;
  const u64 = (cmd, payload, key) => {
    const v = named(cmd, payload, key);
    if (!isU64(v)) throw argError(cmd, key, 'expected an unsigned 64-bit integer, got ' + describe(v));
    return v;
  };
  const str = (cmd, payload, key) => {
    const v = named(cmd, payload, key);
    if (typeof v !== 'string') throw argError(cmd, key, 'expected a string, got ' + describe(v));
    return v;
  };
  const optStr = (cmd, payload, key) => {
    const v = find(cmd, payload, key);
    if (v == null) return null;
    if (typeof v !== 'string') throw argError(cmd, key, 'expected a string or null, got ' + describe(v));
    return v;
  };
  const byteArray = (cmd, payload, key) => {
    const v = named(cmd, payload, key);
    const expected = 'expected an array of integers 0 to 255';
    if (!Array.isArray(v)) throw argError(cmd, key, expected + ', got ' + describe(v));
    v.forEach((b, i) => {
      if (!isU64(b) || b > 255) throw argError(cmd, key, `${expected}, got ${describe(b)} at index ${i}`);
    });
    return Uint8Array.from(v);
  };
  // The open book's bytes, written at a position as a file is.
  const writeAt = (book, at, bytes) => {
    const need = at + bytes.length;
    if (need > book.buf.length) {
      const grown = new Uint8Array(Math.max(need, book.buf.length * 2));
      grown.set(book.buf.subarray(0, book.length));
      book.buf = grown;
    }
    book.buf.set(bytes, at);
    book.length = Math.max(book.length, need);
  };
  const dialogAnswer = (name) => {
    let d = fake.dialog;
    if (Array.isArray(d)) d = d.length ? d.shift() : undefined;
    if (d === undefined) return '/home/user/' + decodeURIComponent(name).replace(/[<>:"/\\|?*]/g, '_') + '.lv';
    return d;
  };

  // The failure a test asked for, used up when the command reaches it.
  const injected = (cmd) => {
    const text = fake.failNext[cmd];
    if (text !== undefined) delete fake.failNext[cmd];
    return text;
  };
  // A failed write spoils the book, as on the host: its end then refuses.
  const writeFails = (cmd) => {
    const text = injected(cmd);
    if (text !== undefined) throw (open.spoiled = text);
  };

  const WRITES = new Set(['book_chunk', 'book_patch', 'book_end']);
  const handlers = {
    async book_begin(p) {
      const name = str('book_begin', p, 'name');
      let target = optStr('book_begin', p, 'path');
      if (fake.holdBegin) await new Promise((r) => held.push(r));
      if (target == null) target = dialogAnswer(name);
      if (target == null) throw 'Сохранение отменено';
      if (target === '') throw OS_ENOENT;
      // A second begin drops the unfinished new file of the first.
      open = { target, buf: new Uint8Array(0), length: 0, pos: 0 };
      return target;
    },
    async book_chunk(p) {
      if (isRaw(p) && fake.holdChunk && fake.holdChunk(p.length)) await new Promise((r) => fake.heldChunks.push(r));
      if (!open) throw 'файл книги не открыт';
      if (!isRaw(p)) throw 'ожидались бинарные данные';
      if (open.spoiled) throw open.spoiled;
      writeFails('book_chunk');
      writeAt(open, open.pos, p);
      open.pos += p.length;
      return null;
    },
    book_patch(p) {
      const offset = u64('book_patch', p, 'offset');
      const data = byteArray('book_patch', p, 'data');
      if (!open) throw 'файл книги не открыт';
      if (open.spoiled) throw open.spoiled;
      if (tooFar(offset)) throw (open.spoiled = OS_EINVAL);
      writeFails('book_patch');
      // Past the end the file grows, the gap reads as zeros, and the next
      // chunk still goes where the end was before the patch.
      const end = open.length;
      writeAt(open, offset, data);
      open.pos = end;
      return null;
    },
    book_end() {
      if (!open) throw 'файл книги не открыт';
      const book = open;
      open = null;
      if (book.spoiled) throw book.spoiled;
      const failed = injected('book_end');
      if (failed !== undefined) throw failed;
      disk.set(book.target, book.buf.slice(0, book.length));
      served.add(book.target);
      return book.target;
    },
    book_abort() {
      open = null;
      return null;
    },
    async read_file_range(p) {
      const path = str('read_file_range', p, 'path');
      const offset = u64('read_file_range', p, 'offset');
      const len = u64('read_file_range', p, 'len');
      if (fake.holdRead && fake.holdRead(p)) await new Promise((r) => fake.heldReads.push(r));
      if (len > readLimit()) throw `запрошено больше ${readLimit() / 1048576} MiB за один вызов`;
      const f = disk.get(path);
      if (!f) throw OS_ENOENT;
      if (tooFar(offset)) throw OS_EINVAL;
      if (len > 0 && offset + len > f.length) throw 'failed to fill whole buffer';
      return f.slice(offset, offset + len).buffer;
    },
    startup_book() {
      if (fake.startup != null) served.add(fake.startup);
      return fake.startup;
    },
  };

  window.__fake = fake;
  window.__hostCalls = calls;
  const refused = () => {
    const u = URL.createObjectURL(new Blob([]));
    URL.revokeObjectURL(u);
    return u;
  };
  window.lumaveilHost = {
    itemUrl(src, type) {
      const f = disk.get(src.path);
      const ok = served.has(src.path) && f && src.offset + src.size <= f.length;
      const url = ok ? URL.createObjectURL(new Blob([f.subarray(src.offset, src.offset + src.size)], { type })) : refused();
      itemUrls.push({ src: { path: src.path, offset: src.offset, size: src.size }, type, url });
      return url;
    },
    async call(cmd, payload) {
      // Named arguments travel as JSON text, as through the real bridge.
      if (!isRaw(payload)) payload = payload == null ? null : JSON.parse(JSON.stringify(payload));
      else payload = payload.slice();
      calls.push(isRaw(payload) ? { cmd, len: payload.byteLength }
        : { cmd, args: payload == null ? null : JSON.parse(JSON.stringify(payload)) });
      // The host answers asynchronously, never within the caller's turn.
      await new Promise((r) => setTimeout(r, 0));
      // A chunk, patch or end fails where the host's would, in its handler.
      if (!WRITES.has(cmd)) {
        const text = injected(cmd);
        if (text !== undefined) throw text;
      }
      const h = handlers[cmd];
      if (!h) throw `command ${cmd} not found`;
      return h(payload);
    },
  };
}

export function fakeHost({ files = {}, startup = null, dialog } = {}) {
  const cfg = { startup, dialog, files: {} };
  for (const [p, bytes] of Object.entries(files)) cfg.files[p] = Buffer.from(bytes).toString('base64');
  return `(${installFakeHost.toString()})(${JSON.stringify(cfg)});`;
}

// ---- Page-side probes ----

// Records what the page shows and does: every flash message (window.__flashes,
// with its duration in __flashMs and the number of host calls made by then in
// __flashAt), and the promise of every saveBook and
// openBook call (__saves, __opens), so a test can wait for a handler's work.
export async function instrument(page) {
  await page.evaluate(() => {
    window.__flashes = [];
    window.__flashMs = [];
    window.__flashAt = [];
    window.__saves = [];
    window.__opens = [];
    const f = flash, s = saveBook, o = openBook;
    flash = (m, ms) => {
      __flashes.push(m);
      __flashMs.push(ms);
      __flashAt.push(window.__fake ? __fake.calls.length : 0);
      return f(m, ms);
    };
    saveBook = (...a) => { const p = s(...a); __saves.push(p); return p; };
    openBook = (x) => { const p = o(x); __opens.push(p); return p; };
  });
}

// The calls the page made to the fake host since `from` (an index into the log).
export function callsSince(page, from = 0) {
  return page.evaluate((n) => __fake.calls.slice(n), from);
}

// A file of the fake disk, or its first `n` bytes (large files cross slowly).
export async function diskFile(page, path, n) {
  const b64 = await page.evaluate(([p, k]) => __fake.get(p, k), [path, n]);
  return b64 == null ? null : Buffer.from(b64, 'base64');
}

export function putFile(page, path, bytes) {
  return page.evaluate(([p, b]) => __fake.put(p, b), [path, Buffer.from(bytes).toString('base64')]);
}

// Titles and SHA-256 of every item of the open book, read through toBlob as
// the page reads them (slices and byte ranges alike).
export function bookState(page) {
  return page.evaluate(async () => {
    const hex = async (src) => {
      const b = await toBlob(src);
      const d = new Uint8Array(await crypto.subtle.digest('SHA-256', await b.arrayBuffer()));
      return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('');
    };
    return {
      name: bookName,
      titles: playlist.map((e) => e.title),
      titles2: playlist2.map((e) => e.title),
      hashes: await Promise.all(playlist.map((e) => hex(e.file))),
      hashes2: await Promise.all(playlist2.map((e) => hex(e.file))),
      video: bookVideo ? await hex(bookVideo) : null,
    };
  });
}

// A picked book's items are slices of its file, and once a write has replaced
// that file the web engine refuses to read them (WebKitGTK: "NotFoundError:
// The object can not be found here."). From the next book_end on, the
// playlists' and the video's current file objects, and slices of them, fail
// that way. Answers a function that undoes it.
export function slicesDieAtBookEnd(page) {
  return page.evaluate(() => {
    const dead = new WeakSet();
    const slice = Blob.prototype.slice, read = Blob.prototype.arrayBuffer, host = window.lumaveilHost;
    Blob.prototype.slice = function (...a) { const s = slice.apply(this, a); if (dead.has(this)) dead.add(s); return s; };
    Blob.prototype.arrayBuffer = function () {
      return dead.has(this) ? Promise.reject(new DOMException('The object can not be found here.', 'NotFoundError')) : read.call(this);
    };
    const picked = playlist.concat(playlist2).map((e) => e.file).concat([bookVideo]).filter((b) => b instanceof Blob);
    window.lumaveilHost = {
      itemUrl: host.itemUrl,
      async call(cmd, p) {
        const r = await host.call(cmd, p);
        if (cmd === 'book_end') for (const b of picked) dead.add(b);
        return r;
      },
    };
    window.__undoDeath = () => { Blob.prototype.slice = slice; Blob.prototype.arrayBuffer = read; window.lumaveilHost = host; };
  }).then(() => () => page.evaluate(() => __undoDeath()));
}
