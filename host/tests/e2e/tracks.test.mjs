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
  // Short files, two window borders each: the LAME-tagged kinds and a WAV.
  const short = (f) => ({ ...f, seconds: 12 });
  const { cbr44, vbr48, lsf22, wav48f } = FIXTURES;
  fx = makeAudio(dir, { cbr44: short(cbr44), vbr48: short(vbr48), lsf22: short(lsf22), wav48f: short(wav48f) });
});
after(() => app && app.close());

test('windows of MP3 and WAV files line up with the whole-file decode', async () => {
  for (const [name, f] of Object.entries(fx)) {
    // A file in memory takes the same road; one of them is enough to show it.
    for (const inMemory of name === 'cbr44' ? [false, true] : [false]) {
      const r = await app.value(`async function (p, size, inMemory) {
        rendering = true;
        ensureCtx();
        const range = { path: p, offset: 0, size };
        const blob = await toBlob(range, 'audio/mpeg');
        const whole = await actx.decodeAudioData(await blob.arrayBuffer());
        const track = await openRenderTrack(inMemory ? blob : range);
        return (${compareWindows})(track, whole, actx.sampleRate, [[0, 5], [5, 10], [10, 1e9]]);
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
