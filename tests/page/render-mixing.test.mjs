// The render's sound side: timeline, segments and their frames, where each
// track plays in the offline mix, the window cache, Opus packets and spectra.
// Tracks are stand-ins of known length and level, so that every sample of a
// mix tells which tracks sound at that moment; a level that rises with the
// track's time tells also which moment of the track sounds. Like a decoder's
// frames, a stand-in's window starts a little before the time asked for.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';

const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';
const t = pageFile();
let page;
before(async () => {
  page = await t.open({ init: QUIET, still: true });
  await page.evaluate(() => {
    ensureCtx();
    // A track: `dur` seconds at the level `v` + `ramp` per second of track
    // time; every window asked for is logged.
    window.__wins = [];
    const LEAD = 0.25;
    openRenderTrack = async (f) => {
      if (f.fail) throw f.fail;
      return {
        dur: f.dur, size: 100, src: f, whole: !!f.whole,
        async window(from, to) {
          __wins.push([f.name, from, to]);
          const a = Math.max(0, from - LEAD), b = Math.min(f.dur, to);
          const buf = new AudioBuffer({ length: Math.max(1, Math.ceil((b - a) * 48000)), numberOfChannels: 1, sampleRate: 48000 });
          const d = buf.getChannelData(0);
          for (let i = 0; i < d.length; i++) d[i] = f.v + (f.ramp || 0) * (a + i / 48000);
          return { buf, at: a };
        },
      };
    };
    window.__mixes = [];
    const run = OfflineAudioContext.prototype.startRendering;
    OfflineAudioContext.prototype.startRendering = function () {
      return run.call(this).then((b) => { __mixes.push(b); return b; });
    };
    // Prepares segments `segs` (default all) of a book of stand-in tracks and
    // reports each segment's frames, packets, requested windows and mix levels at `probe` times.
    window.__render = async ({ book = [], music = [], rate = 1, fps = 30, mvol = 1, muvol = 1, segs, probe = [] }) => {
      const entry = (x) => ({ title: x.name, file: x });
      const att = { rate, mvol, muvol, FPS: fps, opusOut: [], segAudio: new Map() };
      att.opus = makeOpus(att, (e) => { throw e; });
      await readTracks(att, book.map(entry), music.map(entry));
      const n = Math.ceil(att.total / 10);
      const out = { total: att.total, starts: att.chapters.map((c) => c.start), segs: [] };
      for (const s of segs || [...Array(n).keys()]) {
        att.frameN = Math.round(s * 10 * fps);
        __wins.length = 0;
        __mixes.length = 0;
        const rngBefore = rngS;
        const r = await prepareSegment(att, s);
        const mix = __mixes[0].getChannelData(0);
        const pk = att.segAudio.get(s);
        out.segs.push({
          f0: r.f0, n: r.nFrames, samples: mix.length, snapRng: r.snapshot.rngS === rngBefore,
          packets: pk.length, firstTs: pk.length ? pk[0].ts : null, lastTs: pk.length ? pk.at(-1).ts : null,
          wins: __wins.slice(),
          levels: probe.filter((p) => p >= s * 10 && p < s * 10 + 10).map((p) => [p, +mix[Math.round((p - s * 10) * 48000)].toFixed(4)]),
          spec0: Array.from(r.freqData.subarray(0, 256)).some((b) => b > 0),
          spec1: r.freqData.length > 256 ? r.freqData[256] : null,
        });
      }
      att.opus.close();
      return out;
    };
  });
});

const render = (o) => page.evaluate((x) => __render(x), o);
const tr = (name, dur, v = 0.1) => ({ name, dur, v });

test('25 s at 30 fps: three segments of 300, 300 and 150 frames, chapters back to back, music looping under them', async () => {
  const r = await render({
    book: [tr('c0', 12, 0.1), tr('c1', 13, 0.2)], music: [tr('m0', 4, 0.1)], muvol: 0.5,
    probe: [0.5, 5, 11.99, 12.01, 19.99, 20.01, 24.99],
  });
  assert.equal(r.total, 25);
  assert.deepEqual(r.starts, [0, 12]);
  assert.deepEqual(r.segs.map((s) => [s.f0, s.n, s.samples]), [[0, 300, 480000], [300, 300, 480000], [600, 150, 240000]]);
  assert.deepEqual(r.segs.flatMap((s) => s.levels), [
    [0.5, 0.15], [5, 0.15], [11.99, 0.15], [12.01, 0.25], [19.99, 0.25], [20.01, 0.25], [24.99, 0.25]]);
  for (const [i, s] of r.segs.entries()) {
    assert.ok(s.snapRng, 'snapshot taken before the segment\'s first step');
    // Opus packets of 20 ms cover the segment from its start.
    assert.ok(Math.abs(s.firstTs - i * 10000) <= 20, `segment ${i} starts at ${s.firstTs} ms`);
    assert.ok(s.lastTs < (i * 10 + (i < 2 ? 10 : 5)) * 1000, `segment ${i} ends at ${s.lastTs} ms`);
  }
  // Exactly 25 s of packets: a segment's flush adds none past its end.
  assert.deepEqual(r.segs.map((s) => s.packets), [500, 500, 250]);
  // The first frame analyses the zeros before the book; the next hears it.
  assert.equal(r.segs[0].spec0, false);
  assert.ok(r.segs[0].spec1 > 0);
});

