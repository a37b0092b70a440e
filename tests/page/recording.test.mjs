// Live recording in headless Chromium: the record button's two presses, the
// book it saves (through the fake host bridge) and its video, the badge's time,
// the end of the book, refusals and failures, and the plain-browser download.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import { fakeHost, instrument, diskFile, parseBook, wav } from '../fixtures/fake-host.mjs';

// The glyph probe reads back every sign at load; its outcome does not matter
// here and it is slow on a software canvas. The live loop keeps running: the
// canvas capture only delivers frames while the tunnel is drawn.
const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';

// Every recorder the page makes, with the stream and options it was given.
const RECORDER_SPY = `(() => {
  const MR = window.MediaRecorder;
  window.__recorders = [];
  window.MediaRecorder = class extends MR {
    constructor(stream, opts) {
      super(stream, opts);
      __recorders.push({ audio: stream.getAudioTracks().length, video: stream.getVideoTracks().length, opts });
    }
  };
})();`;

const t = pageFile();

async function newPage(init) {
  const page = await t.open({ init: QUIET + init });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await instrument(page);
  // A press before the page has found out which recording road works waits for it.
  await page.waitForFunction(() => recPath !== null, null, { timeout: 30000 });
  return page;
}

const recState = (page) => page.evaluate(() => ({
  rec: rec !== null,
  text: recBtn.textContent,
  // Marked for the eye and for assistive technology alike.
  on: [recBtn.classList.contains('rec-on'), recBtn.getAttribute('aria-pressed')],
  badge: getComputedStyle(recBadge).display,
}));
const IDLE = { rec: false, text: '⏺ Запись', on: [false, 'false'], badge: 'none' };
const RECORDING = { rec: true, text: '⏹ Стоп', on: [true, 'true'], badge: 'flex' };

// The record button's click. The controls hide themselves while a chapter
// plays, so the click goes to the button itself, not through the pointer.
const press = (page) => page.evaluate(() => recBtn.click());

// Waits until the recorder has handed over a first piece, so a stop saves real video.
// A loaded machine may take a while to encode the first second.
const firstPiece = (page) => page.waitForFunction(() => recPieces > 0, null, { timeout: 30000 });

