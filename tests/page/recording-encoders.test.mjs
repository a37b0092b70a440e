// The live recording's two roads in headless Chromium: the media recorder
// where it really makes WebM with a picture, otherwise the encoders into our
// own WebM; what that WebM holds, and picture and sound in step over a minute.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageFile } from './harness.mjs';
import { fakeHost, instrument, diskFile, parseBook } from '../fixtures/fake-host.mjs';
import { inspectMedia, holesInside } from '../fixtures/media.mjs';

const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';

// Recorders that say yes to WebM but never deliver a picture.
const NO_PICTURE = {
  // Hands over nothing at all.
  empty: `window.MediaRecorder = class extends EventTarget {
    static isTypeSupported() { return true; }
    constructor(s, o) { super(); this.state = 'inactive'; window.__fakeRecorders = (window.__fakeRecorders || 0) + 1; }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      setTimeout(() => { this.ondataavailable && this.ondataavailable({ data: new Blob([]) }); this.onstop && this.onstop(); }, 0);
    }
  };`,
  // Hands over a stream header but no Cluster: a WebM without frames.
  headerOnly: `window.MediaRecorder = class extends EventTarget {
    static isTypeSupported(t) { return t.startsWith('video/webm'); }
    constructor(s, o) { super(); this.state = 'inactive'; window.__fakeRecorders = (window.__fakeRecorders || 0) + 1; }
    start() { this.state = 'recording'; }
    stop() {
      this.state = 'inactive';
      const head = Uint8Array.of(0x1a, 0x45, 0xdf, 0xa3, 0x84, 0x42, 0x82, 0x81, 0x77, 0x18, 0x53, 0x80, 0x67, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff);
      setTimeout(() => { this.ondataavailable({ data: new Blob([head]) }); this.onstop(); }, 0);
    }
  };`,
  // Offers no WebM type at all (as this Linux engine does).
  mp4Only: `MediaRecorder.isTypeSupported = (t) => t.startsWith('video/mp4');`,
};

const t = pageFile();

