// A render cut off by SIGKILL and continued at the next start, in the real
// window: the continued book against an uninterrupted render of the same book
// (ffmpeg's decode of both, frame by frame and its sound), a kept render whose
// state was altered, and a refused one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeBook } from '../../../tests/fixtures/bytes.mjs';
import { tool, mp3, trueLength, checkSound, checkBook } from './render-checks.mjs';

const NAME = 'Сорок секунд';
let dir, bookPath, chapters, music;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-resume-'));
  // 23.5 s and 16.5 s: four segments, the second chapter starting inside the third.
  chapters = [mp3(dir, '01.mp3', 23.5, { seed: 21 }), mp3(dir, '02.mp3', 16.5, { seed: 22 })];
  music = [mp3(dir, 'loop.mp3', 4, { seed: 23 })];
  bookPath = path.join(dir, 'source.lv');
  fs.writeFileSync(bookPath, makeBook({
    book: NAME,
    chapters: chapters.map((p, i) => ({ title: 'Глава ' + (i + 1), bytes: fs.readFileSync(p) })),
    music: music.map((p) => ({ title: 'Фон', bytes: fs.readFileSync(p) })),
  }));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A window in `home` (a new one by default) with the source book named on
// its command line when `withBook`; the hint line's texts collected.
async function open(home = h.makeHome(), withBook = true) {
  const app = await h.startApp({ home, args: withBook ? [bookPath] : [], env: { XDG_STATE_HOME: path.join(home.home, 'state') } });
  await app.value(() => {
    window.__hints = [hint.textContent];
    new MutationObserver(() => window.__hints.push(hint.textContent))
      .observe(hint, { childList: true, characterData: true, subtree: true });
  });
  if (withBook) await settle(app);
  return app;
}

// The source book's lists in, paused, and the render's settings.
async function settle(app) {
  await h.until('the source book', async () => (await app.value(() => playlist.length + playlist2.length)) === 3, { timeout: 60000 });
  await app.value((n) => { for (const el of [audio, audio2]) el.pause(); bookName = n; liveFps = 30; vol.value = 80; vol2.value = 50; }, NAME);
}

const hints = (app) => app.value(() => window.__hints);

// Holds segment `seg` in its worker for `ms` before it is drawn: the kill then
// finds it being made, however fast the others go.
function holdSegment(app, seg, ms) {
  return app.value((s, t) => {
    const src = buildWorkerSrc;
    buildWorkerSrc = () => src() + `
      { const run = onmessage;
        onmessage = (e) => (e.data && e.data.seg === ${s} ? setTimeout(() => run(e), ${t}) : run(e)); }`;
  }, seg, ms);
}

async function startRender(app) {
  const known = await h.windowsOf();
  await app.value(() => { renderBtn.click(); });
  await h.pressInNewWindow(known, 'Return');
}

const END = /^(Книга сохранена: |Рендер не удался: |Рендер отменён$)/;
const outcome = (app) => h.until('the render to end', async () => {
  const end = (await hints(app)).find((t) => END.test(t));
  return end && (await app.value(() => renderJob === null)) ? end : undefined;
}, { timeout: 1200000, every: 500 });

const ours = (folder) => fs.readdirSync(folder).filter((f) => f.startsWith('.lumaveil-'));

// The page's part of the resume state kept in `folder` once it continues from
// segment `seg` or later.
function keptState(folder) {
  const file = ours(folder).find((f) => f.endsWith('.resume'));
  if (!file) return null;
  const text = fs.readFileSync(path.join(folder, file), 'utf8');
  return { file: path.join(folder, file), page: JSON.parse(JSON.parse(text.slice(17)).page) };
}
const keptFrom = (folder, seg) => h.until(`a resume state from segment ${seg}`, async () => {
  const k = keptState(folder);
  return k && k.page.seg >= seg ? k : undefined;
}, { timeout: 900000, every: 100 });

// As a crash or the user's kill ends it: the window's processes at once.
async function kill(app) {
  const kids = await h.descendants(app.pid);
  for (const pid of [app.pid, ...kids]) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
  await app.close({ keepHome: true });
}

const offerText = (app) => app.value(() => (resumeBox.classList.contains('open') ? resumeText.textContent : null));

function framesOf(video) {
  const r = tool('ffmpeg', ['-v', 'error', '-i', video, '-map', '0:v:0', '-f', 'framemd5', '-']);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());
}

// Each frame's PSNR of `a` against the same frame of `b`.
function psnrs(a, b) {
  const r = tool('ffmpeg', ['-v', 'error', '-i', a, '-i', b, '-lavfi', '[0:v][1:v]psnr=stats_file=-', '-f', 'null', '-']);
  assert.equal(r.status, 0, r.stderr);
  const v = [...r.stdout.matchAll(/psnr_avg:(\S+)/g)].map((m) => (m[1] === 'inf' ? Infinity : Number(m[1])));
  assert.ok(v.length > 0, 'psnr compared frames');
  return v;
}

const cueTimes = (video) => {
  const r = tool('mkvinfo', ['-v', video]);
  assert.equal(r.status, 0, r.stderr);
  return [...r.stdout.matchAll(/Cue time: (\S+)/g)].map((m) => m[1]);
};

