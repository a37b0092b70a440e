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

// ffmpeg's own decode of `file`, gapless as an MP3's LAME tag asks, written
// beside it as a float WAV at the file's rate: { wav, samples, rate }.
export function gaplessDecode(file) {
  const out = file + '.ref.wav';
  ffmpeg(['-i', file, '-c:a', 'pcm_f32le', out]);
  const wav = fs.readFileSync(out);
  let rate = 0, channels = 0;
  for (let i = 12; i + 8 <= wav.length;) {
    const id = wav.toString('latin1', i, i + 4), n = wav.readUInt32LE(i + 4);
    if (id === 'fmt ') { channels = wav.readUInt16LE(i + 10); rate = wav.readUInt32LE(i + 12); }
    if (id === 'data') return { wav, samples: n / (4 * channels), rate };
    i += 8 + n + (n & 1);
  }
  throw new Error('ffmpeg wrote no data chunk in ' + out);
}

// An MP3 made by ffmpeg without ID3v2, its Xing/Info frame first, rewritten
// as another encoder would have written that frame: 'xing' keeps the Xing
// header without the LAME tag after it, 'vbri' puts a VBRI header in its
// place (MPEG-1 stereo only), 'delay' sets the LAME tag's encoder delay to
// `value` samples.
export function mp3Variant(bytes, kind, value) {
  const b = Buffer.from(bytes);
  // After the frame header and the side information of its kind of frame.
  const x = [36, 21, 13].find((i) => ['Info', 'Xing'].includes(b.toString('latin1', i, i + 4)));
  if (x === undefined) throw new Error('no Xing/Info frame at the fixture\'s start');
  const flags = b.readUInt32BE(x + 4);
  if (!(flags & 1)) throw new Error('the fixture\'s Xing frame has no frame count');
  const frames = b.readUInt32BE(x + 8);
  // Frame count, byte count, table of contents, quality: then the LAME tag.
  const lame = x + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  if (kind !== 'delay' && x !== 36) throw new Error('a VBRI header or a bare Xing one is made from an MPEG-1 stereo file');
  if (kind === 'delay') {
    if (!['LAME', 'Lavc', 'Lavf'].includes(b.toString('latin1', lame, lame + 4))) throw new Error('the fixture has no LAME tag');
    b[lame + 21] = value >> 4;
    b[lame + 22] = ((value & 15) << 4) | (b[lame + 22] & 15);
  } else if (kind === 'xing') {
    b.fill(0, lame, lame + 36);
    b.write('Xing', 36, 'latin1');
  } else if (kind === 'vbri') {
    b.fill(0, 36, lame + 36);
    b.write('VBRI', 36, 'latin1');
    // Version 1, a delay of 576 (which no decoder applies), quality, bytes, frames, an empty table.
    [[40, 1], [42, 576], [44, 75]].forEach(([i, v]) => b.writeUInt16BE(v, i));
    b.writeUInt32BE(b.length, 46);
    b.writeUInt32BE(frames, 50);
    [[54, 0], [56, 1], [58, 2], [60, 1]].forEach(([i, v]) => b.writeUInt16BE(v, i));
  } else {
    throw new Error('no such variant: ' + kind);
  }
  return b;
}

// Runs in the page (passed as source text): the page's audio decoders made
// blind to an MP3's LAME tag, as one that keeps the encoder delay and padding
// (WebKitGTK's) is; returns what puts them back.
export function keepEncoderDelay() {
  const P = BaseAudioContext.prototype, decode = P.decodeAudioData;
  P.decodeAudioData = function (buf, ...rest) {
    const b = new Uint8Array(buf.slice(0));
    const at = (i, s) => [...s].every((ch, j) => b[i + j] === ch.charCodeAt(0));
    let i = at(0, 'ID3') ? 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) : 0;
    for (const lim = Math.min(b.length, i + 4096); i < lim; i++) {
      if (!at(i, 'Info') && !at(i, 'Xing')) continue;
      for (let j = i; j < i + 200; j++) if (at(j, 'LAME') || at(j, 'Lavc') || at(j, 'Lavf')) { b.fill(0, j, j + 4); break; }
      break;
    }
    return decode.call(this, b.buffer, ...rest);
  };
  return () => { P.decodeAudioData = decode; };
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
