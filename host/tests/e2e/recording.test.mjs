// Live recording in the real window, where the media recorder makes no WebM
// picture: the demo sound and the flight recorded through the encoders, saved
// through the host's dialog, checked with ffprobe and ffmpeg, and played back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { parseBook } from '../../../tests/fixtures/bytes.mjs';
import { inspectMedia, holesInside } from '../../../tests/fixtures/media.mjs';

let app;
before(async () => { app = await h.startApp(); });
after(() => app && app.close());

test('six seconds of the demo flight: picture and sound in the saved book, which opens and plays', async (t) => {
  const state = () => app.value(() => ({ rec: !!rec, button: recBtn.textContent, badge: getComputedStyle(recBadge).display }));
  await h.until('the recording road', async () => (await app.value(() => recPath)) !== null, { timeout: 15000 });
  assert.equal(await app.value(() => recPath), 'encoders', 'this engine\'s recorder makes no WebM picture');

  await app.value(() => { demoBtn.click(); });
  await h.until('the demo', async () => app.value(() => !!demo && actx.state === 'running'));
  // Risen to its level (1.5 s on the audio clock), so every recorded second is heard.
  const d0 = await app.value(() => actx.currentTime);
  await h.until('the demo to sound', async () => (await app.value(() => actx.currentTime)) >= d0 + 2, { timeout: 60000, every: 250 });
  await app.value(() => { recBtn.click(); });
  assert.deepEqual(await state(), { rec: true, button: '⏹ Стоп', badge: 'flex' });
  const t0 = await app.value(() => actx.currentTime);
  await h.until('six seconds on the audio clock', async () => (await app.value(() => actx.currentTime)) >= t0 + 6.5, { timeout: 60000, every: 250 });
  assert.match(await app.value(() => recTimeEl.textContent), /^0:0[5-9]$|^0:[1-5]\d$/);

  await app.value(() => {
    window.__hints = [];
    new MutationObserver(() => hint.innerHTML !== hintDefault && window.__hints.push(hint.textContent))
      .observe(hint, { childList: true, characterData: true, subtree: true });
  });
  const windows = await h.windowsOf();
  await app.value(() => { recBtn.click(); });
  await h.pressInNewWindow(windows, 'Return');
  const target = path.join(app.home.desktop, 'lumaveil.lv');
  await h.until('the save', async () => (await app.value(() => window.__hints)).includes(`Книга сохранена: ${target}`), { timeout: 60000 });
  assert.deepEqual(await state(), { rec: false, button: '⏺ Запись', badge: 'none' });
  await app.value(() => { demoBtn.click(); });

  const book = parseBook(fs.readFileSync(target));
  assert.equal(book.text, JSON.stringify({ book: 'lumaveil', video: { size: book.rest.length }, chapters: [], chapters2: [] }));
  const m = inspectMedia(book.rest);
  assert.equal(m.probeErrors, '', 'ffprobe reads it');
  assert.equal(m.format.format_name, 'matroska,webm');
  assert.ok(['vp9', 'vp8'].includes(m.video.codec_name), m.video.codec_name);
  // The window's size: the canvas may draw smaller again once the recording is over.
  const [w, hh] = await app.value(() => [Math.floor(innerWidth * devicePixelRatio) & ~1, Math.floor(innerHeight * devicePixelRatio) & ~1]);
  assert.deepEqual([m.video.width, m.video.height], [w, hh]);
  assert.ok(m.videoPts.at(-1) - m.videoPts[0] >= 5, `frames from ${m.videoPts[0]} to ${m.videoPts.at(-1)} s (${m.videoPts.length})`);
  t.diagnostic(`${m.video.codec_name}: ${m.videoPts.length} frames from ${m.videoPts[0]} to ${m.videoPts.at(-1)} s; sound to ${m.audioPts.at(-1)} s, mean ${m.meanVolume} dB`);
  assert.deepEqual([m.audio.codec_name, m.audio.sample_rate, m.audio.channels], ['opus', '48000', 2]);
  assert.ok(m.audioPts.at(-1) >= 5, `sound to ${m.audioPts.at(-1)} s`);
  // Both end together (loosely here: a busy machine draws few frames).
  assert.ok(Math.abs(m.audioPts.at(-1) - m.videoPts.at(-1)) < 1, 'picture and sound end together');
  assert.ok(m.meanVolume > -40 && m.maxVolume > -20, `the demo is heard: mean ${m.meanVolume} dB, max ${m.maxVolume} dB`);
  assert.equal(m.decodeStatus, 0);
  assert.equal(m.decodeErrors, '', 'ffmpeg decodes it without an error');
  // Inside, not only at the ends: every second heard, lit, and the flight moving.
  const inside = holesInside(book.rest);
  assert.ok(inside.seconds >= 5, `${inside.seconds} whole seconds`);
  assert.deepEqual(inside.holes, { unheard: [], dark: [], still: [] }, JSON.stringify(inside.levels));

  // The book opens into its video, which plays.
  await app.value((p) => openBookPath(p), target);
  await h.until('the overlay', async () => app.value(() => videoOverlay.classList.contains('open')));
  await h.until('the video to play', async () => app.value(() => bookVid.readyState >= 2 && bookVid.currentTime > 0.5), { timeout: 30000 });
  assert.deepEqual(await app.value(() => [bookVid.videoWidth, bookVid.videoHeight]), [w, hh]);
  await app.value(() => { vidClose.click(); });
});
