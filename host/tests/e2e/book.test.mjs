// Book files and the live recording in the real window: files picked the way
// a user picks them, the host's own save dialog answered with the keyboard,
// the book on disk checked byte for byte and opened again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import * as h from './harness.mjs';
import { wav, parseBook, makeBook } from '../../../tests/fixtures/bytes.mjs';
import { makeWebm } from '../../../tests/fixtures/media.mjs';

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

// What the hint line shows from now on, one entry per message. A message
// fades back to the default text after a while (a dialog left open on a busy
// machine); that return is not a message.
const watchHints = (app) => app.value(() => {
  if (!window.__hints) {
    new MutationObserver(() => hint.innerHTML !== hintDefault && window.__hints.push(hint.textContent))
      .observe(hint, { childList: true, characterData: true, subtree: true });
  }
  window.__hints = [];
});
const hints = (app) => app.value(() => window.__hints);
const savedHint = (app) => h.until('the save to finish', async () => {
  const all = await hints(app);
  return all.find((t) => t.startsWith('Книга сохранена: ') || t === 'Сохранение отменено');
}, { timeout: 60000 });

// Titles, sizes and digests of both playlists' items as the page reads them.
const playlists = (app) => app.value(async () => {
  const hex = async (src) => {
    const buf = await (await toBlob(src)).arrayBuffer();
    return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buf)), (b) => b.toString(16).padStart(2, '0')).join('');
  };
  const list = async (pl) => {
    const out = [];
    for (const e of pl) out.push({ title: e.title, size: e.file.size, sha: await hex(e.file) });
    return out;
  };
  return { book: bookName, chapters: await list(playlist), music: await list(playlist2) };
});

function files(dir, list) {
  return list.map(([name, bytes]) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, bytes);
    return { path: p, title: name.replace(/\.[^.]+$/, ''), size: bytes.length, sha: sha(bytes), bytes };
  });
}

let app;
before(async () => {
  app = await h.startApp();
});
after(() => app && app.close());

test('picked chapters and music are saved through the dialog, open from the command line, and save over their own file', async (t) => {
  const dir = fs.mkdtempSync(path.join(app.home.home, 'audio-'));
  const chapters = files(dir, [['01 Начало.wav', wav(30, 440)], ['02 Конец.wav', wav(1, 550)]]);
  const music = files(dir, [['Фон.wav', wav(2, 330)]]);
  await app.pickFiles('#file', chapters.map((f) => f.path));
  await h.until('the chapters', async () => (await app.value(() => playlist.length)) === 2);
  await app.pickFiles('#file2', music.map((f) => f.path));
  await h.until('the music', async () => (await app.value(() => playlist2.length)) === 1);
  const name = await app.value(() => bookName);
  const target = path.join(app.home.desktop, `${name}.lv`);

  await watchHints(app);
  const windows = await h.windowsOf();
  await app.value(() => { saveBookBtn.click(); });
  await h.pressInNewWindow(windows, 'Return');
  await savedHint(app);
  assert.deepEqual(await hints(app), ['Выбери, куда сохранить книгу…', 'Сохраняю книгу…', `Книга сохранена: ${target}`]);

  const disk = fs.readFileSync(target);
  const book = parseBook(disk);
  assert.equal(book.magic, 'LUMAVEIL');
  const entry = ({ title, size }) => ({ title, size });
  assert.equal(book.text, JSON.stringify({ book: name, video: null, chapters: chapters.map(entry), chapters2: music.map(entry) }));
  assert.ok(book.rest.equals(Buffer.concat([...chapters, ...music].map((f) => f.bytes))));

  // The same book named on the command line opens at start-up, read from
  // disk. Typed into the dialog below: plain letters, which xdotool types
  // reliably.
  const home2 = h.makeHome();
  const fromDisk = fs.mkdtempSync(path.join(home2.desktop, 'over-'));
  const own = path.join(fromDisk, 'own.lv');
  fs.copyFileSync(target, own);
  const again = await h.startApp({ home: home2, args: [own] });
  t.after(() => again.close());
  const want = {
    book: name,
    chapters: chapters.map(({ title, size, sha: s }) => ({ title, size, sha: s })),
    music: music.map(({ title, size, sha: s }) => ({ title, size, sha: s })),
  };
  await h.until('the start-up book', async () => (await again.value(() => playlist.length)) === 2);
  assert.deepEqual(await playlists(again), want);

  // Saved onto the very file its chapters are read from: the dialog offers
  // that file, the overwrite is confirmed, and the book stays whole.
  await watchHints(again);
  const known = await h.windowsOf();
  await again.value(() => { saveBookBtn.click(); });
  await h.chooseInDialog(known, own);
  await savedHint(again);
  assert.deepEqual(await hints(again), ['Выбери, куда сохранить книгу…', 'Сохраняю книгу…', `Книга сохранена: ${own}`]);
  assert.ok(fs.readFileSync(own).equals(disk));
  assert.deepEqual(fs.readdirSync(fromDisk), ['own.lv']);
  await again.value((p) => openBookPath(p), own);
  assert.deepEqual(await playlists(again), want);
});

