// Audio fixtures made with ffmpeg at test time (no media file is committed),
// and the page-side comparison of a render track's windows with a whole-file
// decode; shared by the page tests and the end-to-end tests of the real window.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// Two tones that wander in pitch: no two stretches look alike, so a window
// that sits a few samples off shows up as a difference.
const LEFT = '0.4*sin(2*PI*(300*t+40*sin(0.9*t)))+0.2*sin(2*PI*(1100*t+25*sin(1.7*t)))';
const RIGHT = '0.45*sin(2*PI*(500*t+30*sin(1.3*t)))';

export const FIXTURES = {
  cbr44: { label: 'MP3 CBR 44.1 kHz stereo with ID3v2', args: ['-c:a', 'libmp3lame', '-b:a', '128k'], ext: 'mp3' },
  vbr48: { label: 'MP3 VBR 48 kHz stereo without ID3v2', rate: 48000, args: ['-c:a', 'libmp3lame', '-q:a', '5', '-id3v2_version', '0'], ext: 'mp3' },
  plain48: {
    label: 'MP3 CBR 48 kHz without Xing frame, ID3v2 and ID3v1', rate: 48000,
    args: ['-c:a', 'libmp3lame', '-b:a', '96k', '-write_xing', '0', '-write_id3v1', '1', '-metadata', 'title=' + 'Глава '.repeat(300)], ext: 'mp3',
  },
  lsf22: { label: 'MPEG-2 Layer III 22.05 kHz mono', rate: 22050, mono: true, args: ['-c:a', 'libmp3lame', '-b:a', '32k'], ext: 'mp3' },
  wav44: { label: 'WAV 16-bit 44.1 kHz stereo', args: ['-c:a', 'pcm_s16le'], ext: 'wav' },
  wav48f: { label: 'WAV float 48 kHz mono', rate: 48000, mono: true, args: ['-c:a', 'pcm_f32le'], ext: 'wav' },
  flac: { label: 'FLAC, decoded whole', seconds: 12, args: ['-c:a', 'flac'], ext: 'flac' },
};

function ffmpeg(args) {
  try {
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('ffmpeg is missing: install the Debian package ffmpeg (scripts/setup-debian.sh)');
    throw new Error('ffmpeg failed: ' + (e.stderr || e.message));
  }
}

// Makes each spec { seconds = 24, rate = 44100, mono, args, ext } in `dir`:
// { name: { path, bytes, label } }.
export function makeAudio(dir, specs) {
  const out = {};
  for (const [name, s] of Object.entries(specs)) {
    const file = path.join(dir, `${name}.${s.ext}`);
    const rate = s.rate || 44100;
    const expr = s.mono ? LEFT : `${LEFT}|${RIGHT}`;
    ffmpeg(['-f', 'lavfi', '-i', `aevalsrc=exprs=${expr}:s=${rate}:d=${s.seconds || 24}`, ...s.args, file]);
    out[name] = { path: file, bytes: fs.readFileSync(file), label: s.label };
  }
  return out;
}

// Runs in the page (passed as source text): joins the track's windows over
// `ranges` into one signal on the context's sample grid and compares it with
// `whole`. A window's samples sit at `at` + k / rate; `at` may fall between
// two samples of the grid, so the window is read there by linear interpolation.
export async function compareWindows(track, whole, rate, ranges) {
  const end = Math.min(track.dur, whole.duration);
  const n = Math.floor(end * rate);
  const chans = whole.numberOfChannels;
  const joined = Array.from({ length: chans }, () => new Float32Array(n).fill(NaN));
  const borders = [];
  for (const [from, to] of ranges) {
    const { buf, at } = await track.window(from, to);
    const a = Math.ceil(from * rate), b = Math.min(n, Math.ceil(Math.min(to, end) * rate));
    if (from > 0) borders.push(a);
    for (let c = 0; c < chans; c++) {
      const d = buf.getChannelData(Math.min(c, buf.numberOfChannels - 1));
      for (let j = a; j < b; j++) {
        const pos = j - at * rate, k = Math.floor(pos), fr = pos - k;
        if (k < 0 || k + 1 >= d.length) continue;
        joined[c][j] = d[k] * (1 - fr) + d[k + 1] * fr;
      }
    }
  }
  let maxDiff = 0, seam = 0, uncovered = 0, peak = 0;
  // The very last samples of the track may hold the decoder's fade-out; 10 ms are left out.
  const last = n - Math.round(0.01 * rate);
  for (let c = 0; c < chans; c++) {
    const w = whole.getChannelData(c), s = joined[c];
    for (let j = 0; j < last; j++) {
      if (Number.isNaN(s[j])) { uncovered++; continue; }
      const e = Math.abs(s[j] - w[j]);
      if (e > maxDiff) maxDiff = e;
      if (borders.some((x) => Math.abs(j - x) < 256) && e > seam) seam = e;
      if (Math.abs(w[j]) > peak) peak = Math.abs(w[j]);
    }
  }
  return { dur: track.dur, wholeDur: whole.duration, rate, maxDiff, seam, uncovered, peak };
}
