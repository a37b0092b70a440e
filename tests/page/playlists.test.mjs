// Both playlists: picking, titles, the panel, loading, transport, the end of the book,
// the looping music, the 10-second rule with the synchronised start, and chapters of a book on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, wav as tone } from './harness.mjs';
import { fakeHost, makeBook } from '../fixtures/fake-host.mjs';

const wav = (seconds, hz = 220, rate = 8000) => tone(seconds, hz, rate, 2000);

// The tests look at the page errors themselves, where they matter.
const h = pageFile({}, { checkErrors: false });

const SHORT = wav(0.3), LONG = wav(12);
const HAVE_NOTHING = 0;

// An ID3v2.3 tag with a UTF-8 title in front of the audio bytes.
function withTitle(title, audio) {
  const t = Buffer.from(title, 'utf8');
  const frame = Buffer.concat([Buffer.from('TIT2'), Buffer.from([0, 0, 0, t.length + 1, 0, 0, 3]), t]);
  const n = frame.length;
  return Buffer.concat([Buffer.from('ID3'), Buffer.from([3, 0, 0, 0, 0, (n >> 7) & 0x7f, n & 0x7f]), frame, audio]);
}

// A book file holding one chapter.
function book(title, chapter) {
  const m = Buffer.from(JSON.stringify({ book: 'Книга', video: null, chapters: [{ title, size: chapter.length }], chapters2: [] }));
  const head = Buffer.alloc(12);
  head.write('LUMAVEIL', 0, 'latin1');
  head.writeUInt32LE(m.length, 8);
  return Buffer.concat([head, m, chapter]);
}

// The tunnel's frame loop is not under test; standing it still frees the page's thread.
const openPage = (init) => h.open({ init, still: true });

const pick = (page, sel, files) => page.setInputFiles(sel, files.map(([name, buffer, mimeType = 'audio/wav']) => ({ name, mimeType, buffer })));
// The panel's rows under its heading (the book's name), which is child 0.
const rows = (page) => page.evaluate(() => [...plList.children].slice(1).map((r) => [r.className, r.textContent]));
const state = (page) => page.evaluate(() => ({
  titles: playlist.map((e) => e.title), titles2: playlist2.map((e) => e.title), cur, cur2, p1Fresh, p2Fresh,
  playing: !audio.paused, playing2: !audio2.paused, src: audio.getAttribute('src'), src2: audio2.getAttribute('src'),
  t: audio.currentTime, t2: audio2.currentTime,
}));

test('picking chapters: natural order, titles, playing the first one added, adding while one plays', async () => {
  const page = await openPage();
  await pick(page, '#file', [['10 глава.wav', LONG], ['2 глава.wav', LONG], ['1 глава.wav', LONG]]);
  await page.waitForFunction(() => cur === 0 && !audio.paused);
  let s = await state(page);
  assert.deepEqual(s.titles, ['1 глава', '2 глава', '10 глава']);
  assert.equal(s.p1Fresh, true);
  const shown = await page.evaluate(() => ({
    title: titleEl.textContent, bookName, input: file.value,
    disabled: [playBtn, pauseBtn, prevBtn, nextBtn].map((b) => b.disabled),
    src: audio.getAttribute('src') === playlist[0].url,
  }));
  assert.deepEqual(shown, { title: '📖 1 глава', bookName: '1 глава', input: '', disabled: [false, false, false, false], src: true });
  assert.deepEqual(await rows(page), [
    ['plItem cur', '▶ 1. 1 глава'], ['plItem', '2. 2 глава'], ['plItem', '3. 10 глава'], ['plAdd', '🎵 добавить музыку…']]);

  // Titles without a usable tag come from the name; a file that is not audio still joins the list.
  await pick(page, '#file', [
    ['noext', LONG], ['dot.', LONG], ['.wav', LONG], ['notes.txt', Buffer.from('просто текст'), 'text/plain'],
    ['tagged.wav', withTitle('Из тега', LONG)], ['<b>x</b>.wav', LONG],
  ]);
  await page.waitForFunction(() => playlist.length === 9 && cur === 3 && !audio.paused);
  const r = await page.evaluate(() => ({
    byName: Object.fromEntries(playlist.slice(3).map((e) => [e.file.name, e.title])),
    src: audio.getAttribute('src') === playlist[3].url,
    markup: plList.querySelectorAll('b').length,
  }));
  assert.deepEqual(r.byName, {
    noext: 'noext', 'dot.': 'dot.', '.wav': '', 'notes.txt': 'notes', 'tagged.wav': 'Из тега', '<b>x</b>.wav': '<b>x</b>',
  });
  assert.equal(r.src, true, 'adding chapters switches to the first one added');
  assert.equal(r.markup, 0, 'titles are shown as text');
  assert.deepEqual(h.errors, []);
  await page.context().close();
});

