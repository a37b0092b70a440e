// What Debian's ffprobe and ffmpeg make of a recorded video: its streams,
// packet times per track, decoding errors and the loudness of its sound.
// Shared by the page tests and the end-to-end tests of the real window.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 256 << 20 });
  if (r.error) throw new Error(`${cmd} is missing: install Debian's ffmpeg package (${r.error.message})`);
  return r;
}

export function inspectMedia(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-media-'));
  const file = path.join(dir, 'v.webm');
  fs.writeFileSync(file, bytes);
  try {
    const probe = run('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-show_packets', '-of', 'json', file]);
    const j = JSON.parse(probe.stdout || '{}');
    const streams = j.streams || [];
    const byType = (t) => streams.find((s) => s.codec_type === t);
    const pts = (s) => (s ? (j.packets || []).filter((p) => p.stream_index === s.index).map((p) => Number(p.pts_time)) : []);
    const decode = run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-']);
    const vol = run('ffmpeg', ['-v', 'info', '-nostats', '-i', file, '-map', '0:a:0', '-af', 'volumedetect', '-f', 'null', '-']);
    const db = (k) => { const m = vol.stderr.match(new RegExp(k + ':\\s*(-?[\\d.]+|-inf) dB')); return m ? Number(m[1] === '-inf' ? -Infinity : m[1]) : null; };
    return {
      probeErrors: probe.stderr,
      format: j.format,
      video: byType('video'),
      audio: byType('audio'),
      videoPts: pts(byType('video')),
      audioPts: pts(byType('audio')),
      videoKeys: (j.packets || []).filter((p) => byType('video') && p.stream_index === byType('video').index && p.flags.includes('K')).map((p) => Number(p.pts_time)),
      decodeErrors: decode.stderr,
      decodeStatus: decode.status,
      meanVolume: db('mean_volume'),
      maxVolume: db('max_volume'),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Through a recorded video: the sound's RMS level in dB of each whole
// second, the mean brightness of the picture at each second, and the spans
// over which the picture does not change at all from frame to frame (each
// frame shrunk to 64 x 36 grey levels), as [from, to] in seconds.
export function perSecond(bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-media-'));
  const file = path.join(dir, 'v.webm');
  fs.writeFileSync(file, bytes);
  try {
    const a = run('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:a:0', '-af',
      'aresample=48000,asetnsamples=n=48000:p=0,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level:file=-',
      '-f', 'null', '-']);
    const rms = [...a.stdout.matchAll(/RMS_level=(-?[\d.]+|-inf)/g)].map((m) => (m[1] === '-inf' ? -Infinity : Number(m[1])));
    const grey = (vf) => {
      const v = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:v:0', '-vf', vf, '-fps_mode', 'passthrough', '-f', 'rawvideo', '-'],
        { maxBuffer: 256 << 20 });
      return v.stdout || Buffer.alloc(0);
    };
    const mean = (f) => f.reduce((x, y) => x + y, 0) / f.length;
    const seconds = grey('fps=1:round=down,scale=16:9,format=gray');
    const brightness = [];
    for (let i = 0; i + 144 <= seconds.length; i += 144) brightness.push(mean(seconds.subarray(i, i + 144)));
    // Every frame with its time, in the order shown.
    const t = run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'frame=pts_time', '-of', 'csv=p=0', file]);
    const times = t.stdout.split('\n').filter(Boolean).map(Number);
    const N = 64 * 36;
    const all = grey('scale=64:36,format=gray');
    const still = [];
    let from = null;
    for (let i = 1; i < times.length && (i + 1) * N <= all.length; i++) {
      const a0 = all.subarray((i - 1) * N, i * N), a1 = all.subarray(i * N, (i + 1) * N);
      const same = a1.reduce((x, y, k) => x + Math.abs(y - a0[k]), 0) / N < 0.1;
      if (same && from === null) from = times[i - 1];
      if (!same && from !== null) { still.push([from, times[i - 1]]); from = null; }
    }
    if (from !== null) still.push([from, times.at(-1)]);
    return { rms, brightness, still };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What a recording lacks inside it, not only at its ends: the whole seconds
// that are not heard (below -45 dB), the seconds whose picture is dark, and
// the spans of more than a second over which the picture does not move.
export function holesInside(video) {
  const s = perSecond(video);
  const whole = s.rms.slice(0, -1);
  return {
    seconds: whole.length,
    holes: {
      unheard: whole.flatMap((db, i) => (db > -45 ? [] : [i])),
      dark: s.brightness.flatMap((b, i) => (b > 3 ? [] : [i])),
      still: s.still.filter(([a, b]) => b - a > 1),
    },
    levels: s,
  };
}

// A small real WebM (VP8 test picture and an Opus tone) of `seconds`, made by ffmpeg.
export function makeWebm(seconds) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-webm-'));
  const file = path.join(dir, 'v.webm');
  try {
    const r = run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=30:duration=${seconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}:sample_rate=48000`,
      '-c:v', 'libvpx', '-b:v', '500k', '-c:a', 'libopus', '-ac', '2', file]);
    if (r.status !== 0) throw new Error(`ffmpeg made no WebM: ${r.stderr}`);
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
