// A live recording goes to disk as it is made, in the real window: the web
// process stays the same size over three minutes of recording, and a
// recording whose host is killed is found at the next start, saved as a
// whole book and played.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeBook, parseBook, wav } from '../../../tests/fixtures/bytes.mjs';
import { inspectMedia } from '../../../tests/fixtures/media.mjs';
import { memory } from '../../../tests/fixtures/big-media.mjs';

const MiB = 1024 * 1024;
const spoolDir = (home) => path.join(home.home, '.local/share/lumaveil/spool');
const spools = (home) => (fs.existsSync(spoolDir(home)) ? fs.readdirSync(spoolDir(home)) : []);

const watchHints = (app) => app.value(() => {
  window.__hints = [];
  new MutationObserver(() => hint.innerHTML !== hintDefault && window.__hints.push(hint.textContent))
    .observe(hint, { childList: true, characterData: true, subtree: true });
});
const savedHint = (app) => h.until('the save', async () => (await app.value(() => window.__hints))
  .find((t) => t.includes('нига сохранена: ') || t === 'Сохранение отменено'), { timeout: 120000, every: 250 });

// Seconds on the audio clock since `t0`, waited for until `secs` have passed.
const audioClock = (app) => app.value(() => actx.currentTime);
async function recordFor(app, secs, each) {
  const t0 = await audioClock(app);
  for (;;) {
    const t = (await audioClock(app)) - t0;
    if (each) await each(t);
    if (t >= secs) return t;
    await h.sleep(250);
  }
}

async function startRecording(app) {
  await h.until('the recording road', async () => (await app.value(() => recPath)) !== null, { timeout: 15000 });
  await app.value(() => { recBtn.click(); });
  assert.equal(await app.value(() => !!rec), true);
}

test('a recording killed with its host is saved whole at the next start, closed at its last whole second, and plays', async (t) => {
  const home = h.makeHome();
  t.after(() => fs.rmSync(home.home, { recursive: true, force: true }));
  const chapter = wav(90, 440, 8000), music = wav(90, 660, 8000);
  const source = path.join(home.desktop, 'сказка.lv');
  fs.writeFileSync(source, makeBook({ book: 'Сказка', chapters: [{ title: 'Глава', bytes: chapter }], music: [{ title: 'Мелодия', bytes: music }] }));

  const first = await h.startApp({ home, args: [source] });
  let alive = true;
  t.after(() => alive && first.close());
  await h.until('the book to play', async () => first.value(() => !audio.paused && !audio2.paused && actx.state === 'running'), { timeout: 30000 });
  await startRecording(first);
  // Past 30 s of recording, so its Cluster up to 30 s is out.
  await recordFor(first, 30.5);
  const [id] = spools(home);
  assert.ok(id, 'the recording has a spool');
  const video = path.join(spoolDir(home), id, 'video');
  assert.ok(fs.statSync(video).size > 0, 'the spool holds video');
  process.kill(first.pid, 'SIGKILL');
  await h.until('the host to die', async () => { try { process.kill(first.pid, 0); return false; } catch { return true; } });
  alive = false;
  await first.close({ keepHome: true });
  assert.deepEqual(spools(home), [id], 'the spool outlives its host');

  const again = await h.startApp({ home });
  t.after(() => again.close());
  // The recovered recording is saved as a stopped one: the dialog opens.
  const dialog = await h.newWindow([again.window]);
  const shown = await again.value(() => hint.textContent);
  assert.match(shown, /^Восстановлена незаконченная запись: 0:(2[89]|3\d)$/);
  await watchHints(again);
  await h.press(dialog, 'Return');
  const done = await savedHint(again);
  // An opened book keeps its own name, which the recording took.
  const target = path.join(home.desktop, 'Сказка.lv');
  assert.equal(done, `${shown} — книга сохранена: ${target}`);
  assert.deepEqual(spools(home), [], 'the spool is removed once the book is in place');

  // Whole: its chapter and music beside the video.
  const book = parseBook(fs.readFileSync(target));
  assert.deepEqual(book.manifest.chapters, [{ title: 'Глава', size: chapter.length }]);
  assert.deepEqual(book.manifest.chapters2, [{ title: 'Мелодия', size: music.length }]);
  const V = book.manifest.video.size;
  assert.ok(book.rest.subarray(V, V + chapter.length).equals(chapter), 'the chapter is the one recorded with');
  assert.ok(book.rest.subarray(V + chapter.length).equals(music), 'the music is the one recorded with');
  const m = inspectMedia(book.rest.subarray(0, V));
  assert.equal(m.probeErrors, '', 'ffprobe reads it');
  t.diagnostic(`duration ${m.format.duration} s; frames to ${m.videoPts.at(-1)} s, sound to ${m.audioPts.at(-1)} s`);
  assert.ok(Number(m.format.duration) >= 28, `duration ${m.format.duration}`);
  assert.ok(m.videoPts.at(-1) >= 27.5 && m.audioPts.at(-1) >= 27.5, `packets to ${m.videoPts.at(-1)} / ${m.audioPts.at(-1)} s`);
  assert.equal(m.decodeErrors, '', 'ffmpeg decodes it without an error');
  // Closed as a stopped recording is: its Cues are found through its SeekHead.
  assert.ok(book.rest.subarray(0, 200).includes(Buffer.from([0x1c, 0x53, 0xbb, 0x6b])), 'the SeekHead names the Cues');

  await again.value((p) => openBookPath(p), target);
  await again.value(() => showVideo());
  await h.until('the recovered video to play', async () => again.value(() => videoOverlay.classList.contains('open') && bookVid.readyState >= 2 && bookVid.currentTime > 0.5), { timeout: 30000 });
  await again.value(() => { vidClose.click(); });
});