describe('with the host bridge', () => {
  let page;
  before(async () => { page = await newPage(fakeHost({ dialog: '/rec/book.lv' }) + RECORDER_SPY); });
  after(async () => { await page.context().close(); });
  beforeEach(async () => {
    await page.evaluate(() => {
      for (const l of [__flashes, __flashMs, __flashAt, __saves, __recorders]) l.length = 0;
      __fake.disk.clear();
    });
  });
  afterEach(async () => {
    assert.deepEqual(await recState(page), IDLE, 'the recording is over');
    assert.deepEqual(page.errors.splice(0), [], 'no uncaught page error');
  });

  test('two presses record a book whose video plays; the badge counts m:ss, then h:mm:ss', async () => {
    assert.deepEqual(await recState(page), IDLE);
    await press(page);
    assert.deepEqual(await recState(page), RECORDING);
    // m:ss from the start (a loaded machine may already be a second or two in).
    assert.match(await page.textContent('#recTime'), /^0:0\d$/);
    // Nothing plays: the recording tap still gives the stream its one audio track.
    assert.deepEqual(await page.evaluate(() => __recorders), [{
      audio: 1, video: 1, opts: { mimeType: 'video/webm;codecs=vp9,opus', videoBitsPerSecond: 12000000 },
    }]);
    // The badge shows wall-clock time since the start, refreshed twice a second.
    await page.evaluate(() => { recT0 = Date.now() - 65000; });
    await page.waitForFunction(() => /^1:0[5-9]$/.test(recTimeEl.textContent), null, { timeout: 5000 });
    await page.evaluate(() => { recT0 = Date.now() - 3662000; });
    await page.waitForFunction(() => /^1:01:0[2-9]$/.test(recTimeEl.textContent), null, { timeout: 5000 });
    await firstPiece(page);

    await press(page);
    await page.waitForFunction(() => __saves.length === 1);
    await page.evaluate(() => __saves[0]);
    assert.deepEqual(await recState(page), IDLE);
    assert.equal((await page.evaluate(() => __flashes)).at(-1), 'Книга сохранена: /rec/book.lv');

    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.deepEqual(book.manifest, { book: 'lumaveil', video: { size: book.rest.length }, chapters: [], chapters2: [] });
    const vid = book.rest;
    assert.ok(vid.length > 0);
    assert.deepEqual([...vid.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3], 'a WebM (EBML) stream');
    assert.ok(vid.includes('V_VP9') && vid.includes('A_OPUS'), 'VP9 video and Opus sound tracks');

    // A book of only a video opens into the overlay; the video counts as playing
    // once its position moves (a recorder's WebM reports no finite duration until played through).
    await page.evaluate(() => openBookPath('/rec/book.lv'));
    await page.waitForFunction(() => videoOverlay.classList.contains('open'));
    await page.waitForFunction(() => bookVid.currentTime > 0 && bookVid.readyState >= 2, null, { timeout: 30000 });
    await page.click('#vidClose');
    assert.equal(await page.evaluate(() => videoOverlay.classList.contains('open') || !bookVid.paused), false);
  });

  test('the end of the last chapter stops the recording and saves the book with it', async () => {
    await press(page);
    await firstPiece(page);
    await page.setInputFiles('#file', { name: 'Финал.wav', mimeType: 'audio/wav', buffer: wav(1.2, 440) });
    await page.waitForFunction(() => __saves.length === 1, null, { timeout: 30000 });
    await page.evaluate(() => __saves[0]);
    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.deepEqual(book.manifest.chapters, [{ title: 'Финал', size: wav(1.2, 440).length }]);
    assert.ok(book.manifest.video && book.manifest.video.size > 0, 'the recording is the book\'s video');
    assert.equal(await page.evaluate(() => audio.ended && audio2.paused), true);
  });

  test('a press while a render runs changes nothing', async () => {
    await page.evaluate(() => { renderJob = {}; });
    await press(page);
    const s = await recState(page);
    const made = await page.evaluate(() => __recorders.length);
    await page.evaluate(() => { renderJob = null; });
    assert.deepEqual(s, IDLE);
    assert.equal(made, 0);
    assert.deepEqual(await page.evaluate(() => __flashes), []);
  });

  // A recorder that cannot be made or cannot start: a message, the button
  // idle, and the next press records as usual.
  const BROKEN = [
    { name: 'cannot be made', break: () => {
      MediaRecorder = function () { throw new DOMException('кодек недоступен', 'NotSupportedError'); };
      MediaRecorder.isTypeSupported = () => true;
    }, text: 'Запись прервалась: кодек недоступен' },
    { name: 'refuses to start', break: () => {
      MediaRecorder = class extends __MR { start() { throw new DOMException('поток пуст', 'InvalidStateError'); } };
    }, text: 'Запись прервалась: поток пуст' },
  ];
  for (const c of BROKEN) {
    test(`a recorder that ${c.name} leaves the button idle with a message`, async () => {
      await page.evaluate(`window.__MR = MediaRecorder; (${c.break})()`);
      await press(page);
      const s = await recState(page);
      await page.evaluate(() => { MediaRecorder = __MR; });
      assert.deepEqual(s, IDLE);
      assert.equal(await page.textContent('#hint'), c.text);
      assert.equal(await page.evaluate(() => __saves.length), 0);
      await press(page);
      assert.deepEqual(await recState(page), RECORDING);
      await press(page);
      await page.waitForFunction(() => __saves.length === 1);
      await page.evaluate(() => __saves[0]);
    });
  }

  test('the frame rate is taken when a recording starts; a change applies to the next one', async () => {
    await page.evaluate(() => {
      const cs = HTMLCanvasElement.prototype.captureStream;
      window.__rates = [];
      cv.captureStream = function (fps) { __rates.push(fps); return cs.call(this, fps); };
    });
    // The settings dialog is closed; the choice reaches the page as its change event.
    const setFps = (v) => page.evaluate((x) => { fpsSel.value = x; fpsSel.dispatchEvent(new Event('change')); }, v);
    await setFps('60');
    await press(page);
    await setFps('120');
    const running = await page.evaluate(() => rec.stream.getVideoTracks()[0].getSettings().frameRate);
    await press(page);
    await page.waitForFunction(() => __saves.length === 1);
    await press(page);
    await press(page);
    await page.waitForFunction(() => __saves.length === 2);
    await page.evaluate(() => Promise.all(__saves));
    await setFps('30');
    assert.equal(running, 60);
    assert.deepEqual(await page.evaluate(() => __rates), [60, 120]);
  });

  test('a recorder that hands over nothing still saves a book, with a 0-byte video', async () => {
    await press(page);
    await page.evaluate(() => { rec.ondataavailable = null; });
    await press(page);
    await page.waitForFunction(() => __saves.length === 1);
    await page.evaluate(() => __saves[0]);
    const book = parseBook(await diskFile(page, '/rec/book.lv'));
    assert.deepEqual(book.manifest.video, { size: 0 });
    const items = [...book.manifest.chapters, ...book.manifest.chapters2].reduce((n, c) => n + c.size, 0);
    assert.equal(book.rest.length, items);
    // Saved, but not shown as a success.
    const shown = await page.evaluate(() => __flashes.map((m, i) => [m, __flashMs[i]]));
    assert.deepEqual(shown.at(-1), ['Запись пуста — книга сохранена: /rec/book.lv', 120000]);
  });

  // The error's message, or a fallback when the event carries none.
  for (const [name, event, text] of [
    ['with its message', () => Object.assign(new Event('error'), { error: new DOMException('диск полон') }), 'Запись прервалась: диск полон'],
    ['without one', () => new Event('error'), 'Запись прервалась: ошибка MediaRecorder'],
  ]) {
    test(`a recorder error ${name} shows for two minutes and what was recorded is saved`, async () => {
      await press(page);
      await firstPiece(page);
      await page.evaluate(`rec.dispatchEvent((${event})())`);
      await page.waitForFunction(() => __saves.length === 1);
      await page.evaluate(() => __saves[0]);
      const shown = await page.evaluate(() => __flashes.map((m, i) => [m, __flashMs[i]]));
      assert.deepEqual(shown[0], [text, 120000]);
      assert.ok(parseBook(await diskFile(page, '/rec/book.lv')).manifest.video.size > 0);
    });
  }

  test('the type is the first one supported, or the recorder\'s own', async () => {
    const CASES = [
      [['video/webm;codecs=vp8,opus', 'video/webm'], 'video/webm;codecs=vp8,opus'],
      [['video/webm'], 'video/webm'],
      [[], ''],
    ];
    const chosen = [];
    for (const [supported] of CASES) {
      await page.evaluate((list) => {
        window.__isType = MediaRecorder.isTypeSupported;
        MediaRecorder.isTypeSupported = (t) => list.includes(t);
      }, supported);
      await press(page);
      await page.evaluate(() => { MediaRecorder.isTypeSupported = __isType; });
      chosen.push(await page.evaluate(() => __recorders.at(-1).opts.mimeType));
      await press(page);
      await page.waitForFunction((n) => __saves.length === n, chosen.length);
    }
    await page.evaluate(() => Promise.all(__saves));
    assert.deepEqual(chosen, CASES.map(([, want]) => want));
  });
});

test('plain browser: a stopped recording downloads as the book\'s name + .tunnel.webm', async () => {
  const page = await newPage('');
  try {
    await page.evaluate(() => { bookName = 'Сказки'; });
    await press(page);
    await firstPiece(page);
    const download = page.waitForEvent('download');
    await press(page);
    const d = await download;
    assert.equal(d.suggestedFilename(), 'Сказки.tunnel.webm');
    const chunks = [];
    for await (const c of await d.createReadStream()) chunks.push(c);
    const bytes = Buffer.concat(chunks);
    assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    assert.deepEqual(await recState(page), IDLE);
    assert.deepEqual(await page.evaluate(() => __flashes), [], 'no message without a bridge');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});