// A picked book's chapters are slices of its file; once a save has replaced
// that file, this engine refuses to read them. The chapters must still play,
// now from the new file, and the next save must write them whole.
test('a picked book saved over its own file keeps every chapter playing and saves whole again', async () => {
  const dir = fs.mkdtempSync(path.join(app.home.home, 'picked-'));
  const chapters = files(dir, [['01 Раз.wav', wav(4, 300)], ['02 Два.wav', wav(4, 400)], ['03 Три.wav', wav(4, 500)]]);
  const own = path.join(dir, 'own.lv');
  fs.writeFileSync(own, makeBook({ book: 'выбранная', chapters: chapters.map(({ title, bytes }) => ({ title, bytes })) }));
  await app.value(() => { playlist = []; playlist2 = []; cur = -1; cur2 = -1; renderPl(); });
  await app.pickFiles('#file', [own]);
  await h.until('the picked book', async () => (await app.value(() => playlist.length)) === 3);
  const overOwn = async () => {
    await watchHints(app);
    const known = await h.windowsOf();
    await app.value(() => { audio.pause(); saveBookBtn.click(); });
    await h.chooseInDialog(known, own);
    await savedHint(app);
    assert.deepEqual(await hints(app), ['Выбери, куда сохранить книгу…', 'Сохраняю книгу…', `Книга сохранена: ${own}`]);
  };
  await overOwn();
  const want = chapters.map(({ title, size, sha: s }) => ({ title, size, sha: s }));
  assert.deepEqual((await playlists(app)).chapters, want);
  // A chapter of one second may be over between two looks, so the element
  // itself notes that the second chapter sounded.
  await app.value(() => {
    window.__played2 = false;
    audio.addEventListener('timeupdate', () => { if (cur === 1 && !audio.paused && audio.currentTime > 0.2) window.__played2 = true; });
    return loadTrack(1);
  });
  await h.until('the second chapter to play', async () => app.value(() => window.__played2), { timeout: 30000 });

  await overOwn();
  const book = parseBook(fs.readFileSync(own));
  assert.deepEqual(book.manifest.chapters, chapters.map(({ title, size }) => ({ title, size })));
  assert.ok(book.rest.equals(Buffer.concat(chapters.map((f) => f.bytes))), 'every chapter whole');
  assert.deepEqual(fs.readdirSync(dir).filter((f) => !f.endsWith('.wav')), ['own.lv']);
});

test('a book without chapters stops the chapter that was playing', async (t) => {
  // The host plays the items only of books it handed to the page: this one
  // is named at start, then opened again while a picked chapter plays.
  const home = h.makeHome();
  const musicOnly = path.join(home.home, 'music.lv');
  fs.writeFileSync(musicOnly, makeBook({ book: 'музыка', music: [{ title: 'Фон', bytes: wav(5, 330) }] }));
  const app = await h.startApp({ home, args: [musicOnly] });
  t.after(() => app.close());
  const dir = fs.mkdtempSync(path.join(app.home.home, 'next-'));
  const [chapter] = files(dir, [['Долгая.wav', wav(30, 400)]]);
  await app.pickFiles('#file', [chapter.path]);
  await h.until('the chapter to play', async () => app.value(() => !audio.paused && audio.currentTime > 0.3 && titleEl.textContent === '📖 Долгая'), { timeout: 60000 });
  await app.value((p) => openBookPath(p), musicOnly);
  await h.until('the music to play', async () => app.value(() => !audio2.paused && audio2.currentTime > 0), { timeout: 60000 });
  assert.deepEqual(await app.value(() => ({
    playing: !audio.paused, src: hasSrc(audio), title: titleEl.textContent,
    buttons: [prevBtn, playBtn, pauseBtn, nextBtn].map((b) => b.disabled),
  })), {
    playing: false, src: false, title: 'Lumaveil — открой аудиокнигу и лети сквозь тоннель звука',
    buttons: [true, false, false, true],
  });
  await app.value(() => { audio2.pause(); });
});