// This window's web process grows on its own while the flight is drawn and
// the demo plays (by some 300 MiB over its first minutes here, recording or
// not), so the recording's growth is set beside the same window's growth
// over the same span without a recording, measured first.
async function growth(app, web, secs) {
  let at20 = null, most = 0;
  const took = await recordFor(app, secs, async (s) => {
    if (s < 20) return;
    const { rss } = memory(web);
    if (at20 === null) at20 = rss;
    most = Math.max(most, rss);
  });
  const atEnd = memory(web).rss;
  return { secs: took, at20, atEnd, most, grew: atEnd - at20 };
}
const mib = (n) => (n / MiB).toFixed(0) + ' MiB';

test('three minutes of recording: the web process does not grow with it, and the book holds all of it', async (t) => {
  const app = await h.startApp();
  t.after(() => app.close());
  await app.value(() => { demoBtn.click(); });
  await h.until('the demo', async () => app.value(() => !!demo && actx.state === 'running'));
  const web = await h.webProcess(app);
  const idle = await growth(app, web, 180);
  await startRecording(app);
  const recording = await growth(app, web, 180);
  for (const [name, g] of [['without a recording', idle], ['recording', recording]]) {
    t.diagnostic(`web process ${name}: ${mib(g.at20)} at 20 s, ${mib(g.atEnd)} at ${g.secs.toFixed(0)} s (at most ${mib(g.most)}): ${mib(g.grew)}`);
  }
  // Held in memory, three minutes at the recorder's rate would be some 270 MB.
  assert.ok(recording.grew - Math.max(0, idle.grew) < 60 * MiB,
    `grew by ${mib(recording.grew)} recording, ${mib(idle.grew)} without`);

  await watchHints(app);
  const windows = await h.windowsOf();
  await app.value(() => { recBtn.click(); });
  await h.pressInNewWindow(windows, 'Return');
  const target = path.join(app.home.desktop, 'lumaveil.lv');
  assert.equal(await savedHint(app), `Книга сохранена: ${target}`);
  assert.deepEqual(spools(app.home), [], 'the spool is removed once the book is in place');
  const book = parseBook(fs.readFileSync(target));
  const m = inspectMedia(book.rest);
  assert.equal(m.probeErrors, '', 'ffprobe reads it');
  const secs = recording.secs;
  t.diagnostic(`${book.rest.length} bytes; duration ${m.format.duration} s; frames to ${m.videoPts.at(-1)} s, sound to ${m.audioPts.at(-1)} s`);
  assert.ok(Number(m.format.duration) >= secs - 1, `duration ${m.format.duration} of ${secs} s`);
  assert.ok(m.videoPts.at(-1) >= secs - 1.5 && m.audioPts.at(-1) >= secs - 1.5, `packets to ${m.videoPts.at(-1)} / ${m.audioPts.at(-1)} s`);
});
