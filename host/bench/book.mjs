// A whole book through the real window. First, opening from disk: a book
// with one chapter of 96 MB, of 1 GiB, or of 1 GiB at another bitrate, named
// at start, timed from the page's start until it sounds (the median of
// LV_BENCH_OPEN_ROUNDS openings, 3 unless set) beside a 1 MiB chapter, with
// the web process's peak resident memory; with LV_BENCH_OLD_BIN=<an earlier
// build of lumaveil> that build runs the same books in the same run, each
// book old then new. Then (unless --open-only) saving 1 GiB of chapters and reading it
// back, beside the same bytes written and read straight from Node.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node host/bench/book.mjs [--open-only]
//                     (from the repository root, after building build/lumaveil)
//
// Sixteen 64 MiB chapter files are picked in the chapter input as a user
// picks them, the save button is pressed and the host's dialog accepted; the
// save is timed from "Сохраняю книгу…" to "Книга сохранена: …" (book_end
// flushes to the device). Meanwhile the resident memory of the page's web
// process and of the host process is sampled every 50 ms. Then the book is
// opened from disk and every chapter read back through toBlob, one at a time.
// The plain figures write the same bytes with fsync and read them back.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { startApp, windowsOf, pressInNewWindow, until, descendants, BIN } from '../tests/e2e/harness.mjs';
import { longMp3, writeBook, memory } from '../../tests/fixtures/big-media.mjs';

const MiB = 1 << 20;

