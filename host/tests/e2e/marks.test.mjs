// Chapters marked inside one file, in the real window: an M4B and an MP3 made
// by ffmpeg with [CHAPTER] sections play as the book's entries, and the marks
// are read from a book on disk again when it is opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { ffmpeg } from '../../../tests/fixtures/media.mjs';

let app, dir;
function chaptered(name, args) {
  const meta = path.join(dir, name + '.txt');
  fs.writeFileSync(meta, ';FFMETADATA1\n' + [[0, 4000, 'Глава первая'], [4000, 9000, 'Глава вторая'], [9000, 12000, 'Третья']]
    .map(([s, e, t]) => `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${s}\nEND=${e}\ntitle=${t}\n`).join(''));
  const file = path.join(dir, name);
  ffmpeg(['-f', 'lavfi', '-i', 'sine=f=440:d=12', '-i', meta, '-map_metadata', '1', '-map_chapters', '1', ...args, file]);
  return file;
}
before(async () => {
  app = await h.startApp();
  dir = fs.mkdtempSync(path.join(app.home.home, 'marks-'));
});
after(() => app && app.close());

for (const [name, args] of [['Книга.m4b', ['-c:a', 'aac', '-b:a', '64k']], ['Книга.mp3', ['-c:a', 'libmp3lame', '-b:a', '64k']]]) {
  test(`${name}: its chapters are the book's entries, ⏭ and ⏮ move between them in the one file`, async () => {
    const file = chaptered(name, args);
    await app.value(() => { playlist = []; cur = -1; renderPl(); });
    await app.pickFiles('#file', [file]);
    await h.until('the chapters', async () => (await app.value(() => playlist.length)) === 3, { timeout: 30000 });
    const view = () => app.value(() => ({
      cur, t: audio.currentTime, tDur: tDur.textContent, src: audio.getAttribute('src'),
      rows: [...plList.querySelectorAll('.plItem')].map((r) => r.textContent),
    }));
    await h.until('the first chapter', async () => (await view()).tDur === '0:04', { timeout: 30000 });
    await app.value(() => audio.pause());
    const first = await view();
    assert.deepEqual(first.rows, ['▶ 1. Глава первая', '2. Глава вторая', '3. Третья']);
    // Paused at once: with no sound card the element may play faster than real time.
    await app.value(() => { nextBtn.click(); audio.pause(); });
    await h.until('the second chapter', async () => { const v = await view(); return v.cur === 1 && Math.abs(v.t - 4) < 0.3; }, { timeout: 30000 }).catch(async (e) => { throw new Error(e.message + ' ' + JSON.stringify(await view())); });
    const second = await view();
    assert.equal(second.src, first.src);
    assert.equal(second.tDur, '0:05');
    assert.equal(second.rows[1], '▶ 2. Глава вторая');
    // The end of the second goes on into the third.
    await app.value(() => { audio.currentTime = 8.6; return audio.play(); });
    await h.until('the third chapter', async () => (await view()).cur === 2, { timeout: 30000 });
    await app.value(() => { prevBtn.click(); audio.pause(); });
    await h.until('back to the second', async () => { const v = await view(); return v.cur === 1 && Math.abs(v.t - 4) < 0.3; }, { timeout: 30000 });
    await app.value(() => audio.pause());
  });
}