test('segment edges: 10.01 s at 60 fps, music alone, reading rate 2, a chapter across borders', async () => {
  const short = await render({ book: [tr('c0', 10.01)], fps: 60 });
  assert.deepEqual(short.segs.map((s) => [s.f0, s.n, s.samples]), [[0, 600, 480000], [600, 1, 480]]);

  // Music alone plays once: the second entry follows the first and the book ends with it.
  const alone = await render({ music: [tr('m0', 7, 0.1), tr('m1', 5, 0.2)], muvol: 0.5, probe: [6.99, 7.01, 11.99] });
  assert.equal(alone.total, 12);
  assert.deepEqual(alone.segs.flatMap((s) => s.levels), [[6.99, 0.05], [7.01, 0.1], [11.99, 0.1]]);
  assert.deepEqual(alone.segs.map((s) => s.n), [300, 60]);

  // Rate 2: 600 s of chapter take 300 s; the next chapter starts there, at its own start.
  const fast = await render({ book: [tr('c0', 600, 0.1), tr('c1', 40, 0.2)], rate: 2, segs: [29, 30, 31], probe: [295, 305, 319.9] });
  assert.equal(fast.total, 320);
  assert.deepEqual(fast.starts, [0, 300]);
  assert.deepEqual(fast.segs.map((s) => s.wins), [[['c0', 580, 600]], [['c1', 0, 20]], [['c1', 20, 40]]]);
  assert.deepEqual(fast.segs.flatMap((s) => s.levels), [[295, 0.1], [305, 0.2], [319.9, 0.2]]);

  // A long chapter is read a window per segment at the matching track time; the
  // next one starts in the middle of a segment.
  const border = await render({ book: [tr('c0', 45, 0.1), tr('c1', 40, 0.3)], segs: [0, 1, 4], probe: [44.99, 45.01] });
  assert.deepEqual(border.segs.map((s) => s.wins), [[['c0', 0, 10]], [['c0', 10, 20]], [['c0', 40, 45], ['c1', 0, 5]]]);
  assert.deepEqual(border.segs[2].levels, [[44.99, 0.1], [45.01, 0.3]]);
});

test('each segment plays its chapters from the right moment of their windows', async () => {
  // Level = track time / 100: at book time T a chapter that started at S
  // sounds its moment (T - S) × rate.
  const c0 = { name: 'c0', dur: 45, v: 0, ramp: 0.01 }, c1 = { name: 'c1', dur: 40, v: 0, ramp: 0.01 };
  const plain = await render({ book: [c0, c1], segs: [1, 2, 4, 5], probe: [10.5, 12.5, 25.25, 44.9, 45.5, 52] });
  assert.deepEqual(plain.segs.flatMap((s) => s.levels), [
    [10.5, 0.105], [12.5, 0.125], [25.25, 0.2525], [44.9, 0.449], [45.5, 0.005], [52, 0.07]]);
  const fast = await render({ book: [{ name: 'c0', dur: 100, v: 0, ramp: 0.001 }], rate: 2, segs: [2, 4], probe: [25, 41.5] });
  assert.deepEqual(fast.segs.flatMap((s) => s.levels), [[25, 0.05], [41.5, 0.083]]);
});

test('music under chapters repeats from its start and is cut at the book\'s end', async () => {
  const r = await render({ book: [tr('c0', 25, 0)], music: [tr('m0', 3, 0.1), tr('m1', 4, 0.2)], segs: [2], probe: [20.5, 21.5, 24.99] });
  // Occurrences: m0 at 0, 7, 14, 21; m1 at 3, 10, 17, 24 (7 s a round, four rounds for 25 s).
  assert.deepEqual(r.segs[0].levels, [[20.5, 0.2], [21.5, 0.1], [24.99, 0.2]]);
});

test('the window cache keeps four tracks, dropping the one stored first; a dropped track is read again', async () => {
  const r = await page.evaluate(async () => {
    const att = { decoded: new Map() };
    const tracks = [0, 1, 2, 3, 4].map((i) => ({ dur: 100, window: async (a, b) => { __wins.push(['c' + i, a, b]); return { buf: null, at: a }; } }));
    __wins.length = 0;
    for (const i of [0, 1, 2, 3, 4]) await getBuf(att, 'c' + i, tracks[i], 0, 10);
    const afterFifth = [...att.decoded.keys()];
    await getBuf(att, 'c4', tracks[4], 2, 8); // inside the stored window: no read
    await getBuf(att, 'c0', tracks[0], 0, 10); // evicted: read again
    await getBuf(att, 'c4', tracks[4], 5, 15); // beyond the stored window: read
    return { afterFifth, keys: [...att.decoded.keys()], reads: __wins.map((w) => w.join(' ')) };
  });
  assert.deepEqual(r.afterFifth, ['c1', 'c2', 'c3', 'c4']);
  assert.deepEqual(r.reads, ['c0 0 10', 'c1 0 10', 'c2 0 10', 'c3 0 10', 'c4 0 10', 'c0 0 10', 'c4 5 15']);
  // c0 came back and pushed out c1; c4's new window is the latest stored.
  assert.deepEqual(r.keys, ['c2', 'c3', 'c0', 'c4']);
});

