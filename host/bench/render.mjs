// The offline render's speed in the real window, beside the bare encoder.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node host/bench/render.mjs
//                     (from the repository root, after building build/lumaveil)
//
// A 60-second book (LV_BENCH_SECONDS to change it; one MP3 chapter made by ffmpeg) is rendered at 1080p30
// three times through the save dialog: the engine's ceiling (the chosen
// encoder, the workers drawing their first frame only and encoding that
// prepared picture for every frame), with the encoder the page chooses (H.264
// where the window offers it) and with VP8 forced. Each render is timed from
// "рендер: разгоняю потоки…" to "Книга сохранена: …"; ×real time is the
// book's seconds over those wall seconds. The workers' own time is split into
// issuing the drawing calls, wrapping the canvas in a VideoFrame (the canvas
// is rasterised there), the encoder's encode calls, and the rest (queue
// waits and the flush); the page's sound side (mix, Opus, spectra, scene
// steps) is timed on the main thread. In the same run ffmpeg encodes the same
// number of 1080p30 frames of `testsrc2` with libvpx (-deadline realtime) and
// with libopenh264 (or libx264), at the render's bitrate: the ratio is the
// render's frames per second over the bare encoder's.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { startApp, windowsOf, pressInNewWindow, until } from '../tests/e2e/harness.mjs';

// LV_BENCH_SECONDS shortens the book for a quick look on a busy machine;
// LV_BENCH_MODES=VP8 (say) runs only those renders, LV_BENCH_TRACE=1 prints
// the web process's resident size every 10 s.
const SECONDS = Number(process.env.LV_BENCH_SECONDS) || 60, FPS = 30, FRAMES = SECONDS * FPS;

function bare(codecArgs) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=${FPS}`,
    '-frames:v', String(FRAMES), ...codecArgs, '-b:v', '6M', '-f', 'null', '-'], { encoding: 'utf8' });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) return null;
  return { s, fps: FRAMES / s };
}

const app = await startApp();
await app.timeouts({ script: 900000 });
const dir = fs.mkdtempSync(path.join(app.home.home, 'bench-'));
const results = [];
try {
  const ch = path.join(dir, 'Глава.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS}:sample_rate=44100`,
    '-f', 'lavfi', '-i', `anoisesrc=d=${SECONDS}:a=0.05`, '-filter_complex', 'amix=inputs=2', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', ch]);
  await app.pickFiles('#file', [ch]);
  await until('the chapter', async () => (await app.value(() => playlist.length)) === 1, { timeout: 30000 });
  const web = execFileSync('ps', ['--ppid', String(app.pid), '-o', 'pid=,comm='], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)).find(([, c]) => c && c.startsWith('WebKitWebProces'));
  const rss = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) * 1024;
  // CPU seconds of the web process's threads, by name (digits dropped: the
  // rasteriser's llvmpipe-0…7 count as one).
  const threadCpu = (pid) => {
    const m = {};
    for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        const st = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
        const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')')).replace(/[-\d]+$/, '');
        const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
        m[name] = (m[name] || 0) + (Number(f[11]) + Number(f[12])) / 100;
      } catch { /* ended */ }
    }
    return m;
  };

  await app.value(() => {
    window.__marks = [];
    new MutationObserver(() => window.__marks.push([hint.textContent, performance.now()]))
      .observe(hint, { childList: true, characterData: true, subtree: true });
    // Time in the workers, from inside them: appended, it wraps what the
    // worker calls before any message arrives.
    window.__srcPlain = buildWorkerSrc;
    buildWorkerSrc = () => __srcPlain() + `
      self.__ceiling = ${!!window.__ceiling};
      { const st = { draw: 0, wrap: 0, enc: 0, seg: 0, frames: 0 };
        const VF = VideoFrame, VE = VideoEncoder;
        self.VideoFrame = class extends VF { constructor(...a) { const t0 = performance.now(); super(...a); st.wrap += performance.now() - t0; st.frames++; } };
        self.VideoEncoder = class extends VE { encode(...a) { const t0 = performance.now(); super.encode(...a); st.enc += performance.now() - t0; } };
        const on = onmessage;
        let t0 = 0;
        onmessage = (e) => {
          if (e.data && e.data.init !== true && !self.__wrapped) {
            const d = drawScene;
            // The engine's ceiling: the first frame drawn, every later one
            // the same prepared picture, encoded as before.
            let drawn = false;
            drawScene = (t) => { const a = performance.now(); if (!self.__ceiling || !drawn) d(t); drawn = true; st.draw += performance.now() - a; };
            self.__wrapped = true;
          }
          t0 = performance.now();
          return on(e);
        };
        const post = postMessage;
        postMessage = (m, tr) => { st.seg += performance.now() - t0; return post(Object.assign(m, { stats: { ...st } }), tr); }; }`;
    window.__wstats = [];
    const W = Worker;
    window.Worker = class extends W {
      // Each worker's counters only grow: its last report holds its totals.
      constructor(u) { super(u); const i = __wstats.length; __wstats.push(null); this.addEventListener('message', (e) => { if (e.data && e.data.stats) __wstats[i] = e.data.stats; }); }
    };
    window.__sound = 0;
    window.__prep = prepareSegment;
    prepareSegment = async (att, s) => { const t0 = performance.now(); try { return await __prep(att, s); } finally { __sound += performance.now() - t0; } };
    window.__plainRender = doRender;
  });

  // LV_BENCH_MODES picks some of them (comma-separated), each in the order given;
  // LV_BENCH_WORKERS=3,4,5,6 (say) runs each of them with each number of
  // render workers in turn (else the page's own number).
  const counts = (process.env.LV_BENCH_WORKERS || '').split(',').filter(Boolean).map(Number);
  const runs = (process.env.LV_BENCH_MODES || 'ceiling,chosen,VP8').split(',')
    .flatMap((mode) => (counts.length ? counts : [0]).map((nw) => ({ mode, nw })));
  for (const [i, { mode, nw }] of runs.entries()) {
    const workers = await app.value((k) => { if (k) NW = k; return NW; }, nw);
    await app.value((m, i) => {
      window.__marks = []; window.__wstats = []; window.__sound = 0;
      window.__ceiling = m === 'ceiling';
      doRender = m === 'VP8' ? (job, o = {}) => __plainRender(job, { ...o, forceSW: true }) : __plainRender;
      bookName = 'bench-' + m + '-' + i;
    }, mode, i);
    const known = await windowsOf();
    await app.value(() => { audio.pause(); renderBtn.click(); });
    await pressInNewWindow(known, 'Return');
    const cpu0 = threadCpu(Number(web[0]));
    // The resident size every 200 ms; every 10 s of it printed with LV_BENCH_TRACE=1.
    let peak = 0, n = 0;
    const sampler = setInterval(() => {
      try {
        const v = rss(Number(web[0]));
        peak = Math.max(peak, v);
        if (process.env.LV_BENCH_TRACE && ++n % 50 === 0) console.log(`  ${mode} ${n / 5} s: ${(v / 1048576).toFixed(0)} MiB`);
      } catch { /* gone */ }
    }, 200);
    const end = await until('the render', async () => {
      const m = await app.value(() => window.__marks);
      return m.find(([t]) => /^(Книга сохранена|Рендер не удался|Рендер отменён)/.test(t)) && m;
    }, { timeout: 1800000, every: 1000 });
    clearInterval(sampler);
    const cpu1 = threadCpu(Number(web[0]));
    const threads = Object.entries(cpu1).map(([k, v]) => [k, v - (cpu0[k] || 0)]).filter(([, v]) => v > 0.5).sort((a, b) => b[1] - a[1]);
    const r = await app.value(() => ({ w: __wstats.filter(Boolean), sound: __sound }));
    const start = end.find(([t]) => t === 'рендер: разгоняю потоки…');
    const done = end.find(([t]) => /^(Книга сохранена|Рендер не удался|Рендер отменён)/.test(t));
    const label = (end.find(([t]) => t.startsWith('рендер (')) || ['?'])[0].replace(/\): .*/, ')');
    const wall = (done[1] - start[1]) / 1000;
    results.push({ mode, workers, label, outcome: done[0], wall, x: SECONDS / wall, fps: FRAMES / wall, reports: r.w, sound: r.sound / 1000, peakMiB: peak / 1048576, threads });
  }
} finally {
  await app.close();
}

