// Chapters marked inside one file, read from files that ffmpeg makes with an
// FFMETADATA file of [CHAPTER] sections: an M4B (Nero list and QuickTime
// chapter track) and an MP3 (ID3v2 CHAP frames), Cyrillic titles, marks that
// overlap or run past the end, files without marks and marks that cannot be read.
import { test, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageFile } from './harness.mjs';
import { ffmpeg } from '../fixtures/media.mjs';
import { fakeHost, forgetPlaces } from '../fixtures/fake-host.mjs';
import { parseBook } from '../fixtures/bytes.mjs';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-marks-'));
// [start ms, end ms, title] of each chapter.
function chaptered(name, seconds, chapters, args) {
  const meta = path.join(dir, name + '.txt');
  fs.writeFileSync(meta, ';FFMETADATA1\ntitle=Книга\n' + chapters.map(([s, e, t]) =>
    `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${s}\nEND=${e}\ntitle=${t}\n`).join(''));
  const file = path.join(dir, name);
  ffmpeg(['-f', 'lavfi', '-i', `sine=f=440:d=${seconds}`, '-i', meta, '-map_metadata', '1', '-map_chapters', chapters.length ? '1' : '-1', ...args, file]);
  return fs.readFileSync(file);
}
const AAC = ['-c:a', 'aac', '-b:a', '64k'], MP3 = ['-c:a', 'libmp3lame', '-b:a', '64k'];
const three = [[0, 4000, 'Глава первая'], [4000, 9000, 'Глава вторая'], [9000, 12000, 'Третья']];
const files = {
  'book.m4b': chaptered('book.m4b', 12, three, AAC),
  'book.mp3': chaptered('book.mp3', 12, three, MP3),
  // Overlapping marks, one past the end of 10 s.
  'odd.mp3': chaptered('odd.mp3', 10, [[0, 6000, 'А'], [5000, 9000, 'Б'], [9000, 15000, 'В'], [12000, 14000, 'Г']], MP3),
  'plain.m4a': chaptered('plain.m4a', 5, [], AAC),
  'plain.mp3': chaptered('plain.mp3', 5, [], MP3),
  'one.m4b': chaptered('one.m4b', 5, [[0, 5000, 'Одна']], AAC),
  'long.m4b': chaptered('long.m4b', 70, [[0, 20000, 'Один'], [20000, 50000, 'Два'], [50000, 70000, 'Три']], AAC),
};
// The Nero list cut off in the middle of a title, and no chapter track beside it.
{
  const b = Buffer.from(files['book.m4b']);
  const at = b.indexOf('chpl');
  b.writeUInt8(200, at + 4 + 4 + 4 + 1 + 8);
  files['broken.m4b'] = b;
}
// Only the QuickTime chapter track, and its sample sizes gone: its tables cannot be walked.
{
  const b = Buffer.from(files['book.m4b']);
  b.write('free', b.indexOf('chpl'));
  b.write('stsx', b.lastIndexOf('stsz'));
  files['tables.m4b'] = b;
}
const extra = {};
for (const [n, b] of Object.entries(files)) extra['/fx/' + n] = { type: 'application/octet-stream', body: b };

const t = pageFile(extra);
let page;
before(async () => { page = await t.open({ init: fakeHost({}), still: true }); });
// The tests share the page: none resumes a file at a place another left.
beforeEach(() => forgetPlaces(page));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const marks = (name) => page.evaluate(async (n) => {
  const spans = await readMarks(new Blob([await (await fetch('/fx/' + n)).arrayBuffer()]));
  return spans && spans.map((s) => [s.title, +s.from.toFixed(3), +s.to.toFixed(3)]);
}, name);

test('chapters with their titles and spans, from an M4B and an MP3', async () => {
  for (const name of ['book.m4b', 'book.mp3']) {
    const got = await marks(name);
    assert.ok(got, name);
    assert.deepEqual(got.map((c) => c[0]), ['Глава первая', 'Глава вторая', 'Третья'], name);
    const want = [[0, 4], [4, 9], [9, 12]];
    got.forEach((c, i) => {
      assert.ok(Math.abs(c[1] - want[i][0]) < 0.05 && Math.abs(c[2] - want[i][1]) < 0.05, `${name}: ${JSON.stringify(got)}`);
    });
  }
});

test('the QuickTime chapter track alone gives the same chapters', async () => {
  const got = await page.evaluate(async () => {
    const b = new Uint8Array(await (await fetch('/fx/book.m4b')).arrayBuffer());
    // Renamed, the Nero list is an unknown box and only the chapter track is left.
    const s = new TextDecoder('latin1').decode(b);
    const at = s.indexOf('chpl');
    b.set([0x66, 0x72, 0x65, 0x65], at);
    const spans = await readMarks(new Blob([b]));
    return spans && spans.map((c) => [c.title, Math.round(c.from * 1000)]);
  });
  assert.deepEqual(got, [['Глава первая', 0], ['Глава вторая', 4000], ['Третья', 9000]]);
});