test('tracks that give no timeline are refused before any segment', async () => {
  const cases = [
    { name: 'endless duration', book: [tr('Глава 1', 3), tr('Поток', Infinity)], want: 'Error: длительность файла не определена: Поток' },
    { name: 'unknown duration', book: [tr('Без длины', NaN)], want: 'Error: длительность файла не определена: Без длины' },
    { name: 'zero total', book: [tr('пусто', 0)], music: [tr('тоже', 0)], want: 'Error: нулевая длительность' },
    { name: 'host read failure', book: [{ name: 'x', fail: 'No such file or directory (os error 2)' }], want: 'Error: файл не читается: No such file or directory (os error 2)' },
    { name: 'decoder failure passes unchanged', book: [{ name: 'x', fail: new DOMException('Unable to decode audio data', 'EncodingError') }], want: 'EncodingError: Unable to decode audio data' },
  ];
  for (const c of cases) {
    const got = await page.evaluate((x) => __render(x).then(() => 'resolved', (e) => e.name + ': ' + e.message), c);
    assert.equal(got, c.want, c.name);
  }
});

test('Opus packets are timed by their own length when the encoder repeats the input\'s time', async () => {
  const r = await page.evaluate(() => {
    const AE = AudioEncoder;
    let out;
    window.AudioEncoder = class { constructor(i) { out = i.output; } configure() {} };
    try {
      const att = { opusOut: [] };
      makeOpus(att, () => {});
      // TOC bytes: CELT 20 ms (config 31), CELT 10 ms ×2 (config 30, code 1), SILK 60 ms (config 3).
      const pkt = (ts, toc) => ({ timestamp: ts, duration: 1000000, byteLength: 2, copyTo: (d) => d.set([toc, 0]) });
      const feed = [[0, 31 << 3], [0, 31 << 3], [0, (30 << 3) | 1], [0, 3 << 3], [0, 31 << 3], [1000000, 31 << 3], [1000000, 31 << 3]];
      for (const [ts, toc] of feed) out(pkt(ts, toc));
      const first = att.opusOut.map((p) => p.ts);
      // A new segment is timed from its own first packet, even one that repeats the last time.
      att.opusPrev = null;
      out(pkt(1000000, 31 << 3));
      return { first, next: att.opusOut.at(-1).ts };
    } finally { window.AudioEncoder = AE; }
  });
  assert.deepEqual(r.first, [0, 20, 40, 60, 120, 1000, 1020]);
  assert.equal(r.next, 1000);
});

test('chapters marked in one file are laid out by their spans, the file opened and written once', async () => {
  const r = await page.evaluate(async () => {
    // Decoded whole (as a FLAC or an ALAC file is), which changes nothing in the mix.
    const f = { name: 'one', dur: 20, v: 0, ramp: 0.01, whole: true };
    const item = { title: 'Книга', file: f };
    // The second mark runs past the file's end.
    const book = [{ title: 'А', file: f, item, span: { from: 0, to: 8 } }, { title: 'Б', file: f, item, span: { from: 8, to: 25 } }];
    const att = { rate: 1, mvol: 1, muvol: 1, FPS: 30, opusOut: [], segAudio: new Map() };
    att.opus = makeOpus(att, (e) => { throw e; });
    await readTracks(att, book, []);
    __mixes.length = 0;
    await prepareSegment(att, 0);
    const mix = __mixes[0].getChannelData(0);
    att.opus.close();
    return {
      starts: att.chapters.map((c) => c.start), durs: att.chapters.map((c) => c.dur), total: att.total,
      items: att.items.map((i) => [i.title, i.src === f]), at: [3, 9].map((t) => +mix[t * 48000].toFixed(4)),
      need: wholeTracksBytes(att), once: 100 + 20 * actx.sampleRate * 2 * 4,
    };
  });
  assert.deepEqual(r.starts, [0, 8]);
  assert.deepEqual(r.durs, [8, 12]);
  assert.equal(r.total, 20);
  assert.deepEqual(r.items, [['Книга', true]]);
  // Level = track time / 100: the second chapter plays the file from 8 s on.
  assert.deepEqual(r.at, [0.03, 0.09]);
  // The memory the file decoded whole needs: its file and its samples once.
  assert.equal(r.need, r.once);
});
