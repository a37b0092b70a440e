// What the window's H.264 encoder costs for each kind of frame it is given,
// in the real window: 1080p frames made ahead (30 distinct pictures of a
// moving pattern, cycled), encoded as fast as the encoder takes them, from a
// canvas (RGBA, as the render gives them), from an RGBA buffer and from an
// I420 buffer (converted by the page beforehand). Frames a second each, and
// against the canvas's in the same run.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node host/bench/encoder-input.mjs
//                     (from the repository root, after building build/lumaveil)
import { startApp } from '../tests/e2e/harness.mjs';

const FRAMES = Number(process.env.BENCH_FRAMES) || 300;

async function probe(kind, frames) {
  const W = 1920, H = 1080, N = 30;
  const cv = new OffscreenCanvas(W, H);
  const g = cv.getContext('2d');
  const pics = [];
  for (let i = 0; i < N; i++) {
    const gr = g.createLinearGradient(0, 0, W, H);
    gr.addColorStop(0, `hsl(${i * 12},80%,30%)`);
    gr.addColorStop(1, `hsl(${i * 12 + 180},80%,60%)`);
    g.fillStyle = gr;
    g.fillRect(0, 0, W, H);
    g.fillStyle = '#fff';
    for (let k = 0; k < 60; k++) g.fillRect((k * 97 + i * 23) % W, (k * 57 + i * 11) % H, 40, 40);
    if (kind === 'canvas') { pics.push(new VideoFrame(cv, { timestamp: 0 })); continue; }
    const rgba = g.getImageData(0, 0, W, H).data;
    if (kind === 'rgba') { pics.push(new Uint8Array(rgba)); continue; }
    // BT.601 limited range, chroma from the top-left pixel of each 2×2.
    const y = new Uint8Array(W * H * 3 / 2), u = W * H, v = u + W * H / 4;
    for (let p = 0, q = 0; p < W * H; p++, q += 4) y[p] = (16 + (66 * rgba[q] + 129 * rgba[q + 1] + 25 * rgba[q + 2]) / 256) | 0;
    for (let r = 0; r < H / 2; r++) {
      for (let c = 0; c < W / 2; c++) {
        const q = ((2 * r) * W + 2 * c) * 4, o = r * (W / 2) + c;
        y[u + o] = (128 + (-38 * rgba[q] - 74 * rgba[q + 1] + 112 * rgba[q + 2]) / 256) | 0;
        y[v + o] = (128 + (112 * rgba[q] - 94 * rgba[q + 1] - 18 * rgba[q + 2]) / 256) | 0;
      }
    }
    pics.push(y);
  }
  let out = 0, bytes = 0, err = null;
  const enc = new VideoEncoder({ output: (c) => { out++; bytes += c.byteLength; }, error: (e) => { err = String(e); } });
  enc.configure({ codec: 'avc1.640034', width: W, height: H, bitrate: 6e6, framerate: 30, latencyMode: 'realtime' });
  const t0 = performance.now();
  for (let i = 0; i < frames && !err; i++) {
    const ts = Math.round(i * 1e6 / 30);
    const p = pics[i % N];
    const f = kind === 'canvas' ? new VideoFrame(p, { timestamp: ts })
      : new VideoFrame(p, { format: kind === 'rgba' ? 'RGBA' : 'I420', codedWidth: W, codedHeight: H, timestamp: ts });
    enc.encode(f, { keyFrame: i % 60 === 0 });
    f.close();
    while (enc.encodeQueueSize > 4 && !err) await new Promise((r) => setTimeout(r, 1));
  }
  await enc.flush();
  const s = (performance.now() - t0) / 1000;
  enc.close();
  for (const p of pics) if (p.close) p.close();
  return { kind, fps: frames / s, out, kbit: bytes * 8 / 1000 / (frames / 30), err };
}

const app = await startApp();
try {
  await app.timeouts({ script: 600000 });
  const got = {};
  for (const round of [1, 2]) {
    for (const kind of ['canvas', 'rgba', 'i420']) {
      const r = await app.value(probe, kind, FRAMES);
      (got[kind] = got[kind] || []).push(r.fps);
      console.log(`  round ${round} ${kind.padEnd(7)} ${r.err ? r.err : `${r.fps.toFixed(1)} frames/s, ${r.out} packets, ${r.kbit.toFixed(0)} kbit/s`}`);
    }
  }
  const best = (k) => Math.max(...got[k]);
  console.log(`best of 2, ${FRAMES} frames of 1920×1080: ` + ['canvas', 'rgba', 'i420'].map((k) => `${k} ${best(k).toFixed(1)} (${(best(k) / best('canvas')).toFixed(2)})`).join(', '));
} finally {
  await app.close();
}
process.exit(0);