// Only the references a render here needs: each takes minutes on a busy machine.
const vp8 = results.some((r) => r.label.includes('VP8')) ? bare(['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8']) : null;
const h264 = results.some((r) => !r.label.includes('VP8'))
  ? bare(['-c:v', 'libopenh264']) || bare(['-c:v', 'libx264', '-preset', 'veryfast', '-tune', 'zerolatency']) : null;

function totals(reports) {
  return reports.reduce((a, w) => ({ draw: a.draw + w.draw, wrap: a.wrap + w.wrap, enc: a.enc + w.enc, seg: a.seg + w.seg, frames: a.frames + w.frames }),
    { draw: 0, wrap: 0, enc: 0, seg: 0, frames: 0 });
}

const ceiling = results.find((r) => r.mode === 'ceiling');
for (const r of results) {
  const t = totals(r.reports);
  const per = (ms) => (ms / Math.max(1, t.frames)).toFixed(1).padStart(6);
  const ref = r.label.includes('VP8') ? vp8 : h264;
  console.log(`${r.mode.padEnd(6)} ${r.label}: ${r.outcome}`);
  console.log(`  ${SECONDS} s book in ${r.wall.toFixed(1)} s: ×${r.x.toFixed(2)} real time, ${r.fps.toFixed(1)} frames/s; web process peak ${r.peakMiB.toFixed(0)} MiB`);
  if (ceiling && r !== ceiling && !r.label.includes('VP8')) console.log(`  against the ceiling (the same workers encoding one prepared frame, ${ceiling.fps.toFixed(1)} frames/s): ${(r.fps / ceiling.fps).toFixed(2)}`);
  if (ref) console.log(`  bare encoder ${ref.fps.toFixed(1)} frames/s (${ref.s.toFixed(1)} s for ${FRAMES} frames): render / bare = ${(r.fps / ref.fps).toFixed(2)}`);
  console.log(`  per frame in a worker (${t.frames} frames over ${r.workers} workers): drawing calls ${per(t.draw)} ms, frame wrapping ${per(t.wrap)} ms, encode calls ${per(t.enc)} ms, queue waits and flush ${per(t.seg - t.draw - t.wrap - t.enc)} ms`);
  console.log(`  sound side on the page: ${(r.sound * 1000 / FRAMES).toFixed(1)} ms per frame (${r.sound.toFixed(1)} s in all)`);
  // Joined threads (the workers') leave the count when they end.
  console.log(`  web process CPU by thread, ms per frame: ${r.threads.map(([k, v]) => `${k} ${(v * 1000 / FRAMES).toFixed(1)}`).join(', ')}`);
}