test('cancelling the save dialog shows "Сохранение отменено" and writes nothing', async () => {
  const before = fs.readdirSync(app.home.desktop);
  await watchHints(app);
  const windows = await h.windowsOf();
  await app.value(() => { saveBookBtn.click(); });
  await h.pressInNewWindow(windows, 'Escape');
  await savedHint(app);
  assert.deepEqual(await hints(app), ['Выбери, куда сохранить книгу…', 'Сохранение отменено']);
  assert.deepEqual(fs.readdirSync(app.home.desktop), before);
});

// Presses the record button and from then on keeps what the page's recorder
// hands to its writer (window.__pieces, and the writer as window.__sink):
// the media recorder's pieces, or the pieces of the encoder path's own muxer.
// Answers whether a recording runs and whether the book was playing at that
// moment.
const startRecording = (app) => app.value(() => {
  const playing = !audio.paused && !audio.ended;
  window.__pieces = [];
  const made = makeRecSink;
  makeRecSink = (...a) => {
    const sink = made(...a), put = sink.put;
    sink.put = (p) => { window.__pieces.push(p instanceof Blob ? p : p.slice()); put(p); };
    window.__sink = sink;
    makeRecSink = made;
    return sink;
  };
  recBtn.click();
  return { rec: !!rec, playing };
});
// The size and digest of everything recorded, its header completed as the
// save completes it; a recording of no bytes fails here, so the video a book
// holds is compared with one that exists.
async function recorded(app) {
  const r = await app.value(async () => {
    const buf = new Uint8Array(await new Blob(window.__pieces).arrayBuffer());
    if (window.__sink.patch) buf.set(window.__sink.patch.data, window.__sink.patch.at);
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
    return { size: buf.byteLength, sha: Array.from(d, (b) => b.toString(16).padStart(2, '0')).join('') };
  });
  assert.ok(r.size > 0, 'the recorder handed over no bytes, so the live recording saved an empty video');
  return r;
}

// That the recording plays is checked in Chromium.
test('two presses record a silent flight into a book that opens into its video', async (t) => {
  const fresh = await h.startApp();
  t.after(() => fresh.close());
  const state = () => fresh.value(() => ({ rec: !!rec, button: recBtn.textContent, on: recBtn.classList.contains('rec-on'), badge: getComputedStyle(recBadge).display }));

  // No start while a render runs.
  await fresh.value(() => { renderJob = {}; recBtn.click(); });
  assert.deepEqual(await state(), { rec: false, button: '⏺ Запись', on: false, badge: 'none' });
  await fresh.value(() => { renderJob = null; });

  assert.equal((await startRecording(fresh)).rec, true);
  assert.deepEqual(await state(), { rec: true, button: '⏹ Стоп', on: true, badge: 'flex' });
  // The media recorder records one picture and one sound track; the encoder
  // path's tracks are checked with ffprobe in the recording tests.
  const kind = await fresh.value(() => (rec.stream ? `${rec.stream.getVideoTracks().length}+${rec.stream.getAudioTracks().length}` : recPath));
  assert.ok(kind === '1+1' || kind === 'encoders', kind);
  await h.until('the badge to count', async () => /^0:0[2-9]$/.test(await fresh.value(() => recTimeEl.textContent)), { timeout: 15000 });
  await watchHints(fresh);
  const windows = await h.windowsOf();
  await fresh.value(() => { recBtn.click(); });
  await h.pressInNewWindow(windows, 'Return');
  await savedHint(fresh);
  const target = path.join(fresh.home.desktop, 'lumaveil.lv');
  assert.deepEqual(await hints(fresh), ['Выбери, куда сохранить книгу…', 'Сохраняю книгу…', `Книга сохранена: ${target}`]);
  assert.deepEqual(await state(), { rec: false, button: '⏺ Запись', on: false, badge: 'none' });

  const book = parseBook(fs.readFileSync(target));
  const { size, sha: digest } = await recorded(fresh);
  assert.equal(book.text, JSON.stringify({ book: 'lumaveil', video: { size }, chapters: [], chapters2: [] }));
  assert.equal(sha(book.rest), digest, 'the book holds the recorded bytes');

  // A book with only a video opens straight into the overlay; closing it
  // lets go of the video.
  await fresh.value((p) => openBookPath(p), target);
  // The video plays from the host's URL of the item, read as it plays.
  await h.until('the overlay', async () => fresh.value(() => videoOverlay.classList.contains('open')), { timeout: 30000 });
  assert.equal(await fresh.value(() => bookVid.src.startsWith('http://127.0.0.1:') && bookVid.src.endsWith('/video.webm')), true);
  await fresh.value(() => { vidClose.click(); });
  assert.equal(await fresh.value(() => videoOverlay.classList.contains('open')), false);
  await h.until('the video to be let go', async () => fresh.value(() => bookVid.getAttribute('src') === ''));
});