test('transport, reading rate, volume, seeking and the time display', async () => {
  const page = await openPage();
  // Volume moved before the graph exists: nothing to change yet, read when it is built.
  await page.evaluate(() => { vol.value = 10; vol.dispatchEvent(new Event('input')); });
  assert.equal(await page.evaluate(() => volGain), null);
  await pick(page, '#file', [['a1.wav', LONG], ['a2.wav', LONG], ['a3.wav', LONG]]);
  await page.waitForFunction(() => cur === 0 && !audio.paused && tDur.textContent === '0:12');
  assert.equal(await page.evaluate(() => volGain.gain.value), Math.fround(0.1));

  // Previous on the first chapter restarts it.
  await page.evaluate(() => { audio.currentTime = 5; });
  await page.waitForFunction(() => audio.currentTime >= 5 && !audio.seeking);
  await page.evaluate(() => prevBtn.click());
  await page.waitForFunction(() => cur === 0 && audio.currentTime < 2 && !audio.paused);
  assert.equal((await state(page)).p1Fresh, false);

  await page.selectOption('#rate', '1.5');
  await page.evaluate(() => nextBtn.click());
  await page.waitForFunction(() => cur === 1 && audio.getAttribute('src') === playlist[1].url && !audio.paused);
  assert.equal(await page.evaluate(() => audio.playbackRate), 1.5, 'a new chapter keeps the chosen rate');
  await page.evaluate(() => nextBtn.click());
  // Its metadata first: set before them, currentTime only names where the
  // element will start and reads back at once, and the slider (which needs
  // the duration) could be moved while the chapter was still opening.
  await page.waitForFunction(() => cur === 2 && !audio.paused && audio.readyState >= HTMLMediaElement.HAVE_METADATA);

  // Next on the last chapter does nothing.
  await page.evaluate(() => { audio.currentTime = 5; });
  await page.waitForFunction(() => audio.currentTime >= 5 && !audio.seeking);
  const atEnd = await page.evaluate(async () => {
    const src = audio.getAttribute('src');
    nextBtn.click();
    await null;
    const r = { cur, same: audio.getAttribute('src') === src, t: audio.currentTime };
    // Paused here, so that on a slow machine the last chapter cannot run out
    // before the seeking below.
    audio.pause();
    return r;
  });
  assert.equal(atEnd.cur, 2);
  assert.equal(atEnd.same, true);
  assert.ok(atEnd.t >= 5);

  // Seeking by the slider and the display following the position.
  // 4.5 s: away from a whole second, so the display cannot round either way.
  // Asked for once: should the element not get there, its events since the
  // request tell what it did instead.
  await page.waitForFunction(() => !audio.seeking);
  await page.evaluate(() => {
    window.__ev = [];
    for (const k of ['seeking', 'seeked', 'timeupdate', 'pause', 'play', 'playing', 'waiting', 'ended', 'emptied', 'loadstart', 'durationchange'])
      audio.addEventListener(k, () => __ev.push([k, +audio.currentTime.toFixed(3), +seek.value, audio.seeking, performance.now() | 0]));
    seek.value = 375; seek.dispatchEvent(new Event('input'));
    __ev.push(['asked', +audio.currentTime.toFixed(3), +seek.value, audio.seeking, performance.now() | 0]);
  });
  await page.waitForFunction(() => Math.abs(audio.currentTime - 4.5) < 0.05 && tCur.textContent === '0:04' && Math.abs(seek.value - 375) < 5, null, { timeout: 10000 })
    .catch(async (e) => {
      const st = await page.evaluate(() => ({ t: audio.currentTime, d: audio.duration, shown: tCur.textContent, seek: seek.value, paused: audio.paused, ended: audio.ended, ev: __ev }));
      throw new Error(`${e.message}\nafter seeking: ${JSON.stringify(st)}`);
    });

  // Pause stops both elements; play starts the ones that have a source.
  await page.evaluate(() => { playBtn.click(); });
  await page.waitForFunction(() => !audio.paused && audio2.paused);
  await page.evaluate(() => { pauseBtn.click(); });
  assert.deepEqual(await page.evaluate(() => [audio.paused, audio2.paused]), [true, true]);
  await page.evaluate(() => { vol.value = 70; vol.dispatchEvent(new Event('input')); vol2.value = 30; vol2.dispatchEvent(new Event('input')); });
  assert.deepEqual(await page.evaluate(() => [volGain.gain.value, vol2Gain.gain.value]), [Math.fround(0.7), Math.fround(0.3)]);
  assert.deepEqual(h.errors, []);
  await page.context().close();
});