// Opening from disk; a build that has not sounded after CAP seconds is
// reported so, with its memory by then.
//
// The chapter sounds when its first samples reach the page's sound graph:
// an analyser on the book's fade node holds the last 0.74 s, so a look at it
// every 20 ms finds the first sample that is not silence, as page time, even
// when the page's thread runs late. The element's own clock is no measure of
// that: it stands about a second ahead of what is heard when the first
// sample arrives (the player's queue fills before anything plays), and by
// how much depends on how fast the bytes came. Its figure is shown beside.
function heardYet() {
  if (!window.__heard && typeof fadeGain !== 'undefined' && fadeGain) {
    const an = actx.createAnalyser();
    an.fftSize = 32768;
    fadeGain.connect(an);
    const buf = new Float32Array(an.fftSize);
    window.__heard = { at: null };
    const look = () => {
      const now = performance.now();
      an.getFloatTimeDomainData(buf);
      const i = buf.findIndex((x) => Math.abs(x) > 1e-3);
      if (i >= 0) window.__heard.at = now - (buf.length - i) / actx.sampleRate * 1000;
      else setTimeout(look, 20);
    };
    look();
  }
  return { now: performance.now(), t: audio.currentTime, paused: audio.paused, heard: window.__heard ? window.__heard.at : null };
}
const CAP = Number(process.env.LV_BENCH_OPEN_CAP_S || 120);
{
  const bins = [...(process.env.LV_BENCH_OLD_BIN ? [['old', process.env.LV_BENCH_OLD_BIN]] : []), ['new', BIN]];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-bench-open-'));
  try {
    // 128 kbit/s unless named otherwise; the two other 1 GiB chapters hold
    // the same bytes for 2.5 times fewer and 4 times more hours, so that a
    // cost of the duration shows apart from one of the size.
    const books = [['1 MiB', 1 * MiB], ['96 MB', 96e6], ['1 GiB', 1024 * MiB],
      ['1 GiB 320k', 1024 * MiB, 320], ['1 GiB 32k', 1024 * MiB, 32]].map(([name, size, kbps]) => {
      const file = path.join(dir, `${name.replaceAll(' ', '')}.lv`);
      const mp3 = longMp3(dir, size, kbps);
      writeBook(file, { chapters: [{ title: name, ...mp3 }] });
      return { name, file, hours: mp3.seconds / 3600 };
    });
    // Each book is opened ROUNDS times, the books taking turns; a row is the
    // median time and the highest peak.
    const ROUNDS = Number(process.env.LV_BENCH_OPEN_ROUNDS || 3);
    const runs = [];
    for (let round = 0; round < ROUNDS; round++) for (const b of books) {
      for (const [which, bin] of bins) {
        const app = await startApp({ args: [b.file], bin });
        try {
          await app.timeouts({ script: 600000 });
          let web;
          for (const pid of await descendants(app.pid)) {
            if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) web = pid;
          }
          const s = await until('the chapter to sound', async () => {
            const m = await app.value(heardYet);
            return !m.paused && m.t > 0.3 && m.heard != null ? m : undefined;
          }, { timeout: CAP * 1000, every: 50 }).catch(() => null);
          runs.push({ book: b.name, which, round, ms: s ? s.heard : null, el: s ? s.now - s.t * 1000 : null, peak: memory(web).peak });
        } finally {
          await app.close();
        }
      }
    }
    const rows = books.flatMap((b) => bins.map(([which]) => {
      const mine = runs.filter((r) => r.book === b.name && r.which === which);
      const times = mine.map((r) => r.ms).sort((x, y) => (x ?? Infinity) - (y ?? Infinity));
      const els = mine.map((r) => r.el).sort((x, y) => (x ?? Infinity) - (y ?? Infinity));
      return { book: b.name, which, ms: times[(times.length - 1) >> 1], all: times, el: els[(els.length - 1) >> 1], peak: Math.max(...mine.map((r) => r.peak)) };
    }));
    const base = Object.fromEntries(rows.filter((r) => r.book === '1 MiB').map((r) => [r.which, r.peak]));
    console.log('opening a book named at start, until its chapter sounds (from the page\'s start):');
    for (const r of rows) {
      const grew = (r.peak - base[r.which]) / MiB;
      const when = r.ms == null ? `no sound after ${CAP} s` : `${(r.ms / 1000).toFixed(2).padStart(6)} s`;
      const small = rows.find((q) => q.book === '1 MiB' && q.which === r.which);
      // Each round opens the books one after another, so the difference
      // within a round is the least touched by the machine's load drifting.
      const pairs = runs.filter((q) => q.book === r.book && q.which === r.which).map((q) => {
        const s1 = runs.find((x) => x.book === '1 MiB' && x.which === r.which && x.round === q.round);
        return q.ms == null || s1.ms == null ? Infinity : q.ms - s1.ms;
      }).sort((x, y) => x - y);
      const paired = pairs[(pairs.length - 1) >> 1];
      const later = r.ms == null || small.ms == null || r === small ? '' : `, ${((r.ms - small.ms) / 1000).toFixed(2)} s later than 1 MiB (×${(r.ms / small.ms).toFixed(2)}; within a round ${(paired / 1000).toFixed(2)} s)`;
      const el = r.el == null ? '' : `, element's clock ${(r.el / 1000).toFixed(2)} s`;
      const hours = books.find((b) => b.name === r.book).hours;
      const each = r.all.map((ms) => (ms == null ? '-' : (ms / 1000).toFixed(2))).join(' ');
      console.log(`  ${r.book.padEnd(10)} (${hours.toFixed(1).padStart(5)} h) ${r.which}: ${when}${later} [${each}]${el}   web process peak ${(r.peak / MiB).toFixed(0).padStart(5)} MiB (${grew >= 0 ? '+' : ''}${grew.toFixed(0)} MiB over the 1 MiB chapter)`);
    }
    if (bins.length > 1) {
      for (const b of books.slice(1)) {
        const [o, n] = ['old', 'new'].map((w) => rows.find((r) => r.book === b.name && r.which === w));
        const time = o.ms == null ? `below ${(n.ms / (CAP * 1000)).toFixed(3)}` : (n.ms / o.ms).toFixed(3);
        console.log(`  ${b.name}: new/old time ${time}, new/old memory growth ${((n.peak - base.new) / (o.peak - base.old)).toFixed(3)}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (process.argv.includes('--open-only')) process.exit(0);
}
const CHAPTER = 64 * MiB;
const CHAPTERS = 16;
const TOTAL = CHAPTER * CHAPTERS;
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(0).padStart(5);

const app = await startApp();
await app.timeouts({ script: 900000 });
const dir = fs.mkdtempSync(path.join(app.home.home, 'chapters-'));
try {
  const data = Buffer.alloc(CHAPTER);
  for (let i = 0; i < CHAPTER; i++) data[i] = (i * 131 + (i >> 11)) & 255;
  const files = [];
  for (let k = 0; k < CHAPTERS; k++) {
    const f = path.join(dir, `${String(k + 1).padStart(2, '0')} глава.mp3`);
    data[0] = k;
    fs.writeFileSync(f, data);
    files.push(f);
  }
  await app.pickFiles('#file', files);
  await until('the chapters', async () => (await app.value(() => playlist.length)) === CHAPTERS, { timeout: 60000 });
  await app.value(() => { audio.pause(); });

  const web = execFileSync('ps', ['--ppid', String(app.pid), '-o', 'pid=,comm='], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)).find(([, c]) => c && c.startsWith('WebKitWebProces'));
  const rss = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) * 1024;
  const watched = { page: Number(web[0]), host: app.pid };
  const base = Object.fromEntries(Object.entries(watched).map(([k, pid]) => [k, rss(pid)]));
  const peak = { ...base };
  const sampler = setInterval(() => {
    for (const [k, pid] of Object.entries(watched)) peak[k] = Math.max(peak[k], rss(pid));
  }, 50);

  await app.value(() => {
    window.__marks = [];
    const idle = hint.textContent;
    // The progress message fades back to the default text during a long save.
    new MutationObserver(() => hint.textContent !== idle && window.__marks.push([hint.textContent, performance.now()]))
      .observe(hint, { childList: true, characterData: true, subtree: true });
  });
  const known = await windowsOf();
  await app.value(() => { saveBookBtn.click(); });
  await pressInNewWindow(known, 'Return');
  const marks = await until('the save', async () => {
    const m = await app.value(() => window.__marks);
    return m.find(([t]) => t.startsWith('Книга сохранена: ') || !t.startsWith('Сохраняю') && !t.startsWith('Выбери')) ? m : undefined;
  }, { timeout: 900000, every: 200 });
  clearInterval(sampler);
  const start = marks.find(([t]) => t === 'Сохраняю книгу…');
  const end = marks.find(([t]) => t.startsWith('Книга сохранена: '));
  if (!start || !end) throw new Error(`the save failed: ${marks.map(([t]) => t).join(' / ')}`);
  const book = end[0].slice('Книга сохранена: '.length);
  const size = fs.statSync(book).size;
  if (size < TOTAL) throw new Error('short book');
  const saveMs = end[1] - start[1];

  const readMs = await app.value(async (p) => {
    await openBookPath(p);
    audio.pause();
    const t = performance.now();
    let got = 0;
    for (const e of playlist) got += (await toBlob(e.file)).size;
    if (got !== playlist.reduce((n, e) => n + e.file.size, 0)) throw new Error('short read');
    return performance.now() - t;
  }, book);

  const plain = path.join(dir, 'plain.lv');
  let t = performance.now();
  const fd = fs.openSync(plain, 'w');
  for (let k = 0; k < CHAPTERS; k++) {
    data[0] = k;
    for (let o = 0; o < CHAPTER; o += 8 * MiB) fs.writeSync(fd, data, o, 8 * MiB);
  }
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  const plainWrite = performance.now() - t;
  t = performance.now();
  const rfd = fs.openSync(plain, 'r');
  const into = Buffer.alloc(8 * MiB);
  for (let o = 0; o < TOTAL; o += 8 * MiB) fs.readSync(rfd, into, 0, 8 * MiB, o);
  fs.closeSync(rfd);
  const plainRead = performance.now() - t;

  const mb = (n) => `${(n / MiB).toFixed(0).padStart(5)} MiB`;
  console.log(`a book of ${CHAPTERS} chapters of 64 MiB (${size} bytes), folder ${path.dirname(book)}`);
  console.log(`save through the window  ${mbps(size, saveMs)} MB/s   plain write ${mbps(TOTAL, plainWrite)} MB/s   ratio ${(plainWrite / saveMs).toFixed(2)}`);
  console.log(`read back (toBlob)       ${mbps(TOTAL, readMs)} MB/s   plain read  ${mbps(TOTAL, plainRead)} MB/s   ratio ${(plainRead / readMs).toFixed(2)}`);
  for (const k of Object.keys(watched)) {
    console.log(`${k.padEnd(5)} process while saving: resident ${mb(base[k])} before, peak ${mb(peak[k])} (+${mb(peak[k] - base[k]).trim()})`);
  }
} finally {
  await app.close();
}
