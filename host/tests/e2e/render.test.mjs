// The offline render in the real window: books made of MP3s that ffmpeg
// makes here, rendered through the host's save dialog, and the video inside
// the saved book checked with ffprobe, mkvinfo and ffmpeg: its length against
// the chapters' as ffmpeg decodes them, and its sound against theirs.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeBook, pattern } from '../../../tests/fixtures/bytes.mjs';
import { tool, mp3, coded, trueLength, checkSound, checkBook } from './render-checks.mjs';

const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

let app, dir, files;
// Every test renders in a window of its own: a render leaves the web process
// holding a lot of memory, and one window's end must not take later tests with it.
async function openWindow(args = []) {
  app = await h.startApp({ args });
  await app.value(() => {
    new MutationObserver(() => window.__hints && window.__hints.push(hint.textContent))
      .observe(hint, { childList: true, characterData: true, subtree: true });
  });
}
before(async () => {
  // Outside the windows' homes, which go with their windows.
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-render-audio-'));
  // 11.95 s and 12.95 s: 24.9 s in all, 747 frames at 30 fps.
  files = {
    ch1: mp3(dir, '01 Начало.mp3', 11.95, { seed: 1 }),
    ch2: mp3(dir, '02 Конец.mp3', 12.95, { seed: 2 }),
    loop: mp3(dir, 'Фон.mp3', 4, { seed: 3 }),
    short: mp3(dir, 'Коротко.mp3', 2, { hz: 660 }),
    short4: mp3(dir, 'Четыре.mp3', 4, { hz: 700 }),
    eight: mp3(dir, 'Восемь.mp3', 8, { seed: 4 }),
    four: mp3(dir, 'Четыре секунды.mp3', 4, { seed: 5 }),
    one: mp3(dir, 'Одна.mp3', 1, { hz: 500 }),
    // An M4B of three marked chapters, then an Opus chapter: 20 s in all.
    m4b: coded(dir, '01 Книга.m4b', 12, { seed: 6, codec: ['-c:a', 'aac', '-b:a', '128k', '-aac_pns', '0'],
      marks: [[0, 4000, 'Глава первая'], [4000, 9000, 'Глава вторая'], [9000, 12000, 'Третья']] }),
    opus: coded(dir, '02 Эпилог.opus', 8, { seed: 7, codec: ['-c:a', 'libopus', '-b:a', '128k'] }),
  };
});
beforeEach(() => openWindow());
afterEach(async () => { if (app) await app.close(); app = null; });
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Fresh playlists of the given files, the book's name, the frame rate and the
// two volumes (in percent), at the normal speed.
async function book({ chapters = [], entries = chapters.length, music = [], name, fps = 30, vol = 90, vol2 = 60 }) {
  await app.value(() => {
    if (videoOverlay.classList.contains('open')) vidClose.click();
    for (const el of [audio, audio2]) { el.pause(); el.removeAttribute('src'); el.load(); }
    playlist = []; playlist2 = []; cur = -1; cur2 = -1; renderPl();
  });
  if (chapters.length) {
    await app.pickFiles('#file', chapters);
    await h.until('the chapters', async () => (await app.value(() => playlist.length)) === entries, { timeout: 60000 });
  }
  if (music.length) {
    await app.pickFiles('#file2', music);
    await h.until('the music', async () => (await app.value(() => playlist2.length)) === music.length, { timeout: 60000 });
  }
  await app.value((n, f, v, v2) => {
    bookName = n; liveFps = f; vol.value = v; vol2.value = v2; rate.value = '1';
    audio.pause(); audio2.pause(); window.__hints = [];
  }, name, fps, vol, vol2);
}

const hints = () => app.value(() => window.__hints);
const END = /^(Книга сохранена: |Рендер не удался: |Рендер отменён$)/;
const outcome = (timeout) => h.until('the render to end', async () => {
  const all = await hints();
  const end = all.find((t) => END.test(t));
  return end && (await app.value(() => renderJob === null)) ? end : undefined;
}, { timeout, every: 500 });

