// Book files in headless Chromium against the fake host bridge: the container's
// bytes, saving (messages, pieces, failures, one write at a time), both openers
// (a picked file and a path on disk), the start rules and damaged books.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fc from 'fast-check';
import { pageFile } from './harness.mjs';
import {
  fakeHost, instrument, callsSince, diskFile, putFile, bookState, slicesDieAtBookEnd,
  bookBytes, makeBook, parseBook, pattern, wav,
} from '../fixtures/fake-host.mjs';
import { makeWebm } from '../fixtures/media.mjs';

const MiB = 1024 * 1024;
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const upload = (name, buffer, mimeType = 'audio/wav') => ({ name, mimeType, buffer });

const t = pageFile();

// The glyph probe draws every sign at load and the live loop redraws the tunnel
// all the time; neither matters to books and both slow every step of a test on
// a software-rendered canvas, so the probe gets blank pixels and the loop stands still.
const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';

async function newPage(opts) {
  const page = await t.open({ init: QUIET + (opts === false ? '' : fakeHost(opts)) });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.evaluate(() => { rendering = true; });
  await instrument(page);
  return page;
}

// A page of its own for test `tc` (a bridge set up before load, or none),
// closed when the test ends; the test fails on any uncaught page error.
async function hostPage(tc, opts) {
  const page = await newPage(opts);
  tc.after(async () => {
    await page.context().close();
    assert.deepEqual(page.errors, [], 'no uncaught page error');
  });
  return page;
}

// Loading a page costs more than most tests, so a group of tests shares one,
// brought back to an empty player, an empty disk and a plain host before each.
function sharedPage() {
  const s = {};
  before(async () => { s.page = await newPage({}); });
  after(async () => { await s.page.context().close(); });
  beforeEach(async () => {
    await s.page.evaluate(() => {
      for (const el of [audio, audio2]) { el.pause(); el.removeAttribute('src'); el.load(); }
      if (videoOverlay.classList.contains('open')) vidClose.click();
      playlist = []; playlist2 = []; cur = -1; cur2 = -1; bookVideo = null; bookName = 'lumaveil';
      renderPl();
      for (const l of [__flashes, __flashMs, __flashAt, __saves, __opens]) l.length = 0;
      __fake.disk.clear();
      Object.assign(__fake, { dialog: undefined, holdBegin: false, holdRead: null, failNext: {}, startup: null });
    });
  });
  afterEach(() => { assert.deepEqual(s.page.errors.splice(0), [], 'no uncaught page error'); });
  return s;
}

const setDialog = (page, d) => page.evaluate((x) => { __fake.dialog = x; }, d);

const chapters = [
  { name: 'Глава 1.wav', title: 'Глава 1', bytes: wav(0.5, 330) },
  { name: 'Глава 2.wav', title: 'Глава 2', bytes: wav(0.6, 440) },
  { name: 'Глава 10.wav', title: 'Глава 10', bytes: wav(0.4, 550) },
];
const music = [
  { name: 'Тема 1.wav', title: 'Тема 1', bytes: wav(0.7, 220) },
  { name: 'Тема 2.wav', title: 'Тема 2', bytes: wav(0.5, 260) },
];
const video = pattern(5000, 9);

// Puts Files built from the given parts into the playlists, as picks would.
function setLists(page, { book = [], music: m = [], name } = {}) {
  const enc = (l) => l.map((e) => ({ title: e.title, b64: Buffer.from(e.bytes).toString('base64') }));
  return page.evaluate(([b, m2, n]) => {
    const file = (e) => new File([Uint8Array.from(atob(e.b64), (c) => c.charCodeAt(0))], e.title + '.mp3');
    playlist = b.map((e) => ({ file: file(e), title: e.title }));
    playlist2 = m2.map((e) => ({ file: file(e), title: e.title }));
    if (n != null) bookName = n;
  }, [enc(book), enc(m), name]);
}

function saveWithVideo(page, bytes) {
  return page.evaluate((b64) => saveBook(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))])),
    Buffer.from(bytes).toString('base64'));
}

// The two ways a book reaches the page. Both resolve once the opening (with its
// awaited loads) is over; `picked` also gives the opener's rejection, if any.
const OPENERS = {
  async picked(page, bytes, name = 'book.lv') {
    const n = await page.evaluate(() => __opens.length);
    await page.setInputFiles('#file', upload(name, bytes, 'application/octet-stream'));
    await page.waitForFunction((k) => __opens.length > k, n);
    return page.evaluate(() => __opens.at(-1).then(() => null, (e) => errText(e)));
  },
  async disk(page, bytes, path = '/disk/book.lv') {
    await putFile(page, path, bytes);
    await page.evaluate(async (p) => { __fake.startup = p; await openStartupBook(); }, path);
    return null;
  },
};

const want = {
  titles: ['Глава 1', 'Глава 2', 'Глава 10'],
  titles2: ['Тема 1', 'Тема 2'],
  hashes: chapters.map((c) => sha(c.bytes)),
  hashes2: music.map((c) => sha(c.bytes)),
  video: sha(video),
};
const withoutName = ({ name, ...rest }) => rest;

