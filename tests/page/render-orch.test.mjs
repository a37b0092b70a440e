// The render job against the fake host bridge, with stand-in workers whose
// replies the tests steer (delays, failures, silence) and stand-in tracks of
// known length: the book it writes, the padded manifest and its patch, the
// order of muxing, the progress line, every failure row, cancel and retry,
// and its place among the page's book writes.
import { describe, test, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import crypto from 'node:crypto';
import { fakeHost, instrument, callsSince, diskFile, putFile, parseBook, pattern, makeBook, wav, bookState, slicesDieAtBookEnd } from '../fixtures/fake-host.mjs';

const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';

// The worker's script: answers each segment with one 3-byte chunk per frame
// (segment, frame, 7; `frameBytes` long when given) at the frame's time, key
// every two seconds, and a 4-byte description (`descBySeg` another, `noDescSegs`
// none); `cfg` steers it per segment and per codec.
function workerSrc(cfg) {
  return `'use strict';
const cfg = ${JSON.stringify(cfg)};
let init = null;
self.onmessage = async (ev) => {
  const m = ev.data;
  if (m.init) { init = m; if (cfg.crash) setTimeout(() => { throw new Error(cfg.crash); }); return; }
  const avc = init.cfg.codec.startsWith('avc');
  await new Promise((r) => setTimeout(r, (cfg.delay || {})[m.seg] || 0));
  if ((cfg.silent || []).includes(m.seg) && (!cfg.onlyAvc || avc)) return;
  if ((cfg.fail || []).includes(m.seg) && (!cfg.onlyAvc || avc)) { postMessage({ err: 'кодер сломался' }); return; }
  const chunks = [];
  for (let f = 0; f < m.nFrames; f++) {
    const k = m.f0 + f;
    const b = new Uint8Array(cfg.frameBytes || 3);
    b.set([m.seg, f & 255, 7]);
    chunks.push({ ts: Math.round(k / init.FPS * 1000), key: k % (init.FPS * 2) === 0, buf: b.buffer });
  }
  const none = cfg.noDesc || !avc || (cfg.noDescSegs || []).includes(m.seg);
  const desc = none ? null : new Uint8Array((cfg.descBySeg || {})[m.seg] || [1, 100, 0, 40]).buffer;
  postMessage({ seg: m.seg, chunks, desc }, [...chunks.map((c) => c.buf), ...(desc ? [desc] : [])]);
};`;
}

const t = pageFile();
let page;
before(async () => {
  page = await t.open({ init: QUIET + fakeHost({}) });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await instrument(page);
  await page.evaluate(() => {
    window.__realTrack = openRenderTrack;
    // Stand-in tracks: a Blob with `dur` and level `v` (or a real file, timed by blobDur).
    openRenderTrack = async (src) => {
      const dur = src.dur !== undefined ? src.dur : await blobDur(src);
      return {
        dur, size: src.stated || src.size, src, whole: !!src.whole,
        async window(from, to) {
          const a = Math.max(0, from), b = Math.min(dur, to);
          const buf = new AudioBuffer({ length: Math.max(1, Math.ceil((b - a) * 48000)), numberOfChannels: 1, sampleRate: 48000 });
          buf.getChannelData(0).fill(src.v || 0);
          return { buf, at: a };
        },
      };
    };
    if (typeof sendSource !== 'function') window.sendSource = (src) => sendBlob(lumaveilHost, src);
    // The cases follow three workers, whatever cores this machine has.
    NW = 3;
    window.__workers = [];
    window.__posts = [];
    const W = Worker;
    window.Worker = class extends W {
      constructor(u) {
        super(u);
        __workers.push(this);
        const pm = this.postMessage.bind(this);
        this.postMessage = (m, tr) => { __posts.push(m.init ? { init: m } : { w: __workers.indexOf(this), seg: m.seg }); pm(m, tr); };
      }
    };
    // Every muxer records its blocks and what its drains gave.
    window.__mux = [];
    const mk = makeMuxer;
    makeMuxer = (d) => {
      const m = mk(d), log = { dur: d, ev: [] };
      __mux.push(log);
      return {
        ...m,
        setVideo: (...a) => { log.video = [a[0], a[1] && Array.from(a[1]), a[2], a[3]]; m.setVideo(...a); },
        block: (tr, ts, key, data) => { log.ev.push(['b', tr, ts, key, tr === 1 ? data[0] : Math.floor(ts / 10000)]); m.block(tr, ts, key, data); },
        drain: () => { const o = m.drain(); log.ev.push(['d', o.length]); return o; },
        finish: () => { const o = m.finish(); log.ev.push(['f', o.length]); return o; },
      };
    };
    window.__hints = [];
    new MutationObserver(() => __hints.push(hint.textContent)).observe(hint, { childList: true, characterData: true, subtree: true });
    window.__accept = ['vp8'];
    VideoEncoder.isConfigSupported = async (c) => ({ supported: __accept.includes(c.codec + (c.hardwareAcceleration ? '/hw' : '')), config: c });
    Object.defineProperty(navigator, 'gpu', { value: { requestAdapter: async () => ({ info: { vendor: 'acme', architecture: 'rdna' } }) } });
    window.__go = (src) => { buildWorkerSrc = () => src; const p = renderFlight(); window.__run = p; return p; };
  });
});
beforeEach(async () => {
  await page.evaluate(async () => {
    if (window.__run) await __run;
    playlist = []; playlist2 = []; bookName = 'lumaveil';
    for (const l of [__flashes, __flashMs, __flashAt, __saves, __workers, __posts, __mux, __hints]) l.length = 0;
    __fake.disk.clear();
    __fake.calls.length = 0;
    Object.assign(__fake, { dialog: undefined, holdBegin: false, failNext: {}, holdChunk: null, memory: 16 * 2 ** 30 });
    __accept = ['vp8'];
    liveFps = 30;
    segDeadlineMs = (n) => 60000 + 2000 * n;
    if (!window.__stand) window.__stand = openRenderTrack;
    openRenderTrack = __stand;
  });
});
afterEach(() => { assert.deepEqual(page.errors.splice(0), [], 'no uncaught page error'); });

// Chapters and music of the given lengths (seconds) as stand-in tracks with
// distinct bytes; a third value is the size their track states for its file.
function setBook({ book = [], music = [], name }) {
  return page.evaluate(([b, m, n]) => {
    let seed = 1;
    const track = ([title, dur, stated]) => {
      const bytes = new Uint8Array(1000 + seed * 37).map((_, i) => (i * seed + 11) & 255);
      seed++;
      return { title, file: Object.assign(new Blob([bytes]), { dur, v: 0.1, whole: title.startsWith('whole'), stated }) };
    };
    playlist = b.map(track);
    playlist2 = m.map(track);
    if (n != null) bookName = n;
  }, [book, music, name]);
}

const go = (cfg = {}) => page.evaluate((s) => __go(s), workerSrc(cfg));
const flashes = () => page.evaluate(() => __flashes.map((m, i) => [m, __flashMs[i]]));
const cmds = async () => (await callsSince(page)).map((c) => c.cmd).filter((c) => c !== 'read_file_range');
const lastFlash = async () => (await flashes()).at(-1);
const idle = () => page.evaluate(() => ({ job: renderJob, rendering, rec: [renderBtn.classList.contains('rec-on'), renderBtn.getAttribute('aria-pressed')], text: renderBtn.textContent }));

describe('tracks decoded whole', () => {
  // 48 s decoded whole at the context's rate take about 17 MB (16 MB at 44.1 kHz):
  // more than a quarter of 48 MiB, less than a quarter of 80 MiB.
  const one = (kind) => [[kind, 48]];
  // 1 s decoded takes 0.34–0.37 MiB: six files of 2 MiB and four decodes pass
  // a quarter of 48 MiB (13.4 MiB), four files and four decodes would not (9.4).
  const sixFiles = Array.from({ length: 6 }, (_, i) => ['whole ' + i, 1, 2 * 2 ** 20]);
  // 8 s decoded take 2.7–2.9 MiB: four of them are below a quarter of 60 MiB, six would pass it.
  const sixLong = Array.from({ length: 6 }, (_, i) => ['whole ' + i, 8]);
  const rows = [
    { name: 'that need more than a quarter of the memory: asked, declined', memory: 48, book: one('whole'), answer: 'dismiss', asked: true, saved: false },
    { name: 'that need more than a quarter of the memory: asked, accepted', memory: 48, book: one('whole'), answer: 'accept', asked: true, saved: true },
    { name: 'that need less: not asked', memory: 80, book: one('whole'), asked: false, saved: true },
    { name: 'none, however little memory: not asked', memory: 1, book: one('windows'), asked: false, saved: true },
    { name: 'the files of all of them count, kept for the whole render: asked', memory: 48, book: sixFiles, answer: 'dismiss', asked: true, saved: false },
    { name: 'the samples of the four largest count, decoded at once: not asked', memory: 60, book: sixLong, asked: false, saved: true },
  ];
  for (const r of rows) {
    test(r.name, async () => {
      await setBook({ book: r.book, name: 'Память' });
      await page.evaluate((m) => { __fake.memory = m * 2 ** 20; }, r.memory);
      const asked = [];
      const onDialog = (d) => { asked.push([d.type(), d.message()]); return r.answer === 'accept' ? d.accept() : d.dismiss(); };
      page.on('dialog', onDialog);
      try {
        await go();
        await page.evaluate(() => __run);
      } finally { page.off('dialog', onDialog); }
      assert.equal(asked.length, r.asked ? 1 : 0, JSON.stringify(asked));
      if (r.asked) {
        assert.equal(asked[0][0], 'confirm');
        assert.match(asked[0][1], /потребуется около 0,1 ГБ памяти — больше четверти памяти компьютера\. Продолжить\?$/);
      }
      const c = await cmds();
      assert.equal(c.includes('book_end'), r.saved, c.join(' '));
      if (!r.saved) {
        assert.ok(c.includes('book_abort'), c.join(' '));
        assert.equal((await lastFlash())[0], 'Рендер отменён');
      }
    });
  }
});

describe('a rendered book', () => {
  test('holds the padded manifest patched with the video size, the video, then the chapters and music byte for byte', async () => {
    await setBook({ book: [['Глава «1»', 3], ['Глава 2', 2.5]], music: [['Тема', 1.5]], name: 'Книга «Ночь»' });
    await page.evaluate(() => { __accept = ['avc1.640034/hw', 'vp8']; });
    await go();
    assert.deepEqual(await lastFlash(), ['Книга сохранена: /home/user/Книга «Ночь».lv', undefined]);
    assert.deepEqual(await idle(), { job: null, rendering: false, rec: [false, 'false'], text: '🎬 Рендер' });

    const file = await diskFile(page, '/home/user/Книга «Ночь».lv');
    const { text, manifest, rest } = parseBook(file);
    const mux = (await page.evaluate(() => __mux))[0];
    const videoLen = mux.ev.filter((e) => e[0] !== 'b').reduce((a, e) => a + e[1], 0);
    assert.equal(mux.dur, 5500);
    assert.equal(text, '{"book":"Книга «Ночь»","video":{"size":' + String(videoLen).padStart(13) + '},"chapters":[{"title":"Глава «1»","size":1037},'
      + '{"title":"Глава 2","size":1074}],"chapters2":[{"title":"Тема","size":1111}]}');
    assert.equal(manifest.video.size, videoLen);
    // The stream: a Matroska header for H.264 with the worker's description, then chapters and music unchanged.
    assert.deepEqual([...rest.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    assert.ok(rest.subarray(0, 40).includes(Buffer.from('matroska')));
    // Its header was completed at the end: the Segment's size reaches the video's end, the Cues are there.
    const segAt = rest.indexOf(Buffer.from('18538067', 'hex'));
    assert.equal(rest.readBigUInt64BE(segAt + 4), (1n << 56n) | BigInt(videoLen - segAt - 12));
    assert.ok(rest.subarray(0, videoLen).includes(Buffer.from('1c53bb6b', 'hex')), 'the Cues');
    assert.deepEqual(mux.video, ['V_MPEG4/ISO/AVC', [1, 100, 0, 40], 1920, 1080]);
    const items = await page.evaluate(async () => Promise.all(playlist.concat(playlist2).map(async (e) => Array.from(new Uint8Array(await e.file.arrayBuffer())))));
    assert.ok(rest.subarray(videoLen).equals(Buffer.concat(items.map((b) => Buffer.from(b)))));

    // The patch: 13 bytes at the field's byte offset, counted in UTF-8.
    const calls = await callsSince(page);
    const patch = calls.find((c) => c.cmd === 'book_patch').args;
    const fieldAt = 12 + Buffer.byteLength('{"book":"Книга «Ночь»","video":{"size":');
    assert.equal(patch.offset, fieldAt);
    assert.equal(Buffer.from(patch.data).toString('latin1'), String(videoLen).padStart(13));
    assert.deepEqual(calls.map((c) => c.cmd).filter((c, i, a) => c !== a[i - 1]),
      ['book_begin', 'book_chunk', 'book_patch', 'book_end']);
    assert.deepEqual(calls[0].args, { name: encodeURIComponent('Книга «Ночь»'), path: null });

    // Blocks in time order, video first at equal times; 165 frames at 30 fps, keys every 2 s.
    const blocks = mux.ev.filter((e) => e[0] === 'b');
    for (let i = 1; i < blocks.length; i++) {
      const [a, b] = [blocks[i - 1], blocks[i]];
      assert.ok(a[2] < b[2] || (a[2] === b[2] && a[1] <= b[1]), `block ${i} in order`);
    }
    const video = blocks.filter((b) => b[1] === 1);
    assert.equal(video.length, 165);
    assert.deepEqual(video.filter((b) => b[3]).map((b) => b[2]), [0, 2000, 4000]);
    assert.ok(blocks.filter((b) => b[1] === 2).every((b) => b[2] < 5500 && b[3]));

    const init = await page.evaluate(() => __posts[0].init);
    assert.deepEqual([init.W, init.H, init.FPS, init.flight, init.cfg.codec, init.cfg.hardwareAcceleration, init.cfg.bitrate, init.cfg.latencyMode],
      [1920, 1080, 30, await page.evaluate(() => speed.value / 100), 'avc1.640034', 'prefer-hardware', 6000000, 'realtime']);
    assert.deepEqual(Object.keys(init.fns).sort(), ['bandsFromFreq', 'drawGlyphs', 'drawScene', 'rnd', 'spawnFly', 'spawnRing', 'spawnSpiral', 'updateScene']);
    const hints = await page.evaluate(() => __hints);
    for (const h of ['Читаю главы… 1/2', 'Читаю главы… 2/2', 'Читаю музыку… 1/1', 'рендер: разгоняю потоки…', 'Дописываю главы…']) assert.ok(hints.includes(h), h);
    assert.ok(hints.some((h) => /^рендер \(H\.264·GPU 1920×1080 · acme rdna · 3 потока\): 100\.0% · ×\d+\.\d · на диске 0 МБ · осталось ~0:00$/.test(h)), hints.join('\n'));
  });

  test('more workers where the machine has the cores, each given a segment, and the hint names their number', async () => {
    const counts = await page.evaluate(() => [undefined, 0, 1, 2, 4, 5, 6, 7, 8, 9, 16, 64].map(renderWorkerCount));
    assert.deepEqual(counts, [3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 6, 6]);
    await setBook({ book: [['a', 45]] });
    await page.evaluate(() => { NW = 5; });
    try {
      // Each segment still in hand when the next is ready: every worker takes one.
      await go({ delay: { 0: 3000, 1: 3000, 2: 3000, 3: 3000 } });
    } finally {
      await page.evaluate(() => { NW = 3; });
    }
    assert.match((await lastFlash())[0], /^Книга сохранена: /);
    const posts = await page.evaluate(() => __posts.filter((p) => !p.init));
    assert.deepEqual(posts.map((p) => p.seg), [0, 1, 2, 3, 4]);
    assert.equal(new Set(posts.map((p) => p.w)).size, 5);
    const hints = await page.evaluate(() => __hints);
    assert.ok(hints.some((h) => / · 5 потоков\): 100\.0% /.test(h)), hints.join('\n'));
  });

  test('segments go to the last idle worker first and are muxed strictly in order, late ones together', async () => {
    await setBook({ book: [['a', 25]] });
    await go({ delay: { 0: 8000, 1: 5000 } });
    assert.match((await lastFlash())[0], /^Книга сохранена: /);
    const posts = await page.evaluate(() => __posts.filter((p) => !p.init));
    assert.deepEqual(posts, [{ w: 2, seg: 0 }, { w: 1, seg: 1 }, { w: 0, seg: 2 }]);
    const ev = (await page.evaluate(() => __mux))[0].ev;
    // Segments finish in the order 2, 1, 0: nothing is drained before it, then all three in one drain.
    const order = [];
    for (const e of ev) {
      const tag = e[0] === 'b' ? 'b' + e[4] : e[0];
      if (tag !== order.at(-1)) order.push(tag);
    }
    assert.deepEqual(order, ['b0', 'b1', 'b2', 'd', 'f']);
    const frames = ev.filter((e) => e[0] === 'b' && e[1] === 1);
    assert.deepEqual([0, 1, 2].map((s) => frames.filter((e) => e[4] === s).length), [300, 300, 150]);
    assert.deepEqual(frames.filter((e) => e[3]).map((e) => e[2]), [0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000]);
  });
});

describe('failures', () => {
  const rows = [
    { name: 'both playlists empty', book: [], flash: ['Нечего рендерить — плейлист пуст', undefined], cmds: [] },
    { name: 'no WebCodecs', setup: () => { window.__VE = VideoEncoder; delete window.VideoEncoder; }, undo: () => { window.VideoEncoder = __VE; },
      flash: ['WebCodecs недоступен', undefined], cmds: [] },
    { name: 'save dialog cancelled', setup: () => { __fake.dialog = null; }, flash: ['Рендер не удался:  Сохранение отменено', 120000], cmds: ['book_begin'] },
    { name: 'a chapter that is not audio', garbage: true, flash: ['Рендер не удался: Error файл не читается', 120000], cmds: ['book_begin', 'book_abort'] },
    { name: 'a duration without end', book: [['x', 2], ['Поток', Infinity]], flash: ['Рендер не удался: Error длительность файла не определена: Поток', 120000], cmds: ['book_begin', 'book_abort'] },
    { name: 'zero total', book: [['x', 0]], flash: ['Рендер не удался: Error нулевая длительность', 120000], cmds: ['book_begin', 'book_abort'] },
    { name: 'no encoder accepted', setup: () => { __accept = []; }, flash: ['Рендер не удался: Error видеокодек недоступен', 120000], cmds: ['book_begin', 'book_chunk', 'book_abort'] },
    { name: 'H.264 without a description: no retry', setup: () => { __accept = ['avc1.640034']; }, worker: { noDesc: true },
      flash: ['Рендер не удался: Error кодек не отдал заголовок H.264', 120000], begins: 1 },
    { name: 'VP8 worker failure: no retry', worker: { fail: [0] }, flash: ['Рендер не удался: Error кодер сломался', 120000], begins: 1 },
    { name: 'worker error event', worker: { crash: 'boom' }, flash: [/^Рендер не удался: Error поток рендера: .*boom/, 120000], begins: 1 },
    { name: 'a write fails', setup: () => { __fake.failNext.book_chunk = 'No space left on device (os error 28)'; },
      flash: ['Рендер не удался:  No space left on device (os error 28)', 120000], begins: 1 },
    { name: 'book_end fails', setup: () => { __fake.failNext.book_end = 'Input/output error (os error 5)'; },
      flash: ['Рендер не удался:  Input/output error (os error 5)', 120000], begins: 1 },
  ];
  // Bad input read by the real track reader: nothing of the book is written.
  rows.push(
    { name: 'a 0-byte chapter', setup: () => { openRenderTrack = __realTrack; playlist[0].file = new File([], 'пусто.mp3'); },
      flash: ['Рендер не удался: Error файл не читается', 120000], cmds: ['book_begin', 'book_abort'] },
    { name: 'a chapter that is not audio, read for real', setup: () => { openRenderTrack = __realTrack; playlist[0].file = new File(['это не звук '.repeat(500)], 'текст.mp3'); },
      flash: [/^Рендер не удался: \S+ .+/, 120000], cmds: ['book_begin', 'book_abort'] },
    { name: 'chapters of a book on disk that has since been deleted', setup: () => {
      openRenderTrack = __realTrack;
      playlist[0].file = { path: '/home/user/старая.lv', offset: 120, size: 5000 };
    }, flash: ['Рендер не удался: Error файл не читается: No such file or directory (os error 2)', 120000], cmds: ['book_begin', 'book_abort'] },
  );
  for (const r of rows) {
    test(r.name, async () => {
      const prev = pattern(3000, 5);
      await putFile(page, '/home/user/lumaveil.lv', prev);
      await setBook({ book: r.book || [['Глава', 2]] });
      if (r.garbage) await page.evaluate(() => { playlist[0].file = new Blob(['not audio'.repeat(100)]); });
      if (r.setup) await page.evaluate(r.setup);
      try { await go(r.worker); } finally { if (r.undo) await page.evaluate(r.undo); }
      const [msg, ms] = await lastFlash();
      if (r.flash[0] instanceof RegExp) assert.match(msg, r.flash[0]); else assert.equal(msg, r.flash[0]);
      assert.equal(ms, r.flash[1]);
      const c = await cmds();
      if (r.cmds) assert.deepEqual(c, r.cmds);
      if (r.begins) {
        assert.equal(c.filter((x) => x === 'book_begin').length, r.begins, 'no retry');
        assert.equal(c.at(-1), 'book_abort');
      }
      assert.ok((await diskFile(page, '/home/user/lumaveil.lv')).equals(prev), 'the book already at the path is intact');
      assert.deepEqual(await idle(), { job: null, rendering: false, rec: [false, 'false'], text: '🎬 Рендер' });
    });
  }
});

describe('cancel and retry', () => {
  test('a second press cancels: the file is abandoned and the book at the path stays', async () => {
    const prev = pattern(2000, 3);
    await putFile(page, '/home/user/lumaveil.lv', prev);
    await setBook({ book: [['a', 25]] });
    await page.evaluate((s) => { __go(s); }, workerSrc({ silent: [0, 1, 2] }));
    await page.waitForFunction(() => __posts.length >= 4);
    assert.deepEqual((await idle()).rec, [true, 'true'], 'marked while it runs');
    await page.evaluate(() => renderBtn.click());
    await page.evaluate(() => __run);
    assert.deepEqual(await lastFlash(), ['Рендер отменён', 120000]);
    assert.equal((await cmds()).at(-1), 'book_abort');
    assert.ok((await diskFile(page, '/home/user/lumaveil.lv')).equals(prev));
    assert.deepEqual(await idle(), { job: null, rendering: false, rec: [false, 'false'], text: '🎬 Рендер' });
  });

  const retries = [
    { name: 'a failing H.264 worker', worker: { fail: [0], onlyAvc: true } },
    { name: 'an H.264 worker that never answers', worker: { silent: [0], onlyAvc: true }, stall: true },
    // Every segment is encoded afresh: one that brings another description (or
    // none) would leave frames that no player decodes with the track's one.
    { name: 'H.264 with another description in a later segment', worker: { descBySeg: { 2: [1, 77, 0, 40] } }, seconds: 25 },
    { name: 'H.264 without a description in a later segment', worker: { noDescSegs: [1] }, seconds: 25 },
  ];
  for (const r of retries) {
    test(`${r.name} leads to one VP8 retry on the same path without a dialog`, async () => {
      await setBook({ book: [['a', r.seconds || 2]] });
      await page.evaluate((stall) => {
        __accept = ['avc1.640034/hw', 'vp8'];
        __fake.dialog = '/книги/повтор.lv';
        // Only the H.264 attempt is cut short; the retry's workers have their usual time.
        if (stall) segDeadlineMs = (n) => (renderJob && renderJob.codecID === 'V_VP8' ? 60000 + 2000 * n : 300);
      }, !!r.stall);
      await go(r.worker);
      const f = await flashes();
      assert.deepEqual(f.at(-2), ['Аппаратный кодек сбоит — повторяю программным (медленнее, но надёжно)…', 30000]);
      assert.deepEqual(f.at(-1), ['Книга сохранена: /книги/повтор.lv', undefined]);
      const begins = (await callsSince(page)).filter((c) => c.cmd === 'book_begin').map((c) => c.args.path);
      assert.deepEqual(begins, [null, '/книги/повтор.lv']);
      const hints = await page.evaluate(() => __hints);
      assert.ok(hints.some((h) => h.startsWith('рендер (VP8·CPU 1920×1080 · acme rdna · 3 потока): 100.0%')), hints.join('\n'));
      const { rest } = parseBook(await diskFile(page, '/книги/повтор.lv'));
      assert.ok(rest.subarray(0, 40).includes(Buffer.from('webm')));
      const inits = await page.evaluate(() => __posts.filter((p) => p.init).map((p) => p.init.cfg.codec));
      assert.deepEqual(inits, ['avc1.640034', 'avc1.640034', 'avc1.640034', 'vp8', 'vp8', 'vp8']);
    });
  }
});

describe('among the other book writes', () => {
  test('a save pressed during a render waits for the render\'s end; the render keeps the entries it started with', async () => {
    await setBook({ book: [['a', 12]], name: 'первая' });
    await page.evaluate((s) => { __go(s); }, workerSrc({ delay: { 0: 5000 } }));
    await page.waitForFunction(() => __posts.length >= 4);
    await page.evaluate(() => {
      playlist = [{ title: 'другая', file: Object.assign(new Blob(['x']), { dur: 1 }) }];
      __fake.dialog = '/home/user/save.lv';
      saveBookBtn.click();
    });
    await page.evaluate(() => __run);
    await page.evaluate(() => Promise.all(__saves));
    const c = (await cmds()).filter((x, i, a) => x !== a[i - 1]);
    assert.deepEqual(c, ['book_begin', 'book_chunk', 'book_patch', 'book_end', 'book_begin', 'book_chunk', 'book_end']);
    assert.deepEqual(parseBook(await diskFile(page, '/home/user/первая.lv')).manifest.chapters.map((x) => x.title), ['a']);
    assert.deepEqual(parseBook(await diskFile(page, '/home/user/save.lv')).manifest.chapters.map((x) => x.title), ['другая']);
  });

  test('a recording that the render stops is saved first, then the render begins its own book', async () => {
    await setBook({ book: [['a', 2]], name: 'запись' });
    await page.evaluate(() => { __fake.dialog = ['/home/user/rec.lv', '/home/user/render.lv']; recBtn.click(); });
    await page.waitForFunction(() => rec && rec.state === 'recording' && recPieces > 0, null, { timeout: 20000 });
    await page.evaluate((s) => { __go(s); }, workerSrc({}));
    await page.evaluate(() => __run);
    await page.evaluate(() => Promise.all(__saves));
    const calls = await callsSince(page);
    const ends = calls.map((c, i) => [c.cmd, i]).filter(([c]) => c === 'book_begin' || c === 'book_end');
    assert.deepEqual(ends.map(([c]) => c), ['book_begin', 'book_end', 'book_begin', 'book_end']);
    assert.deepEqual(calls[ends[2][1]].args, { name: encodeURIComponent('запись'), path: null });
    const recBook = parseBook(await diskFile(page, '/home/user/rec.lv'));
    assert.ok(recBook.manifest.video.size > 0, 'the recording kept its video');
    assert.ok(parseBook(await diskFile(page, '/home/user/render.lv')).manifest.video.size > 0);
    assert.deepEqual((await flashes()).map((f) => f[0]).filter((m) => m.startsWith('Книга сохранена')), ['Книга сохранена: /home/user/rec.lv', 'Книга сохранена: /home/user/render.lv']);
  });

  // Writes take their turns in the order they were asked for: the render was
  // pressed before the save, so it writes first, however soon the save follows
  // the recording's end.
  test('a save pressed as the stopped recording ends waits behind the render that stopped it', async () => {
    await setBook({ book: [['a', 2]], name: 'запись' });
    await page.evaluate(() => { __fake.dialog = ['/home/user/rec.lv', '/home/user/render.lv', '/home/user/save.lv']; recBtn.click(); });
    await page.waitForFunction(() => rec && rec.state === 'recording' && recPieces > 0, null, { timeout: 20000 });
    await page.evaluate((s) => {
      // The button shows idle again: the recording has ended; the save is
      // pressed before anything else of the page runs (a long chain of promise
      // steps, not a timer: a busy page runs its due timers in any order).
      new MutationObserver(async (_, mo) => {
        if (recBtn.textContent !== '⏺ Запись') return;
        mo.disconnect();
        for (let i = 0; i < 1000; i++) await null;
        saveBookBtn.click();
      }).observe(recBtn, { childList: true, characterData: true, subtree: true });
      __go(s);
    }, workerSrc({}));
    await page.evaluate(() => __run);
    await page.evaluate(() => Promise.all(__saves));
    const saved = (await flashes()).map((f) => f[0]).filter((m) => /сохранена/.test(m));
    assert.deepEqual(saved, ['Книга сохранена: /home/user/rec.lv', 'Книга сохранена: /home/user/render.lv', 'Книга сохранена: /home/user/save.lv']);
    assert.ok(parseBook(await diskFile(page, '/home/user/render.lv')).manifest.video.size > 0, 'the render wrote its own book');
    assert.equal(parseBook(await diskFile(page, '/home/user/save.lv')).manifest.video, null);
  });

  test('a render cancelled while it waits for its turn never opens its own save dialog', async () => {
    await setBook({ book: [['a', 2]], name: 'очередь' });
    await page.evaluate(() => { __fake.holdBegin = true; __fake.dialog = '/home/user/save.lv'; saveBookBtn.click(); });
    await page.waitForFunction(() => __fake.pendingBegins === 1);
    await page.evaluate((s) => {
      __go(s);
      renderBtn.click();
      __fake.holdBegin = false;
      __fake.release();
    }, workerSrc({}));
    await page.evaluate(() => __run);
    await page.evaluate(() => Promise.all(__saves));
    const begins = (await callsSince(page)).filter((c) => c.cmd === 'book_begin');
    assert.equal(begins.length, 1, 'only the save asked for a file');
    assert.deepEqual(await lastFlash(), ['Рендер отменён', 120000]);
    assert.ok(parseBook(await diskFile(page, '/home/user/save.lv')));
    assert.deepEqual(await idle(), { job: null, rendering: false, rec: [false, 'false'], text: '🎬 Рендер' });
  });

  // The encoders' road, with flushes that never answer: its stop lasts as long
  // as its bounds allow, far longer than a stop of the media recorder.
  test('a recording whose stop takes long is still saved before the render begins its book', async () => {
    await setBook({ book: [['a', 2]], name: 'запись' });
    await page.evaluate(() => {
      __fake.dialog = ['/home/user/rec.lv', '/home/user/render.lv'];
      window.__road = [recPath, recVideoCodec, VideoEncoder.prototype.flush, AudioEncoder.prototype.flush];
      recPath = 'encoders';
      recVideoCodec = { codec: 'vp8', id: 'V_VP8', realtime: true };
      // The recording's two flushes never answer; the render's own Opus flush, later, does.
      for (const E of [VideoEncoder, AudioEncoder]) {
        const flush = E.prototype.flush;
        let n = 0;
        E.prototype.flush = function () { return n++ ? flush.call(this) : new Promise(() => {}); };
      }
      recBtn.click();
    });
    try {
      await page.waitForFunction(() => rec && rec.state === 'recording' && recPieces > 0, null, { timeout: 30000 });
      await page.evaluate((s) => { __go(s); }, workerSrc({}));
      await page.evaluate(() => Promise.all([__run, ...__saves]));
    } finally {
      await page.evaluate(() => { [recPath, recVideoCodec, VideoEncoder.prototype.flush, AudioEncoder.prototype.flush] = __road; });
    }
    const begins = (await callsSince(page)).filter((c) => c.cmd === 'book_begin' || c.cmd === 'book_end').map((c) => c.cmd);
    assert.deepEqual(begins, ['book_begin', 'book_end', 'book_begin', 'book_end']);
    assert.ok(parseBook(await diskFile(page, '/home/user/rec.lv')).manifest.video.size > 0, 'the recording kept what was encoded');
    assert.ok(parseBook(await diskFile(page, '/home/user/render.lv')).manifest.video.size > 0);
    const shown = (await flashes()).filter((f) => /сохранена/.test(f[0]));
    assert.deepEqual(shown, [['Конец записи потерян — книга сохранена: /home/user/rec.lv', 120000], ['Книга сохранена: /home/user/render.lv', undefined]]);
  });
});

describe('memory', () => {
  test('a slow disk holds the segment loop back, so what waits to be written stays bounded', async () => {
    const FRAME = 32 * 1024, SEGS = 16;
    await setBook({ book: [['a', SEGS * 10]] });
    // Every video write waits: only the small head gets through.
    await page.evaluate(() => { __fake.holdChunk = (len) => len > 100000; });
    await page.evaluate((s) => { __go(s); }, workerSrc({ frameBytes: FRAME }));
    const state = () => page.evaluate(() => ({
      posted: __posts.filter((p) => !p.init).length,
      drained: __mux.length ? __mux[0].ev.filter((e) => e[0] === 'd').reduce((a, e) => a + e[1], 0) : 0,
      held: __fake.heldChunks.length,
    }));
    // Until the page has stopped handing out segments for two seconds.
    let s = await state(), still = 0;
    for (let i = 0; i < 240 && still < 8; i++) {
      await sleep(250);
      const n = await state();
      still = n.posted === s.posted && n.drained === s.drained ? still + 1 : 0;
      s = n;
    }
    await page.evaluate(() => __fake.releaseChunks());
    await page.evaluate(() => __run);
    assert.match((await lastFlash())[0], /^Книга сохранена: /);
    assert.ok(s.held >= 1, 'the video writes were held');
    assert.ok(s.posted < SEGS, `${s.posted} of ${SEGS} segments handed out while nothing was written`);
    // A few pieces of 8 MiB, and what the workers had in hand when the loop stopped.
    const seg = 300 * FRAME;
    assert.ok(s.drained <= 4 * 8 * MiB + 4 * seg, `${(s.drained / MiB).toFixed(1)} MiB waited to be written`);
    const { manifest, rest } = parseBook(await diskFile(page, '/home/user/lumaveil.lv'));
    assert.equal(manifest.video.size, rest.length - manifest.chapters[0].size);
    const mux = (await page.evaluate(() => __mux))[0];
    assert.equal(mux.ev.filter((e) => e[0] === 'b' && e[1] === 1).length, SEGS * 300);
  });

  // The retry begins the same file again at once: a piece of the first
  // attempt's video written after its book_abort would land in the new book.
  test('a retry whose first attempt still had writes waiting gets none of them', async () => {
    await setBook({ book: [['a', 60]] });
    await page.evaluate(() => {
      __accept = ['avc1.640034/hw', 'vp8'];
      __fake.holdChunk = (len) => len > 100000;
    });
    await page.evaluate((s) => { __go(s); window.__first = renderJob; }, workerSrc({ frameBytes: 32 * 1024, fail: [3], onlyAvc: true }));
    try {
      // The first attempt has failed while a piece of its video is on its way.
      await page.waitForFunction(() => __fake.heldChunks.length >= 1 && __first.err, null, { timeout: 60000 });
      await sleep(1000);
    } finally {
      await page.evaluate(() => __fake.releaseChunks());
    }
    await page.evaluate(() => __run);
    assert.deepEqual(await lastFlash(), ['Книга сохранена: /home/user/lumaveil.lv', undefined]);
    const { manifest, rest } = parseBook(await diskFile(page, '/home/user/lumaveil.lv'));
    assert.equal(rest.length, manifest.video.size + manifest.chapters[0].size, 'the book holds its own video and the chapter, nothing more');
    assert.ok(rest.subarray(0, 40).includes(Buffer.from('webm')), 'the video is the retry\'s VP8');
    const calls = await cmds();
    const abort = calls.indexOf('book_abort');
    assert.deepEqual(calls.slice(abort, abort + 2), ['book_abort', 'book_begin'], 'nothing between the abandon and the retry\'s begin');
  });

  test('a render of real tracks lets their decoded windows go when it ends', async () => {
    const bytes = Array.from(wav(3, 440));
    await page.evaluate((b) => {
      openRenderTrack = __realTrack;
      playlist = [{ title: 'звук', file: new Blob([Uint8Array.from(b)]) }];
    }, bytes);
    await go();
    assert.match((await lastFlash())[0], /^Книга сохранена: /);
    assert.equal(await page.evaluate(() => keptWindows.length), 0);
  });
});

describe('over the open book', () => {
  const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
  const path = '/books/own.lv';
  const video = pattern(3000, 5);
  const chapters = [['Глава 1', wav(0.3, 300)], ['Глава 2', wav(0.4, 400)], ['Глава 3', wav(0.2, 500)]].map(([title, bytes]) => ({ title, bytes }));
  const music = [['Тема', wav(0.3, 200)], ['Тема 2', wav(0.2, 250)]].map(([title, bytes]) => ({ title, bytes }));
  const items = [...chapters, ...music].map((c) => c.bytes);
  // Every track a second of silence, whatever its source.
  before(() => page.evaluate(() => {
    window.silentTracks = () => {
      openRenderTrack = async (src) => ({
        dur: 1, size: src.size, src,
        async window(from) { return { buf: new AudioBuffer({ length: 48000, numberOfChannels: 1, sampleRate: 48000 }), at: Math.max(0, from) }; },
      });
    };
  }));
  // A book opened from disk keeps every entry a byte range of its file, the
  // loaded ones too (they play from the item's URL). Re-opened while the
  // render waits for its dialog, the live entries are no longer the objects
  // it copied.
  for (const reopen of [false, true]) {
    test(`rendered over its own file, every entry reads its own bytes${reopen ? ' (the book opened again meanwhile)' : ''}, and a save after it too`, async () => {
      await putFile(page, path, makeBook({ book: 'своя', video, chapters, music }));
      await page.evaluate(async (p) => {
        silentTracks();
        __fake.dialog = p;
        await openBookPath(p);
        for (const el of [audio, audio2]) el.pause();
      }, path);
      await page.evaluate(async ([src, again, p]) => {
        __fake.holdBegin = again;
        __go(src);
        if (!again) return;
        while (!__fake.pendingBegins) await new Promise((r) => setTimeout(r, 10));
        await openBookPath(p);
        for (const el of [audio, audio2]) el.pause();
        __fake.holdBegin = false;
        __fake.release();
      }, [workerSrc({}), reopen, path]);
      await page.evaluate(() => __run);
      assert.deepEqual(await lastFlash(), ['Книга сохранена: ' + path, undefined]);
      const rendered = parseBook(await diskFile(page, path));
      assert.ok(rendered.rest.subarray(rendered.manifest.video.size).equals(Buffer.concat(items)));

      // The book's video is now the render's own flight.
      const flight = rendered.rest.subarray(0, rendered.manifest.video.size);
      const want = { titles: chapters.map((c) => c.title), titles2: music.map((c) => c.title),
        hashes: chapters.map((c) => sha(c.bytes)), hashes2: music.map((c) => sha(c.bytes)), video: sha(flight) };
      const { name, ...state } = await bookState(page);
      assert.deepEqual(state, want);
      // What the render carried, its video too, is read from the new file,
      // not held in memory.
      assert.deepEqual(await page.evaluate((p) => {
        const where = (src) => (src instanceof Blob ? 'memory' : src.path === p && 'range');
        return { ranges: playlist.concat(playlist2).map((e) => where(e.file)), video: where(bookVideo) };
      }, path), { ranges: ['range', 'range', 'range', 'range', 'range'], video: 'range' });

      await page.evaluate(() => saveBook(null));
      assert.equal((await lastFlash())[0], 'Книга сохранена: ' + path);
      const saved = parseBook(await diskFile(page, path));
      assert.equal(saved.manifest.video, null);
      assert.ok(saved.rest.equals(Buffer.concat(items)), 'the save after the render writes every chapter whole');
      assert.deepEqual((await bookState(page)).hashes2, want.hashes2);
    });
  }

  test('a render queued behind a save over the open book writes every chapter from where the save put it', async () => {
    await putFile(page, path, makeBook({ book: 'своя', video, chapters, music }));
    await page.evaluate(async (p) => {
      silentTracks();
      __fake.dialog = [p, p];
      await openBookPath(p);
      for (const el of [audio, audio2]) el.pause();
    }, path);
    // The render copies its entries at the press; the save before it drops
    // the video, so each of them lies elsewhere once the save is written.
    await page.evaluate(async (src) => {
      __fake.holdBegin = true;
      saveBook(null);
      while (!__fake.pendingBegins) await new Promise((r) => setTimeout(r, 10));
      __go(src);
      __fake.holdBegin = false;
      __fake.release();
      await Promise.all([__run, ...__saves]);
    }, workerSrc({}));
    assert.deepEqual((await flashes()).map((f) => f[0]).filter((m) => m.startsWith('Книга') || m.startsWith('Рендер')),
      ['Книга сохранена: ' + path, 'Книга сохранена: ' + path]);
    const rendered = parseBook(await diskFile(page, path));
    assert.ok(rendered.rest.subarray(rendered.manifest.video.size).equals(Buffer.concat(items)));
    const { name, video: _, ...state } = await bookState(page);
    assert.deepEqual(state, { titles: chapters.map((c) => c.title), titles2: music.map((c) => c.title),
      hashes: chapters.map((c) => sha(c.bytes)), hashes2: music.map((c) => sha(c.bytes)) });
  });

  test('rendered over a picked book\'s own file, every chapter reads from the new file', async () => {
    const target = '/books/picked.lv';
    const opens = await page.evaluate(() => __opens.length);
    await page.setInputFiles('#file', { name: 'picked.lv', mimeType: 'application/octet-stream', buffer: makeBook({ book: 'выбранная', video, chapters, music }) });
    await page.waitForFunction((n) => __opens.length > n, opens);
    await page.evaluate(async (p) => {
      await __opens.at(-1);
      for (const el of [audio, audio2]) el.pause();
      silentTracks();
      __fake.dialog = p;
    }, target);
    const undo = await slicesDieAtBookEnd(page);
    try {
      await go();
      assert.deepEqual(await lastFlash(), ['Книга сохранена: ' + target, undefined]);
      const state = await page.evaluate(async () => Promise.all(playlist.concat(playlist2).map(async (e) => {
        try {
          return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', await (await toBlob(e.file)).arrayBuffer())), (x) => x.toString(16).padStart(2, '0')).join('');
        } catch (err) { return errText(err); }
      })));
      assert.deepEqual(state, items.map(sha));
      await page.evaluate(() => saveBook(null));
      assert.equal((await lastFlash())[0], 'Книга сохранена: ' + target);
      assert.ok(parseBook(await diskFile(page, target)).rest.equals(Buffer.concat(items)), 'the save after the render writes every chapter whole');
    } finally {
      await undo();
    }
  });
});