test('killed while its third segment is made, continued at the next start: the book an uninterrupted render writes', async () => {
  const home = h.makeHome();
  const target = path.join(home.desktop, NAME + '.lv');
  let app = await open(home);
  await holdSegment(app, 2, 30000);
  await startRender(app);
  const kept = await keptFrom(home.desktop, 2);
  assert.equal(kept.page.seg, 2, 'kept after the first two segments, with the third held');
  await kill(app);
  assert.ok(ours(home.desktop).some((f) => f.endsWith('.tmp')), 'the unfinished book is still there');

  // Continued, then rendered uninterrupted in the same window: the stars'
  // sizes, drawn once per page load, are the killed window's in both, as the
  // continued render takes them over with its scene.
  const resumed = path.join(dir, 'resumed.lv'), uninterrupted = path.join(dir, 'uninterrupted.lv');
  let codec;
  app = await open(home, false);
  try {
    await h.until('the offer', async () => (await offerText(app)) !== null, { timeout: 60000 });
    assert.equal(await offerText(app), `Продолжить рендер «${NAME}» с 0:20?`);
    await app.value(() => { resumeYes.click(); });
    assert.equal(await outcome(app), 'Книга сохранена: ' + target);
    assert.deepEqual(ours(home.desktop), [], 'no temporary file or state left');
    assert.deepEqual(fs.readdirSync(path.join(home.home, 'state/lumaveil/renders')), []);
    const label = (await hints(app)).find((t) => t.startsWith('рендер (')) || '';
    codec = label.startsWith('рендер (VP8') ? 'vp8' : 'h264';
    fs.renameSync(target, resumed);

    await app.value((p) => { openBookPath(p); }, bookPath);
    await settle(app);
    await app.value(() => { window.__hints = []; });
    await startRender(app);
    assert.equal(await outcome(app), 'Книга сохранена: ' + target);
    fs.renameSync(target, uninterrupted);
  } finally {
    await app.close();
  }

  const total = trueLength(chapters);
  const a = checkBook(resumed, { fps: 30, total, codec, chapters, music });
  const b = checkBook(uninterrupted, { fps: 30, total, codec, chapters, music });
  assert.equal(a.text.length, b.text.length, 'the same manifest');
  const fa = framesOf(a.video), fb = framesOf(b.video);
  assert.equal(fa.length, fb.length);
  const differ = fa.map((m, i) => (m !== fb[i] ? i : -1)).filter((i) => i >= 0);
  if (differ.length) {
    // The encoder may not repeat its bits exactly; the picture must.
    const p = psnrs(a.video, b.video);
    const low = differ.filter((i) => !(p[i] >= 50));
    if (low.length || process.env.LV_SHOW) {
      for (const v of [a.video, b.video]) fs.copyFileSync(v, path.join(os.tmpdir(), 'lv-resume-' + path.basename(v)));
      const shown = `${differ.length} frames differ (from ${differ[0]}), worst ${Math.min(...differ.map((i) => p[i])).toFixed(1)} dB`;
      assert.deepEqual(low, [], shown);
    }
  }
  assert.deepEqual(cueTimes(a.video), cueTimes(b.video), 'the same Cues');
  // Each chapter's start, the segments' borders and the resume point among them.
  checkSound(a.video, { chapters, music, vol: 0.8, vol2: 0.5 }, [0, 10, 20, trueLength([chapters[0]]), 30]);
});

test('a refused offer leaves no temporary file; an altered resume state is not continued and says so', async () => {
  const home = h.makeHome();
  let app = await open(home);
  await holdSegment(app, 1, 30000);
  await startRender(app);
  const kept = await keptFrom(home.desktop, 1);
  await kill(app);
  // The kept render's files linked aside (the host knows its temporary book by
  // its identity), to come back after the refusal with an altered state.
  const renders = path.join(home.home, 'state/lumaveil/renders');
  const aside = fs.mkdtempSync(path.join(dir, 'aside-'));
  const files = [...ours(home.desktop).map((f) => path.join(home.desktop, f)), ...fs.readdirSync(renders).map((f) => path.join(renders, f))];
  assert.equal(files.length, 3, 'the temporary book, its state and its listing');
  files.forEach((f, i) => fs.linkSync(f, path.join(aside, String(i))));

  app = await open(home, false);
  try {
    await h.until('the offer', async () => (await offerText(app)) !== null, { timeout: 60000 });
    await app.value(() => { resumeNo.click(); });
    await h.until('the refusal', async () => (await hints(app)).includes(`Недорендеренная книга «${NAME}» удалена`), { timeout: 30000 });
    assert.equal(await offerText(app), null);
    assert.deepEqual(ours(home.desktop), [], 'the unfinished book and its state are gone');
    assert.deepEqual(fs.readdirSync(renders), []);
  } finally {
    await app.close({ keepHome: true });
  }

  files.forEach((f, i) => fs.linkSync(path.join(aside, String(i)), f));
  const text = fs.readFileSync(kept.file, 'utf8');
  fs.writeFileSync(kept.file, text.replace('\\"seg\\":1', '\\"seg\\":0'));
  assert.notEqual(fs.readFileSync(kept.file, 'utf8'), text, 'the state was altered');

  app = await open(home, false);
  try {
    const said = `Рендер «${NAME}» не продолжить: сохранённое состояние рендера повреждено`;
    await h.until('the refusal', async () => (await hints(app)).includes(said), { timeout: 60000 });
    assert.equal(await offerText(app), null, 'nothing offered');
    await h.until('the kept render removed', async () => ours(home.desktop).length === 0, { timeout: 10000 });
  } finally {
    await app.close();
  }
});
