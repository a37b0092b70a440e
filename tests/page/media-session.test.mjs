// What the page tells the desktop's player controls, and what their requests
// do: the panel's own actions, a seek past the chapter's end, a position for
// an earlier chapter load, a rate the control does not offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, wav as tone } from './harness.mjs';
import { fakeHost, makeBook } from '../fixtures/fake-host.mjs';

const wav = (seconds, hz = 220) => tone(seconds, hz, 8000, 2000);
const h = pageFile({}, { checkErrors: false });
const openPage = (init) => h.open({ init, still: true });
const pick = (page, sel, files) => page.setInputFiles(sel, files.map(([name, buffer]) => ({ name, mimeType: 'audio/wav', buffer })));

const last = (page) => page.evaluate(() => __fake.media.at(-1));
const ask = (page, detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent('lumaveil-media', { detail: d })), detail);
const book = (page) => page.evaluate(() => ({ cur, playing: !audio.paused, playing2: !audio2.paused, t: audio.currentTime, rate: rate.value }));

test('a book file: the chapter, the book\'s own name, the length, the status and what the desktop may ask for', async () => {
  const page = await openPage(fakeHost({
    files: { '/b/Книга.lv': makeBook({ book: 'Моя книга', chapters: [{ title: 'Первая', bytes: wav(6) }, { title: 'Вторая', bytes: wav(6, 330) }] }) },
    startup: '/b/Книга.lv',
  }));
  await page.waitForFunction(() => cur === 0 && !audio.paused && Number.isFinite(audio.duration));
  await page.waitForFunction(() => __fake.media.at(-1).length != null);
  let r = await last(page);
  assert.deepEqual({ ...r, position: 0, at: 0, track: 0 }, {
    status: 'Playing', title: 'Первая', album: 'Моя книга', length: 6, position: 0, rate: 1, minRate: 0.75, maxRate: 2,
    track: 0, canNext: true, canPrevious: true, canPlay: true, canSeek: true, seeked: false, at: 0,
  });
  assert.ok(Math.abs(r.at - Date.now()) < 5000, 'the page\'s own time of the report');
  const first = r.track;

  // The book keeps its name when a chapter renames it (the loaded chapter's title).
  await ask(page, { action: 'next' });
  await page.waitForFunction(() => cur === 1 && __fake.media.at(-1).title === 'Вторая');
  r = await last(page);
  assert.equal(r.album, 'Моя книга');
  assert.equal(r.canNext, false, 'the last chapter');
  assert.ok(r.track > first, 'a new load is a new track');

  await ask(page, { action: 'playpause' });
  await page.waitForFunction(() => audio.paused && __fake.media.at(-1).status === 'Paused');
  await ask(page, { action: 'play' });
  await page.waitForFunction(() => !audio.paused && __fake.media.at(-1).status === 'Playing');
  await ask(page, { action: 'previous' });
  await page.waitForFunction(() => cur === 0);
  // Past the end of the chapter is the next one; before its start is its start.
  await ask(page, { action: 'seek', offset: 60 });
  await page.waitForFunction(() => cur === 1);
  await page.waitForFunction(() => audio.currentTime > 1);
  const from = await page.evaluate(() => __fake.media.length);
  await ask(page, { action: 'seek', offset: -30 });
  await page.waitForFunction((n) => __fake.media.slice(n).some((m) => m.seeked && m.position < 0.5), from);
  assert.equal((await book(page)).cur, 1);
});

test('positions, rates and the music: as the slider, the rate control and the buttons make them', async () => {
  const page = await openPage(fakeHost());
  await pick(page, '#file', [['1.wav', wav(8)], ['2.wav', wav(8, 330)]]);
  await page.waitForFunction(() => cur === 0 && !audio.paused && Number.isFinite(audio.duration));
  // Picked chapters carry no book name but the page's own.
  assert.equal((await last(page)).album, 'lumaveil');
  await pick(page, '#file2', [['фон.wav', wav(8, 440)]]);
  await page.waitForFunction(() => !audio2.paused);

  const { track } = await last(page);
  await ask(page, { action: 'setPosition', track, position: 5 });
  await page.waitForFunction(() => audio.currentTime >= 5);
  await ask(page, { action: 'setPosition', track: track - 1, position: 1 });
  await ask(page, { action: 'setPosition', track, position: 60 });
  await new Promise((r) => setTimeout(r, 300));
  assert.ok((await book(page)).t >= 5, 'a stale track and a position past the end are ignored');
  assert.equal((await book(page)).cur, 0);

  for (const [asked, set] of [[1.4, '1.5'], [3, '2'], [0.1, '0.75'], [1, '1']]) {
    await ask(page, { action: 'rate', value: asked });
    assert.equal((await book(page)).rate, set, `asked ${asked}`);
    assert.equal(await page.evaluate(() => audio.playbackRate), Number(set));
  }
  await page.waitForFunction(() => __fake.media.at(-1).rate === 1);

  // Pause and play reach the music as the panel's buttons do.
  await ask(page, { action: 'pause' });
  await page.waitForFunction(() => audio.paused && audio2.paused);
  await ask(page, { action: 'playpause' });
  await page.waitForFunction(() => !audio.paused && !audio2.paused);
  await ask(page, { action: 'stop' });
  await page.waitForFunction(() => audio.paused && audio2.paused);
  for (const detail of [{ action: 'toString' }, { action: 'seek', offset: 'x' }, null]) await ask(page, detail);
  assert.equal((await book(page)).playing, false, 'unknown or bad requests do nothing');
});

test('before any chapter: a stopped player that offers nothing, and requests do nothing', async () => {
  const page = await openPage(fakeHost());
  await page.evaluate(() => renderPl());
  assert.deepEqual(await last(page), {
    ...(await last(page)),
    status: 'Stopped', title: '', length: null, position: 0, canNext: false, canPrevious: false, canPlay: false, canSeek: false,
  });
  for (const action of ['play', 'playpause', 'next', 'previous']) await ask(page, { action });
  await ask(page, { action: 'seek', offset: 5 });
  const s = await book(page);
  assert.deepEqual([s.cur, s.playing], [-1, false]);
});
