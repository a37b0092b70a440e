// The render's sound side in the real window over a 3-hour MP3 chapter and a
// 3-minute one: peak resident memory of the page's web process for each.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node host/bench/render-memory.mjs
//                     (from the repository root, after building build/lumaveil)
//
// Each chapter is a file on disk read as a book range, the way a book opened
// from disk is rendered. Every segment is prepared as a render prepares it
// (readTracks, then prepareSegment for each: offline mix, Opus, spectra, scene
// steps) but nothing is drawn, and a segment's Opus packets are dropped once
// made, as muxing drops them. Each chapter runs in a fresh window, so that the
// process's high-water mark (VmHWM) is its own; VmRSS is also sampled.
// The long chapter must not need more than 100 MiB above the short one.
//
//   ... node host/bench/render-memory.mjs formats
//
// compares instead a 60-minute chapter in AAC (an .m4a) with the same sound in
// MP3: how much the web process grows over the first 90 s of the segment loop
// of each, in fresh windows of the same run; AAC must not grow by 200 MiB more.
//
//   ... node host/bench/render-memory.mjs formats render
//
// does the same with the whole render, as a user starts it: 🎬 pressed, the
// save dialog answered, the frames drawn by the workers and the book written,
// for 90 s from the press; then the render is cancelled.
//
// Each chapter is the one item of a book named at start, since the host reads
// only the files it handed out.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, until, windowsOf, pressInNewWindow } from '../tests/e2e/harness.mjs';
import { bookHead } from '../../tests/fixtures/bytes.mjs';

const MiB = 1 << 20;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-render-memory-'));
const ff = (...args) => execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);

// A quiet pink noise under a wandering tone, 64 kbit/s stereo at 44.1 kHz; the
// long chapter is the short one's frames sixty times over (a stream copy).
const formats = process.argv[2] === 'formats';
const whole = formats && process.argv[3] === 'render';
const short = path.join(dir, 'short.mp3');
const long = path.join(dir, 'long.mp3');
ff('-f', 'lavfi', '-i', 'anoisesrc=c=pink:a=0.05:r=44100:d=180', '-f', 'lavfi', '-i', 'aevalsrc=0.3*sin(2*PI*(400*t+60*sin(0.3*t))):s=44100:d=180',
  '-filter_complex', '[0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo', '-c:a', 'libmp3lame', '-b:a', '64k', short);
ff('-stream_loop', formats ? '19' : '59', '-i', short, '-c', 'copy', long);
const aac = path.join(dir, 'long.m4a');
if (formats) ff('-i', long, '-c:a', 'aac', '-b:a', '64k', aac);

const status = (pid) => fs.readFileSync(`/proc/${pid}/status`, 'utf8');
const kib = (s, k) => Number(s.match(new RegExp(`${k}:\\s+(\\d+)`))[1]) * 1024;

// The chapter as the one item of a book: { book, offset, size }.
function asBook(file) {
  const bytes = fs.readFileSync(file);
  const head = bookHead({ manifest: { book: 'замер', video: null, chapters: [{ title: 'глава', size: bytes.length }], chapters2: [] } });
  const book = file + '.lv';
  fs.writeFileSync(book, Buffer.concat([head, bytes]));
  return { book, offset: head.length, size: bytes.length };
}

const webProcess = (app) => Number(execFileSync('ps', ['--ppid', String(app.pid), '-o', 'pid=,comm='], { encoding: 'utf8' })
  .split('\n').map((l) => l.trim().split(/\s+/)).find(([, c]) => c && c.startsWith('WebKitWebProces'))[0]);

// The whole render of the book for `ms` from the press of 🎬, then cancelled.
async function runRender(file, ms) {
  const b = asBook(file);
  const app = await startApp({ args: [b.book] });
  try {
    await until('the book named at start', async () => app.value(() => playlist.length === 1 && audio.readyState >= 1), { timeout: 60000 });
    await app.value(() => { audio.pause(); audio2.pause(); liveFps = 30; });
    const pid = webProcess(app);
    const base = kib(status(pid), 'VmRSS');
    let peak = base;
    const sampler = setInterval(() => { peak = Math.max(peak, kib(status(pid), 'VmRSS')); }, 50);
    const known = await windowsOf();
    await app.value(() => { renderBtn.click(); });
    await pressInNewWindow(known, 'Return');
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, ms));
    const seen = await app.value(() => hint.textContent);
    clearInterval(sampler);
    const m = seen.match(/([\d.]+)%/);
    await app.value(() => { if (renderJob) renderBtn.click(); });
    await until('the render to stop', async () => app.value(() => renderJob === null), { timeout: 120000 });
    return { base, peak, hwm: kib(status(pid), 'VmHWM'), secs: (Date.now() - t0) / 1000, seen, percent: m ? Number(m[1]) : null };
  } finally {
    await app.close();
  }
}