test('the slider moved while a chapter opens takes it there once its length is known', async (t) => {
  // `early`: a start the page set before the slider moved (the element seeks
  // there itself once open), which the later move must win over.
  for (const c of [{ name: 'nothing set before', early: null }, { name: 'after a start set at 5 s', early: 5 }]) {
    await t.test(c.name, async () => {
      const page = await openPage();
      await pick(page, '#file', [['a1.wav', LONG], ['a2.wav', LONG]]);
      await page.waitForFunction(() => cur === 0 && !audio.paused && audio.readyState >= HTMLMediaElement.HAVE_METADATA);
      const asked = await page.evaluate((early) => {
        nextBtn.click();
        if (early !== null) audio.currentTime = early;
        audio.pause();
        seek.value = 375; seek.dispatchEvent(new Event('input'));
        return { cur, state: audio.readyState };
      }, c.early);
      // Asked while the element knew no length yet.
      assert.deepEqual(asked, { cur: 1, state: HAVE_NOTHING });
      await page.waitForFunction(() => audio.readyState >= HTMLMediaElement.HAVE_METADATA && !audio.seeking
        && Math.abs(audio.currentTime - 4.5) < 0.05 && tCur.textContent === '0:04' && Math.abs(seek.value - 375) < 5, null, { timeout: 10000 })
        .catch(async (e) => {
          throw new Error(`${e.message}\n${JSON.stringify(await page.evaluate(() => ({ t: audio.currentTime, seek: seek.value, shown: tCur.textContent })))}`);
        });
      assert.deepEqual(h.errors, []);
      await page.context().close();
    });
  }
});

test('a one-entry music list repeats; the end of the book stops a recording and pauses the music', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    window.__ends2 = 0;
    audio2.addEventListener('ended', () => { window.__ends2++; });
  });
  await pick(page, '#file2', [['m.wav', SHORT]]);
  await page.waitForFunction(() => window.__ends2 >= 2 && !audio2.paused && cur2 === 0);
  assert.equal((await state(page)).p2Fresh, false, 'the end of an entry clears the fresh flag');

  await page.evaluate(() => {
    audio2.src = playlist2[0].url; // keep the music going long enough for the book to end first
    audio2.loop = true;
    ignoreRejection(audio2.play());
    window.__recStops = 0;
    rec = {};
    toggleRec = () => { window.__recStops++; rec = null; };
  });
  await pick(page, '#file', [['c1.wav', SHORT], ['c2.wav', SHORT]]);
  await page.waitForFunction(() => cur === 1 && audio.ended);
  await page.waitForFunction(() => audio2.paused);
  const s = await page.evaluate(() => ({ stops: window.__recStops, cur, ended: audio.ended }));
  assert.deepEqual(s, { stops: 1, cur: 1, ended: true });
  assert.deepEqual(h.errors, []);
  await page.context().close();
});

