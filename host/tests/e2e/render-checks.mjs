// Checks of rendered books with the real tools (ffmpeg, ffprobe, mkvinfo),
// shared by the real-window render tests: test MP3s, the expected sound and
// its place, the book's video stream.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { parseBook } from '../../../tests/fixtures/bytes.mjs';
import { gaplessDecode } from '../../../tests/fixtures/audio-fixtures.mjs';

export function tool(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.error && r.error.code === 'ENOENT') throw new Error(`${cmd} is missing: install the package that has it (scripts/setup-debian.sh)`);
  return r;
}

// A stereo MP3 of `seconds` made by ffmpeg (libmp3lame, with its LAME tag):
// a tone of `hz`, or pink noise of `seed` where the sound's place is checked,
// since noise matches itself at one offset only.
export function mp3(dir, name, seconds, { hz, seed }) {
  const p = path.join(dir, name);
  const src = seed ? `anoisesrc=color=pink:seed=${seed}:amplitude=0.25` : `sine=frequency=${hz}`;
  const r = tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${src}:duration=${seconds}:sample_rate=44100`,
    '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', p]);
  assert.equal(r.status, 0, r.stderr);
  return p;
}

// Pink noise of `seed` for `seconds`, stereo, encoded with the ffmpeg
// arguments `codec` into `name`, with chapter marks of [start ms, end ms,
// title] written from an FFMETADATA file when `marks` are given.
export function coded(dir, name, seconds, { seed, codec, marks = [] }) {
  const p = path.join(dir, name);
  const meta = p + '.meta.txt';
  fs.writeFileSync(meta, ';FFMETADATA1\n' + marks.map(([s, e, t]) => `[CHAPTER]\nTIMEBASE=1/1000\nSTART=${s}\nEND=${e}\ntitle=${t}\n`).join(''));
  const r = tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `anoisesrc=color=pink:seed=${seed}:amplitude=0.25:duration=${seconds}:sample_rate=48000`,
    '-i', meta, '-map', '0:a', '-map_chapters', marks.length ? '1' : '-1', '-ac', '2', ...codec, p]);
  assert.equal(r.status, 0, r.stderr);
  return p;
}

// The files' lengths in seconds as ffmpeg decodes them, gapless.
export const trueLength = (list) => list.reduce((s, p) => { const d = gaplessDecode(p); return s + d.samples / d.rate; }, 0);

// Mono samples at 48 kHz of a media file's (first) sound, decoded by ffmpeg.
export function pcm48(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-ac', '1', '-ar', '48000', '-f', 'f32le', '-'], { maxBuffer: 1 << 30 });
  if (r.error && r.error.code === 'ENOENT') throw new Error('ffmpeg is missing: install the Debian package ffmpeg (scripts/setup-debian.sh)');
  assert.equal(r.status, 0, String(r.stderr));
  const b = r.stdout;
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
}

// The sound a book should render: its chapters one after another at the
// master volume `vol`, the music looped under them at `vol2` (48 kHz mono);
// `lengths` (seconds) cut each chapter where its file says its sound ends,
// where ffmpeg's decode runs on (it keeps an AAC file's padding).
export function expectedSound({ chapters, music, vol, vol2, lengths }) {
  const parts = chapters.map((p, i) => (lengths ? pcm48(p).subarray(0, Math.round(lengths[i] * 48000)) : pcm48(p)));
  const n = parts.reduce((s, p) => s + p.length, 0);
  const out = new Float32Array(n);
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  const loop = music.map(pcm48);
  for (let i = 0; loop.length && i < n;) {
    for (const p of loop) {
      for (let j = 0; j < p.length && i < n; j++, i++) out[i] += vol2 * p[j];
    }
  }
  for (let i = 0; i < n; i++) out[i] *= vol;
  return out;
}

// How late the rendered sound `got` plays the expected `want` in the 0.2 s
// just before and just after each time of `times` (seconds): the lag of the
// best normalised cross-correlation within ±100 ms, and that correlation.
export function offsetsAt(got, want, times) {
  const W = 9600, MAX = 4800;
  const at = (from) => {
    let best = { lagMs: NaN, corr: -Infinity };
    let ww = 0;
    for (let i = from; i < from + W; i++) ww += want[i] * want[i];
    for (let lag = -MAX; lag <= MAX; lag++) {
      let xy = 0, gg = 0;
      for (let i = from; i < from + W; i++) {
        const g = got[i + lag] || 0;
        xy += want[i] * g;
        gg += g * g;
      }
      const c = xy / Math.sqrt(ww * gg || 1);
      if (c > best.corr) best = { lagMs: (lag / 48), corr: c };
    }
    return best;
  };
  const out = [];
  for (const t of times) {
    const i = Math.round(t * 48000);
    if (i - W >= 0) out.push({ t, side: 'before', ...at(i - W) });
    if (i + W <= want.length) out.push({ t, side: 'after', ...at(i) });
  }
  return out;
}

// Every offset within 2 ms, and the sound there the expected one.
export function checkSound(video, book, times) {
  const offs = offsetsAt(pcm48(video), expectedSound(book), times);
  const shown = offs.map((o) => `${o.side} ${o.t} s: ${o.lagMs.toFixed(2)} ms (${o.corr.toFixed(3)})`).join('; ');
  if (process.env.LV_SHOW) console.log(shown);
  assert.equal(offs.length, 2 * times.length - times.filter((t) => t === 0).length, shown);
  for (const o of offs) {
    assert.ok(Math.abs(o.lagMs) <= 2, `the sound ${o.side} ${o.t} s is ${o.lagMs} ms late: ${shown}`);
    assert.ok(o.corr > 0.8, `the sound ${o.side} ${o.t} s is not the book's: ${shown}`);
  }
}


