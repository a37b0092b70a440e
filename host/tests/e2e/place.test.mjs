// The place in a book survives the host killed outright: started again with
// the same book, the chapter plays on from where the kill found it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { wav, makeBook } from '../../../tests/fixtures/bytes.mjs';

const where = (app) => app.value(() => ({ cur, t: audio.currentTime, playing: !audio.paused, hint: hint.textContent }));

test('a book on disk killed in chapter 2 plays on there when started again', async (t) => {
  const home = h.makeHome();
  t.after(() => fs.rmSync(home.home, { recursive: true, force: true }));
  const book = path.join(home.home, 'Книга.lv');
  fs.writeFileSync(book, makeBook({ book: 'Книга', chapters: [
    { title: 'Глава 1', bytes: wav(30, 300, 8000, 3000) },
    { title: 'Глава 2', bytes: wav(40, 400, 8000, 3000) },
  ] }));

  const first = await h.startApp({ home, args: [book] });
  let killed;
  try {
    await h.until('chapter 1 to play', async () => { const s = await where(first); return s.cur === 0 && s.playing && s.t > 0.2; }, { timeout: 30000 });
    await first.value(() => nextBtn.click());
    await h.until('chapter 2 to play', async () => { const s = await where(first); return s.cur === 1 && s.playing && s.t > 0.2; }, { timeout: 30000 });
    // At 0:07 once the seek there is done; a poll for it could miss it on a busy machine.
    await first.value(() => new Promise((r) => { audio.addEventListener('seeked', r, { once: true }); audio.currentTime = 7; }));
    await h.sleep(6000);
    killed = await where(first);
    process.kill(first.pid, 'SIGKILL');
  } finally {
    await first.close({ keepHome: true });
  }
  assert.equal(killed.cur, 1);
  assert.ok(killed.playing);

  const again = await h.startApp({ home, args: [book] });
  try {
    const s = await h.until('the book to play on', async () => {
      const r = await again.value(() => ({ cur, playing: !audio.paused, hint: hint.textContent,
        // Where this playing began: the start of the first stretch played.
        from: audio.played.length ? audio.played.start(0) : null }));
      return r.playing && r.from !== null && r;
    }, { timeout: 30000, every: 50 });
    t.diagnostic(`killed at ${killed.t.toFixed(2)} s, plays on from ${s.from.toFixed(2)} s`);
    assert.equal(s.cur, 1);
    assert.ok(Math.abs(s.from - killed.t) <= 1, `plays from ${s.from}, killed at ${killed.t}`);
    // The hint names the chapter and the kept time, in whole seconds.
    const shown = s.hint.match(/^Продолжаю: «Глава 2», 0:(\d\d)$/);
    assert.ok(shown, s.hint);
    assert.ok(Math.abs(Number(shown[1]) - killed.t) <= 2, `${s.hint}, killed at ${killed.t}`);
  } finally {
    await again.close();
  }
});
