// The live recording's writer against the fake host: the video goes to the
// host's spool as it is made, with the book's description and item copies
// beside it; the save copies it from there and removes the spool; a host that
// cannot write leaves the pieces in memory; and at the next start a spool that
// a crash cut off is closed at its last whole Cluster and saved, or, when it
// cannot be read, named and kept.
import { describe, test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import { fakeHost, instrument, diskFile, parseBook, wav, pattern } from '../fixtures/fake-host.mjs';

const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';
const t = pageFile();

async function newPage() {
  const page = await t.open({ init: QUIET + fakeHost({ dialog: '/rec/book.lv' }) });
  await instrument(page);
  await page.waitForFunction(() => recPath !== null, null, { timeout: 30000 });
  return page;
}

const spoolOf = (page) => page.evaluate(() => {
  const out = {};
  for (const [id, s] of __fake.spools) out[id] = s.error ? { error: s.error } : { meta: s.meta, video: s.video.length, items: s.items.length, open: s.open };
  return out;
});
const spoolBytes = async (page, id, part) => Buffer.from(await page.evaluate(([i, p]) => __fake.spoolGet(i, p), [id, part]), 'base64');
// No calls, messages, files or spools left from the test before.
const fresh = (page) => page.evaluate(() => {
  for (const l of [__flashes, __flashMs, __flashAt, __saves, __fake.calls]) l.length = 0;
  __fake.disk.clear();
  __fake.spools.clear();
  __fake.dialog = '/rec/book.lv';
});
const commands = (page) => page.evaluate(() => __fake.calls.map((c) => c.cmd));

describe('recording', () => {
  let page;
  // Long enough that the end of the book does not stop a recording.
  const chapter = wav(60, 440), music = wav(5, 660);
  before(async () => {
    page = await newPage();
    await page.setInputFiles('#file', { name: 'Глава.wav', mimeType: 'audio/wav', buffer: chapter });
    await page.setInputFiles('#file2', { name: 'Мелодия.wav', mimeType: 'audio/wav', buffer: music });
    await page.evaluate(() => { audio.pause(); audio2.pause(); });
  });
  after(() => page.context().close());
  beforeEach(async () => {
    await fresh(page);
    // The end of the book would stop a recording.
    await page.evaluate(() => { audio.pause(); audio2.pause(); audio.currentTime = 0; });
  });

  // Records until `pieces` have been handed over, then stops; answers the save.
  const record = async (pieces = 2) => {
    await page.evaluate(() => recBtn.click());
    await page.waitForFunction((n) => recPieces >= n, pieces, { timeout: 30000 });
    await page.evaluate(() => recBtn.click());
    await page.waitForFunction(() => __saves.length === 1, null, { timeout: 30000 });
    await page.evaluate(() => __saves[0]);
  };

  test('goes to the spool as it is made, beside the book it belongs to; the save copies it and removes the spool', async () => {
    // What the spool holds the moment the recording stops, before the save.
    await page.evaluate(() => {
      const s = saveBook;
      saveBook = (...a) => {
        window.__atStop = [...__fake.spools].map(([id, x]) => ({ id, meta: x.meta, video: x.video.slice(), items: x.items.slice(), open: x.open }));
        saveBook = s;
        return s(...a);
      };
    });
    await record(3);
    const [atStop] = await page.evaluate(() => __atStop.map((x) => ({ ...x, video: Array.from(x.video), items: Array.from(x.items) })));
    assert.equal(atStop.open, false, 'closed at the stop');
    const meta = JSON.parse(atStop.meta);
    assert.deepEqual({ ...meta, started: 0 }, {
      road: 'recorder', fps: await page.evaluate(() => liveFps), started: 0, book: 'Глава',
      chapters: [{ title: 'Глава', size: chapter.length }], chapters2: [{ title: 'Мелодия', size: music.length }],
    });
    assert.ok(Math.abs(meta.started - Date.now()) < 120000);
    assert.ok(Buffer.from(atStop.items).equals(Buffer.concat([chapter, music])), 'the items are kept beside the video');

    const calls = await commands(page);
    assert.equal(calls[0], 'spool_begin');
    assert.ok(calls.filter((c) => c === 'spool_append').length >= 3, calls.join(' '));
    // The video reaches the book from the spool, never through the page.
    const bookCalls = calls.slice(calls.indexOf('book_begin'));
    assert.deepEqual(bookCalls.filter((c) => c !== 'spool_copy'), ['book_begin', 'book_chunk', 'book_chunk', 'book_chunk', 'book_end', 'spool_remove']);
    assert.ok(bookCalls.includes('spool_copy'));

    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    const V = book.manifest.video.size;
    assert.ok(V > 0 && Buffer.from(atStop.video).length === V);
    assert.ok(book.rest.subarray(0, V).equals(Buffer.from(atStop.video)), 'the book holds the spooled video');
    assert.ok(book.rest.subarray(V).equals(Buffer.concat([chapter, music])));
    assert.deepEqual(await spoolOf(page), {}, 'removed once the book is in place');
  });

  test('a cancelled save keeps the spool for the next start', async () => {
    await page.evaluate(() => { __fake.dialog = null; });
    await record();
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Сохранение отменено');
    const kept = Object.values(await spoolOf(page));
    assert.equal(kept.length, 1);
    assert.ok(kept[0].video > 0 && !kept[0].open);
  });

  // The host failing to write: the pieces from there on stay in memory, the
  // hint says so, and the book still holds every piece in order.
  for (const [name, fail] of [
    ['no spool can be made', () => { __fake.failNext.spool_begin = 'Permission denied (os error 13)'; }],
    ['the spool fails on its second piece', () => {
      const call = window.lumaveilHost.call;
      let n = 0;
      window.lumaveilHost.call = (cmd, p) => (cmd === 'spool_append' && ++n === 2
        ? Promise.reject('Permission denied (os error 13)') : call(cmd, p));
      window.__undo = () => { window.lumaveilHost.call = call; };
    }],
  ]) {
    test(`when ${name}, the recording goes on in memory and is saved whole`, async () => {
      await page.evaluate(() => {
        window.__pieces = [];
        const made = makeRecSink;
        makeRecSink = (...a) => {
          const s = made(...a), put = s.put;
          s.put = (p) => { __pieces.push(p); put(p); };
          makeRecSink = made;
          return s;
        };
      });
      await page.evaluate(fail);
      await record(3);
      await page.evaluate(() => window.__undo && __undo());
      const flashes = await page.evaluate(() => __flashes);
      assert.ok(flashes.includes('Запись идёт только в память: Permission denied (os error 13)'), flashes.join(' | '));
      assert.equal(flashes.at(-1), 'Книга сохранена: /rec/book.lv');
      const all = Buffer.from(await page.evaluate(async () => Array.from(new Uint8Array(await new Blob(__pieces).arrayBuffer()))));
      const book = parseBook(await diskFile(page, '/rec/book.lv'));
      assert.ok(book.rest.subarray(0, book.manifest.video.size).equals(all), 'every piece, in order');
    });
  }
});

// A stream of our muxer with fake frames: a key frame every 2 s, frames every
// 100 ms, sound every 20 ms, to `ms`. Answers, as arrays: the pieces the
// recording hands over while it runs (the header, then one per closed
// Cluster); `stops[k]`, what a stop just before the key frame at 2(k+1) s
// leaves in the book (its stream, Cues and completed header); `streamed`,
// all a stop at `ms` hands over (the header as streamed), and `completed`,
// the same as the book holds it.
function makeStream(ms, fps) {
  const blocks = [];
  for (let t = 0; t <= ms; t += 20) {
    if (t % 100 === 0) blocks.push([1, t, t % 2000 === 0, Uint8Array.of(1, 2, 3, t & 255)]);
    blocks.push([2, t, true, Uint8Array.of(9, t & 255)]);
  }
  // A recording of the blocks before `until` (video before sound at equal times).
  const run = (until) => {
    const m = makeMuxer(0);
    m.setVideo('V_VP8', null, 320, 240);
    let v = -1, a = -1;
    const out = [];
    for (const [track, ts, key, data] of blocks) {
      if (ts > until || (ts === until && track === 1 && until < ms)) break;
      m.block(track, ts, key, data);
      if (track === 1) v = ts; else a = ts;
      const d = m.drain();
      if (d.length) out.push(d);
    }
    out.push(m.finish());
    const streamed = concatU8(out), completed = streamed.slice();
    const p = m.patch(Math.max(v + 1000 / fps, a + 20));
    completed.set(p.data, p.at);
    return { out, streamed, completed };
  };
  const whole = run(ms);
  const stops = [];
  for (let at = 2000; at <= ms; at += 2000) stops.push(Array.from(run(at).completed));
  return {
    pieces: whole.out.slice(0, -1).map((d) => Array.from(d)), stops,
    streamed: Array.from(whole.streamed), completed: Array.from(whole.completed),
  };
}

describe('at the next start', () => {
  let page;
  before(async () => { page = await newPage(); });
  after(() => page.context().close());
  beforeEach(() => fresh(page));

  const FPS = 10;
  const meta = (over = {}) => JSON.stringify({ road: 'encoders', fps: FPS, started: 0, book: 'Сказка', chapters: [], chapters2: [], ...over });
  // Puts spools on the fake disk ({ id: { meta, video (array), items (array) } | { error } }) and runs the start-up step.
  const recover = (spools) => page.evaluate(async (sp) => {
    for (const [id, s] of Object.entries(sp)) {
      __fake.spools.set(id, s.error ? { error: s.error }
        : { meta: s.meta, video: Uint8Array.from(s.video || []), items: Uint8Array.from(s.items || []), open: false });
    }
    await recoverRecordings();
  }, spools);

  test('a recording cut off inside a Cluster is saved as if stopped after the last whole one', async () => {
    const { pieces, stops } = await page.evaluate(`(${makeStream})(33000, ${FPS})`);
    // Killed while the Cluster from 30 s was being written: the header and
    // the Clusters to 30 s are whole, the next is cut short.
    const whole = pieces.slice(0, 16).flat();
    const cut = pieces[16].slice(0, 100);
    await recover({ 'rec-a': { meta: meta(), video: [...whole, ...cut] } });
    const flashes = await page.evaluate(() => __flashes);
    assert.deepEqual(flashes, [
      'Восстановлена незаконченная запись: 0:30', 'Сохраняю книгу…',
      'Восстановлена незаконченная запись: 0:30 — книга сохранена: /rec/book.lv',
    ]);
    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.equal(book.manifest.book, 'Сказка');
    // Byte for byte what a stop after the Cluster ending at 30 s writes:
    // the same Clusters, the Cues, the Segment's size, SeekHead and duration.
    assert.ok(book.rest.equals(Buffer.from(stops[14])), 'closed as a stopped recording');
    assert.deepEqual(await spoolOf(page), {});
  });

  test('a stopped recording whose save was cancelled is saved whole, its Cues made anew', async () => {
    const { streamed, completed } = await page.evaluate(`(${makeStream})(9980, ${FPS})`);
    await recover({ 'rec-b': { meta: meta(), video: streamed } });
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Восстановлена незаконченная запись: 0:10 — книга сохранена: /rec/book.lv');
    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.ok(book.rest.equals(Buffer.from(completed)), 'as the stop itself completes it');
  });

  test('the book\'s items come from the spool; one whose copy was cut off is left out and named', async () => {
    const { pieces } = await page.evaluate(`(${makeStream})(4000, ${FPS})`);
    const a = pattern(3000, 1), b = pattern(2000, 2), c = pattern(1000, 3);
    await recover({
      'rec-c': {
        meta: meta({ chapters: [{ title: 'Один', size: a.length }, { title: 'Два', size: b.length }], chapters2: [{ title: 'Песня', size: c.length }] }),
        video: pieces.flat(),
        // The copy had got into the music when the recording was cut off.
        items: [...a, ...b, ...c.subarray(0, 10)],
      },
    });
    const flashes = await page.evaluate(() => __flashes);
    assert.equal(flashes.at(-1), 'Восстановлена незаконченная запись: 0:04 — не сохранились файлы книги: 1 — книга сохранена: /rec/book.lv');
    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.deepEqual(book.manifest.chapters, [{ title: 'Один', size: a.length }, { title: 'Два', size: b.length }]);
    assert.deepEqual(book.manifest.chapters2, []);
    const V = book.manifest.video.size;
    assert.ok(book.rest.subarray(V).equals(Buffer.concat([a, b])));
  });

  test('cancelling the dialog keeps the spool for the next start', async () => {
    const { pieces } = await page.evaluate(`(${makeStream})(4000, ${FPS})`);
    await page.evaluate(() => { __fake.dialog = null; });
    await recover({ 'rec-d': { meta: meta(), video: pieces.flat() } });
    assert.deepEqual(await page.evaluate(() => __flashes), ['Восстановлена незаконченная запись: 0:04', 'Сохранение отменено']);
    assert.deepEqual(Object.keys(await spoolOf(page)), ['rec-d']);
    // The next start offers it again, and this time it is saved.
    await page.evaluate(() => { __fake.dialog = '/rec/book.lv'; __flashes.length = 0; });
    await page.evaluate(() => recoverRecordings());
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Восстановлена незаконченная запись: 0:04 — книга сохранена: /rec/book.lv');
    assert.deepEqual(await spoolOf(page), {});
  });

  test('a spool that cannot be read is named and kept; one cut off before its first second is removed', async () => {
    const { pieces } = await page.evaluate(`(${makeStream})(4000, ${FPS})`);
    const header = pieces[0];
    const where = (id) => '/home/user/.local/share/lumaveil/spool/' + id;
    await recover({
      'rec-1': { error: 'No such file or directory (os error 2)' },
      'rec-2': { meta: '{"road":', video: pieces.flat() },
      'rec-3': { meta: meta({ road: 'другой' }), video: pieces.flat() },
      'rec-4': { meta: meta(), video: Array.from(Buffer.from('not a stream at all')) },
      'rec-5': { meta: meta(), video: header },
      'rec-6': { meta: meta(), video: [] },
    });
    const flashes = await page.evaluate(() => __flashes);
    assert.deepEqual(flashes.slice(0, 4), [
      `Незаконченная запись не читается: ${where('rec-1')} — No such file or directory (os error 2)`,
      `Незаконченная запись не читается: ${where('rec-2')} — SyntaxError: ${await page.evaluate(() => { try { JSON.parse('{"road":'); } catch (e) { return e.message; } })}`,
      `Незаконченная запись не читается: ${where('rec-3')} — Error: повреждённое описание записи: road`,
      `Незаконченная запись не читается: ${where('rec-4')} — Error: запись не в формате WebM`,
    ]);
    assert.deepEqual(flashes.slice(4), [
      `Незаконченная запись пуста и удалена: ${where('rec-5')}`,
      `Незаконченная запись пуста и удалена: ${where('rec-6')}`,
    ]);
    assert.deepEqual(Object.keys(await spoolOf(page)), ['rec-1', 'rec-2', 'rec-3', 'rec-4']);
    assert.equal(await page.evaluate(() => __fake.calls.filter((c) => c.cmd === 'book_begin').length), 0);
  });
});
