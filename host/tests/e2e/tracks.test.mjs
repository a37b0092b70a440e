// Render tracks in the real window: the platform's MP3 decoder there keeps
// the encoder delay and padding, unlike Chromium's, and the windows must still
// last and sound as ffmpeg's gapless decode of each file, for files on disk
// and for files in memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import * as h from './harness.mjs';
import { bookHead } from '../../../tests/fixtures/bytes.mjs';
import { makeAudio, FIXTURES, compareWindows, gaplessDecode } from '../../../tests/fixtures/audio-fixtures.mjs';

let app, fx, coded, book;
before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-tracks-'));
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
  // The host reads only books it handed out, so every file and its reference
  // decode are items of one book named at start, read as its ranges.
  const items = [];
  for (const f of [...Object.values(fx), ...Object.values(coded)]) {
    f.item = items.push(f.bytes) - 1;
    f.refItem = items.push(fs.readFileSync(f.path + '.ref.wav')) - 1;
  }
  const head = bookHead({ manifest: { book: 'дорожки', video: null, chapters: items.map((b, i) => ({ title: String(i), size: b.length })), chapters2: [] } });
  let at = head.length;
  const offsets = items.map((b) => { const o = at; at += b.length; return o; });
  for (const f of [...Object.values(fx), ...Object.values(coded)]) { f.at = offsets[f.item]; f.refAt = offsets[f.refItem]; }
  book = path.join(dir, 'дорожки.lv');
  fs.writeFileSync(book, Buffer.concat([head, ...items]));
  app = await h.startApp({ args: [book] });
  await h.until('the book named at start', async () => app.value(() => playlist.length > 0), { timeout: 30000 });
  await app.value(() => { audio.pause(); audio2.pause(); });
});
after(() => app && app.close());

test('windows of MP3 and WAV files last and sound as ffmpeg decodes them', async () => {
  for (const [name, f] of Object.entries(fx)) {
    // A file in memory takes the same road; one of them is enough to show it.
    for (const inMemory of name === 'cbr44' ? [false, true] : [false]) {
      const r = await app.value(`async function (p, at, size, refAt, refSize, refRate, inMemory) {
        rendering = true;
        ensureCtx();
        const range = { path: p, offset: at, size };
        const refBlob = await toBlob({ path: p, offset: refAt, size: refSize }, 'audio/wav');
        const ref = await actx.decodeAudioData(await refBlob.arrayBuffer());
        const track = await openRenderTrack(inMemory ? await toBlob(range, 'audio/mpeg') : range);
        return { samples: Math.round(track.dur * refRate),
          ...(await (${compareWindows})(track, ref, actx.sampleRate, [[0, 5], [5, 10], [10, 1e9]])) };
      }`, book, f.at, f.bytes.length, f.refAt, f.ref.wav.length, f.ref.rate, inMemory);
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
    const r = await app.value(`async function (p, at, size, refAt, refSize) {
      rendering = true;
      ensureCtx();
      const refBlob = await toBlob({ path: p, offset: refAt, size: refSize }, 'audio/wav');
      const ref = await actx.decodeAudioData(await refBlob.arrayBuffer());
      const orig = actx.decodeAudioData.bind(actx);
      let whole = 0;
      actx.decodeAudioData = (b) => { if (b.byteLength >= size) whole++; return orig(b); };
      try {
        const track = await openRenderTrack({ path: p, offset: at, size });
        // As text: a NaN would not come through as a value.
        return JSON.stringify({ whole, samples: Math.round(track.dur * ref.sampleRate),
          ...(await (${compareWindows})(track, ref, actx.sampleRate, [[0, 5], [5, 10], [10, 1e9]])) });
      } finally { actx.decodeAudioData = orig; }
    }`, book, f.at, f.bytes.length, f.refAt, f.ref.wav.length).then(JSON.parse);
    const what = `${f.label}: ${JSON.stringify(r)}`;
    if (process.env.LV_SHOW) console.log(what);
    assert.equal(r.whole, 0, 'no whole-file decode: ' + what);
    assert.equal(r.samples, Math.round(f.seconds * r.rate), what);
    assert.equal(r.uncovered, 0, what);
    assert.ok(r.maxDiff < 0.01 && r.seam < 0.01, what);
    assert.ok(r.peak > 0.2, what);
  }
});
