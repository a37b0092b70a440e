// A render worker from buildWorkerSrc in the real window: it draws the tunnel
// at 1920x1080 on its OffscreenCanvas and encodes a short segment with VP8 and
// with H.264; the muxed result must decode to lit frames in Debian's ffmpeg.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

let app;
before(async () => { app = await h.startApp(); });
after(() => app && app.close());

// One segment of `n` frames in a fresh worker; the chunks muxed by the page's
// own muxer, handed back as base64.
const segment = (codecs, n) => app.value(async (codecs, n) => {
  const FPS = 30;
  let cfg = null;
  for (const codec of codecs) {
    const c = { codec, width: 1920, height: 1080, bitrate: 6000000, framerate: FPS, ...(codec.startsWith('avc') ? { avc: { format: 'avc' } } : {}) };
    if ((await VideoEncoder.isConfigSupported(c)).supported) { cfg = c; break; }
  }
  if (!cfg) return { unsupported: codecs };
  const SCENE = ['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'];
  const w = new Worker(URL.createObjectURL(new Blob([buildWorkerSrc()], { type: 'text/javascript' })));
  const answer = new Promise((resolve) => {
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => resolve({ err: 'worker error: ' + e.message });
  });
  w.postMessage({
    init: true, fns: Object.fromEntries(SCENE.map((k) => [k, window[k].toString()])),
    GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn: true,
    SPACING, MAXZ, SEG, FPS, W: 1920, H: 1080, flight: 0.6, cfg,
  });
  const snapshot = {
    rings: rings.map((r) => ({ z: r.z, rot: r.rot, s: new Float32Array(r.s) })),
    stars: stars.map((s) => ({ a: s.a, r: s.r, z: s.z })),
    flyG: flyG.map((g) => ({ ...g })), spiralG: spiralG.map((g) => ({ ...g })),
    sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS,
  };
  const freqData = new Uint8Array(n * 256);
  for (let i = 0; i < freqData.length; i++) freqData[i] = (i * 37 + (i >> 8) * 11) & 255;
  w.postMessage({ seg: 0, f0: 0, nFrames: n, snapshot, freqData }, [freqData.buffer]);
  const r = await answer;
  w.terminate();
  if (r.err) return { err: r.err };
  const avc = cfg.codec.startsWith('avc');
  const m = makeMuxer(n / FPS * 1000);
  m.setVideo(avc ? 'V_MPEG4/ISO/AVC' : 'V_VP8', r.desc ? new Uint8Array(r.desc) : null, 1920, 1080);
  for (const c of r.chunks) m.block(1, c.ts, c.key, new Uint8Array(c.buf));
  const bytes = m.finish();
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return { codec: cfg.codec, n: r.chunks.length, keys: r.chunks.filter((c) => c.key).map((c) => c.ts), desc: r.desc ? r.desc.byteLength : null, b64: btoa(s) };
}, codecs, n);

// A middle frame as 8-bit grey pixels: how many are clearly lit.
function decode(file) {
  const run = (cmd, args, opts = {}) => {
    const r = spawnSync(cmd, args, { maxBuffer: 64 << 20, ...opts });
    assert.ok(!r.error, `${cmd} must be installed (Debian package ffmpeg): ${r.error}`);
    return r;
  };
  const full = run('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(full.stderr, '', 'decodes without an error');
  const probe = JSON.parse(run('ffprobe', ['-v', 'error', '-count_frames', '-show_streams', '-of', 'json', file], { encoding: 'utf8' }).stdout);
  const frame = run('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'select=eq(n\\,10)', '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-']).stdout;
  let lit = 0;
  for (const v of frame) if (v > 60) lit++;
  return { stream: probe.streams[0], pixels: frame.length, lit };
}

for (const [name, codecs, ext, vcodec] of [
  ['VP8', ['vp8'], 'webm', 'vp8'],
  ['H.264', ['avc1.640028', 'avc1.4d0028', 'avc1.42002a'], 'mkv', 'h264'],
]) {
  test(`a worker draws and encodes 16 frames with ${name}`, async () => {
    const N = 16;
    const r = await segment(codecs, N);
    assert.ok(!r.unsupported, `the window's VideoEncoder takes one of ${codecs}`);
    assert.equal(r.err, undefined);
    assert.equal(r.n, N);
    assert.equal(r.keys[0], 0, 'the first frame is a key frame');
    if (vcodec === 'h264') assert.ok(r.desc > 8, 'an avc decoder description');
    const file = path.join(app.home.home, 'seg.' + ext);
    fs.writeFileSync(file, Buffer.from(r.b64, 'base64'));
    const d = decode(file);
    assert.deepEqual([d.stream.codec_name, d.stream.width, d.stream.height, Number(d.stream.nb_read_frames)], [vcodec, 1920, 1080, N]);
    assert.equal(d.pixels, 1920 * 1080);
    assert.ok(d.lit > 5000, `the tunnel is drawn (${d.lit} lit pixels in frame 10)`);
  });
}