test('overlapping marks are cut at the next one\'s start; a mark past the end is left out', async () => {
  const got = await marks('odd.mp3');
  assert.deepEqual(got.map((c) => c[0]), ['А', 'Б', 'В']);
  assert.deepEqual(got.slice(0, 2).map((c) => [c[1], c[2]]), [[0, 5], [5, 9]]);
  assert.equal(got[2][1], 9);
  assert.ok(Math.abs(got[2][2] - 10) < 0.1, 'the last one ends with the sound: ' + JSON.stringify(got));
});

test('files without marks, with one and with marks that cannot be read: no chapters, no error', async () => {
  for (const name of ['plain.m4a', 'plain.mp3', 'one.m4b', 'broken.m4b', 'tables.m4b']) assert.equal(await marks(name), null, name);
  const r = await page.evaluate(() => readMarks(new Blob(['ID3\u0003\u0000\u0000\u007f\u007f\u007f\u007f'])));
  assert.equal(r, null);
  // Picked, each plays as the one chapter it is, and the hint line stays as it was.
  for (const name of ['plain.m4a', 'broken.m4b', 'tables.m4b']) {
    await page.evaluate(() => { playlist = []; cur = -1; renderPl(); hint.textContent = 'до выбора'; });
    await page.setInputFiles('#file', [{ name: 'Файл ' + name, mimeType: 'audio/mp4', buffer: files[name] }]);
    await page.waitForFunction(() => playlist.length === 1 && cur === 0 && audio.readyState >= 1);
    const got = await page.evaluate(() => ({ title: playlist[0].title, span: playlist[0].span || null, hint: hint.textContent, err: audio.error && audio.error.message }));
    assert.deepEqual(got, { title: 'Файл ' + name.replace(/\.m4.$/, ''), span: null, hint: 'до выбора', err: null }, name);
  }
  // The next test picks into an empty book.
  await page.evaluate(() => { audio.pause(); audio.removeAttribute('src'); audio.load(); playlist = []; cur = -1; renderPl(); });
});

test('a picked M4B with marks plays its chapters as the book\'s entries, and is saved and opened again as one file', async () => {
  await page.setInputFiles('#file', [{ name: 'Книга.m4b', mimeType: 'audio/mp4', buffer: files['book.m4b'] }]);
  await page.waitForFunction(() => playlist.length === 3 && cur === 0 && audio.readyState >= 1);
  const view = () => page.evaluate(() => ({
    cur, t: +audio.currentTime.toFixed(2), tDur: tDur.textContent, title: titleEl.textContent,
    rows: [...plList.querySelectorAll('.plItem')].map((r) => r.textContent), src: audio.getAttribute('src'),
  }));
  const first = await view();
  assert.deepEqual(first.rows, ['▶ 1. Глава первая', '2. Глава вторая', '3. Третья']);
  assert.equal(first.tDur, '0:04');
  await page.evaluate(() => nextBtn.click());
  // Playing on: any time just after the chapter's start, however late the poll.
  await page.waitForFunction(() => cur === 1 && audio.currentTime > 3.9 && audio.currentTime < 4.8);
  const second = await view();
  assert.equal(second.src, first.src, 'the same file plays on');
  assert.equal(second.tDur, '0:05');
  assert.equal(second.title, '📖 Глава вторая');
  assert.equal(second.rows[1], '▶ 2. Глава вторая');
  // The slider spans the chapter.
  await page.evaluate(() => { audio.pause(); seek.value = 500; seek.dispatchEvent(new Event('input')); });
  await page.waitForFunction(() => Math.abs(audio.currentTime - 6.5) < 0.1 && !audio.seeking);
  // The time and the bar's tip under the pointer count in the chapter's own time.
  await page.waitForFunction(() => tCur.textContent === '0:02');
  // On a slow machine the panels may have hidden while the chapters played:
  // a pointer move brings them back, and the tip is read once they stand.
  await page.mouse.move(600, 300);
  await page.waitForFunction(() => !ui.classList.contains('hidden') && getComputedStyle(ui).opacity === '1');
  const bar = await page.locator('#seek').boundingBox();
  const tips = [];
  for (const f of [0.5, 1]) {
    await page.mouse.move(bar.x + 7 + f * (bar.width - 14), bar.y + bar.height / 2);
    tips.push(await page.evaluate(() => seekTip.textContent));
  }
  assert.deepEqual(tips, ['0:02', '0:05'], 'the tip over chapter 2 of 4–9 s');
  // Its end goes on into the next chapter.
  await page.evaluate(() => { audio.currentTime = 8.7; audio.play(); });
  await page.waitForFunction(() => cur === 2 && !audio.paused, null, { timeout: 10000 });
  await page.evaluate(() => prevBtn.click());
  await page.waitForFunction(() => cur === 1 && audio.currentTime > 3.9 && audio.currentTime < 4.8);
  // The end of the last chapter is the end of the book.
  await page.evaluate(() => { nextBtn.click(); });
  await page.waitForFunction(() => cur === 2);
  await page.evaluate(() => { audio.currentTime = 11.6; audio.play(); });
  await page.waitForFunction(() => audio.paused || audio.ended, null, { timeout: 10000 });

  await page.evaluate(() => { __fake.dialog = '/out/Книга.lv'; return saveBook(null); });
  const saved = parseBook(Buffer.from(await page.evaluate(() => Array.from(__fake.disk.get('/out/Книга.lv')))));
  assert.deepEqual(saved.manifest.chapters, [{ title: 'Книга', size: files['book.m4b'].length }]);
  assert.ok(saved.rest.equals(files['book.m4b']), 'the file is in the book once, byte for byte');
  await page.evaluate(() => openBookPath('/out/Книга.lv'));
  await page.waitForFunction(() => playlist.length === 3);
  const again = await page.evaluate(() => playlist.map((e) => [e.title, e.span && Math.round(e.span.from)]));
  assert.deepEqual(again, [['Глава первая', 0], ['Глава вторая', 4], ['Третья', 9]]);

  // Picked as music, the same file is one entry that plays it whole.
  await page.setInputFiles('#file2', [{ name: 'Фон.m4b', mimeType: 'audio/mp4', buffer: files['book.m4b'] }]);
  await page.waitForFunction(() => playlist2.length === 1 && cur2 === 0 && audio2.readyState >= 1);
  const music = await page.evaluate(() => { audio.pause(); audio2.pause(); return playlist2.map((e) => [e.title, e.span || null]); });
  assert.deepEqual(music, [['Фон', null]]);
});