test('the 10-second rule and the synchronised start', async (t) => {
  // first: the list picked first and left paused at `pos`; second: the list picked next.
  const cases = [
    { name: 'music at exactly 10 s, then the book: both start together', first: 'music', pos: 10, sync: true },
    { name: 'book at 5 s, then the music: both start together', first: 'book', pos: 5, sync: true },
    { name: 'music past 10 s, then the book: the book starts alone', first: 'music', pos: 10.5, sync: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage();
      const [sel1, sel2] = c.first === 'music' ? ['#file2', '#file'] : ['#file', '#file2'];
      await pick(page, sel1, [['first.wav', LONG]]);
      await page.waitForFunction((m) => (m ? !audio2.paused && p2Fresh : !audio.paused && p1Fresh), c.first === 'music');
      const fresh = await page.evaluate(async ({ m, pos }) => {
        const el = m ? audio2 : audio;
        el.pause();
        const seen = new Promise((r) => el.addEventListener('timeupdate', r, { once: true }));
        el.currentTime = pos;
        await seen;
        return m ? p2Fresh : p1Fresh;
      }, { m: c.first === 'music', pos: c.pos });
      assert.equal(fresh, c.pos <= 10);

      await pick(page, sel2, [['second.wav', LONG]]);
      if (c.sync) {
        await page.waitForFunction(() => !audio.paused && !audio2.paused);
        const s = await state(page);
        assert.ok(s.t < 2 && s.t2 < 2, `both from the start: ${s.t}, ${s.t2}`);
        assert.deepEqual([s.p1Fresh, s.p2Fresh], [false, false]);
      } else {
        await page.waitForFunction(() => !audio.paused);
        const s = await state(page);
        assert.equal(s.playing2, false);
        assert.ok(s.t2 >= 10.5, 'the music was not restarted');
        assert.equal(s.p1Fresh, true);
      }
      await page.context().close();
    });
  }
});

test('a chapter of a book on disk plays from its item URL unread; the last choice wins; a gone file fails the load quietly', async () => {
  const chapters = ['1', '2', '3', '4', '5'].map((n) => ({ title: n, bytes: LONG }));
  const bytes = makeBook({ chapters });
  const M = bytes.readUInt32LE(8);
  const page = await openPage(fakeHost({ files: { '/d/b.lv': bytes }, startup: '/d/b.lv' }));
  await page.waitForFunction(() => playlist.length === 5 && cur === 0 && !audio.paused);
  // Two choices in a row: the second one plays.
  await page.evaluate(() => { plList.children[3].click(); plList.children[5].click(); });
  await page.waitForFunction(() => cur === 4 && !audio.paused && audio.currentTime > 0);
  const s = await page.evaluate((M) => ({
    src: audio.getAttribute('src'), last: __fake.itemUrls.at(-1), type: __fake.itemUrls.at(-1).type,
    // Beside the first bytes of each chapter, where opening looks for chapter marks.
    reads: __fake.calls.filter((c) => c.cmd === 'read_file_range' && !(c.args.offset >= 12 + M && c.args.len <= 12)).map((c) => c.args.len),
  }), M);
  assert.equal(s.src, s.last.url);
  assert.deepEqual(s.last.src, { path: '/d/b.lv', offset: 12 + M + 4 * LONG.length, size: LONG.length });
  assert.equal(s.type, 'audio/mpeg');
  assert.deepEqual(s.reads, [12, M], 'the header and the manifest, no chapter');

  // The file gone: the load fails with the host's text for it, as a read did;
  // from the panel that passes quietly.
  await page.evaluate(() => __fake.disk.delete('/d/b.lv'));
  assert.equal(await page.evaluate(() => loadTrack(3).then(() => 'loaded', (e) => e)), 'No such file or directory (os error 2)');
  await page.evaluate(() => plList.children[2].click());
  await page.waitForFunction(() => cur === 1 && !!audio.error);
  assert.deepEqual(h.errors, []);
  await page.context().close();
});

