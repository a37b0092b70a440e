// Render tracks in the real window: the platform's MP3 decoder there keeps
// the encoder delay and padding, unlike Chromium's, and the windows must still
// last and sound as ffmpeg's gapless decode of each file, for files on disk
// and for files in memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeAudio, FIXTURES, compareWindows, gaplessDecode } from '../../../tests/fixtures/audio-fixtures.mjs';

let app, fx, coded;
before(async () => {
  app = await h.startApp();
  const dir = fs.mkdtempSync(path.join(app.home.home, 'tracks-'));
  // Short files, two window borders each: the LAME-tagged kinds, one without a Xing frame, and a WAV.
  const short = (f) => ({ ...f, seconds: 12 });
  const { cbr44, vbr48, plain48, lsf22, wav48f } = FIXTURES;
  fx = makeAudio(dir, { cbr44: short(cbr44), vbr48: short(vbr48), plain48: short(plain48), lsf22: short(lsf22), wav48f: short(wav48f) });
  for (const f of Object.values(fx)) f.ref = gaplessDecode(f.path);
  // AAC and Opus, which this window decodes packet by packet; each lasts as
  // long as the sound it was made from.
  const specs = {
    aac44: { label: 'AAC in M4A', seconds: 12, args: ['-c:a', 'aac', '-b:a', '128k', '-aac_pns', '0'], ext: 'm4a' },
    opusOgg: { label: 'Opus in Ogg', seconds: 11.3, rate: 48000, args: ['-c:a', 'libopus', '-b:a', '96k'], ext: 'opus' },
    opusWebm: { label: 'Opus in WebM', seconds: 12, rate: 48000, mono: true, args: ['-c:a', 'libopus', '-b:a', '48k'], ext: 'webm' },
  };
  coded = makeAudio(dir, specs);
  for (const [name, f] of Object.entries(coded)) f.seconds = specs[name].seconds;
  for (const f of Object.values(coded)) f.ref = gaplessDecode(f.path);
});
after(() => app && app.close());

test('windows of MP3 and WAV files last and sound as ffmpeg decodes them', async () => {
  for (const [name, f] of Object.entries(fx)) {
    // A file in memory takes the same road; one of them is enough to show it.
    for (const inMemory of name === 'cbr44' ? [false, true] : [false]) {
      const r = await app.value(`async function (p, size, refPath, refSize, refRate, inMemory) {
        rendering = true;
        ensureCtx();
        const range = { path: p, offset: 0, size };
        const refBlob = await toBlob({ path: refPath, offset: 0, size: refSize }, 'audio/wav');
        const ref = await actx.decodeAudioData(await refBlob.arrayBuffer());
        const track = await openRenderTrack(inMemory ? await toBlob(range, 'audio/mpeg') : range);
        return { samples: Math.round(track.dur * refRate),
          ...(await (${compareWindows})(track, ref, actx.sampleRate, [[0, 5], [5, 10], [10, 1e9]])) };
      }`, f.path, f.bytes.length, f.path + '.ref.wav', f.ref.wav.length, f.ref.rate, inMemory);
      const what = `${f.label}${inMemory ? ', in memory' : ', on disk'}: ${JSON.stringify(r)}`;
      if (process.env.LV_SHOW) console.log(what);
      assert.equal(r.samples, f.ref.samples, what);
      assert.equal(r.uncovered, 0, what);
      assert.ok(r.maxDiff < 0.01 && r.seam < 0.01, what);
      assert.ok(r.peak > 0.2, what);
    }
  }
});

test('windows of AAC and Opus files are decoded packet by packet and sound as ffmpeg decodes them', async () => {
  for (const f of Object.values(coded)) {
    const r = await app.value(`async function (p, size, refPath, refSize) {
      rendering = true;
      ensureCtx();
      const refBlob = await toBlob({ path: refPath, offset: 0, size: refSize }, 'audio/wav');
      const ref = await actx.decodeAudioData(await refBlob.arrayBuffer());
      const orig = actx.decodeAudioData.bind(actx);
      let whole = 0;
      actx.decodeAudioData = (b) => { if (b.byteLength >= size) whole++; return orig(b); };
      try {
        const track = await openRenderTrack({ path: p, offset: 0, size });
        // As text: a NaN would not come through as a value.
        return JSON.stringify({ whole, samples: Math.round(track.dur * ref.sampleRate),
          ...(await (${compareWindows})(track, ref, actx.sampleRate, [[0, 5], [5, 10], [10, 1e9]])) });
      } finally { actx.decodeAudioData = orig; }
    }`, f.path, f.bytes.length, f.path + '.ref.wav', f.ref.wav.length).then(JSON.parse);
    const what = `${f.label}: ${JSON.stringify(r)}`;
    if (process.env.LV_SHOW) console.log(what);
    assert.equal(r.whole, 0, 'no whole-file decode: ' + what);
    assert.equal(r.samples, Math.round(f.seconds * r.rate), what);
    assert.equal(r.uncovered, 0, what);
    assert.ok(r.maxDiff < 0.01 && r.seam < 0.01, what);
    assert.ok(r.peak > 0.2, what);
  }
});