// This WebKit's media pipeline froze the whole page when the overlay was
// closed while the video was still being opened. A frozen page answers no
// WebDriver call, so each call has a deadline of its own.
test('the overlay closed at once, or a moment after it opened, leaves the page answering', async (t) => {
  // Named at start, so that the host plays its video.
  const home = h.makeHome();
  const video = makeWebm(3);
  const target = path.join(home.desktop, 'видео.lv');
  fs.writeFileSync(target, makeBook({ book: 'видео', video }));
  const fresh = await h.startApp({ home, args: [target] });
  t.after(() => fresh.close());
  const answers = (what, p) => Promise.race([p, h.sleep(30000).then(() => { throw new Error(`the page froze: ${what}`); })]);
  // The close comes `ms` after the overlay opened, timed in the page; the
  // freeze needs it while the engine is still looking at the stream.
  const openAndClose = (ms) => fresh.value(async (p, wait) => {
    const later = (t) => new Promise((res) => setTimeout(res, t));
    await openBookPath(p);
    for (let i = 0; i < 3000 && !videoOverlay.classList.contains('open'); i++) await later(1);
    await later(wait);
    const state = bookVid.readyState;
    vidClose.click();
    return state;
  }, target, ms);
  const still = [];
  for (const ms of [...Array.from({ length: 30 }, (_, i) => i * 2), 100, 200, 400, 800]) {
    still.push(await answers(`closing the overlay ${ms} ms after it opened`, openAndClose(ms)));
  }
  // The video plays once the closes are done: the player is not left broken.
  await answers('the last opening', fresh.value((p) => openBookPath(p), target));
  await answers('playing', h.until('the video to play', async () => fresh.value(() => bookVid.currentTime > 0.3 && !bookVid.paused), { timeout: 30000 }));
  await answers('the last close', fresh.value(() => { vidClose.click(); }));
  await answers('letting go', h.until('the video to be let go', async () => fresh.value(() => bookVid.getAttribute('src') === '')));
  // At least one close came while the video was still being opened, the case that froze.
  assert.ok(still.includes(0), `ready states at each close: ${still}`);
});

// A video element that never gets past finding its stream's type is left as
// it is; a fresh one takes its place and plays the next video.
test('a video that never opens gives way to a fresh element that plays the next one', async (t) => {
  const fresh = await h.startApp();
  t.after(() => fresh.close());
  const target = path.join(fresh.home.desktop, 'видео.lv');
  fs.writeFileSync(target, makeBook({ book: 'видео', video: makeWebm(3) }));
  const answers = (what, p) => Promise.race([p, h.sleep(30000).then(() => { throw new Error(`the page froze: ${what}`); })]);
  const stuck = await answers('the stuck video', fresh.value(async () => {
    window.__first = bookVid;
    const url = URL.createObjectURL(new MediaSource());
    setVideoSource(url, false);
    await new Promise((res) => setTimeout(res, 500));
    const at = { ready: bookVid.readyState, src: bookVid.getAttribute('src') === url };
    window.__url = url;
    setVideoSource('', false);
    return at;
  }));
  assert.deepEqual(stuck, { ready: 0, src: true });
  await answers('the swap', h.until('a fresh element', async () => fresh.value(() => bookVid !== __first), { timeout: 30000 }));
  assert.deepEqual(await fresh.value(() => ({ old: __first.getAttribute('src') === __url, id: bookVid.id, controls: bookVid.controls })),
    { old: true, id: 'bookVid', controls: true });
  // Picked: the host serves only the items of books it handed to the page.
  await answers('the next opening', fresh.pickFiles('#file', [target]));
  await answers('playing', h.until('the video to play', async () => fresh.value(() => bookVid.currentTime > 0.3 && !bookVid.paused), { timeout: 30000 }));
  await answers('the close', fresh.value(() => { vidClose.click(); }));
  await answers('letting go', h.until('the video to be let go', async () => fresh.value(() => bookVid.getAttribute('src') === '')));
});