async function run(file, stopAfterMs = Infinity) {
  const b = asBook(file);
  const app = await startApp({ args: [b.book] });
  try {
    await until('the book named at start', async () => app.value(() => playlist.length === 1), { timeout: 60000 });
    await app.value(() => { audio.pause(); audio2.pause(); });
    const pid = webProcess(app);
    const base = kib(status(pid), 'VmRSS');
    let peak = base;
    const sampler = setInterval(() => { peak = Math.max(peak, kib(status(pid), 'VmRSS')); }, 50);
    const t0 = Date.now();
    await app.value(`function (p, offset, size, stopAfter) {
      rendering = true;
      ensureCtx();
      const att = { rate: 1, mvol: 1, muvol: 1, FPS: 30, opusOut: [], segAudio: new Map() };
      window.__bench = { seg: 0, n: 0, err: null, done: false };
      att.opus = makeOpus(att, (e) => { __bench.err = String(e); });
      (async () => {
        await readTracks(att, [{ file: { path: p, offset, size }, title: 'глава' }], []);
        smoothMag.fill(0);
        __bench.n = Math.ceil(att.total / SEGSEC);
        __bench.total = att.total;
        const t0 = performance.now();
        for (let s = 0; s < __bench.n && !__bench.err && performance.now() - t0 < stopAfter; s++) {
          await prepareSegment(att, s);
          att.segAudio.delete(s);
          __bench.seg = s + 1;
        }
        att.opus.close();
      })().then(() => { __bench.done = true; }, (e) => { __bench.err = String(e && e.message || e); });
    }`, b.book, b.offset, b.size, stopAfterMs);
    const r = await until('the segments', async () => {
      const b = await app.value(() => window.__bench);
      if (b.err) throw new Error(b.err);
      return b.done ? b : undefined;
    }, { timeout: 3 * 3600 * 1000, every: 500 }).catch(async (e) => {
      const b = await app.value(() => window.__bench).catch(() => null);
      throw new Error(`${e.message}: ${JSON.stringify(b)}`);
    });
    clearInterval(sampler);
    const s = status(pid);
    return { total: r.total, segments: r.n, done: r.seg, base, peak, hwm: kib(s, 'VmHWM'), secs: (Date.now() - t0) / 1000 };
  } finally {
    await app.close();
  }
}

const mb = (n) => `${(n / MiB).toFixed(0)} MiB`;

// The growth of the web process over the first 90 s of each format's segment loop.
async function compareFormats() {
  const res = {};
  for (const [name, file] of [['MP3', long], ['AAC', aac]]) {
    const r = res[name] = whole ? await runRender(file, 90000) : await run(file, 90000);
    r.grew = r.peak - r.base;
    const done = whole ? `rendered for ${r.secs.toFixed(0)} s ("${r.seen}")`
      : `${r.total.toFixed(1)} s, ${r.done} of ${r.segments} segments in ${r.secs.toFixed(0)} s`;
    console.log(`${name} chapter: ${(fs.statSync(file).size / MiB).toFixed(1)} MiB file, ${done}; web process resident ${mb(r.base)} before, `
      + `sampled peak ${mb(r.peak)} (grew ${mb(r.grew)}), VmHWM ${mb(r.hwm)}`);
  }
  const d = res.AAC.grew - res.MP3.grew;
  console.log(`growth AAC / MP3: ${(res.AAC.grew / res.MP3.grew).toFixed(2)} (${mb(res.AAC.grew)} / ${mb(res.MP3.grew)}), difference ${mb(d)}`);
  console.log(d < 200 * MiB ? 'within the 200 MiB bound' : 'OVER the 200 MiB bound');
  process.exitCode = d < 200 * MiB ? 0 : 1;
}

try {
  if (formats) await compareFormats();
  else {
  const res = {};
  for (const [name, file] of [['3-minute', short], ['3-hour', long]]) {
    res[name] = await run(file);
    const r = res[name];
    console.log(`${name.padEnd(8)} chapter: ${(fs.statSync(file).size / MiB).toFixed(1)} MiB file, ${r.total.toFixed(1)} s, `
      + `${r.segments} segments in ${r.secs.toFixed(0)} s; web process resident ${mb(r.base)} before, `
      + `sampled peak ${mb(r.peak)}, VmHWM ${mb(r.hwm)}`);
  }
  const a = res['3-minute'], b = res['3-hour'];
  const d = b.hwm - a.hwm;
  console.log(`peak (VmHWM) 3-hour / 3-minute: ${(b.hwm / a.hwm).toFixed(3)} (${mb(b.hwm)} / ${mb(a.hwm)}), `
    + `difference ${mb(d)}; sampled peaks ${(b.peak / a.peak).toFixed(3)} (${mb(b.peak)} / ${mb(a.peak)})`);
  console.log(d < 100 * MiB ? 'within the 100 MiB bound' : 'OVER the 100 MiB bound');
  process.exitCode = d < 100 * MiB ? 0 : 1;
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
