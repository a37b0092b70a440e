// Large media for the tests and benchmarks of books on disk, made at run time
// in a folder of the caller's: a long MP3 from one minute of ffmpeg's tone
// repeated frame for frame, a WebM padded to size, and book files that hold
// them, written piece by piece.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

const ffmpeg = (args) => {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg failed (installed by scripts/setup-debian.sh): ${r.stderr || r.error}`);
};

// A constant-rate MP3 of about `bytes` bytes (60 s is 960 kB at 128 kbit/s).
// No Xing frame or tag, so a player takes the length from the bit rate and
// the size, and the copies join into one stream.
export function longMp3(dir, bytes) {
  const minute = path.join(dir, 'minute.mp3');
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=440:duration=60:sample_rate=44100', '-ac', '2',
    '-c:a', 'libmp3lame', '-b:a', '128k', '-write_xing', '0', '-id3v2_version', '0', minute]);
  const one = fs.readFileSync(minute);
  fs.rmSync(minute);
  const copies = Math.max(1, Math.round(bytes / one.length));
  return { parts: Array(copies).fill(one), size: copies * one.length, seconds: copies * 60 };
}

// A WebM of `seconds` (VP8 test picture, Opus tone) whose Segment ends in a
// Void element that brings the file to `bytes`: the size of a long video,
// of which a player reads only what it plays.
export function paddedWebm(dir, seconds, bytes) {
  const file = path.join(dir, 'v.webm');
  ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=320x240:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=48000`,
    '-c:v', 'libvpx', '-b:v', '500k', '-c:a', 'libopus', '-ac', '2', file]);
  const webm = fs.readFileSync(file);
  fs.rmSync(file);
  // The Segment's ID, then its size as an 8-byte number (how ffmpeg writes it).
  const at = webm.indexOf(Buffer.from([0x18, 0x53, 0x80, 0x67]));
  if (at < 0 || webm[at + 4] !== 0x01) throw new Error('ffmpeg wrote an unexpected Segment header');
  const head = webm.subarray(0, at + 12);
  const body = webm.subarray(at + 12);
  const pad = bytes - webm.length;
  if (pad < 16) throw new Error('the video is already that large');
  const size8 = (n) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); b[0] = 0x01; return b; };
  const voidHead = Buffer.concat([Buffer.from([0xec]), size8(pad - 9)]);
  const newHead = Buffer.concat([head.subarray(0, at + 4), size8(body.length + pad)]);
  return { parts: [newHead, body, voidHead, { zeros: pad - 9 }], size: bytes };
}

// Writes a book file: the manifest, then every item's parts (Buffers, or
// { zeros: n } for n zero bytes, written in pieces).
export function writeBook(file, { book = 'книга', video = null, chapters = [], music = [] }) {
  const manifest = {
    book,
    video: video ? { size: video.size } : null,
    chapters: chapters.map((c) => ({ title: c.title, size: c.size })),
    chapters2: music.map((c) => ({ title: c.title, size: c.size })),
  };
  const m = Buffer.from(JSON.stringify(manifest), 'utf8');
  const head = Buffer.alloc(12);
  head.write('LUMAVEIL', 0, 'latin1');
  head.writeUInt32LE(m.length, 8);
  const fd = fs.openSync(file, 'w');
  try {
    fs.writeSync(fd, head);
    fs.writeSync(fd, m);
    const zeros = Buffer.alloc(8 << 20);
    for (const item of [...(video ? [video] : []), ...chapters, ...music]) {
      for (const p of item.parts) {
        if (Buffer.isBuffer(p)) { fs.writeSync(fd, p); continue; }
        for (let left = p.zeros; left > 0; left -= zeros.length) fs.writeSync(fd, zeros, 0, Math.min(left, zeros.length));
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return 12 + m.length;  // where the first item starts
}

// Resident memory of a process now and at its peak, in bytes.
export function memory(pid) {
  const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(s.match(new RegExp(`${k}:\\s+(\\d+)`))[1]) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}