// The times (s) at which the Clusters of a WebM start, as mkvinfo reads them.
function clusterTimes(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-rec-'));
  const file = path.join(dir, 'v.webm');
  fs.writeFileSync(file, bytes);
  try {
    const r = spawnSync('mkvinfo', ['-v', file], { encoding: 'utf8', maxBuffer: 256 << 20 });
    assert.ok(!r.error, `mkvinfo must be installed (Debian package mkvtoolnix): ${r.error}`);
    assert.equal(r.status, 0, r.stderr);
    return [...r.stdout.matchAll(/Cluster timestamp: (\d+):(\d+):([\d.]+)/g)].map((x) => Number(x[1]) * 3600 + Number(x[2]) * 60 + Number(x[3]));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// `settled` false: the test itself waits for the recording road to be found.
async function newPage(init, viewport, settled = true) {
  const page = await t.open({ init: QUIET + fakeHost({ dialog: '/rec/book.lv' }) + init, viewport });
  await instrument(page);
  if (settled) await page.waitForFunction(() => recPath !== null, null, { timeout: 30000 });
  return page;
}

test('the road is chosen by what the recorder delivers, not by the types it names', async () => {
  const CASES = [
    ['Chromium\'s own recorder makes WebM with frames', '', 'recorder'],
    ['a recorder that delivers nothing', NO_PICTURE.empty, 'encoders'],
    ['a recorder that delivers WebM without frames', NO_PICTURE.headerOnly, 'encoders'],
    ['a recorder without WebM', NO_PICTURE.mp4Only, 'encoders'],
    ['no WebM and no video encoder: the recorder does what it can', NO_PICTURE.mp4Only + 'delete window.VideoEncoder;', 'recorder'],
  ];
  for (const [name, init, want] of CASES) {
    const page = await newPage(init);
    try {
      assert.equal(await page.evaluate(() => recPath), want, name);
      if (want === 'encoders') assert.deepEqual(await page.evaluate(() => recVideoCodec), { codec: 'vp09.00.10.08', id: 'V_VP9', realtime: true }, name);
    } finally {
      await page.context().close();
    }
  }
});

test('an engine that never answers the encoder question still records, with the media recorder', async () => {
  const page = await newPage(NO_PICTURE.mp4Only + 'VideoEncoder.isConfigSupported = () => new Promise(() => {});', undefined, false);
  try {
    await page.evaluate(() => recBtn.click());
    await page.waitForFunction(() => rec !== null, null, { timeout: 30000 });
    assert.deepEqual(await page.evaluate(() => [recPath, recBtn.textContent]), ['recorder', '⏹ Стоп']);
    await page.evaluate(() => recBtn.click());
    await page.waitForFunction(() => __saves.length === 1, null, { timeout: 30000 });
    await page.evaluate(() => __saves[0]);
  } finally {
    await page.context().close();
  }
});

// A recording that keeps less than was recorded says so; the book is saved all the same.
test('a recording that captured nothing, whose end was lost or that broke off is saved and says so', async () => {
  const CASES = [
    { name: 'stopped before anything was encoded', stop: () => { recBtn.click(); recBtn.click(); },
      text: 'Запись пуста — книга сохранена: /rec/book.lv', video: (n) => n === 0 },
    { name: 'the flush at the stop never answers',
      before: () => { VideoEncoder.prototype.flush = () => new Promise(() => {}); },
      stop: async () => {
        recBtn.click();
        while (!(rec && recPieces > 0)) await new Promise((r) => setTimeout(r, 50));
        recBtn.click();
      },
      text: 'Конец записи потерян — книга сохранена: /rec/book.lv', video: (n) => n > 0 },
    // Broken off by an error: the final message still says so.
    { name: 'the video encoder fails while recording',
      before: () => {
        const encode = VideoEncoder.prototype.encode;
        window.__broken = false;
        VideoEncoder.prototype.encode = function (...a) {
          if (__broken) throw new Error('кодировщик сломан');
          return encode.apply(this, a);
        };
      },
      stop: async () => {
        recBtn.click();
        while (!(rec && recPieces > 0)) await new Promise((r) => setTimeout(r, 50));
        __broken = true;
      },
      text: 'Запись прервалась: кодировщик сломан — книга сохранена: /rec/book.lv', video: (n) => n > 0 },
    { name: 'the media recorder reports an error', init: '', road: 'recorder',
      stop: async () => {
        recBtn.click();
        while (!(rec && recPieces > 0)) await new Promise((r) => setTimeout(r, 50));
        rec.dispatchEvent(new ErrorEvent('error', { error: new DOMException('сбой записи', 'UnknownError') }));
      },
      text: 'Запись прервалась: сбой записи — книга сохранена: /rec/book.lv', video: (n) => n > 0 },
  ];
  for (const c of CASES) {
    const page = await newPage(c.init ?? NO_PICTURE.mp4Only);
    try {
      assert.equal(await page.evaluate(() => recPath), c.road || 'encoders');
      if (c.before) await page.evaluate(c.before);
      await page.evaluate(c.stop);
      await page.waitForFunction(() => __saves.length === 1, null, { timeout: 60000 });
      await page.evaluate(() => __saves[0]);
      const shown = await page.evaluate(() => __flashes.map((m, i) => [m, __flashMs[i]]));
      assert.deepEqual(shown.at(-1), [c.text, 120000], c.name);
      const book = parseBook(await diskFile(page, '/rec/book.lv'));
      assert.ok(c.video(book.manifest.video.size), `${c.name}: video of ${book.manifest.video.size} bytes`);
      assert.equal(book.rest.length, book.manifest.video.size);
    } finally {
      await page.context().close();
    }
  }
});

// Starts the demo sound and waits until it has risen to its level (1.5 s on
// the audio clock), so that every second recorded from then on is heard.
async function demoSounding(page) {
  await page.evaluate(() => demoBtn.click());
  await page.waitForFunction(() => !!demo && actx.state === 'running');
  const t0 = await page.evaluate(() => actx.currentTime);
  await page.waitForFunction((end) => actx.currentTime >= end, t0 + 2, { timeout: 60000, polling: 100 });
}

// Presses record, lets `seconds` of recording pass on the audio clock, stops,
// and returns the saved book's video.
async function record(page, seconds) {
  await page.evaluate(() => recBtn.click());
  await page.waitForFunction(() => rec && rec.state === 'recording');
  const t0 = await page.evaluate(() => actx.currentTime);
  await page.waitForFunction((end) => actx.currentTime >= end, t0 + seconds, { timeout: seconds * 1000 + 60000, polling: 200 });
  await page.evaluate(() => recBtn.click());
  await page.waitForFunction(() => __saves.length === 1, null, { timeout: 60000 });
  await page.evaluate(() => __saves[0]);
  return parseBook(await diskFile(page, '/rec/book.lv'));
}

test('the encoders\' road: a WebM with VP9 picture and Opus sound that ffmpeg decodes', async () => {
  const page = await newPage(NO_PICTURE.empty);
  try {
    await demoSounding(page);
    const before = await page.evaluate(() => window.__fakeRecorders);
    const book = await record(page, 4);
    assert.equal(await page.evaluate(() => window.__fakeRecorders), before, 'no media recorder was used');
    assert.deepEqual(await page.evaluate(() => ({ rec, text: recBtn.textContent, badge: recBadge.style.display })),
      { rec: null, text: '⏺ Запись', badge: 'none' });
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: /rec/book.lv');
    const vid = book.rest;
    assert.equal(book.manifest.video.size, vid.length);
    assert.ok(vid.includes('Lumaveil') && vid.includes('V_VP9') && vid.includes('A_OPUS'), 'our own WebM');

    const m = inspectMedia(vid);
    assert.equal(m.probeErrors, '');
    assert.equal(m.format.format_name, 'matroska,webm');
    assert.deepEqual([m.video.codec_name, m.video.width, m.video.height], ['vp9', 1200, 760]);
    assert.deepEqual([m.audio.codec_name, m.audio.sample_rate, m.audio.channels], ['opus', '48000', 2]);
    // A loaded machine draws fewer frames; the count only shows the picture keeps coming.
    assert.ok(m.videoPts.length >= 8, `frames: ${m.videoPts.length}`);
    assert.ok(m.videoPts.at(-1) - m.videoPts[0] >= 3.5, `picture spans ${m.videoPts[0]}..${m.videoPts.at(-1)} s`);
    assert.ok(m.audioPts.at(-1) >= 3.5, `sound lasts ${m.audioPts.at(-1)} s`);
    assert.ok(Math.abs(Number(m.format.duration) - m.videoPts.at(-1)) < 0.3, `the duration ${m.format.duration} is set`);
    // A key frame every two seconds of the recording: the first frame of each
    // two-second stretch is one (the encoder may add a rare one of its own).
    const firsts = m.videoPts.filter((p, i) => i === 0 || Math.floor(p / 2) !== Math.floor(m.videoPts[i - 1] / 2));
    assert.ok(firsts.length >= 2);
    assert.deepEqual(firsts.filter((p) => !m.videoKeys.includes(p)), [], `key frames at ${m.videoKeys}`);
    assert.ok(m.videoKeys.length <= firsts.length + 1, `key frames at ${m.videoKeys}`);
    // Only whole Clusters reach the spool, so a recording cut off keeps its
    // video to its last whole second: the first frame of every second opens
    // a Cluster, key frame or not.
    const clusters = clusterTimes(vid);
    const seconds = m.videoPts.filter((p, i) => i > 0 && Math.floor(p) !== Math.floor(m.videoPts[i - 1]));
    assert.ok(seconds.some((p) => !m.videoKeys.includes(p)), `a second that starts on no key frame: ${m.videoKeys}`);
    assert.deepEqual(seconds.filter((p) => !clusters.some((c) => Math.abs(c - p) < 0.0005)), [], `Clusters at ${clusters}`);
    // Every frame on its own slot of 1/fps: a busy page's frames never come
    // closer than a frame's length, however the audio clock jumps.
    const fps = await page.evaluate(() => liveFps);
    const off = m.videoPts.filter((p, i) => Math.abs(p * fps - Math.round(p * fps)) > 0.001 * fps
      || (i > 0 && Math.round(p * fps) <= Math.round(m.videoPts[i - 1] * fps)));
    assert.deepEqual(off, [], `frames at ${m.videoPts}`);
    assert.equal(m.decodeStatus, 0);
    assert.equal(m.decodeErrors, '', 'decodes without an error');
    assert.ok(m.meanVolume > -40, `the demo is heard (mean ${m.meanVolume} dB)`);
    assert.ok(m.maxVolume > -20, `max ${m.maxVolume} dB`);
    const inside = holesInside(vid);
    assert.ok(inside.seconds >= 3, `${inside.seconds} whole seconds`);
    assert.deepEqual(inside.holes, { unheard: [], dark: [], still: [] }, JSON.stringify(inside.levels));
  } finally {
    await page.context().close();
  }
});

test('sound packets lie one after another however the encoder stamps them', async () => {
  const page = await newPage('');
  try {
    // Five 20 ms packets from each AudioData of 100 ms (TOC byte 0xf8: one
    // 20 ms frame): this WebKit stamps every packet with its AudioData's
    // time, Chromium each with its own.
    const CASES = [
      ['each packet with its AudioData\'s time', (k) => Math.floor(k / 5) * 100000],
      ['each packet with its own time', (k) => k * 20000],
    ];
    for (const [name, stamp] of CASES) {
      const got = await page.evaluate((stamps) => {
        const s = { vq: [], aq: [], soundPrev: null };
        for (const ts of stamps) {
          encQueue(s, s.aq, 2, { byteLength: 3, timestamp: ts, type: 'key', copyTo: (d) => d.set([0xf8, 1, 2]) });
        }
        return s.aq.map((b) => b.ts);
      }, Array.from({ length: 12 }, (_, k) => stamp(k)));
      assert.deepEqual(got, Array.from({ length: 12 }, (_, k) => 20 * k), name);
    }
  } finally {
    await page.context().close();
  }
});

test('over a minute, the last frame and the last sound packet are less than 100 ms apart', async () => {
  // A small window keeps a minute of drawing and encoding cheap.
  const page = await newPage(NO_PICTURE.mp4Only, { width: 320, height: 200 });
  try {
    await demoSounding(page);
    const book = await record(page, 60);
    const m = inspectMedia(book.rest);
    assert.equal(m.decodeErrors, '');
    assert.ok(m.videoPts.at(-1) >= 59, `picture to ${m.videoPts.at(-1)} s`);
    const gap = Math.abs(m.videoPts.at(-1) - m.audioPts.at(-1));
    assert.ok(gap < 0.1, `last frame at ${m.videoPts.at(-1)} s, last sound at ${m.audioPts.at(-1)} s`);
    // Both tracks run all along, without holes: the sound in 20 ms packets, the picture frame by frame.
    const gaps = (a) => a.slice(1).reduce((g, x, i) => Math.max(g, x - a[i]), 0);
    assert.ok(gaps(m.audioPts) < 0.1, `largest hole in the sound: ${gaps(m.audioPts)} s`);
    // A loaded machine's encoder drops frames, never for a second and a half.
    assert.ok(gaps(m.videoPts) < 1.5, `largest hole in the picture: ${gaps(m.videoPts)} s`);
    const inside = holesInside(book.rest);
    assert.ok(inside.seconds >= 59, `${inside.seconds} whole seconds`);
    assert.deepEqual(inside.holes, { unheard: [], dark: [], still: [] }, JSON.stringify(inside.levels));
  } finally {
    await page.context().close();
  }
});