test('a save that replaces the open book on disk moves its playing chapter to the item\'s new place', async () => {
  const bytes = makeBook({ book: 'к', chapters: [{ title: '1', bytes: LONG }, { title: '2', bytes: LONG }] });
  const page = await openPage(fakeHost({ files: { '/d/b.lv': bytes }, startup: '/d/b.lv', dialog: '/d/b.lv' }));
  await page.waitForFunction(() => cur === 0 && !audio.paused && audio.currentTime > 0.5);
  // The chapter's title becomes the book's longer name, so the items move.
  const before = await page.evaluate(async () => {
    const t = audio.currentTime;
    playlist[0].title = 'первая глава с длинным названием';
    bookName = playlist[0].title;
    await saveBook(null);
    return t;
  });
  const s = await page.evaluate(() => ({
    src: audio.getAttribute('src'), last: __fake.itemUrls.at(-1), t: audio.currentTime, playing: !audio.paused,
    file: playlist[0].file, hint: hint.textContent,
  }));
  assert.equal(s.hint, 'Книга сохранена: /d/b.lv');
  assert.ok(s.file.offset > 12 + bytes.readUInt32LE(8), 'the item moved');
  assert.deepEqual(s.last.src, s.file);
  assert.equal(s.src, s.last.url);
  assert.ok(s.playing && s.t >= before, `plays on from ${before} (now ${s.t})`);
  await page.context().close();
});

test('book files in a pick: the first one is opened, the audio files join it; a failed opening drops the pick', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    const real = openBook;
    window.__opened = [];
    window.__openFails = false;
    openBook = async (f) => {
      __opened.push(f.name);
      if (__openFails) throw new Error('повреждена');
      return real(f);
    };
  });
  await pick(page, '#file', [
    ['b1.LV', book('Из книги', LONG), 'application/octet-stream'], ['y.wav', LONG],
    ['b2.lumaveil', book('Другая', LONG), 'application/octet-stream'], ['x.wav', LONG],
  ]);
  await page.waitForFunction(() => playlist.length === 3 && cur === 1 && !audio.paused);
  let s = await state(page);
  assert.deepEqual(await page.evaluate(() => __opened), ['b1.LV']);
  assert.deepEqual(s.titles, ['Из книги', 'x', 'y']);

  await page.evaluate(() => { __openFails = true; });
  await pick(page, '#file', [['b3.lv', book('Третья', LONG), 'application/octet-stream'], ['z.wav', LONG]]);
  await page.waitForFunction(() => __opened.length === 2);
  s = await state(page);
  assert.deepEqual(s.titles, ['Из книги', 'x', 'y']);
  assert.deepEqual(h.errors, []);
  await page.context().close();
});

// An ID3v2.3 tag with UTF-8 title and album frames in front of the audio bytes.
function withTags(title, album, audio) {
  const frame = (id, text) => {
    const t = Buffer.from(text, 'utf8');
    return Buffer.concat([Buffer.from(id), Buffer.from([0, 0, 0, t.length + 1, 0, 0, 3]), t]);
  };
  const body = Buffer.concat([frame('TIT2', title), ...(album ? [frame('TALB', album)] : [])]);
  const n = body.length;
  return Buffer.concat([Buffer.from('ID3'), Buffer.from([3, 0, 0, 0, 0, (n >> 7) & 0x7f, n & 0x7f]), body, audio]);
}

test('the book\'s name: a shared album, else the chapter\'s title; an opened book keeps its own; shown in the window\'s title and above the list', async () => {
  const page = await openPage();
  const named = () => page.evaluate(() => ({ bookName, title: document.title, head: plList.children[0].textContent }));
  assert.deepEqual(await named(), { bookName: 'lumaveil', title: 'Lumaveil — аудиокнига-тоннель', head: 'Плейлист' });
  await pick(page, '#file', [['02.mp3', withTags('Глава 2. Лес', 'Сказки', LONG)], ['01.mp3', withTags('Глава 1. Начало пути', 'Сказки', LONG)]]);
  await page.waitForFunction(() => playlist.length === 2 && cur === 0);
  assert.deepEqual(await named(), { bookName: 'Сказки', title: 'Сказки — Lumaveil', head: 'Сказки' });
  // A chapter of another album: no shared one, the playing chapter names the book.
  await pick(page, '#file', [['03.mp3', withTags('Глава 3', 'Другое', LONG)]]);
  await page.waitForFunction(() => cur === 2);
  assert.deepEqual(await named(), { bookName: 'Глава 3', title: 'Глава 3 — Lumaveil', head: 'Глава 3' });
  // An opened book keeps the name it carries while its chapters play.
  await pick(page, '#file', [['b.lv', book('Из книги', LONG), 'application/octet-stream']]);
  await page.waitForFunction(() => playlist.length === 1 && cur === 0 && !audio.paused);
  assert.deepEqual(await named(), { bookName: 'Книга', title: 'Книга — Lumaveil', head: 'Книга' });
  await page.context().close();
});