describe('round trip', () => {
  const S = sharedPage();
  test('a saved book opens again picked, from disk and at start-up with the same items', async (tc) => {
    const page = S.page;
    await setDialog(page, '/books/rt.lv');
    // Picked out of order: the playlist sorts them naturally.
    await page.setInputFiles('#file', [chapters[2], chapters[0], chapters[1]].map((c) => upload(c.name, c.bytes)));
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio));
    await page.setInputFiles('#file2', [music[1], music[0]].map((c) => upload(c.name, c.bytes)));
    await page.waitForFunction(() => playlist2.length === 2 && hasSrc(audio2));
    await saveWithVideo(page, video);
    const saved = await diskFile(page, '/books/rt.lv');
    assert.ok(saved, 'the book is on disk');

    assert.equal(await OPENERS.picked(page, saved, 'rt.lv'), null);
    assert.deepEqual(withoutName(await bookState(page)), want);

    await page.evaluate(() => openBookPath('/books/rt.lv'));
    // Items not loaded yet are byte ranges of the book at their own offsets.
    const { M } = parseBook(saved);
    const second = await page.evaluate(() => playlist[1].file);
    assert.deepEqual(second, { path: '/books/rt.lv', offset: 12 + M + video.length + chapters[0].bytes.length, size: chapters[1].bytes.length });
    assert.deepEqual(withoutName(await bookState(page)), want);

    const page2 = await hostPage(tc, { files: { '/mnt/Книги/rt.lv': saved }, startup: '/mnt/Книги/rt.lv' });
    await page2.waitForFunction(() => playlist.length === 3 && hasSrc(audio) && hasSrc(audio2));
    assert.deepEqual(withoutName(await bookState(page2)), want);
  });

  test('the container holds magic, little-endian length, compact manifest in key order, then the items', async (tc) => {
    const page = S.page;
    await setDialog(page, '/b/exact.lv');
    const book = [{ title: 'Пролог "1"', bytes: pattern(100, 1) }, { title: 'a\\b/ß', bytes: pattern(70000, 2) }];
    const mus = [{ title: '🎵 тема', bytes: pattern(33, 3) }];
    await setLists(page, { book, music: mus, name: 'Сказки/Пушкин?' });
    const from = (await callsSince(page)).length;
    await saveWithVideo(page, pattern(3000, 4));
    const file = await diskFile(page, '/b/exact.lv');
    const text = '{"book":"Сказки/Пушкин?","video":{"size":3000},"chapters":[{"title":"Пролог \\"1\\"","size":100},'
      + '{"title":"a\\\\b/ß","size":70000}],"chapters2":[{"title":"🎵 тема","size":33}]}';
    const M = Buffer.byteLength(text);
    assert.deepEqual([...file.subarray(0, 8)], [0x4c, 0x55, 0x4d, 0x41, 0x56, 0x45, 0x49, 0x4c]);
    assert.deepEqual([...file.subarray(8, 12)], [M & 255, M >> 8, 0, 0]);
    assert.equal(file.subarray(12, 12 + M).toString('utf8'), text);
    assert.ok(file.equals(Buffer.concat([file.subarray(0, 12 + M), pattern(3000, 4), book[0].bytes, book[1].bytes, mus[0].bytes])));

    const calls = (await callsSince(page, from)).map((c) => c.cmd + (c.len != null ? ' ' + c.len : ''));
    assert.deepEqual(calls, ['book_begin', `book_chunk ${12 + M}`, 'book_chunk 3000', 'book_chunk 100',
      'book_chunk 70000', 'book_chunk 33', 'book_end']);
    assert.deepEqual((await callsSince(page, from))[0].args, { name: encodeURIComponent('Сказки/Пушкин?') });
  });

  test('a 20 MiB chapter goes out and comes back in 8, 8 and 4 MiB pieces; 0-byte items need no call', async (tc) => {
    const page = S.page;
    await setDialog(page, '/b/big.lv');
    const bigHash = await page.evaluate(async () => {
      const big = new Uint8Array(20 * 1024 * 1024);
      for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >> 13)) & 255;
      playlist = [{ file: new File([big], 'big.mp3'), title: 'big' }, { file: new File([], 'z.mp3'), title: 'zero' }];
      playlist2 = [{ file: new Blob([]), title: 'z2' }];
      const d = new Uint8Array(await crypto.subtle.digest('SHA-256', big));
      return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('');
    });
    let from = (await callsSince(page)).length;
    await page.evaluate(() => saveBook(null));
    const wrote = (await callsSince(page, from)).filter((c) => c.cmd === 'book_chunk').map((c) => c.len);
    const M = (await diskFile(page, '/b/big.lv', 12)).readUInt32LE(8);
    assert.deepEqual(wrote, [12 + M, 8 * MiB, 8 * MiB, 4 * MiB]);

    from = (await callsSince(page)).length;
    await page.evaluate(() => openBookPath('/b/big.lv'));
    await page.evaluate(() => loadTrack(1, false));
    const reads = async () => (await callsSince(page, from)).filter((c) => c.cmd === 'read_file_range').map((c) => c.args);
    const p = '/b/big.lv', at = 12 + M;
    // Loading reads no piece: the element plays from the item's URL (these
    // bytes are no sound, so at most one byte is read to say why it failed).
    // Opening looks at the first bytes of each chapter for chapter marks.
    const probe = (r) => r.offset >= at && r.len <= 12;
    assert.deepEqual((await reads()).filter((r) => r.len > 1 && !probe(r)), [{ path: p, offset: 0, len: 12 }, { path: p, offset: 12, len: M }]);
    from = (await callsSince(page)).length;
    await page.evaluate(() => toBlob(playlist[0].file));
    assert.deepEqual(await reads(), [
      { path: p, offset: at, len: 8 * MiB }, { path: p, offset: at + 8 * MiB, len: 8 * MiB },
      { path: p, offset: at + 16 * MiB, len: 4 * MiB },
    ]);
    const st = await bookState(page);
    assert.deepEqual(st.hashes, [bigHash, sha(Buffer.alloc(0))]);
    assert.deepEqual(st.hashes2, [sha(Buffer.alloc(0))]);

    // Saved again, the item of the book on disk goes out piece by piece: each
    // piece is written before the next is read, so it is never held whole.
    await setDialog(page, '/b/again.lv');
    from = (await callsSince(page)).length;
    await page.evaluate(() => saveBook(null));
    const order = (await callsSince(page, from))
      .filter((c) => c.cmd === 'book_chunk' || (c.cmd === 'read_file_range' && c.args.len >= MiB))
      .map((c) => (c.cmd === 'book_chunk' ? (c.len >= MiB ? 'write ' + c.len / MiB : 'head') : 'read ' + c.args.len / MiB));
    assert.deepEqual(order, ['head', 'read 8', 'write 8', 'read 8', 'write 8', 'read 4', 'write 4']);
    assert.equal(sha(parseBook(await diskFile(page, '/b/again.lv')).rest), bigHash);
  });
});

