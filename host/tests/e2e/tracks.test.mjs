// Render tracks in the real window: the platform's MP3 decoder there drops
// no encoder delay, unlike Chromium's, and the windows must still line up
// with its own whole-file decode, for files on disk and for files in memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeAudio, FIXTURES, compareWindows } from '../../../tests/page/audio-fixtures.mjs';

let app, fx;
before(async () => {
  app = await h.startApp();
  const dir = fs.mkdtempSync(path.join(app.home.home, 'tracks-'));
  // Every fixture but the one decoded whole.
  const { flac, ...windowed } = FIXTURES;
  fx = makeAudio(dir, windowed);
});
after(() => app && app.close());

test('windows of MP3 and WAV files line up with the whole-file decode', async () => {
  for (const [name, f] of Object.entries(fx)) {
    for (const inMemory of [false, true]) {
      const r = await app.value(`async function (p, size, inMemory) {
        rendering = true;
        ensureCtx();
        const range = { path: p, offset: 0, size };
        const blob = await toBlob(range, 'audio/mpeg');
        const whole = await actx.decodeAudioData(await blob.arrayBuffer());
        const track = await openRenderTrack(inMemory ? blob : range);
        return (${compareWindows})(track, whole, actx.sampleRate, [[0, 10], [10, 20], [20, 1e9]]);
      }`, f.path, f.bytes.length, inMemory);
      const what = `${f.label}${inMemory ? ', in memory' : ', on disk'}: ${JSON.stringify(r)}`;
      if (process.env.LV_SHOW) console.log(what);
      assert.ok(Math.abs(r.dur - r.wholeDur) < 0.03, what);
      assert.equal(r.uncovered, 0, what);
      assert.ok(r.maxDiff < 0.01 && r.seam < 0.01, what);
      assert.ok(r.peak > 0.2, what);
    }
  }
});