// Presses the render button and answers the save dialog with `keys` (and an
// overwrite question with Return when `overwrite`).
async function render({ keys = 'Return', overwrite = false, timeout = 900000 } = {}) {
  const known = await h.windowsOf();
  await app.value(() => { renderBtn.click(); });
  const chooser = await h.pressInNewWindow(known, keys);
  if (overwrite) await h.pressInNewWindow([...known, chooser], 'Return');
  return outcome(timeout);
}

const labelOf = async () => (await hints()).find((t) => t.startsWith('рендер (')) || '';
const codecOf = (label) => (label.startsWith('рендер (VP8') ? 'vp8' : 'h264');

async function reopens(target, chapters, music) {
  await app.value((p) => openBookPath(p), target);
  const got = await app.value(async () => {
    const hex = async (src) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await (await toBlob(src)).arrayBuffer())), (b) => b.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const e of playlist.concat(playlist2)) out.push(await hex(e.file));
    for (const el of [audio, audio2]) el.pause();
    return out;
  });
  assert.deepEqual(got, [...chapters, ...music].map((p) => sha(fs.readFileSync(p))));
  await app.value(() => { for (const el of [audio, audio2]) el.pause(); return showVideo(); });
  const state = () => app.value(() => ({ open: videoOverlay.classList.contains('open'), t: bookVid.currentTime, ready: bookVid.readyState,
    err: bookVid.error && bookVid.error.message, w: bookVid.videoWidth, paused: bookVid.paused }));
  // A loaded machine decodes 1080p slowly: the picture only has to move.
  await h.until('the video to play in the overlay', async () => {
    const s = await state();
    return s.open && s.w === 1920 && s.t > 0.2;
  }, { timeout: 60000 }).catch(async (e) => { throw new Error(e.message + ': ' + JSON.stringify(await state())); });
  await app.value(() => { vidClose.click(); });
}