export function probe(file) {
  const json = (args) => JSON.parse(tool('ffprobe', ['-v', 'error', ...args, '-of', 'json', file]).stdout);
  const info = json(['-show_streams', '-show_format']);
  const packets = (sel) => json(['-select_streams', sel, '-show_entries', 'packet=pts_time,duration_time,flags']).packets;
  return { info, video: packets('v:0'), audio: packets('a:0') };
}

// The book at `target`: its manifest, sizes and items, and the video stream
// checked against the frame rate, the total and the codec the label named.
export function checkBook(target, { fps, total, codec, chapters, music }) {
  const disk = fs.readFileSync(target);
  const b = parseBook(disk);
  const V = b.manifest.video.size;
  assert.match(b.text, new RegExp('"video":\\{"size":' + ' '.repeat(13 - String(V).length) + V + '\\}'));
  const items = [...chapters, ...music].map((p) => fs.readFileSync(p));
  assert.deepEqual(b.manifest.chapters.map((c) => c.size), chapters.map((p) => fs.statSync(p).size));
  assert.deepEqual(b.manifest.chapters2.map((c) => c.size), music.map((p) => fs.statSync(p).size));
  assert.ok(b.rest.subarray(V).equals(Buffer.concat(items)), 'chapters and music follow the video unchanged');
  const video = path.join(path.dirname(target), 'video-' + path.basename(target) + (codec === 'vp8' ? '.webm' : '.mkv'));
  fs.writeFileSync(video, b.rest.subarray(0, V));
  b.video = video;

  const { info, video: vp, audio: ap } = probe(video);
  const vs = info.streams.find((s) => s.codec_type === 'video');
  const as = info.streams.find((s) => s.codec_type === 'audio');
  assert.deepEqual([vs.codec_name, vs.width, vs.height], [codec, 1920, 1080]);
  assert.deepEqual([as.codec_name, Number(as.sample_rate), as.channels], ['opus', 48000, 2]);
  assert.equal(info.format.format_name, codec === 'vp8' ? 'matroska,webm' : 'matroska,webm');
  let frames = 0;
  while (frames / fps < total - 1e-9) frames++;
  assert.equal(vp.length, frames, 'one packet per frame');
  const keys = vp.filter((p) => p.flags.includes('K')).map((p) => Number(p.pts_time));
  const every2 = Array.from({ length: Math.ceil(frames / (2 * fps)) }, (_, i) => 2 * i);
  // At 60 fps openh264 adds a key frame of its own every 90 frames (1.5 s);
  // the page cannot turn that off, so there the requested ones must be among them.
  if (fps === 30 || codec === 'vp8') assert.deepEqual(keys, every2, 'a key frame every 2 s');
  else assert.deepEqual(every2.filter((k) => !keys.includes(k)), [], 'a key frame at every 2 s');
  const vEnd = Number(vp.at(-1).pts_time) + 1 / fps;
  const aEnd = Number(ap.at(-1).pts_time) + Number(ap.at(-1).duration_time || 0.02);
  assert.ok(Math.abs(vEnd - total) <= 1 / fps + 1e-6, `video ends at ${vEnd}, book at ${total}`);
  // The sound's last packet may fall short by the encoder's unfinished last
  // 20 ms and the 6.5 ms codec delay: within a frame at 30 fps, not at 60.
  assert.ok(Math.abs(aEnd - total) <= Math.max(1 / fps, 1 / 30) + 1e-6, `sound ends at ${aEnd}, book at ${total}`);
  assert.ok(Math.abs(Number(info.format.duration) - total) < 0.01, 'the declared duration is the book\'s');

  const dec = tool('ffmpeg', ['-v', 'error', '-i', video, '-f', 'null', '-']);
  assert.equal(dec.status, 0);
  assert.equal(dec.stderr.trim(), '', 'ffmpeg decodes the whole stream without an error');
  const mkv = tool('mkvinfo', [video]);
  assert.equal(mkv.status, 0, mkv.stderr);
  assert.match(mkv.stdout, codec === 'vp8' ? /Codec ID: V_VP8/ : /Codec ID: V_MPEG4\/ISO\/AVC/);
  assert.match(mkv.stdout, /Codec ID: A_OPUS/);
  return b;
}

