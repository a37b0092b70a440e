// Render tracks in headless Chromium: windows of MP3 and WAV files line up
// with a whole-file decode (also across the border of two windows), durations
// for picked files and book ranges, an MP3's length and timing against
// ffmpeg's gapless decode (with and without a LAME tag, whether or not the
// decoder drops the encoder delay), reads in bounded pieces, the failure rows,
// and writing a source into the open book.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageFile } from './harness.mjs';
import { fakeHost, pattern } from '../fixtures/fake-host.mjs';
import { makeAudio, FIXTURES, compareWindows, gaplessDecode, mp3Variant, keepEncoderDelay } from '../fixtures/audio-fixtures.mjs';

const MiB = 1024 * 1024;
const QUIET = 'CanvasRenderingContext2D.prototype.getImageData = function (x, y, w, h) { return new ImageData(w, h); };';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-tracks-'));
const fx = makeAudio(dir, FIXTURES);
// One long chapter for the bounded-read check: two minutes at 128 kbit/s.
const long = makeAudio(dir, { long: { seconds: 120, args: ['-c:a', 'libmp3lame', '-b:a', '128k'], ext: 'mp3' } }).long;
// A chapter long enough for several segments, in a format decoded whole.
const flac60 = makeAudio(dir, { flac60: { seconds: 60, args: ['-c:a', 'flac'], ext: 'flac' } }).flac60;
const extra = {};
// Short MP3s for the length and timing against ffmpeg's gapless decode.
const lame = makeAudio(dir, {
  lameCbr: { seconds: 6, args: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0'], ext: 'mp3' },
  lameVbr48: { seconds: 6, rate: 48000, mono: true, args: ['-c:a', 'libmp3lame', '-q:a', '4'], ext: 'mp3' },
  lameLsf22: { seconds: 6, rate: 22050, mono: true, args: ['-c:a', 'libmp3lame', '-b:a', '32k', '-id3v2_version', '0'], ext: 'mp3' },
  noXing: { seconds: 6, args: ['-c:a', 'libmp3lame', '-b:a', '128k', '-write_xing', '0'], ext: 'mp3' },
  // So short that the probe of the decoder's lead decodes it whole.
  lameShort: { seconds: 0.15, args: ['-c:a', 'libmp3lame', '-b:a', '128k', '-id3v2_version', '0'], ext: 'mp3' },
});
// The largest delay a LAME tag holds: more than eight frames of 576 samples.
for (const [kind, from, value] of [['xing', 'lameCbr'], ['vbri', 'lameCbr'], ['delay', 'lameLsf22', 4095]]) {
  const file = path.join(dir, kind + '.mp3');
  fs.writeFileSync(file, mp3Variant(lame[from].bytes, kind, value));
  lame[kind] = { path: file, bytes: fs.readFileSync(file) };
}
for (const f of Object.values(lame)) f.ref = gaplessDecode(f.path);
// AAC and Opus, decoded packet by packet: ffmpeg's decode drops the priming
// the edit list states and the Opus pre-skip. Each lasts as long as the sound
// it was made from, which the edit list and the Opus end state (ffmpeg keeps
// the AAC padding that the edit list leaves out). The AAC encoder's noise
// substitution is off: its noise differs wherever a decode starts.
const codedSpecs = {
  aac44: { label: 'AAC in M4A, 44.1 kHz stereo', args: ['-c:a', 'aac', '-b:a', '128k', '-aac_pns', '0'], ext: 'm4a', seconds: 24 },
  aac48: { label: 'AAC in M4B, 48 kHz mono, the movie box first', rate: 48000, mono: true, seconds: 17.3, args: ['-c:a', 'aac', '-b:a', '64k', '-aac_pns', '0', '-movflags', '+faststart'], ext: 'm4b' },
  opusOgg: { label: 'Opus in Ogg, stereo', rate: 48000, seconds: 21.7, args: ['-c:a', 'libopus', '-b:a', '96k'], ext: 'opus' },
  opusWebm: { label: 'Opus in WebM, mono, 60 ms frames', rate: 48000, mono: true, seconds: 24, args: ['-c:a', 'libopus', '-b:a', '48k', '-frame_duration', '60'], ext: 'webm' },
};
const coded = makeAudio(dir, codedSpecs);
// Formats this page has no packet reader or no window decoder for: decoded whole.
const wholeSpecs = {
  vorbisOgg: { label: 'Vorbis in Ogg', seconds: 6, args: ['-c:a', 'libvorbis', '-q:a', '3'], ext: 'ogg' },
  vorbisWebm: { label: 'Vorbis in WebM', seconds: 6, args: ['-c:a', 'libvorbis', '-q:a', '3'], ext: 'webm' },
  mp3Mp4: { label: 'MP3 in MP4', seconds: 6, args: ['-c:a', 'libmp3lame', '-b:a', '128k'], ext: 'mp4' },
};
const wholeKinds = makeAudio(dir, wholeSpecs);
for (const [name, f] of Object.entries(coded)) {
  f.ref = gaplessDecode(f.path);
  f.seconds = codedSpecs[name].seconds;
}
for (const [name, f] of Object.entries({ ...fx, long, flac60, ...lame, ...coded, ...wholeKinds })) extra['/fx/' + name] = { type: 'application/octet-stream', body: f.bytes };
for (const [name, f] of Object.entries({ ...lame, ...coded })) extra['/fx/' + name + '.ref'] = { type: 'audio/wav', body: f.ref.wav };

// A "book" on the fake disk: filler, the chapter, more filler, so that the range's offset matters.
const PRE = 1000;
const onDisk = (bytes) => Buffer.concat([pattern(PRE, 3), bytes, pattern(777, 4)]);
const files = { '/books/long.lv': onDisk(long.bytes) };
for (const [name, f] of Object.entries({ ...fx, ...lame, ...coded })) files['/books/' + name + '.lv'] = onDisk(f.bytes);

const t = pageFile(extra);
let page;
before(async () => {
  page = await t.open({ init: QUIET + fakeHost({ files }), still: true });
  await page.evaluate(() => { ensureCtx(); });
});
after(() => {
  fs.rmSync(dir, { recursive: true, force: true });
});

// A source as the page would hold it: a picked file, or a range of a book on disk.
const blobSrc = (name) => `new Blob([new Uint8Array(await (await fetch('/fx/${name}')).arrayBuffer())], { type: 'audio/mpeg' })`;
const rangeSrc = (name, size) => `({ path: '/books/${name}.lv', offset: ${PRE}, size: ${size} })`;

describe('windows line up with the whole-file decode', () => {
  for (const [name, f] of Object.entries(fx)) {
    for (const kind of ['blob', 'range']) {
      test(`${f.label}, ${kind === 'blob' ? 'picked file' : 'book on disk'}`, async () => {
        const src = kind === 'blob' ? blobSrc(name) : rangeSrc(name, f.bytes.length);
        const r = await page.evaluate(`(async () => {
          const src = ${src};
          const whole = await actx.decodeAudioData(await (await fetch('/fx/${name}')).arrayBuffer());
          return (${compareWindows})(await openRenderTrack(src), whole, actx.sampleRate, [[0, 10], [10, 20], [20, 1e9]]);
        })()`);
        // The whole decode's length is what plays; the track's duration must cover it to a frame.
        assert.ok(Math.abs(r.dur - r.wholeDur) < 0.03, `duration ${r.dur} against the decode's ${r.wholeDur}`);
        assert.equal(r.uncovered, 0, 'every sample of the track is in a window');
        assert.ok(r.maxDiff < 0.01, `largest difference ${r.maxDiff} (rate ${r.rate})`);
        assert.ok(r.seam < 0.01, `largest difference at a window border ${r.seam}`);
        assert.ok(r.peak > 0.2, 'the fixture is not silent');
        if (process.env.LV_SHOW) console.log(name, kind, JSON.stringify(r));
      });
    }
  }
});

describe('an MP3 lasts and sounds as ffmpeg\'s gapless decode of it', () => {
  // A decoder that keeps the encoder delay and padding leaves it to the track
  // to drop them; this one drops them itself, and they must not go twice.
  const rows = [
    { file: 'lameCbr', what: 'LAME tag, CBR 44.1 kHz stereo', kind: 'blob' },
    { file: 'lameCbr', what: 'LAME tag, CBR 44.1 kHz stereo', kind: 'blob', keep: true },
    { file: 'lameCbr', what: 'LAME tag, CBR 44.1 kHz stereo', kind: 'range', keep: true },
    { file: 'lameVbr48', what: 'LAME tag, VBR 48 kHz mono with ID3v2', kind: 'range', keep: true },
    { file: 'lameLsf22', what: 'LAME tag, MPEG-2 22.05 kHz mono', kind: 'blob', keep: true },
    { file: 'delay', what: 'LAME tag with a delay of 4095, MPEG-2 22.05 kHz mono', kind: 'blob' },
    { file: 'delay', what: 'LAME tag with a delay of 4095, MPEG-2 22.05 kHz mono', kind: 'blob', keep: true },
    { file: 'xing', what: 'Xing frame without a LAME tag', kind: 'blob' },
    { file: 'vbri', what: 'VBRI frame', kind: 'range' },
    { file: 'noXing', what: 'no Xing frame', kind: 'blob' },
    { file: 'lameShort', what: 'LAME tag, 0.15 s', kind: 'blob' },
    { file: 'lameShort', what: 'LAME tag, 0.15 s', kind: 'range', keep: true },
  ];
  for (const r of rows) {
    const f = lame[r.file];
    test(`${r.what}, ${r.kind === 'blob' ? 'picked file' : 'book on disk'}${r.keep ? ', a decoder that keeps the delay' : ''}`, async () => {
      const src = r.kind === 'blob' ? blobSrc(r.file) : rangeSrc(r.file, f.bytes.length);
      const got = await page.evaluate(`(async () => {
        const ref = await actx.decodeAudioData(await (await fetch('/fx/${r.file}.ref')).arrayBuffer());
        const undo = ${r.keep} ? (${keepEncoderDelay})() : () => {};
        try {
          const src = ${src};
          const track = await openRenderTrack(src);
          return { samples: Math.round(track.dur * ${f.ref.rate}),
            ...(await (${compareWindows})(track, ref, actx.sampleRate, [[0, 1.5], [1.5, 4], [4, 1e9]])) };
        } finally { undo(); }
      })()`);
      const what = JSON.stringify(got);
      assert.equal(got.samples, f.ref.samples, 'samples in the track against ffmpeg\'s decode: ' + what);
      assert.equal(got.uncovered, 0, what);
      assert.ok(got.maxDiff < 0.01 && got.seam < 0.01, what);
      assert.ok(got.peak > 0.2, what);
    });
  }
});

describe('AAC and Opus windows last and sound as ffmpeg decodes them, the file never decoded whole', () => {
  for (const [name, f] of Object.entries(coded)) {
    for (const kind of ['blob', 'range']) {
      test(`${f.label}, ${kind === 'blob' ? 'picked file' : 'book on disk'}`, async () => {
        const src = kind === 'blob' ? blobSrc(name) : rangeSrc(name, f.bytes.length);
        const got = await page.evaluate(`(async () => {
          const ref = await actx.decodeAudioData(await (await fetch('/fx/${name}.ref')).arrayBuffer());
          const orig = actx.decodeAudioData.bind(actx);
          let whole = 0;
          actx.decodeAudioData = (b) => { if (b.byteLength >= ${f.bytes.length}) whole++; return orig(b); };
          try {
            const track = await openRenderTrack(${src});
            const r = await (${compareWindows})(track, ref, actx.sampleRate, [[0, 4.5], [4.5, 10], [10, 1e9]]);
            return { samples: Math.round(track.dur * ${f.ref.rate}), whole, ...r };
          } finally { actx.decodeAudioData = orig; }
        })()`);
        const what = JSON.stringify(got);
        assert.equal(got.whole, 0, 'no decode of the whole file: ' + what);
        assert.equal(got.samples, Math.round(f.seconds * f.ref.rate), 'samples in the track: ' + what);
        assert.equal(got.uncovered, 0, what);
        assert.ok(got.maxDiff < 0.01 && got.seam < 0.01, what);
        assert.ok(got.peak > 0.2, what);
      });
    }
  }
});

test('a track decoded whole is decoded once for all the windows a render asks of it', async () => {
  const n = await page.evaluate(`(async () => {
    const orig = actx.decodeAudioData.bind(actx);
    let n = 0;
    actx.decodeAudioData = (b) => { n++; return orig(b); };
    try {
      const tr = await openRenderTrack(${rangeSrc('flac', fx.flac.bytes.length)});
      const before = n;
      for (const [a, b] of [[0, 5], [5, 10], [10, 1e9]]) await tr.window(a, b);
      return n - before;
    } finally {
      actx.decodeAudioData = orig;
    }
  })()`);
  assert.equal(n, 1);
});

test('which formats are decoded whole: FLAC, Vorbis, MP3 in MP4; MP3, WAV, AAC and Opus a window at a time', async () => {
  const names = ['flac', ...Object.keys(wholeKinds), 'cbr44', 'wav44', 'aac44', 'aac48', 'opusOgg', 'opusWebm'];
  const got = await page.evaluate(`(async () => {
    const out = {};
    for (const n of ${JSON.stringify(names)}) {
      const tr = await openRenderTrack(new Blob([await (await fetch('/fx/' + n)).arrayBuffer()]));
      out[n] = [tr.whole, +tr.dur.toFixed(1)];
    }
    return out;
  })()`);
  const want = {};
  for (const n of names) want[n] = [['flac', ...Object.keys(wholeKinds)].includes(n), (codedSpecs[n] || wholeSpecs[n] || { seconds: n === 'flac' ? 12 : 24 }).seconds];
  assert.deepEqual(got, want);
});

// A render asks a window of every track for every segment; the windows of a
// long MP3 beside it must not push the whole decode out.
test('a whole-decoded chapter beside a long MP3 music track is decoded once for the whole render', async () => {
  const r = await page.evaluate(`(async () => {
    const orig = actx.decodeAudioData.bind(actx);
    const sizes = [];
    actx.decodeAudioData = (b) => { sizes.push(b.byteLength); return orig(b); };
    try {
      const chapter = await openRenderTrack(${blobSrc('flac60')});
      const music = await openRenderTrack(${rangeSrc('long', long.bytes.length)});
      const from = sizes.length;
      for (let s = 0; s < 6; s++) {
        await chapter.window(s * 10, s * 10 + 10);
        await music.window(s * 10, s * 10 + 10);
      }
      return { whole: sizes.slice(from).filter((n) => n === ${flac60.bytes.length}).length, windows: sizes.length - from };
    } finally {
      actx.decodeAudioData = orig;
    }
  })()`);
  assert.ok(r.windows >= 7, `the music was decoded window by window (${r.windows} decodes)`);
  assert.equal(r.whole, 1);
});

test('a window of a long book range reads only its part, in pieces of at most 8 MiB', async () => {
  const r = await page.evaluate(`(async () => {
    const from = __fake.calls.length;
    const tr = await openRenderTrack(${rangeSrc('long', long.bytes.length)});
    const opened = __fake.calls.length;
    const w = await tr.window(60, 70);
    const reads = (a, b) => __fake.calls.slice(a, b).filter((c) => c.cmd === 'read_file_range').map((c) => c.args.len);
    return { dur: tr.dur, size: tr.size, open: reads(from, opened), win: reads(opened), at: w.at, len: w.buf.duration };
  })()`);
  assert.equal(r.size, long.bytes.length);
  assert.ok(Math.abs(r.dur - 120) < 0.03, `duration ${r.dur}`);
  assert.ok(r.open.every((n) => n <= 8 * MiB) && r.win.every((n) => n <= 8 * MiB));
  const winBytes = r.win.reduce((a, b) => a + b, 0);
  assert.ok(winBytes < long.bytes.length / 8, `a 10 s window read ${winBytes} of ${long.bytes.length} bytes`);
  assert.ok(r.at <= 60 && r.at + r.len >= 70, `window ${r.at}+${r.len}`);
});

test('failures: not audio, empty, a book file that is gone', async () => {
  const cases = [
    { what: 'text', src: `new Blob(['это не звук, а просто текст '.repeat(400)])`, message: null },
    { what: 'empty file', src: `new Blob([])`, message: 'Error: файл не читается' },
    { what: 'empty range', src: `({ path: '/books/long.lv', offset: 0, size: 0 })`, message: 'Error: файл не читается' },
    { what: 'gone', src: `({ path: '/books/gone.lv', offset: 12, size: 5000 })`, message: 'No such file or directory (os error 2)' },
  ];
  for (const c of cases) {
    const r = await page.evaluate(`openRenderTrack(${c.src}).then((tr) => ({ ok: tr.dur }),
      (e) => ({ err: typeof e === 'string' ? e : e.name + ': ' + e.message }))`);
    assert.ok(r.err, `${c.what}: rejects (got ${JSON.stringify(r)})`);
    if (c.message) assert.equal(r.err, c.message, c.what);
  }
});

test('a window whose bytes cannot be decoded rejects with the decoder\'s error', async () => {
  // The book file is overwritten with zeros after the track was opened.
  const r = await page.evaluate(`(async () => {
    const f = __fake.disk.get('/books/long.lv');
    const keep = f.slice();
    const tr = await openRenderTrack(${rangeSrc('long', long.bytes.length)});
    f.fill(0, ${PRE} + (f.length >> 1));
    try {
      return await tr.window(100, 110).then((w) => ({ at: w.at, len: w.buf.length }), (e) => ({ err: e.name }));
    } finally { f.set(keep); }
  })()`);
  assert.equal(r.err, 'EncodingError', JSON.stringify(r));
});

test('sendSource writes a picked file and a book range in pieces of at most 8 MiB', async () => {
  const size = 8 * MiB + 12345;
  const r = await page.evaluate(async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 9)) & 255;
    __fake.disk.set('/books/big.lv', bytes);
    await lumaveilHost.call('book_begin', { name: 'x', path: '/out.lv' });
    const from = __fake.calls.length;
    await sendSource(lumaveilHost, new Blob([bytes]));
    await sendSource(lumaveilHost, { path: '/books/big.lv', offset: 5, size: size - 10 });
    const lens = __fake.calls.slice(from).filter((c) => c.cmd === 'book_chunk').map((c) => c.len);
    await lumaveilHost.call('book_end');
    const out = __fake.disk.get('/out.lv');
    let same = out.length === 2 * size - 10;
    for (let i = 0; same && i < size; i++) same = out[i] === bytes[i];
    for (let i = 0; same && i < size - 10; i++) same = out[size + i] === bytes[5 + i];
    return { lens, same };
  }, size);
  assert.deepEqual(r.lens, [8 * MiB, size - 8 * MiB, 8 * MiB, size - 10 - 8 * MiB]);
  assert.ok(r.same, 'the book holds both sources byte for byte');
});
