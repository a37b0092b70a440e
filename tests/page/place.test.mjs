// The place in each book (the store's records, which book is the same book,
// resuming, the end of a book, a store that fails), the skips by seconds with
// their keys, and the sleep timer on a clock the test moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, pauseClock, wav as tone } from './harness.mjs';
import { fakeHost, makeBook, putFile } from '../fixtures/fake-host.mjs';

const wav = (seconds, hz = 220) => tone(seconds, hz, 8000, 2000);
const h = pageFile({}, { checkErrors: false });

async function openPage(tc, opts = {}) {
  const page = await h.open({ still: true, ...opts });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  tc.after(async () => {
    await page.context().close();
    assert.deepEqual(page.errors, [], 'no uncaught page error');
  });
  return page;
}

const files = (list) => list.map(([name, buffer, mimeType = 'audio/wav']) => ({ name, mimeType, buffer }));
const pick = (page, list) => page.setInputFiles('#file', files(list));
const player = (page) => page.evaluate(() => ({
  cur, t: audio.currentTime, playing: !audio.paused, cur2, t2: audio2.currentTime, hint: hint.textContent,
}));
const kept = (page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('lv.place.'))
  .map((k) => JSON.parse(localStorage.getItem(k))));
const playingAt = (page, c) => page.waitForFunction((i) => cur === i && !audio.paused && audio.readyState >= 1, c);
// Moves the book to chapter `c` at `t` as a user does (the list, then the slider) and pauses it there.
async function placeAt(page, c, t) {
  await page.evaluate(async ([i, s]) => {
    if (cur !== i) await loadedBy(audio, () => loadTrack(i));
    audio.currentTime = s;
    await new Promise((r) => audio.addEventListener('seeked', r, { once: true }));
    pauseBtn.click();
  }, [c, t]);
  await page.waitForFunction(() => audio.paused);
}
// The timer is chosen in the settings dialog, open as the user opens it.
async function sleepChoose(page, value) {
  await page.evaluate(() => { if (!settings.classList.contains('open')) setBtn.click(); });
  await page.selectOption('#sleepSel', value);
}
const near = (a, b, what, tol = 0.6) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not near ${b}`);

test('the store: one record per book under its own key, the last 500 books, damaged records', async (tc) => {
  const page = await openPage(tc);
  const r = await page.evaluate(() => {
    localStorage.clear();
    const p = (c, t) => ({ c, t, m: -1, mt: 0 });
    writePlace('p:/книги/a.lv', p(2, 7.5));
    writePlace('p:/книги/b.lv', p(0, 1));
    writePlace('p:/книги/a.lv', p(3, 9));
    const keys = Object.keys(localStorage).sort();
    const a = readPlace('p:/книги/a.lv');
    // A record under a's key that names another book is not a's place.
    const keyA = placeKeyOf('p:/книги/a.lv');
    const text = localStorage.getItem(keyA);
    localStorage.setItem(keyA, text.replace('a.lv', 'c.lv'));
    const foreign = readPlace('p:/книги/a.lv');
    forgetPlace('p:/книги/a.lv');
    const foreignKept = localStorage.getItem(keyA) !== null;
    localStorage.setItem(keyA, '{"book":');
    const damaged = readPlace('p:/книги/a.lv');
    forgetPlace('p:/книги/b.lv');
    return { keys, a, foreign, foreignKept, damaged, b: readPlace('p:/книги/b.lv') };
  });
  assert.equal(r.keys.length, 2);
  assert.ok(r.keys.every((k) => /^lv\.place\.[0-9a-z]+$/.test(k)), r.keys.join());
  assert.deepEqual(r.a, { c: 3, t: 9, m: -1, mt: 0 });
  assert.equal(r.foreign, null);
  assert.equal(r.foreignKept, true, 'forgetting a book leaves another book\'s record alone');
  assert.equal(r.damaged, null);
  assert.equal(r.b, null);

  // 501 books, written at distinct times; book 0 is written again before the last one arrives.
  const bound = await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem('lv.fps', '60');
    localStorage.setItem(PLACE_PREFIX + 'damaged', 'not json');
    const now = Date.now;
    let clock = 1;
    Date.now = () => clock++;
    try {
      for (let i = 0; i < 500; i++) writePlace('p:/b/' + i, { c: i, t: 0, m: -1, mt: 0 });
      const afterFull = Object.keys(localStorage).filter((k) => k.startsWith(PLACE_PREFIX)).length;
      writePlace('p:/b/0', { c: 0, t: 5, m: -1, mt: 0 });
      writePlace('p:/b/500', { c: 500, t: 0, m: -1, mt: 0 });
      const places = Object.keys(localStorage).filter((k) => k.startsWith(PLACE_PREFIX)).length;
      const has = (i) => readPlace('p:/b/' + i) !== null;
      return { afterFull, places, fps: localStorage.getItem('lv.fps'), b0: has(0), b1: has(1), b2: has(2), b500: has(500) };
    } finally {
      Date.now = now;
    }
  });
  // The damaged record went first, then the least recently kept book.
  assert.deepEqual(bound, { afterFull: 500, places: 500, fps: '60', b0: true, b1: false, b2: true, b500: true });
});

test('the same book resumes where it was left, playing, with the hint; another book, or the first second, does not', async (tc) => {
  const a1 = wav(20, 300), a2 = wav(20, 400), a2b = wav(21, 400);
  const chapters = [['Глава 1.wav', a1], ['Глава 2.wav', a2]];
  const disk = makeBook({ book: 'Книга', chapters: [{ title: 'Первая', bytes: a1 }, { title: 'Вторая', bytes: a2 }],
    music: [{ title: 'Тема 1', bytes: wav(30, 200) }, { title: 'Тема 2', bytes: wav(30, 250) }] });
  const retitled = makeBook({ book: 'Книга', chapters: [{ title: 'Первая', bytes: a1 }, { title: 'Другая', bytes: a2 }],
    music: [{ title: 'Тема 1', bytes: wav(30, 200) }, { title: 'Тема 2', bytes: wav(30, 250) }] });
  assert.equal(retitled.length, disk.length);
  const page = await openPage(tc, { init: fakeHost({ files: { '/d/Книга.lv': disk, '/d/Копия.lv': disk } }) });

  // A book on disk comes as the host's start-up book, the only way it opens.
  const startWith = (path) => page.evaluate((p) => { __fake.startup = p; return openStartupBook(); }, path);
  // Each kind of book is left at `at` (chapter 2 at 0:05 unless a case says
  // otherwise; the book on disk with its music on entry 2 at 0:03), then
  // opened again in a new page load.
  const leave = {
    files: async () => { await pick(page, chapters); await playingAt(page, 0); },
    picked: async () => { await pick(page, [['Книга.lv', disk, 'application/octet-stream']]); await playingAt(page, 0); },
    disk: async () => {
      await startWith('/d/Книга.lv');
      await playingAt(page, 0);
      await page.evaluate(async () => { await loadedBy(audio2, () => loadTrack2(1)); audio2.currentTime = 3; });
    },
  };
  const cases = [
    // kind, how it is opened again, whether it resumes
    { kind: 'files', name: 'the same files in another pick order', again: () => pick(page, [...chapters].reverse()), same: true },
    { kind: 'files', name: 'a file of another size', again: () => pick(page, [chapters[0], ['Глава 2.wav', a2b]]), same: false },
    { kind: 'files', name: 'a file of another name', again: () => pick(page, [chapters[0], ['Глава 02.wav', a2]]), same: false },
    { kind: 'files', name: 'one file more', again: () => pick(page, [...chapters, ['Глава 3.wav', a1]]), same: false },
    // Within the first second of the first chapter there is nothing to go back to.
    { kind: 'files', name: 'left at 0:00.5 of chapter 1', at: [0, 0.5], again: () => pick(page, chapters), same: false },
    { kind: 'files', name: 'left at 0:02 of chapter 1', at: [0, 2], again: () => pick(page, chapters), same: true },
    { kind: 'picked', name: 'the same book file', again: () => pick(page, [['Книга.lv', disk, 'application/octet-stream']]), same: true },
    { kind: 'picked', name: 'another name', again: () => pick(page, [['Книга (2).lv', disk, 'application/octet-stream']]), same: false },
    { kind: 'picked', name: 'same name and size, another manifest', again: () => pick(page, [['Книга.lv', retitled, 'application/octet-stream']]), same: false },
    { kind: 'disk', name: 'the same path', again: () => startWith('/d/Книга.lv'), same: true },
    { kind: 'disk', name: 'a copy at another path', again: () => startWith('/d/Копия.lv'), same: false },
  ];
  const reload = async () => {
    await page.reload();
    await page.evaluate(() => { rendering = true; });
  };
  for (const c of cases) {
    const [ac, at] = c.at || [1, 5];
    // Cleared after the reload, at whose page hide the last case's book kept its place.
    await reload();
    await page.evaluate(() => localStorage.clear());
    await leave[c.kind]();
    await placeAt(page, ac, at);
    await reload();
    // Where the book element starts to play: the start of the first stretch
    // it played, which a late event on a busy machine does not move.
    await page.evaluate(() => audio.addEventListener('playing', () => {
      const from = (el) => (el.played.length ? el.played.start(0) : el.currentTime);
      window.__started ??= { cur, t: from(audio), cur2, t2: from(audio2) };
    }));
    await c.again();
    await page.waitForFunction(() => window.__started);
    const s = await page.evaluate(() => ({ ...__started, hint: hint.textContent }));
    const what = `${c.kind}, ${c.name}`;
    if (c.same) {
      assert.equal(s.cur, ac, what);
      near(s.t, at, what);
      const title = c.kind === 'files' ? `Глава ${ac + 1}` : ['Первая', 'Вторая'][ac];
      assert.equal(s.hint, `Продолжаю: «${title}», 0:0${Math.floor(at)}`, what);
      if (c.kind === 'disk') {
        assert.equal(s.cur2, 1, 'the music goes back to its entry');
        near(s.t2, 3, 'the music\'s time', 1);
      }
    } else {
      assert.equal(s.cur, 0, what);
      assert.ok(s.t < 2, `${what}: starts at ${s.t}`);
      assert.ok(!s.hint.startsWith('Продолжаю'), what);
    }
  }
});

test('a kept place of a book that no longer opens: no resume, no hint, the place stays', async (tc) => {
  const chapters = (a, b) => ({ book: 'Книга', chapters: [{ title: 'Первая', bytes: a }, { title: 'Вторая', bytes: b }] });
  const good = makeBook(chapters(wav(20, 300), wav(20, 400)));
  // The same manifest over bytes that decode as nothing.
  const spoilt = makeBook(chapters(Buffer.alloc(wav(20, 300).length, 7), Buffer.alloc(wav(20, 400).length, 7)));
  const page = await openPage(tc, { init: fakeHost({ files: { '/d/Книга.lv': good } }) });
  const start = () => page.evaluate(() => { __fake.startup = '/d/Книга.lv'; return openStartupBook(); });
  await start();
  await playingAt(page, 0);
  await placeAt(page, 1, 5);
  await page.reload();
  await page.evaluate(() => { rendering = true; });
  await putFile(page, '/d/Книга.lv', spoilt);
  await start();
  await page.waitForFunction(() => cur === 1 && !!audio.error);
  await page.waitForTimeout(500);
  const s = await player(page);
  assert.equal(s.playing, false);
  assert.ok(!s.hint.startsWith('Продолжаю'), s.hint);
  assert.deepEqual((await kept(page)).map((r) => [r.c, r.t]), [[1, 5]], 'the failed opening keeps no place of its own');
});

test('a book heard to its end starts from its beginning; a chosen chapter is the new place', async (tc) => {
  const page = await openPage(tc);
  const chapters = [['1.wav', wav(6, 300)], ['2.wav', wav(3, 400)]];
  await pick(page, chapters);
  await playingAt(page, 0);
  await placeAt(page, 1, 2);
  assert.deepEqual((await kept(page)).map((r) => [r.c, r.t]), [[1, 2]]);
  await page.evaluate(() => playBtn.click());
  await page.waitForFunction(() => audio.ended);
  await page.waitForTimeout(700);
  assert.deepEqual(await kept(page), [], 'heard to its end: nothing kept');
  await page.reload();
  await page.evaluate(() => { rendering = true; });
  await pick(page, chapters);
  await playingAt(page, 0);
  // Going back to the first chapter is the user's choice, and is kept.
  await placeAt(page, 1, 1);
  await page.evaluate(() => prevBtn.click());
  await page.waitForFunction(() => cur === 0 && !audio.paused);
  await page.evaluate(() => pauseBtn.click());
  const [r] = await kept(page);
  assert.equal(r.c, 0);
  assert.ok(r.t < 1, `kept at ${r.t}`);
});

test('a full or refusing store keeps nothing and playback goes on', async (tc) => {
  const stores = {
    refusing: `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('refused', 'SecurityError'); } });`,
    full: `Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };`,
  };
  for (const [name, init] of Object.entries(stores)) {
    const page = await openPage(tc, { init });
    await pick(page, [['1.wav', wav(20, 300)], ['2.wav', wav(20, 400)]]);
    await playingAt(page, 0);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => cur === 1 && !audio.paused);
    await page.waitForTimeout(800);
    await placeAt(page, 1, 4);
    await page.evaluate(() => playBtn.click());
    await page.waitForFunction(() => !audio.paused && audio.currentTime > 4.3);
    assert.equal(await page.evaluate(() => readPlace(placeBook)), null, name);
  }
});

test('skips: 15 s back, 30 s ahead, across chapter ends, and not while typing', async (tc) => {
  const page = await openPage(tc);
  await pick(page, [['1.wav', wav(40, 300)], ['2.wav', wav(50, 400)], ['3.wav', wav(20, 500)]]);
  await playingAt(page, 0);
  const cases = [
    // from chapter, at, key, to chapter, at, hint; playing or paused before and after
    { from: [0, 30], key: 'ArrowLeft', to: [0, 15], hint: '⏪ 0:15', play: true },
    { from: [0, 30], key: 'ArrowRight', to: [1, 20], hint: '⏩ «2», 0:20', play: true },
    { from: [1, 5], key: 'ArrowLeft', to: [0, 30], hint: '⏪ «1», 0:30', play: false },
    { from: [0, 6], key: 'ArrowLeft', to: [0, 0], hint: '⏪ 0:00', play: false },
    { from: [1, 10], key: 'ArrowRight', to: [1, 40], hint: '⏩ 0:40', play: false },
    { from: [2, 5], key: 'ArrowRight', to: [2, 20], hint: '⏩ 0:20', play: false },
  ];
  for (const c of cases) {
    await placeAt(page, ...c.from);
    if (c.play) await page.evaluate(() => playBtn.click());
    await page.keyboard.press(c.key);
    await page.waitForFunction((x) => hint.textContent === x, c.hint, { timeout: 5000 }).catch(() => {});
    const got = await player(page);
    const what = `${c.from} ${c.key}`;
    assert.equal(got.hint, c.hint, what);
    assert.equal(got.cur, c.to[0], what);
    near(got.t, c.to[1], what, c.play ? 1 : 0.1);
    assert.equal(got.playing, c.play, what);
  }
  // skipBy is the skips' entry point for other controls too.
  await placeAt(page, 1, 20);
  await page.evaluate(() => skipBy(-15));
  assert.equal((await player(page)).cur, 1);
  near((await player(page)).t, 5, 'skipBy(-15)', 0.1);

  // A text field keeps its keys.
  await page.evaluate(() => { const f = document.createElement('input'); f.id = 'typing'; document.body.append(f); f.focus(); });
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  await page.waitForTimeout(300);
  const s = await player(page);
  assert.equal(s.cur, 1);
  near(s.t, 5, 'typing', 0.1);
  assert.equal(s.playing, false);
});

test('sleep timer: minutes fade out over the last 10 s and pause, keeping the place; the demo is left alone', async (tc) => {
  const page = await openPage(tc, { clock: true });
  await pick(page, [['1.wav', wav(30, 300)], ['2.wav', wav(30, 400)]]);
  await playingAt(page, 0);
  await page.evaluate(() => startDemo());
  // Time stands still from here on; only runFor moves it.
  await pauseClock(page);
  // What the panel's status slot shows of the timer.
  const state = () => page.evaluate(() => ({
    level: sleepLevel, left: sleepTime.textContent,
    status: sleepLeft.checkVisibility() && sleepLeft.parentElement.id === 'uiStatus' ? sleepLeft.textContent.replace(/\s+/g, ' ').trim() : '',
    paused: audio.paused, sel: sleepSel.value, demo: !!demo,
  }));
  await sleepChoose(page, '15');
  assert.deepEqual(await state(), { level: 1, left: '15:00', status: '🌙 15:00', paused: false, sel: '15', demo: true });
  await page.clock.runFor(15 * 60000 - 10000);
  assert.equal((await state()).level, 1);
  assert.equal((await state()).left, '0:10');
  await page.clock.runFor(5000);
  const half = await state();
  near(half.level, 0.5, 'level 5 s before the end', 0.05);
  assert.equal(half.paused, false);
  // The fake clock moves the timers, not the players: the book plays on in
  // real time, so the place to keep is where the timer's pause found it.
  await page.evaluate(() => {
    audio.pause = function () { window.__pausedAt ??= this.currentTime; return HTMLMediaElement.prototype.pause.call(this); };
  });
  await page.clock.runFor(5100);
  assert.deepEqual(await state(), { level: 0, left: '0:00', status: '', paused: true, sel: '0', demo: true });
  const [r] = await kept(page);
  const pausedAt = await page.evaluate(() => __pausedAt);
  assert.equal(r.c, 0);
  near(r.t, pausedAt, 'the kept place', 0.06);
  near(await page.evaluate(() => audio.currentTime), pausedAt, 'the book stands where it paused', 0.01);
  await page.evaluate(() => { delete audio.pause; });
  // The sound comes back for the next play.
  await page.clock.runFor(300);
  assert.equal((await state()).level, 1);
  await page.evaluate(() => stopDemo());

  // Switched off while it fades: the level is back at once.
  await page.evaluate(() => playBtn.click());
  await sleepChoose(page, '30');
  await page.clock.runFor(30 * 60000 - 4000);
  assert.ok((await state()).level < 0.5);
  await sleepChoose(page, '0');
  await page.clock.runFor(10);
  assert.deepEqual(await state(), { level: 1, left: (await state()).left, status: '', paused: false, sel: '0', demo: false });
});

test('sleep timer to the end of the chapter: fades with the chapter and leaves the next one paused at its start', async (tc) => {
  const page = await openPage(tc);
  await pick(page, [['1.wav', wav(14, 300)], ['2.wav', wav(14, 400)]]);
  await playingAt(page, 0);
  await page.evaluate(() => { audio.currentTime = 11; });
  await sleepChoose(page, 'chapter');
  await page.waitForFunction(() => audio.currentTime > 11.4);
  const early = await page.evaluate(() => ({ level: sleepLevel, left: sleepTime.textContent }));
  assert.ok(early.level < 0.3 && early.level > 0, `level ${early.level}`);
  assert.match(early.left, /^0:0[1-3]$/);
  await page.waitForFunction(() => cur === 1 && sleepSel.value === '0', null, { timeout: 10000 });
  await page.waitForTimeout(500);
  const s = await page.evaluate(() => ({ paused: audio.paused, t: audio.currentTime, shown: sleepLeft.classList.contains('open'), level: sleepLevel }));
  assert.deepEqual(s, { paused: true, t: 0, shown: false, level: 1 });
  const [r] = await kept(page);
  assert.deepEqual([r.c, r.t], [1, 0]);
});