test('in chapters marked in one file the skips, the kept place and the sleep timer count in each chapter\'s own time', async () => {
  const pickLong = () => page.setInputFiles('#file', [{ name: 'Долгая.m4b', mimeType: 'audio/mp4', buffer: files['long.m4b'] }]);
  const fresh = async () => {
    await page.reload();
    await page.evaluate(() => { rendering = true; });
    await pickLong();
    await page.waitForFunction(() => playlist.length === 3 && cur === 0 && audio.readyState >= 1);
  };
  // Chapter `c` at `t` of its own time, paused.
  const at = (c, t) => page.evaluate(async ([c, t]) => {
    audio.pause();
    if (cur !== c) await loadedBy(audio, () => loadTrack(c, false));
    const done = new Promise((r) => audio.addEventListener('seeked', r, { once: true }));
    audio.currentTime = playlist[c].span.from + t;
    await done;
  }, [c, t]);
  const where = () => page.evaluate(() => ({ cur, t: audio.currentTime - playlist[cur].span.from, hint: hint.textContent, paused: audio.paused }));
  await fresh();
  const skips = [
    // from chapter, at, seconds, to chapter, at, hint
    [1, 10, -15, 0, 15, '⏪ «Один», 0:15'],
    [0, 5, 30, 1, 15, '⏩ «Два», 0:15'],
    [1, 5, 30, 2, 5, '⏩ «Три», 0:05'],
    [1, 20, -15, 1, 5, '⏪ 0:05'],
  ];
  for (const [c, t, by, toC, toT, shown] of skips) {
    await at(c, t);
    await page.evaluate((s) => skipBy(s), by);
    const w = await where();
    assert.deepEqual([w.cur, w.hint], [toC, shown], `${c} ${t} ${by}`);
    assert.ok(Math.abs(w.t - toT) < 0.2, `${c} ${t} ${by}: at ${w.t}`);
  }

  await at(1, 10);
  const kept = await page.evaluate(() => readPlace(placeBook));
  assert.deepEqual([kept.c, kept.t], [1, 10]);
  await page.reload();
  await page.evaluate(() => { rendering = true; });
  await pickLong();
  await page.waitForFunction(() => cur === 1 && !audio.paused && hint.textContent.startsWith('Продолжаю'));
  const resumed = await where();
  assert.equal(resumed.hint, 'Продолжаю: «Два», 0:10');
  assert.ok(Math.abs(resumed.t - 10) < 0.6, `resumed at ${resumed.t}`);

  // To the end of the chapter: the next one, in the same file, stays paused at its start.
  await at(0, 17.5);
  await page.evaluate(() => {
    playBtn.click();
    if (!settings.classList.contains('open')) setBtn.click();
  });
  await page.selectOption('#sleepSel', 'chapter');
  await page.waitForFunction(() => sleepSel.value === '0', null, { timeout: 10000 });
  const slept = await where();
  assert.equal(slept.cur, 1);
  assert.equal(slept.paused, true);
  assert.ok(slept.t >= 0 && slept.t < 0.6, `paused at ${slept.t} of chapter 2`);
  const place = await page.evaluate(() => readPlace(placeBook));
  assert.equal(place.c, 1);
  assert.ok(Math.abs(place.t - slept.t) < 0.06, `kept at ${place.t}`);
});
