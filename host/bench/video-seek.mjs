// How often a book's video, played and sought in the real window's overlay,
// ends the web process or never opens.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node host/bench/video-seek.mjs [book.lv]
//                     (from the repository root, after building build/lumaveil)
//
// Without a book, one of LV_SECONDS (30) is rendered first through the save
// dialog and kept in LV_KEEP (a folder) when that is set. Then LV_RUNS (10)
// windows each open the book at start, show its video in the overlay, where
// it plays, and seek it LV_SEEKS (8) times to random places, each time waiting
// until it has played on from there. A run counts as: "ok"; "crash" when the
// web process ended (the host replaces it); "frozen" when the page did not
// answer for 30 s (its main thread stuck); "never opened" when the video had
// not begun to play after 60 s; "stalled" when a seek did not play on within
// 30 s. The machine's load is printed beside the tally: a loaded machine
// decodes 1080p slowly, so "never opened" and "stalled" are upper bounds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startApp, windowsOf, pressInNewWindow, until, descendants, sleep } from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.LV_RUNS ?? 10);
const SEEKS = Number(process.env.LV_SEEKS) || 8;
const SECONDS = Number(process.env.LV_SECONDS) || 30;

async function webProcess(pid) {
  for (const p of await descendants(pid)) {
    try { if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) return p; } catch { /* gone */ }
  }
  return 0;
}
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

async function renderBook(dir) {
  const app = await startApp();
  try {
    await app.timeouts({ script: 900000 });
    const ch = path.join(dir, 'Глава.mp3');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `anoisesrc=color=pink:d=${SECONDS}:a=0.2`,
      '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', ch]);
    await app.pickFiles('#file', [ch]);
    await until('the chapter', async () => (await app.value(() => playlist.length)) === 1, { timeout: 30000 });
    await app.value(() => {
      audio.pause(); bookName = 'seek'; window.__hints = [];
      new MutationObserver(() => window.__hints.push(hint.textContent))
        .observe(hint, { childList: true, characterData: true, subtree: true });
    });
    const known = await windowsOf();
    await app.value(() => { renderBtn.click(); });
    await pressInNewWindow(known, 'Return');
    const end = await until('the render', async () => (await app.value(() => window.__hints))
      .find((t) => /^(Книга сохранена: |Рендер не удался)/.test(t)), { timeout: 1800000, every: 1000 });
    if (!end.startsWith('Книга сохранена: ')) throw new Error(end);
    const label = (await app.value(() => window.__hints)).find((t) => t.startsWith('рендер (')) || '';
    const out = path.join(dir, 'seek.lv');
    fs.copyFileSync(end.slice('Книга сохранена: '.length), out);
    return { book: out, label };
  } finally {
    await app.close();
  }
}

// One window: opens `book`, plays, seeks. Returns the outcome and its detail.
async function run(book, seed) {
  let rnd = seed;
  const random = () => { rnd = (rnd * 1103515245 + 12345) % 2147483648; return rnd / 2147483648; };
  const app = await startApp({ args: [book] });
  const web = await webProcess(app.pid);
  const crashed = () => !alive(web);
  // A page call that gets no answer: the web process's main thread is stuck.
  class Frozen extends Error {}
  const ask = (fn, ...a) => Promise.race([app.value(fn, ...a),
    sleep(30000).then(() => { throw new Frozen(); })]);
  const state = () => ask(() => ({ t: bookVid.currentTime, ready: bookVid.readyState, d: bookVid.duration,
    paused: bookVid.paused, seeking: bookVid.seeking, err: bookVid.error && bookVid.error.code }));
  // Polls `fn` until it returns a value, the web process ends, or the page stops answering.
  const watch = async (fn, timeout) => {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(200)) {
      if (crashed()) return 'crash';
      try {
        const v = await fn();
        if (v) return v;
      } catch (e) {
        if (e instanceof Frozen) return crashed() ? 'crash' : 'frozen';
      }
    }
    return crashed() ? 'crash' : null;
  };
  try {
    // A book with chapters plays its first one at start: the video is opened as the 🎬 view does.
    await until('the book', async () => (await app.value(() => !!bookVideo)), { timeout: 30000 });
    await ask(() => { audio.pause(); audio2.pause(); return showVideo(); });
    const opened = await watch(async () => { const s = await state(); return s.ready >= 1 && s.t > 0.2 ? s : undefined; }, 60000);
    if (opened === 'crash' || opened === 'frozen') return { outcome: opened, at: 'opening' };
    if (!opened) return { outcome: 'never opened', at: 'opening', state: await state().catch(() => null) };
    const d = opened.d;
    for (let i = 0; i < SEEKS; i++) {
      const to = Math.round(random() * Math.max(0, d - 2) * 100) / 100;
      const ok = await watch(async () => {
        await ask((x) => { bookVid.currentTime = x; bookVid.play().catch(() => {}); }, to);
        return true;
      }, 30000).then((v) => (v === true ? watch(async () => {
        const s = await state();
        return !s.seeking && s.t > to + 0.2 && s.t < to + 5 ? s : undefined;
      }, 30000) : v));
      const at = `seek ${i + 1} to ${to}`;
      if (ok === 'crash' || ok === 'frozen') return { outcome: ok, at };
      if (!ok) return { outcome: 'stalled', at, state: await state().catch(() => null) };
    }
    await sleep(500);
    return { outcome: crashed() ? 'crash' : 'ok' };
  } finally {
    const log = app.driverLog();
    await app.close();
    const asserted = /search_cluster|assertion/i.test(log);
    if (asserted) console.log(log.split('\n').filter((l) => /assert|matroska|CRITICAL|ERROR/i.test(l)).slice(0, 5).join('\n'));
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-seek-'));
try {
  let book = process.argv[2], label = '';
  if (!book) {
    ({ book, label } = await renderBook(dir));
    if (process.env.LV_KEEP) fs.copyFileSync(book, path.join(process.env.LV_KEEP, 'seek.lv'));
  }
  console.log(`book ${book} ${label}; load ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const tally = {};
  for (let i = 0; i < RUNS; i++) {
    const r = await run(book, 1000 + i);
    tally[r.outcome] = (tally[r.outcome] || 0) + 1;
    console.log(`run ${i + 1}: ${r.outcome}${r.at ? ' at ' + r.at : ''}${r.state ? ' ' + JSON.stringify(r.state) : ''}`);
  }
  console.log(`${RUNS} runs of ${SEEKS} seeks: ${JSON.stringify(tally)}; load ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
