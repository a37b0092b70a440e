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