for (const kind of ['chosen', 'forceSW']) {
  // Rendering here runs at about 0.1–0.3× real time.
  test(`a 25-second book at 30 fps (${kind === 'chosen' ? 'the chosen encoder, a Cyrillic name' : 'VP8 forced'})`, async () => {
    const name = kind === 'chosen' ? 'Книга «Ночь» №1' : 'vp8 book';
    const chapters = [files.ch1, files.ch2], music = [files.loop];
    await book({ chapters, music, name, vol: 80, vol2: 50 });
    if (kind === 'forceSW') {
      await app.value(() => {
        if (!window.__doRender) window.__doRender = doRender;
        doRender = (job, o = {}) => __doRender(job, { ...o, forceSW: true });
      });
    }
    const total = trueLength(chapters);
    try {
      const end = await render();
      const target = path.join(app.home.desktop, name + '.lv');
      assert.equal(end, 'Книга сохранена: ' + target);
      const label = await labelOf();
      if (kind === 'forceSW') assert.match(label, /^рендер \(VP8·CPU 1920×1080/);
      else assert.match(label, /^рендер \((H\.264·GPU|H\.264·CPU|VP8·CPU) 1920×1080/);
      const b = checkBook(target, { fps: 30, total, codec: codecOf(label), chapters, music });
      assert.equal(b.manifest.book, name);
      // Each chapter's start and the borders of the 10-second segments.
      checkSound(b.video, { chapters, music, vol: 0.8, vol2: 0.5 }, [0, trueLength([files.ch1]), 10, 20]);
      await reopens(target, chapters, music);
    } finally {
      if (kind === 'forceSW') await app.value(() => { doRender = __doRender; });
    }
  });
}

test('two LAME-encoded chapters keep their length and their sound\'s place', async () => {
  const chapters = [files.eight, files.four];
  await book({ chapters, name: 'gapless', vol: 100 });
  const target = path.join(app.home.desktop, 'gapless.lv');
  assert.equal(await render(), 'Книга сохранена: ' + target);
  const total = trueLength(chapters);
  const b = checkBook(target, { fps: 30, total, codec: codecOf(await labelOf()), chapters, music: [] });
  checkSound(b.video, { chapters, music: [], vol: 1, vol2: 0 }, [0, trueLength([files.eight]), 10]);
});

// AAC and Opus are decoded a window at a time; the chapters marked in the
// M4B are laid out by their marks, the file written once.
test('an M4B of marked chapters and an Opus chapter keep their length and their sound\'s place', async () => {
  const chapters = [files.m4b, files.opus];
  await book({ chapters, entries: 4, name: 'форматы', vol: 100 });
  const titles = await app.value(() => playlist.map((e) => e.title));
  assert.deepEqual(titles, ['Глава первая', 'Глава вторая', 'Третья', '02 Эпилог']);
  const target = path.join(app.home.desktop, 'форматы.lv');
  assert.equal(await render(), 'Книга сохранена: ' + target);
  // As long as the sound they were made from: the M4B's edit list and the
  // Opus stream's end say so (ffmpeg's decode keeps the AAC padding).
  const lengths = [12, 8];
  const b = checkBook(target, { fps: 30, total: 20, codec: codecOf(await labelOf()), chapters, music: [] });
  assert.deepEqual(b.manifest.chapters.map((c) => c.title), ['01 Книга', '02 Эпилог']);
  // The marks, the segment border at 10 s and the Opus chapter's start.
  checkSound(b.video, { chapters, music: [], vol: 1, vol2: 0, lengths }, [0, 4, 9, 10, 12, 16]);
  // Opened from disk, the M4B's marks are read again from its range of the book.
  await app.value((p) => openBookPath(p), target);
  await h.until('the book opened', async () => (await app.value(() => playlist.length)) === 4, { timeout: 60000 });
  const again = await app.value(() => {
    for (const el of [audio, audio2]) el.pause();
    return playlist.map((e) => [e.title, e.span ? Math.round(e.span.from * 1000) : null]);
  });
  assert.deepEqual(again, [['Глава первая', 0], ['Глава вторая', 4000], ['Третья', 9000], ['02 Эпилог', null]]);
});

test('60 fps, briefly', async () => {
  await book({ chapters: [files.short], name: 'sixty', fps: 60 });
  const total = trueLength([files.short]);
  const target = path.join(app.home.desktop, 'sixty.lv');
  assert.equal(await render(), 'Книга сохранена: ' + target);
  checkBook(target, { fps: 60, total, codec: codecOf(await labelOf()), chapters: [files.short], music: [] });
});

// Every segment is drawn from its own snapshot, so the number of workers
// changes nothing in the picture. Five segments: with three workers two of
// them draw a second one on a canvas and a glyph atlas already used, with five
// each draws one.
test('three workers and five render the same frames', async () => {
  const chapters = [files.ch1, files.ch2, files.eight, files.four, files.short4];
  const frames = {};
  for (const n of [3, 5]) {
    await book({ chapters, name: 'workers ' + n });
    await app.value((k) => { NW = k; }, n);
    const target = path.join(app.home.desktop, 'workers ' + n + '.lv');
    assert.equal(await render(), 'Книга сохранена: ' + target);
    const label = await labelOf();
    assert.match(label, new RegExp(' · ' + n + (n === 3 ? ' потока' : ' потоков') + '\\): '), label);
    const b = checkBook(target, { fps: 30, total: trueLength(chapters), codec: codecOf(label), chapters, music: [] });
    const md5 = tool('ffmpeg', ['-v', 'error', '-i', b.video, '-map', '0:v:0', '-f', 'framemd5', '-']);
    assert.equal(md5.status, 0, md5.stderr);
    frames[n] = md5.stdout.split('\n').filter((l) => l && !l.startsWith('#'));
  }
  assert.ok(frames[3].length > 40 * 30, `${frames[3].length} frames`);
  assert.deepEqual(frames[5], frames[3]);
});

test('music alone: no chapters, and the video as long as the music', async () => {
  await book({ music: [files.loop], name: 'music' });
  const total = trueLength([files.loop]);
  const target = path.join(app.home.desktop, 'music.lv');
  assert.equal(await render(), 'Книга сохранена: ' + target);
  const b = checkBook(target, { fps: 30, total, codec: codecOf(await labelOf()), chapters: [], music: [files.loop] });
  assert.deepEqual(b.manifest.chapters, []);
});

test('a second press cancels: the new file is gone and the book already at that path is intact', async () => {
  await book({ chapters: [files.short4], name: 'cancel' });
  const target = path.join(app.home.desktop, 'cancel.lv');
  const before = Buffer.from('LUMAVEIL the book that was here first');
  fs.writeFileSync(target, before);
  const known = await h.windowsOf();
  await app.value(() => { renderBtn.click(); });
  const chooser = await h.pressInNewWindow(known, 'Return');
  await h.pressInNewWindow([...known, chooser], 'Return');
  await h.until('the render to run', async () => (await hints()).includes('рендер: разгоняю потоки…'), { timeout: 60000 });
  await app.value(() => { renderBtn.click(); });
  assert.equal(await outcome(60000), 'Рендер отменён');
  assert.ok(fs.readFileSync(target).equals(before));
  assert.deepEqual(fs.readdirSync(app.home.desktop).filter((f) => f.startsWith('cancel')), ['cancel.lv']);
});

test('a cancelled save dialog: "Рендер не удался:  Сохранение отменено" and no file', async () => {
  await book({ chapters: [files.short], name: 'no dialog' });
  const before = fs.readdirSync(app.home.desktop);
  assert.equal(await render({ keys: 'Escape' }), 'Рендер не удался:  Сохранение отменено');
  assert.deepEqual(fs.readdirSync(app.home.desktop), before);
});

test('a failing H.264 worker: the VP8 retry writes the same path without a dialog', async (t) => {
  await book({ chapters: [files.short], name: 'retry' });
  const label = await app.value(async () => (await chooseVideo(30, false)).id);
  if (label !== 'V_MPEG4/ISO/AVC') {
    t.diagnostic('this window chose VP8 first: the retry does not apply');
    assert.fail('the window offers no H.264 encoder, so the H.264 retry cannot be checked here');
  }
  await app.value(() => {
    if (!window.__workerSrc) window.__workerSrc = buildWorkerSrc;
    // Appended, so it runs before any message: H.264 encoders fail at once.
    buildWorkerSrc = () => __workerSrc() + `
      { const VE = VideoEncoder;
        self.VideoEncoder = class extends VE { configure(c) { if (String(c.codec).startsWith('avc')) throw new Error('сбой для проверки'); return super.configure(c); } }; }`;
  });
  const known = await h.windowsOf();
  try {
    await app.value(() => { renderBtn.click(); });
    await h.pressInNewWindow(known, 'Return');
    const target = path.join(app.home.desktop, 'retry.lv');
    assert.equal(await outcome(600000), 'Книга сохранена: ' + target);
    const all = await hints();
    assert.ok(all.includes('Аппаратный кодек сбоит — повторяю программным (медленнее, но надёжно)…'));
    assert.ok(all.some((x) => x.startsWith('рендер (VP8·CPU 1920×1080')), all.join('\n'));
    assert.deepEqual(await h.windowsOf(), known, 'no second dialog is left open');
    checkBook(target, { fps: 30, total: trueLength([files.short]), codec: 'vp8', chapters: [files.short], music: [] });
  } finally {
    await app.value(() => { buildWorkerSrc = __workerSrc; });
  }
});

// A reader of the book format of the test's own, apart from the page's: the
// magic, the manifest's length (u32 LE), the manifest, the items back to back.
function readBook(buf) {
  assert.equal(buf.subarray(0, 8).toString('latin1'), 'LUMAVEIL');
  const M = buf.readUInt32LE(8);
  const manifest = JSON.parse(buf.subarray(12, 12 + M).toString('utf8'));
  let at = 12 + M;
  const take = (n) => {
    const b = buf.subarray(at, at + n);
    assert.equal(b.length, n, 'the file holds every item whole');
    at += n;
    return b;
  };
  const video = manifest.video ? take(manifest.video.size) : null;
  const items = (list) => (list || []).map((c) => ({ title: c.title, bytes: take(c.size) }));
  const chapters = items(manifest.chapters), music = items(manifest.chapters2);
  assert.equal(at, buf.length, 'nothing after the last item');
  return { manifest, video, chapters, music };
}

test('rendered over the book it was opened from through a link, then saved over it again: no chapter is lost', async () => {
  // Chapters 2 and 3 stay byte ranges of the file after it opens (the first
  // of each list is loaded), so the render replaces the file they are read from.
  const books = fs.mkdtempSync(path.join(dir, 'own-'));
  const parts = [['Глава 1', files.short], ['Глава 2', files.one], ['Глава 3', files.short]];
  const chapters = parts.map(([title, p]) => ({ title, bytes: fs.readFileSync(p) }));
  const music = [{ title: 'Фон', bytes: fs.readFileSync(files.loop) }];
  const video = pattern(40000, 3);
  fs.mkdirSync(path.join(books, 'real'));
  const real = path.join(books, 'real', 'own.lv');
  // The third chapter has the first one's bytes, at another place.
  fs.writeFileSync(real, makeBook({ book: 'своя', video, chapters, music }));
  const link = path.join(books, 'link.lv');
  fs.symlinkSync(real, link);

  await app.close();
  await openWindow([link]);
  await h.until('the book named on the command line', async () => (await app.value(() => playlist.length)) === 3, { timeout: 60000 });
  await app.value(() => { for (const el of [audio, audio2]) el.pause(); liveFps = 30; window.__hints = []; });

  const pageItems = () => app.value(async () => {
    const hex = async (src) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await (await toBlob(src)).arrayBuffer())), (b) => b.toString(16).padStart(2, '0')).join('');
    const out = { titles: [], items: [] };
    for (const e of playlist.concat(playlist2)) { out.titles.push(e.title); out.items.push(await hex(e.file)); }
    out.video = bookVideo && await hex(bookVideo);
    return out;
  });
  const want = { titles: [...chapters, ...music].map((c) => c.title), items: [...chapters, ...music].map((c) => sha(c.bytes)), video: sha(video) };

  let known = await h.windowsOf();
  // Opened through the link, rendered onto the file itself, saved through
  // the link again: one book under two spellings.
  await app.value(() => { renderBtn.click(); });
  await h.chooseInDialog(known, real);
  assert.equal(await outcome(900000), 'Книга сохранена: ' + real);
  assert.ok(fs.lstatSync(link).isSymbolicLink(), 'the link still names the book');
  assert.deepEqual(fs.readdirSync(path.join(books, 'real')), ['own.lv']);
  const rendered = readBook(fs.readFileSync(real));
  assert.ok(rendered.video.length > 0 && !rendered.video.equals(video), 'the render\'s own video');
  assert.deepEqual(rendered.chapters.map((c) => sha(c.bytes)), chapters.map((c) => sha(c.bytes)));
  assert.deepEqual(rendered.music.map((c) => sha(c.bytes)), music.map((c) => sha(c.bytes)));
  // Every entry, read through the page as a player reads it, is its own
  // chapter, and the book's video is now the render's.
  want.video = sha(rendered.video);
  assert.deepEqual(await pageItems(), want);

  await app.value(() => { window.__hints = []; });
  known = await h.windowsOf();
  await app.value(() => { saveBookBtn.click(); });
  await h.chooseInDialog(known, link);
  await h.until('the save to finish', async () => (await hints()).find((x) => x.startsWith('Книга сохранена: ')), { timeout: 60000 });
  assert.ok((await hints()).includes('Книга сохранена: ' + real), (await hints()).join('\n'));
  const saved = readBook(fs.readFileSync(real));
  assert.equal(saved.manifest.book, await app.value(() => bookName));
  assert.equal(saved.video, null);
  assert.deepEqual(saved.chapters.map((c) => [c.title, sha(c.bytes)]), chapters.map((c) => [c.title, sha(c.bytes)]));
  assert.deepEqual(saved.music.map((c) => [c.title, sha(c.bytes)]), music.map((c) => [c.title, sha(c.bytes)]));
  assert.deepEqual(fs.readdirSync(path.join(books, 'real')), ['own.lv']);
  // The save carried no video, and the open book is the saved file now.
  assert.deepEqual(await pageItems(), { ...want, video: null });
});