// A server that answers a video's head and its first bytes, then nothing:
// the element stays finding the stream's type with the connection open, as
// one whose item never comes. Ten such videos in turn leave no pipeline and
// no connection behind; kept, each held a pipeline's source thread and one
// of the engine's six connections to the server.
test('a video stuck finding its type over HTTP is let go with its pipeline and its connection', async (t) => {
  const open = new Set();
  let asked = 0;
  const server = http.createServer((req, res) => {
    asked++;
    res.writeHead(200, { 'Content-Type': 'video/webm', 'Content-Length': 1 << 20, 'Access-Control-Allow-Origin': req.headers.origin || '*' });
    res.write(makeWebm(1).subarray(0, 4));
  });
  server.on('connection', (s) => { open.add(s); s.on('close', () => open.delete(s)); });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  t.after(() => { for (const s of open) s.destroy(); server.close(); });
  const fresh = await h.startApp();
  t.after(() => fresh.close());
  const web = await h.webProcess(fresh);
  const sources = () => h.threadNames(web)['source:src'] || 0;
  const before = sources();
  const answers = (what, p) => Promise.race([p, h.sleep(30000).then(() => { throw new Error(`the page froze: ${what}`); })]);
  for (let i = 0; i < 10; i++) {
    const url = `http://127.0.0.1:${server.address().port}/${i}/video.webm`;
    const first = await answers(`stuck video ${i}`, fresh.value(async (u) => {
      window.__first = bookVid;
      setVideoSource(u, true);
      await new Promise((res) => setTimeout(res, 500));
      const ready = bookVid.readyState;
      setVideoSource('', false);
      return ready;
    }, url));
    assert.equal(first, 0, 'the video was still finding its type when it was closed');
    await answers(`the swap ${i}`, h.until('a fresh element', async () => fresh.value(() => bookVid !== __first), { timeout: 30000 }));
  }
  // GStreamer keeps an idle thread of its pool, named after its last task.
  await h.until('the pipelines and connections to end', async () => sources() <= before + 1 && open.size === 0, { timeout: 10000 })
    .catch(() => assert.fail(`left: ${sources() - before} source threads, ${open.size} connections, of ${asked} asked`));
  assert.equal(asked, 10, 'every video asked the server');
  assert.deepEqual(await fresh.value(() => ({ kept: stuckVideos.length, src: __first.getAttribute('src') })), { kept: 0, src: null });
});

test('the end of the last chapter stops the recording and saves the book', async (t) => {
  const fresh = await h.startApp();
  t.after(() => fresh.close());
  // Long enough to be still playing when the recording starts on a busy machine.
  const [chapter] = files(fresh.home.home, [['Глава.wav', wav(8, 500)]]);
  await fresh.pickFiles('#file', [chapter.path]);
  await h.until('the chapter to play', async () => fresh.value(() => !audio.paused && audio.currentTime > 0), { timeout: 60000 });
  await watchHints(fresh);
  const windows = await h.windowsOf();
  assert.deepEqual(await startRecording(fresh), { rec: true, playing: true });
  await h.pressInNewWindow(windows, 'Return');
  const saved = await savedHint(fresh);
  assert.equal(await fresh.value(() => rec), null);
  const book = parseBook(fs.readFileSync(saved.slice('Книга сохранена: '.length)));
  assert.deepEqual(book.manifest.chapters, [{ title: chapter.title, size: chapter.size }]);
  const video = await recorded(fresh);
  assert.equal(book.manifest.video.size, video.size);
  assert.equal(book.rest.length, video.size + chapter.size);
  assert.equal(sha(book.rest.subarray(0, video.size)), video.sha, 'the book holds the recorded bytes');
  assert.ok(book.rest.subarray(video.size).equals(chapter.bytes));
});