test('a save of chapters that share an album suggests the album as the file\'s name', async () => {
  const page = await openPage(fakeHost({ dialog: '/d/Сказки.lv' }));
  await pick(page, '#file', [['01.mp3', withTags('Глава 1. Начало пути', 'Сказки', SHORT)], ['02.mp3', withTags('Глава 2. Лес', 'Сказки', SHORT)]]);
  await page.waitForFunction(() => playlist.length === 2 && cur === 0);
  await page.evaluate(() => saveBookBtn.click());
  await page.waitForFunction(() => __fake.calls.some((c) => c.cmd === 'book_end'));
  const asked = await page.evaluate(() => __fake.calls.filter((c) => c.cmd === 'book_begin').map((c) => decodeURIComponent(c.args.name)));
  assert.deepEqual(asked, ['Сказки']);
  await page.context().close();
});

test('the playlist panel: rows, headings, classes and what each click does', async (t) => {
  const page = await openPage();
  await page.evaluate(() => {
    window.__did = [];
    file2.click = () => __did.push('file2');
    file.click = () => __did.push('file');
    showVideo = async () => { __did.push('video'); };
    loadTrack = async (i) => { __did.push('book ' + i); };
    loadTrack2 = async (i) => { __did.push('music ' + i); };
  });
  const cases = [
    { name: 'empty', s: {}, rows: [['plEmpty', 'плейлист пуст — открой главы книги через 📖']] },
    {
      name: 'book only', s: { book: ['A', 'B'], cur: 0 },
      rows: [['plItem cur', '▶ 1. A'], ['plItem', '2. B'], ['plAdd', '🎵 добавить музыку…']],
    },
    { name: 'video only', s: { video: true }, rows: [['plItem vid', '🎬 Запись полёта'], ['plAdd', '🎵 добавить музыку…']] },
    {
      name: 'music only', s: { music: ['M'], cur2: 0 },
      rows: [['plHead', '🎵 Музыка'], ['plItem p2 cur', '▶ 1. M'], ['plAdd', '＋ добавить музыку']],
    },
    {
      name: 'video, book and music', s: { video: true, book: ['A', '<i>B</i>'], cur: 1, music: ['M', 'N'], cur2: 0 },
      rows: [['plItem vid', '🎬 Запись полёта'], ['plHead', '📖 Книга'], ['plItem', '1. A'], ['plItem cur', '▶ 2. <i>B</i>'],
        ['plHead', '🎵 Музыка'], ['plItem p2 cur', '▶ 1. M'], ['plItem p2', '2. N'], ['plAdd', '＋ добавить музыку']],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate((s) => {
        playlist = (s.book || []).map((title) => ({ title }));
        playlist2 = (s.music || []).map((title) => ({ title }));
        cur = s.cur ?? -1;
        cur2 = s.cur2 ?? -1;
        bookVideo = s.video ? new Blob(['v']) : null;
        renderPl();
      }, c.s);
      assert.deepEqual(await rows(page), c.rows);
      assert.equal(await page.evaluate(() => plList.querySelectorAll('i').length), 0);
    });
  }
  // Clicks of the full panel: video, a chapter, a music entry, the add row.
  const did = await page.evaluate(() => {
    __did.length = 0;
    for (const i of [1, 3, 7, 8]) plList.children[i].click();
    return __did.slice();
  });
  assert.deepEqual(did, ['video', 'book 0', 'music 1', 'file2']);

  // The list has a button of its own; the music button always opens the music picker.
  const music = await page.evaluate(() => {
    const out = [];
    const shown = () => [plList.classList.contains('open'), listBtn.getAttribute('aria-expanded')];
    __did.length = 0;
    listBtn.click();
    out.push(shown());
    openBtn2.click();
    listBtn.click();
    out.push(shown());
    playlist = []; playlist2 = []; bookVideo = null;
    openBtn2.click();
    openBtn.click();
    out.push(shown(), __did.slice());
    return out;
  });
  assert.deepEqual(music, [[true, 'true'], [false, 'false'], [false, 'false'], ['file2', 'file2', 'file']]);
  // Rows that act are reached with Tab, chosen with Enter and whole in their tooltips.
  const keyed = await page.evaluate(() => {
    playlist = [{ title: 'A' }, { title: 'Очень длинное название главы, которое строка обрежет' }]; cur = 0; playlist2 = []; bookVideo = null;
    renderPl();
    __did.length = 0;
    const r = plList.children[2];
    r.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return [[...plList.children].map((c) => c.tabIndex), r.getAttribute('role'), __did.slice(), [...plList.children].slice(1).map((c) => c.title)];
  });
  assert.deepEqual(keyed, [[-1, 0, 0, 0], 'button', ['book 1'],
    ['▶ 1. A', '2. Очень длинное название главы, которое строка обрежет', '🎵 добавить музыку…']]);
  await page.context().close();
});