describe('saving', () => {
  const S = sharedPage();
  test('messages in order while the dialog is open, while writing, and at the end', async (tc) => {
    const page = S.page;
    await setDialog(page, '/b/ok.lv');
    await setLists(page, { book: [chapters[0]], name: 'x' });
    const from = (await callsSince(page)).length;
    await page.evaluate(() => { __fake.holdBegin = true; window.__p = saveBook(null); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    assert.equal(await page.textContent('#hint'), 'Выбери, куда сохранить книгу…');
    assert.deepEqual((await callsSince(page, from)).map((c) => c.cmd), ['book_begin'], 'nothing written before the dialog answers');
    await page.evaluate(async () => { __fake.release(); await __p; });
    assert.deepEqual(await page.evaluate(() => __flashes),
      ['Выбери, куда сохранить книгу…', 'Сохраняю книгу…', 'Книга сохранена: /b/ok.lv']);
    assert.equal(await page.textContent('#hint'), 'Книга сохранена: /b/ok.lv');
  });

  // Every failure from the dialog on ends with book_abort and the error text;
  // a book already at the target stays as it was.
  const FAILURES = [
    { name: 'dialog cancelled', dialog: null, text: 'Сохранение отменено' },
    { name: 'a piece cannot be written', fail: { book_chunk: 'No space left on device (os error 28)' },
      text: 'No space left on device (os error 28)' },
    { name: 'book_end fails', fail: { book_end: 'Input/output error (os error 5)' }, text: 'Input/output error (os error 5)' },
    { name: 'a source on disk is gone', missingSource: true, text: 'No such file or directory (os error 2)' },
    { name: 'a page exception', throwingBlob: true, text: 'TypeError: нет данных' },
    { name: 'book_abort fails too: its failure is ignored', fail: { book_chunk: 'No space left on device (os error 28)', book_abort: 'файл книги не открыт' },
      text: 'No space left on device (os error 28)' },
  ];
  test('every failure ends with book_abort and its text; an existing book at the target stays', async (tc) => {
    const page = S.page;
    for (const f of FAILURES) {
      await putFile(page, '/b/old.lv', Buffer.from('old book'));
      await setLists(page, { book: [chapters[0]], music: [music[0]], name: 'x' });
      await page.evaluate(([dialog, fail, missing, throwing]) => {
        __fake.dialog = dialog;
        Object.assign(__fake.failNext, fail || {});
        if (missing) playlist2[0].file = { path: '/gone.lv', offset: 12, size: 10 };
        if (throwing) {
          const b = new Blob([new Uint8Array(5)]);
          b.slice = () => { throw new TypeError('нет данных'); };
          playlist[0].file = b;
        }
      }, [f.dialog === undefined ? '/b/old.lv' : f.dialog, f.fail, f.missingSource, f.throwingBlob]);
      const from = (await callsSince(page)).length;
      await page.evaluate(() => saveBook(null));
      const cmds = (await callsSince(page, from)).map((c) => c.cmd);
      assert.equal(cmds.at(-1), 'book_abort', f.name);
      assert.equal(cmds.filter((c) => c === 'book_abort').length, 1, f.name);
      // The text comes only once book_abort has been called.
      assert.equal(await page.evaluate(() => __flashAt.at(-1)), from + cmds.length, f.name);
      assert.equal((await page.evaluate(() => __flashes)).at(-1), f.text, f.name);
      assert.equal(await page.textContent('#hint'), f.text, f.name);
      assert.equal(String(await diskFile(page, '/b/old.lv')), 'old book', f.name);
    }
  });

  test('nothing to save: a message and no host call', async (tc) => {
    const page = S.page;
    const from = (await callsSince(page)).length;
    await page.click('#saveBookBtn');
    await page.evaluate(() => Promise.all(__saves));
    assert.deepEqual(await page.evaluate(() => __flashes), ['Нечего сохранять — плейлист пуст']);
    assert.deepEqual(await callsSince(page, from), []);
  });

  test('plain browser: the save button does nothing and shows nothing', async (tc) => {
    const page = await hostPage(tc, false);
    let downloads = 0;
    page.on('download', () => downloads++);
    await setLists(page, { book: [chapters[0]] });
    const before = await page.innerHTML('#hint');
    await page.click('#saveBookBtn');
    await page.evaluate(() => Promise.all(__saves));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await page.evaluate(() => __saves.length), 1);
    assert.deepEqual(await page.evaluate(() => __flashes), []);
    assert.equal(await page.innerHTML('#hint'), before);
    assert.equal(await page.evaluate(() => hint.classList.contains('flash')), false);
    assert.equal(downloads, 0);
  });

  test('the save button after opening a book with a video writes the book without it', async (tc) => {
    const page = S.page;
    await setDialog(page, '/b/novideo.lv');
    const book = makeBook({ book: 'с видео', video, chapters: [chapters[0]], music: [music[0]] });
    assert.equal(await OPENERS.picked(page, book), null);
    await page.click('#saveBookBtn');
    await page.evaluate(() => Promise.all(__saves));
    const saved = parseBook(await diskFile(page, '/b/novideo.lv'));
    assert.equal(saved.manifest.video, null);
    assert.deepEqual(saved.manifest.chapters, [{ title: 'Глава 1', size: chapters[0].bytes.length }]);
    assert.ok(saved.rest.equals(Buffer.concat([chapters[0].bytes, music[0].bytes])));
  });

  test('changing the playlists during a save does not change what it writes', async (tc) => {
    const page = S.page;
    await setDialog(page, '/b/snap.lv');
    await setLists(page, { book: [chapters[0], chapters[1]], name: 'снимок' });
    await page.evaluate(() => { __fake.holdBegin = true; window.__p = saveBook(null); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    await page.setInputFiles('#file', upload(chapters[2].name, chapters[2].bytes));
    await page.setInputFiles('#file2', upload(music[0].name, music[0].bytes));
    await page.waitForFunction(() => playlist.length === 3 && playlist2.length === 1);
    await page.evaluate(async () => { __fake.release(); await __p; });
    const saved = parseBook(await diskFile(page, '/b/snap.lv'));
    assert.deepEqual(saved.manifest, {
      book: 'снимок', video: null,
      chapters: [chapters[0], chapters[1]].map((c) => ({ title: c.title, size: c.bytes.length })), chapters2: [],
    });
    assert.ok(saved.rest.equals(Buffer.concat([chapters[0].bytes, chapters[1].bytes])));
  });

  test('two saves in a row take turns; the second one\'s cancel leaves the first book whole', async (tc) => {
    const page = S.page;
    await setDialog(page, ['/b/first.lv', null]);
    await setLists(page, { book: [chapters[0]], music: [music[0]], name: 'две' });
    const from = (await callsSince(page)).length;
    await page.evaluate(() => {
      __fake.holdBegin = true;
      window.__p = Promise.all([saveBook(null), saveBook(null)]);
    });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    // Let the page run on a little: the second save must still be waiting.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 30)));
    assert.equal((await callsSince(page, from)).filter((c) => c.cmd === 'book_begin').length, 1);
    await page.evaluate(async () => { __fake.holdBegin = false; __fake.release(); await __p; });
    const cmds = (await callsSince(page, from)).map((c) => c.cmd);
    assert.deepEqual(cmds, ['book_begin', 'book_chunk', 'book_chunk', 'book_chunk', 'book_end', 'book_begin', 'book_abort']);
    const first = parseBook(await diskFile(page, '/b/first.lv'));
    assert.ok(first.rest.equals(Buffer.concat([chapters[0].bytes, music[0].bytes])));
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Сохранение отменено');
  });

  test('saving a book opened from disk over its own file leaves a complete book, and the open one readable', async (tc) => {
    const path = '/b/own.lv';
    const original = makeBook({ book: 'своя', video, chapters, music });
    const page = S.page;
    await setDialog(page, path);
    await OPENERS.disk(page, original, path);
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
    // Entries past the first are still byte ranges of the very file being
    // replaced, and the new file has no video, so every item moves.
    assert.equal(await page.evaluate(() => playlist[2].file instanceof Blob), false);
    const from = (await callsSince(page)).length;
    await page.evaluate(() => saveBook(null));
    assert.match((await page.evaluate(() => __flashes)).at(-1), /^Книга сохранена: /);
    const saved = await diskFile(page, path);
    assert.ok(parseBook(saved).rest.equals(Buffer.concat([...chapters, ...music].map((c) => c.bytes))));
    // The open book is the saved file, which has no video: the video is
    // neither read into memory nor offered any more.
    const videoAt = 12 + Buffer.byteLength(JSON.stringify({ book: 'своя', video: { size: video.length },
      chapters: chapters.map((c) => ({ title: c.title, size: c.bytes.length })),
      chapters2: music.map((c) => ({ title: c.title, size: c.bytes.length })) }));
    const videoReads = (await callsSince(page, from)).filter((c) => c.cmd === 'read_file_range' && c.args.offset === videoAt);
    assert.deepEqual(videoReads, []);
    assert.equal(await page.evaluate(() => document.querySelector('.plItem.vid')), null);
    // The open book still reads its own items, and a written chapter is
    // still read from disk, not held in memory.
    assert.deepEqual(withoutName(await bookState(page)), { ...want, video: null });
    assert.equal(await page.evaluate(() => playlist[2].file instanceof Blob), false);
    await page.evaluate(() => saveBook(null));
    assert.ok(parseBook(await diskFile(page, path)).rest.equals(parseBook(saved).rest), 'a second save writes the same book');
    await page.evaluate((p) => openBookPath(p), path);
    assert.deepEqual(withoutName(await bookState(page)), { ...want, video: null });
  });

  // The player's reader (toBlob) and the render's (readSource); as the last
  // item, the piece that waits lies past the end of the new, shorter file.
  const PIECES = [
    { reader: 'toBlob', last: false },
    { reader: 'readSource', last: false },
    { reader: 'toBlob', last: true },
  ];
  for (const { reader, last } of PIECES) test(`a chapter being read in pieces (${reader}${last ? ', the last item' : ''}) while a save replaces its file is read whole from the new one`, async () => {
    const path = '/b/pieces.lv';
    const page = S.page;
    const big = { title: 'Длинная', bytes: pattern(8 * MiB + 5000, 4) };
    const parts = last ? [chapters[0], big] : [chapters[0], big, chapters[1]];
    await setDialog(page, path);
    await OPENERS.disk(page, makeBook({ book: 'куски', video, chapters: parts }), path);
    await page.waitForFunction((n) => playlist.length === n && hasSrc(audio), parts.length);
    // The long chapter's second piece waits (a slow disk) until the save,
    // which reads that chapter itself, has replaced the file.
    const second = 12 + Buffer.byteLength(JSON.stringify({ book: 'куски', video: { size: video.length },
      chapters: parts.map((c) => ({ title: c.title, size: c.bytes.length })), chapters2: [] })) + video.length + chapters[0].bytes.length + 8 * MiB;
    await page.evaluate(([at, reader]) => {
      let once = true;
      __fake.holdRead = (p) => p.offset === at && once && !(once = false);
      const src = playlist[1].file;
      window.__load = reader === 'toBlob' ? toBlob(src) : readSource(src, 0, src.size).then((u8) => new Blob([u8]));
    }, [second, reader]);
    await page.waitForFunction(() => __fake.heldReads.length === 1);
    await page.evaluate(() => saveBook(null));
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: ' + path);
    const got = await page.evaluate(async () => {
      __fake.releaseReads();
      const d = new Uint8Array(await crypto.subtle.digest('SHA-256', await (await __load).arrayBuffer()));
      return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(got, sha(big.bytes));
    assert.deepEqual((await bookState(page)).hashes, parts.map((c) => sha(c.bytes)));
  });

  test('a book being opened from disk while a save replaces its file between its two reads fails to open and leaves the open book', async () => {
    const path = '/b/opening.lv';
    const page = S.page;
    await putFile(page, path, makeBook({ book: 'старая', video, chapters, music }));
    await setLists(page, { book: [{ title: 'Новая', bytes: pattern(3000, 8) }], name: 'новая' });
    await setDialog(page, path);
    // The manifest's read waits until the save has replaced the file.
    const got = await page.evaluate(async (p) => {
      __fake.holdRead = (a) => a.path === p && a.offset === 12;
      const opening = openBookPath(p).then(() => 'opened', errText);
      while (!__fake.heldReads.length) await new Promise((r) => setTimeout(r, 5));
      await saveBook(null);
      __fake.releaseReads();
      return opening;
    }, path);
    assert.equal(got, 'Error: книга перезаписана во время чтения');
    assert.deepEqual(await page.evaluate(() => playlist.map((e) => e.title)), ['Новая']);
  });

  test('a recording saved over the open book\'s file becomes the open book\'s video, read from that file', async () => {
    const path = '/b/recorded.lv';
    const page = S.page;
    const recording = pattern(7000, 3);
    await setDialog(page, path);
    await OPENERS.disk(page, makeBook({ book: 'запись', video, chapters, music }), path);
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
    await saveWithVideo(page, recording);
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: ' + path);
    assert.deepEqual(withoutName(await bookState(page)), { ...want, video: sha(recording) });
    assert.equal(await page.evaluate((p) => !(bookVideo instanceof Blob) && bookVideo.path === p, path), true);
  });

  // The overlay shows the open book's video while a recording is saved over
  // its file: the element moves to the new video where it was, as it was.
  for (const playing of [true, false]) test(`the video shown while a recording is saved over its book goes on from where it was (${playing ? 'playing' : 'paused'})`, async () => {
    const path = `/b/shown-${playing}.lv`;
    const page = S.page;
    const [shown, recording] = [makeWebm(10), makeWebm(12)];
    await setDialog(page, path);
    await OPENERS.disk(page, makeBook({ book: 'кадры', video: shown }), path);
    await page.waitForFunction(() => videoOverlay.classList.contains('open') && !bookVid.paused && bookVid.currentTime > 0);
    const before = await page.evaluate(async (play) => {
      if (!play) bookVid.pause();
      bookVid.currentTime = 2.5;
      await new Promise((res) => bookVid.addEventListener('seeked', res, { once: true }));
      return bookVid.getAttribute('src');
    }, playing);
    await saveWithVideo(page, recording);
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: ' + path);
    await page.waitForFunction((old) => bookVid.getAttribute('src') !== old && bookVid.readyState >= 1 && !bookVid.seeking, before);
    const r = await page.evaluate(() => ({ t: bookVid.currentTime, paused: bookVid.paused, duration: Math.round(bookVid.duration) }));
    assert.equal(r.duration, 12, 'the new video');
    assert.equal(r.paused, !playing);
    assert.ok(r.t >= 2.5 && r.t < 5, `at ${r.t}`);
    await page.evaluate(() => vidClose.click());
  });

  test('a save queued behind a save over the open book writes every entry from where the first one put it', async () => {
    const path = '/b/queued.lv';
    const page = S.page;
    await setDialog(page, [path, path]);
    await OPENERS.disk(page, makeBook({ book: 'очередь', video, chapters, music }), path);
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
    // Both take their entries now; the first one's file drops the video, so
    // every range the second one copied lies elsewhere once it is written.
    await page.evaluate(() => { __fake.holdBegin = true; window.__p = Promise.all([saveBook(null), saveBook(null)]); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    await page.evaluate(async () => { __fake.holdBegin = false; __fake.release(); await __p; });
    assert.deepEqual((await page.evaluate(() => __flashes)).filter((m) => !m.endsWith('…')),
      ['Книга сохранена: ' + path, 'Книга сохранена: ' + path]);
    assert.ok(parseBook(await diskFile(page, path)).rest.equals(Buffer.concat([...chapters, ...music].map((c) => c.bytes))));
    assert.deepEqual(withoutName(await bookState(page)), { ...want, video: null });
  });

  test('a chapter that fails to be read in before a save replaces its file fails with a text of its own afterwards', async () => {
    const path = '/b/lost.lv';
    const page = S.page;
    // The save writes another, larger book over the open one's file, so the
    // old chapter's offset lies inside the new file.
    await setLists(page, { book: [{ title: 'Другая', bytes: pattern(MiB, 6) }], name: 'другая' });
    await setDialog(page, [path, '/b/after.lv']);
    await page.evaluate(() => { __fake.holdBegin = true; window.__p = saveBook(null); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    await OPENERS.disk(page, makeBook({ book: 'потеря', chapters, music }), path);
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
    await page.evaluate(async () => {
      for (const el of [audio, audio2]) el.pause();
      // The first read after the write's chapters: the first chapter's read-in
      // (a loaded chapter plays from its item's URL, so it is a range too).
      __fake.failNext = { read_file_range: 'диск сбоит' };
      __fake.holdBegin = false;
      __fake.release();
      await __p;
    });
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: ' + path);
    const lost = 'Error: файл книги перезаписан без этой части';
    assert.equal(await page.evaluate(() => toBlob(playlist[0].file).then(() => 'read', errText)), lost);
    await page.evaluate(() => saveBook(null));
    assert.equal((await page.evaluate(() => __flashes)).at(-1), lost);
    assert.equal(await page.evaluate(() => __fake.has('/b/after.lv')), false);
  });

  test('a book opened again while its save waits for the dialog follows the save to the new file', async () => {
    const path = '/b/again.lv';
    const page = S.page;
    await setDialog(page, path);
    await OPENERS.disk(page, makeBook({ book: 'снова', video, chapters, music }), path);
    await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
    // The save has taken its entries; the ones opened now are other objects
    // naming the same byte ranges of the file being replaced.
    await page.evaluate(() => { __fake.holdBegin = true; window.__p = saveBook(null); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    await page.evaluate(async (p) => { await openBookPath(p); __fake.holdBegin = false; __fake.release(); await __p; }, path);
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: ' + path);
    // The saved file has no video, and the open book is that file now; its
    // entries, loaded ones too, are ranges of it, none held in memory.
    assert.deepEqual(withoutName(await bookState(page)), { ...want, video: null });
    assert.deepEqual(await page.evaluate((p) => playlist.concat(playlist2)
      .map((e) => (e.file instanceof Blob ? 'memory' : e.file.path === p && 'range')), path),
    ['range', 'range', 'range', 'range', 'range']);
  });
});

// Once a save has replaced a picked book's file, its slices no longer read.
test('a picked book saved over its own file keeps every chapter readable from the new file', async (tc) => {
  const page = await hostPage(tc, { dialog: ['/b/picked.lv', '/b/second.lv'] });
  assert.equal(await OPENERS.picked(page, makeBook({ book: 'выбранная', video, chapters, music }), 'picked.lv'), null);
  await page.waitForFunction(() => playlist.length === 3 && hasSrc(audio2));
  await slicesDieAtBookEnd(page);
  await page.evaluate(() => saveBook(null));
  assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: /b/picked.lv');
  const { video: gone, ...state } = withoutName(await page.evaluate(async () => {
    const hex = async (src) => {
      try {
        const d = new Uint8Array(await crypto.subtle.digest('SHA-256', await (await toBlob(src)).arrayBuffer()));
        return Array.from(d, (x) => x.toString(16).padStart(2, '0')).join('');
      } catch (e) { return errText(e); }
    };
    return {
      titles: playlist.map((e) => e.title), titles2: playlist2.map((e) => e.title),
      hashes: await Promise.all(playlist.map((e) => hex(e.file))), hashes2: await Promise.all(playlist2.map((e) => hex(e.file))),
      video: await hex(bookVideo),
    };
  }));
  const { video: _, ...chaptersWanted } = want;
  assert.deepEqual(state, chaptersWanted);
  // The video was not in that save, so nothing holds it any more.
  assert.equal(gone, 'NotFoundError: The object can not be found here.');
  await page.evaluate(() => saveBook(null));
  assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: /b/second.lv');
  assert.ok(parseBook(await diskFile(page, '/b/second.lv')).rest.equals(Buffer.concat([...chapters, ...music].map((c) => c.bytes))));
});

describe('opening', () => {
  const S = sharedPage();
  const one = (c) => ({ title: c.title, size: c.bytes.length });
  // What the page does right after a book opens, by what the book holds.
  const START = [
    { name: 'only a video: the overlay opens', parts: { video },
      ready: () => videoOverlay.classList.contains('open'),
      check: (s) => s.paused.every(Boolean) && s.seq.length === 0 },
    { name: 'only chapters: the book plays', parts: { chapters: [chapters[0]] },
      ready: () => !audio.paused && audio.currentTime > 0,
      check: (s) => JSON.stringify(s.seq.map((c) => [c.n, c.a])) === '[["loadTrack",[0]]]' && !s.src[1] },
    { name: 'only music: the music plays', parts: { music: [music[0]] },
      ready: () => !audio2.paused && audio2.currentTime > 0,
      check: (s) => JSON.stringify(s.seq.map((c) => [c.n, c.a])) === '[["loadTrack2",[0]]]' && !s.src[0] },
    { name: 'both lists: loaded without playing, then started together', parts: { chapters: [chapters[0]], music: [music[0]] },
      ready: () => !audio.paused && !audio2.paused && audio.currentTime > 0 && audio2.currentTime > 0,
      check: (s) => JSON.stringify(s.seq.map((c) => [c.n, c.a])) === '[["loadTrack",[0,false]],["loadTrack2",[0,false]],["syncStart",[]]]'
        && s.seq[2].src.every(Boolean) && s.seq[2].paused.every(Boolean) },
  ];
  for (const opener of Object.keys(OPENERS)) {
    test(`start rules (${opener})`, async (tc) => {
      const page = S.page;
      for (const c of START) {
        // Back to a page with nothing loaded, and a fresh log of the loads.
        await page.evaluate(() => {
          for (const el of [audio, audio2]) { el.pause(); el.removeAttribute('src'); el.load(); }
          vidClose.click();
          window.__seq = [];
          for (const n of ['loadTrack', 'loadTrack2', 'syncStart']) {
            const f = window['__orig_' + n] || (window['__orig_' + n] = window[n]);
            window[n] = (...a) => {
              __seq.push({ n, a, paused: [audio.paused, audio2.paused], src: [hasSrc(audio), hasSrc(audio2)] });
              return f(...a);
            };
          }
        });
        await OPENERS[opener](page, makeBook({ book: 'старт', ...c.parts }));
        await page.waitForFunction(c.ready);
        const s = await page.evaluate(() => ({ seq: __seq, paused: [audio.paused, audio2.paused], src: [hasSrc(audio), hasSrc(audio2)] }));
        assert.ok(c.check(s), c.name + ': ' + JSON.stringify(s));
      }
    });
  }

  // A book is playing when the next one opens: without chapters of its own the
  // new book stops the old chapter and shows an empty player; with chapters
  // its first chapter replaces the old one.
  const IDLE = 'Lumaveil — открой аудиокнигу и лети сквозь тоннель звука';
  const long = { title: 'Долгая', bytes: wav(30, 300) };
  const NEXT = [
    { name: 'only music', parts: { music: [music[0]] }, ready: () => !audio2.paused && audio2.currentTime > 0,
      want: { playing: false, src: false, title: IDLE, time: '0:00/0:00', buttons: [true, false, false, true] } },
    { name: 'only a video', parts: { video }, ready: () => videoOverlay.classList.contains('open'),
      want: { playing: false, src: false, title: IDLE, time: '0:00/0:00', buttons: [true, true, true, true] } },
    { name: 'chapters', parts: { chapters: [chapters[1]] }, ready: () => !audio.paused && titleEl.textContent !== '📖 Долгая',
      want: { playing: true, src: true, title: '📖 Глава 2', buttons: [false, false, false, false] } },
  ];
  for (const opener of Object.keys(OPENERS)) {
    test(`a book opened while another plays (${opener}): without chapters the old chapter stops`, async () => {
      const page = S.page;
      for (const c of NEXT) {
        await page.evaluate(() => vidClose.click());
        await OPENERS[opener](page, makeBook({ book: 'первая', chapters: [long] }));
        await page.waitForFunction(() => !audio.paused && audio.currentTime > 0.3 && tDur.textContent === '0:30');
        await OPENERS[opener](page, makeBook({ book: 'вторая', ...c.parts }));
        await page.waitForFunction(c.ready);
        const s = await page.evaluate(() => ({
          playing: !audio.paused, src: hasSrc(audio), title: titleEl.textContent,
          time: tCur.textContent + '/' + tDur.textContent,
          buttons: [prevBtn, playBtn, pauseBtn, nextBtn].map((b) => b.disabled),
        }));
        if (!c.want.time) delete s.time;
        assert.deepEqual(s, c.want, c.name);
      }
    });
  }

  // A book from disk is still being read (its header, or the first chapter of
  // both lists) when the user picks another book: the later choice stays, and
  // the earlier opening neither replaces it nor starts the players behind it.
  for (const [stage, hold] of [['header', 'offset === 0'], ['first chapter', 'offset > 12']]) {
    test(`a book picked while a book from disk is still opening (${stage}) stays`, async () => {
      const page = S.page;
      assert.equal(await OPENERS.picked(page, makeBook({ chapters: [chapters[1]] }), 'earlier.lv'), null);
      await page.waitForFunction(() => !audio.paused);
      await putFile(page, '/d/slow.lv', makeBook({ book: 'медленная', chapters: [chapters[0]], music: [music[0]] }));
      await page.evaluate((h) => {
        __fake.holdRead = new Function('a', `const { offset } = a; return ${h};`);
        window.__slow = openBookPath('/d/slow.lv');
      }, hold);
      await page.waitForFunction(() => __fake.heldReads.length === 1);
      assert.equal(await OPENERS.picked(page, makeBook({ book: 'поздняя', video }), 'later.lv'), null);
      await page.waitForFunction(() => videoOverlay.classList.contains('open'));
      await page.evaluate(async () => { __fake.releaseReads(); await __slow; });
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      const st = await bookState(page);
      assert.deepEqual([st.titles, st.titles2, st.video], [[], [], sha(video)]);
      assert.deepEqual(await page.evaluate(() => [videoOverlay.classList.contains('open'), audio.paused, audio2.paused]),
        [true, true, true]);
    });
  }

  test('a video that cannot be read pauses the sound and leaves the overlay closed, without a message', async (tc) => {
    const page = S.page;
    await OPENERS.disk(page, makeBook({ book: 'звук', chapters: [chapters[0]] }), '/d/sound.lv');
    await page.waitForFunction(() => !audio.paused);
    const [flashes, src] = await page.evaluate(() => [__flashes.length, bookVid.getAttribute('src')]);
    // Its manifest promises more video than the file holds: the range fails when read.
    const short = bookBytes({ manifest: { book: 'обрыв', video: { size: 1000 }, chapters: [], chapters2: [] }, items: [Buffer.alloc(10)] });
    await OPENERS.disk(page, short, '/d/short.lv');
    assert.deepEqual(await page.evaluate(() => [audio.paused, videoOverlay.classList.contains('open'), bookVid.getAttribute('src')]),
      [true, false, src]);
    assert.equal(await page.evaluate(() => __flashes.length), flashes);
  });

  // Changing the video's source while the engine still looks for its type
  // froze the whole page in the window's engine; such changes wait until the
  // video has opened, and of those that wait only the last is made.
  test('closing the overlay while its video is still opening lets go of it once the video has opened', async () => {
    const page = S.page;
    const r = await page.evaluate(async (b64) => {
      bookVideo = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'video/webm' });
      // Resolves when the video in the element has opened; gives up after 10 s.
      const opened = () => Promise.race([
        new Promise((res) => bookVid.addEventListener('loadedmetadata', res, { once: true })),
        new Promise((res) => setTimeout(res, 10000)),
      ]);
      const alive = (u) => fetch(u).then(() => true, () => false);
      const out = {};
      await showVideo();
      const a = bookVid.src;
      out.at = bookVid.readyState;
      let meta = opened();
      vidClose.click();
      out.closed = { open: videoOverlay.classList.contains('open'), paused: bookVid.paused, src: bookVid.src === a };
      await meta;
      await new Promise((res) => setTimeout(res, 0));
      out.letGo = { src: bookVid.getAttribute('src'), a: await alive(a) };

      // Open, close, open, close, open, all before the first video has opened.
      await showVideo();
      const b = bookVid.src;
      meta = opened();
      vidClose.click();
      await showVideo();
      vidClose.click();
      await showVideo();
      out.waiting = { open: videoOverlay.classList.contains('open'), src: bookVid.src === b };
      await meta;
      await Promise.race([
        new Promise((res) => { if (!bookVid.paused) res(); else bookVid.addEventListener('playing', res, { once: true }); }),
        new Promise((res) => setTimeout(res, 10000)),
      ]);
      out.last = { open: videoOverlay.classList.contains('open'), playing: !bookVid.paused, b: await alive(b), c: bookVid.src !== b && await alive(bookVid.src) };
      vidClose.click();
      return out;
    }, makeWebm(2).toString('base64'));
    assert.deepEqual(r, {
      at: 0,
      closed: { open: false, paused: true, src: true },
      letGo: { src: '', a: false },
      waiting: { open: true, src: true },
      last: { open: true, playing: true, b: false, c: true },
    });
  });

  // Now and then this engine never opens a video, without an error: the
  // element that got it is left alone and a fresh one tries once more; when
  // that one does not open either, the hint line says so.
  test('a video that does not open tries once more in a fresh element, and says so when that fails too', async (tc) => {
    const page = await hostPage(tc, {});
    const r = await page.evaluate(async (b64) => {
      const stall = (v) => {
        Object.defineProperty(v, 'readyState', { get: () => 0 });
        const add = v.addEventListener;
        v.addEventListener = function (type, ...rest) { if (type !== 'loadedmetadata') add.call(this, type, ...rest); };
        return v;
      };
      const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
      const until = async (ok) => { for (let i = 0; i < 100 && !ok(); i++) await sleep(100); return ok(); };
      bookVideo = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'video/webm' });
      const first = stall(bookVid);
      await showVideo();
      await sleep(ASK_MS + 300);
      const fresh = bookVid;
      const once = {
        fresh: fresh !== first && fresh.id === 'bookVid', leftAlone: first.getAttribute('src') === fresh.getAttribute('src'),
        playing: await until(() => !fresh.paused && fresh.currentTime > 0), told: __flashes.includes('Видео не открылось'),
      };
      vidClose.click();
      await until(() => bookVid.getAttribute('src') === '');

      // Every element stalls: the second try gives up with a message.
      stall(bookVid);
      const make = document.createElement;
      document.createElement = function (tag, ...rest) { const el = make.call(this, tag, ...rest); return tag === 'video' ? stall(el) : el; };
      await showVideo();
      await sleep(2 * ASK_MS + 500);
      document.createElement = make;
      return { once, twice: { told: __flashes.at(-1), tries: stuckVideos.length } };
    }, makeWebm(2).toString('base64'));
    assert.deepEqual(r, {
      once: { fresh: true, leftAlone: true, playing: true, told: false },
      twice: { told: 'Видео не открылось', tries: 2 },
    });
  });

  // A media source that is never fed: the element neither opens its video nor
  // fails, so a change that waited for either would wait for ever; and its
  // source must never change while it looks for the type.
  test('a video that never opens is left alone: after a while a fresh element takes its place and gets the change', async () => {
    const page = S.page;
    const r = await page.evaluate(async () => {
      const flashes = __flashes.length;
      const url = URL.createObjectURL(new MediaSource());
      const first = bookVid;
      setVideoSource(url, false);
      await new Promise((res) => setTimeout(res, 500));
      const stuck = { ready: first.readyState, error: !!first.error, src: first.getAttribute('src') === url };
      setVideoSource('', false);
      const waited = first.getAttribute('src') === url;
      const t0 = performance.now();
      while (bookVid === first && performance.now() - t0 < 30000) await new Promise((res) => setTimeout(res, 100));
      return {
        stuck, waited,
        old: { src: first.getAttribute('src') === url, inPage: first.isConnected },
        fresh: { same: bookVid === document.getElementById('bookVid'), inOverlay: bookVid.parentNode === videoOverlay,
          controls: bookVid.controls, src: bookVid.getAttribute('src') },
        said: __flashes.slice(flashes),
        closes: (vidClose.click(), bookVid.paused),
      };
    });
    assert.deepEqual(r, {
      stuck: { ready: 0, error: false, src: true }, waited: true,
      old: { src: true, inPage: false },
      fresh: { same: true, inOverlay: true, controls: true, src: '' },
      said: ['Видео не открылось'],
      closes: true,
    });
  });

  const a = chapters[0].bytes, m = music[0].bytes;
  const VARIANTS = [
    { name: 'the render\'s padded video size',
      text: `{"book":"пад","video":{"size":${String(video.length).padStart(13)}},"chapters":[${JSON.stringify(one(chapters[0]))}],"chapters2":[${JSON.stringify(one(music[0]))}]}`,
      items: [video, a, m], state: { titles: ['Глава 1'], titles2: ['Тема 1'], video: sha(video), hashes: [sha(a)], hashes2: [sha(m)] } },
    { name: 'video null and no chapters2', manifest: { book: 'б', video: null, chapters: [one(chapters[0])] },
      items: [a], state: { titles: ['Глава 1'], titles2: [], video: null, hashes: [sha(a)], hashes2: [] } },
    { name: 'whitespace between tokens', text: JSON.stringify({ book: 'w', video: { size: 4 }, chapters: [one(chapters[0])], chapters2: [] }, null, 2),
      items: [Buffer.from('vvvv'), a], state: { titles: ['Глава 1'], titles2: [], video: sha(Buffer.from('vvvv')), hashes: [sha(a)], hashes2: [] } },
    { name: 'an empty name, only music', manifest: { book: '', video: null, chapters: [], chapters2: [one(music[0])] }, file: 'Моя книга.lv',
      items: [m], state: { name: { picked: 'Моя книга', disk: 'lumaveil' }, titles: [], titles2: ['Тема 1'], hashes2: [sha(m)] } },
    { name: 'no name and no video key, only music', manifest: { chapters2: [one(music[0])] }, file: 'a.b.lumaveil',
      items: [m], state: { name: { picked: 'a.b', disk: 'lumaveil' }, titles: [], titles2: ['Тема 1'], video: null } },
  ];
  for (const opener of Object.keys(OPENERS)) {
    test(`manifest variants open (${opener})`, async (tc) => {
      const page = S.page;
      for (const v of VARIANTS) {
        const bytes = bookBytes({ manifest: v.manifest, manifestText: v.text, items: v.items });
        assert.equal(await OPENERS[opener](page, bytes, opener === 'picked' ? v.file : '/d/' + (v.file || 'b.lv')), null, v.name);
        const st = await bookState(page);
        for (const [k, val] of Object.entries(v.state)) {
          assert.deepEqual(st[k], k === 'name' ? val[opener] : val, `${v.name}: ${k}`);
        }
      }
    });
  }
});

describe('damaged books', () => {
  const S = sharedPage();
  const good = makeBook({ book: 'прежняя', video, chapters: [chapters[0], chapters[1]], music: [music[0]] });
  const head = (M) => { const b = Buffer.alloc(12); b.write('LUMAVEIL', 'latin1'); b.writeUInt32LE(M, 8); return b; };
  const man = (manifest, items = []) => bookBytes({ manifest, items });
  const ch = (size, title = 'x') => ({ book: 'плохая', video: null, chapters: [{ title, size }], chapters2: [] });
  const SHORT = 'failed to fill whole buffer';
  const LIMIT = 'запрошено больше 8 MiB за один вызов';
  const ERR = /^Error: /;
  // picked / disk: the message expected (null: none) and whether the book stays or opens.
  const CASES = [
    ['wrong magic', Buffer.concat([Buffer.from('LUMAVEIX'), good.subarray(8)]), 'Это не файл Lumaveil', 'Это не файл Lumaveil'],
    ['shorter than 8 bytes', Buffer.from('LUMAV'), 'Это не файл Lumaveil', SHORT],
    ['empty file', Buffer.alloc(0), 'Это не файл Lumaveil', SHORT],
    ['length field cut short', Buffer.from('LUMAVEIL\x10\x00', 'latin1'), null, SHORT],
    ['manifest cut short', good.subarray(0, 40), null, SHORT],
    ['length 0xFFFFFFFF', head(0xFFFFFFFF), null, LIMIT],
    ['manifest above 8 MiB', Buffer.concat([head(8 * MiB + 1), Buffer.from('{}')]), null, LIMIT],
    ['invalid JSON', bookBytes({ manifestText: '{"book":"x",' }), null, /^SyntaxError: /],
    ['manifest is an array', bookBytes({ manifestText: '[1,2]' }), null, ERR],
    ['manifest is null', bookBytes({ manifestText: 'null' }), null, ERR],
    ['chapters is a string', man({ book: 'x', chapters: 'abc' }), null, ERR],
    ['chapters2 is an object', man({ book: 'x', chapters2: {} }), null, ERR],
    ['a chapter is null', man({ book: 'x', chapters: [null] }), null, ERR],
    ['a title is a number', man({ book: 'x', chapters: [{ title: 5, size: 1 }] }, ['a']), null, ERR],
    ['a size is a string', man(ch('1'), ['a']), null, ERR],
    ['video size is a string', man({ book: 'x', video: { size: '3' } }, ['abc']), null, ERR],
    ['video is a number', man({ book: 'x', video: 7 }), null, ERR],
    ['a negative size', man(ch(-1)), null, ERR],
    ['a fractional size', man(ch(1.5), ['ab']), null, ERR],
    ['a size beyond 2^53', man(ch(2 ** 60)), null, ERR],
    ['a size of 1e300', man(ch(1e300)), null, ERR],
    // Items the file does not hold: the book opens and the item fails when read.
    ['a chapter past the end', man(ch(1000, 'обрыв'), [Buffer.alloc(10)]), null, null, { titles: ['обрыв'], declared: 1000 }],
    ['a huge but safe size', man(ch(2 ** 40, 'огромная'), [Buffer.alloc(10)]), null, null, { titles: ['огромная'], declared: 2 ** 40 }],
    // With both lists the start-up loads are awaited, so a book on disk reports the read.
    ['music past the end, both lists', man({ book: 'x', chapters: [{ title: 'к', size: 3 }], chapters2: [{ title: 'м', size: 99 }] }, ['abc', 'de']),
      null, SHORT, { titles: ['к'], titles2: ['м'], declared2: 99 }],
  ];

  for (const opener of Object.keys(OPENERS)) {
    test(`bad input through the ${opener} opener`, async (tc) => {
      const page = S.page;
      for (const [name, bytes, pickedMsg, diskMsg, opened] of CASES) {
        assert.equal(await OPENERS.picked(page, good, 'good.lv'), null);
        // Held still, or the end of a chapter would move on and rename the book.
        await page.evaluate(() => { audio.pause(); audio2.pause(); });
        const before = await bookState(page);
        const n = await page.evaluate(() => __flashes.length);
        await OPENERS[opener](page, bytes, opener === 'picked' ? 'bad.lv' : '/d/bad.lv');
        const shown = await page.evaluate((k) => __flashes.slice(k), n);
        const expected = opener === 'picked' ? pickedMsg : diskMsg;
        if (expected === null) assert.deepEqual(shown, [], name);
        else if (expected instanceof RegExp) assert.ok(shown.length === 1 && expected.test(shown[0]), `${name}: ${shown}`);
        else assert.deepEqual(shown, [expected], name);

        if (!opened) {
          assert.deepEqual(await bookState(page), before, `${name}: the open book stays`);
          continue;
        }
        const st = await page.evaluate(async () => {
          const read = async (e) => {
            try { return { size: (await toBlob(e.file)).size }; } catch (err) { return { error: errText(err) }; }
          };
          return {
            titles: playlist.map((e) => e.title), titles2: playlist2.map((e) => e.title),
            items: await Promise.all(playlist.map(read)), items2: await Promise.all(playlist2.map(read)),
          };
        });
        assert.deepEqual(st.titles, opened.titles, name);
        if (opened.titles2) assert.deepEqual(st.titles2, opened.titles2, name);
        const last = opened.declared2 ? st.items2.at(-1) : st.items[0];
        const declared = opened.declared2 || opened.declared;
        // A picked slice is cut short at the end of the file; a byte range fails with the host's text.
        if (opener === 'picked') assert.ok(last.size < declared, `${name}: ${JSON.stringify(last)}`);
        else assert.deepEqual(last, { error: SHORT }, name);
      }
    });
  }

  const entry = fc.record({ title: fc.fullUnicodeString({ maxLength: 6 }), size: fc.nat({ max: 40 }) });
  const bookArb = fc.record({
    book: fc.fullUnicodeString({ maxLength: 6 }),
    video: fc.option(fc.nat({ max: 40 })),
    chapters: fc.array(entry, { maxLength: 3 }),
    chapters2: fc.array(entry, { maxLength: 3 }),
  });
  const damage = fc.oneof(
    fc.constant({ kind: 'whole' }),
    fc.record({ kind: fc.constant('cut'), at: fc.nat() }),
    fc.record({ kind: fc.constant('flip'), at: fc.nat(), to: fc.integer({ min: 0, max: 255 }) }),
    fc.record({ kind: fc.constant('random'), bytes: fc.uint8Array({ maxLength: 80 }) }),
  );
  const OUTCOMES = /^(Это не файл Lumaveil|Error: (повреждённое оглавление|файл книги обрывается)|SyntaxError: |failed to fill whole buffer$|запрошено больше 8 MiB)/;
  function build(b, d) {
    const manifest = { book: b.book, video: b.video == null ? null : { size: b.video }, chapters: b.chapters, chapters2: b.chapters2 };
    const sizes = [...(b.video == null ? [] : [b.video]), ...b.chapters.map((c) => c.size), ...b.chapters2.map((c) => c.size)];
    const whole = bookBytes({ manifest, items: sizes.map((s, i) => pattern(s, i + 1)) });
    if (d.kind === 'whole') return whole;
    if (d.kind === 'cut') return whole.subarray(0, d.at % whole.length);
    if (d.kind === 'flip') { const c = Buffer.from(whole); c[d.at % c.length] = d.to; return c; }
    return Buffer.concat([Buffer.from('LUMAVEIL'), Buffer.from(d.bytes)]);
  }

  for (const opener of Object.keys(OPENERS)) {
    test(`random and damaged books through the ${opener} opener`, async (tc) => {
      const page = S.page;
      assert.equal(await OPENERS.picked(page, good, 'good.lv'), null);
      await fc.assert(fc.asyncProperty(bookArb, damage, async (b, d) => {
        const n = await page.evaluate(() => {
          window.__before = { p: playlist, p2: playlist2, v: bookVideo };
          return __flashes.length;
        });
        const rejected = await OPENERS[opener](page, build(b, d), opener === 'picked' ? 'r.lv' : '/d/r.lv');
        // Every refusal is one the openers mean to make; a TypeError or the like would be a fault.
        const said = [rejected, ...await page.evaluate((k) => __flashes.slice(k), n)].filter((x) => x !== null);
        for (const text of said) assert.match(text, OUTCOMES);
        const st = await page.evaluate(() => {
          const isSrc = (s) => s instanceof Blob || (s && typeof s.path === 'string'
            && Number.isSafeInteger(s.offset) && s.offset >= 0 && Number.isSafeInteger(s.size) && s.size >= 0);
          const ok = (l) => Array.isArray(l) && l.every((e) => typeof e.title === 'string' && isSrc(e.file));
          return {
            unchanged: playlist === __before.p && playlist2 === __before.p2 && bookVideo === __before.v,
            wellFormed: ok(playlist) && ok(playlist2) && (bookVideo === null || isSrc(bookVideo)),
            titles: playlist.map((e) => e.title), titles2: playlist2.map((e) => e.title),
            sizes: playlist.map((e) => e.file.size), video: bookVideo && bookVideo.size,
          };
        });
        assert.deepEqual(page.errors, []);
        assert.ok(st.unchanged || st.wellFormed, JSON.stringify(st));
        if (d.kind === 'whole') {
          assert.deepEqual([st.titles, st.titles2, st.sizes, st.video],
            [b.chapters.map((c) => c.title), b.chapters2.map((c) => c.title), b.chapters.map((c) => c.size), b.video]);
        }
      }), { numRuns: 60 });
    });
  }
});

describe('an item of a book on disk that fails while it plays', () => {
  const S = sharedPage();
  // Fails `id`'s element as the media stack does when the host ends an
  // item's answer early (a network error after the metadata).
  const failPlaying = (page, id) => page.evaluate((i) => {
    const el = document.getElementById(i);
    Object.defineProperty(el, 'error', { value: { code: 2 }, configurable: true });
    el.dispatchEvent(new Event('error'));
    delete el.error;
  }, id);

  test('is named in the hint line: a chapter, a music entry and the video', async () => {
    const page = S.page;
    const book = makeBook({ book: 'диск', video: makeWebm(1), chapters: [chapters[0]], music: [music[0]] });
    await OPENERS.disk(page, book);
    await page.waitForFunction(() => audio.readyState >= 1 && audio2.readyState >= 1);
    await failPlaying(page, 'audio');
    await failPlaying(page, 'audio2');
    assert.deepEqual(await page.evaluate(() => __flashes), [
      '«Глава 1» не читается дальше: файл книги изменился или недоступен',
      '«Тема 1» не читается дальше: файл книги изменился или недоступен',
    ]);
    await page.evaluate(() => showVideo());
    await page.waitForFunction(() => bookVid.readyState >= 1);
    await failPlaying(page, 'bookVid');
    assert.equal((await page.evaluate(() => __flashes)).at(-1),
      '«Запись полёта» не читается дальше: файл книги изменился или недоступен');
  });

  test('is not news for a picked file, nor for an item that never opened', async () => {
    const page = S.page;
    await OPENERS.picked(page, makeBook({ book: 'выбран', chapters: [chapters[0]] }));
    await page.waitForFunction(() => audio.readyState >= 1);
    await failPlaying(page, 'audio');
    // An item that fails to open: the loader gets the reason (not this line).
    await putFile(page, '/disk/short.lv', makeBook({ book: 'коротко', chapters: [chapters[1]] }).subarray(0, 200));
    await page.evaluate(() => { audio.pause(); audio.removeAttribute('src'); audio.load(); });
    await page.evaluate(() => { playingSource.set(audio, { path: '/disk/short.lv', offset: 100, size: 100 }); });
    await failPlaying(page, 'audio');
    assert.deepEqual(await page.evaluate(() => __flashes), []);
  });
});