test('the two lists stay apart: a load on one moves neither the other\'s index nor its element', async (t) => {
  const page = await openPage();
  await page.selectOption('#rate', '1.5');
  const idle = await page.evaluate(() => titleEl.textContent);
  const look = () => page.evaluate(() => ({
    cur, cur2, src: audio.getAttribute('src'), src2: audio2.getAttribute('src'),
    rates: [audio.playbackRate, audio2.playbackRate], title: titleEl.textContent, bookName,
    disabled: [playBtn, pauseBtn, prevBtn, nextBtn].map((b) => b.disabled),
  }));

  // Music alone: the book's title, name, rate and chapter buttons stay as they were.
  await pick(page, '#file2', [['m1.wav', LONG], ['m2.wav', LONG]]);
  await page.waitForFunction(() => cur2 === 0 && !audio2.paused);
  let s = await look();
  assert.deepEqual({ ...s, src2: undefined }, {
    cur: -1, cur2: 0, src: null, src2: undefined, rates: [1.5, 1], title: idle, bookName: 'lumaveil',
    disabled: [false, false, true, true],
  });

  await pick(page, '#file', [['c1.wav', LONG], ['c2.wav', LONG], ['c3.wav', LONG]]);
  await page.waitForFunction(() => cur === 0 && !audio.paused);
  // Panel rows: 0 the list's heading, 1 the book's, 2 to 4 chapters, 5 the music's heading, 6 and 7 music.
  const steps = [
    { name: 'a music row', act: () => plList.children[7].click(), cur: 0, cur2: 1, moved: [false, true] },
    { name: 'the next chapter', act: () => nextBtn.click(), cur: 1, cur2: 1, moved: [true, false] },
    { name: 'a chapter row', act: () => plList.children[4].click(), cur: 2, cur2: 1, moved: [true, false] },
    { name: 'a music row again', act: () => plList.children[6].click(), cur: 2, cur2: 0, moved: [false, true] },
  ];
  for (const c of steps) {
    await t.test(c.name, async () => {
      const was = await look();
      await page.evaluate(c.act);
      await page.waitForFunction(({ i, j }) => cur === i && cur2 === j
        && audio.getAttribute('src') === playlist[i].url && audio2.getAttribute('src') === playlist2[j].url, { i: c.cur, j: c.cur2 });
      s = await look();
      assert.deepEqual([s.src !== was.src, s.src2 !== was.src2], c.moved);
      assert.deepEqual(s.rates, [1.5, 1], 'the reading rate is the book\'s only');
      assert.equal(s.title, '📖 c' + (c.cur + 1));
      const marked = await page.evaluate(() => [...plList.querySelectorAll('.cur')].map((r) => r.textContent));
      assert.deepEqual(marked, ['▶ ' + (c.cur + 1) + '. c' + (c.cur + 1), '▶ ' + (c.cur2 + 1) + '. m' + (c.cur2 + 1)]);
    });
  }
  assert.deepEqual(h.errors, []);
  await page.context().close();
});
