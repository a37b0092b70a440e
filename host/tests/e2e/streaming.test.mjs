// Books on disk play as they are read: the host serves the items of the books
// it handed to the page by byte range, and the media elements read them from
// there. Big fixtures are made in a temporary folder and removed afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';
import { longMp3, paddedWebm, writeBook, memory } from '../../../tests/fixtures/big-media.mjs';

const MiB = 1 << 20;
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
let dir;
before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-stream-')); });
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// The element's state and the page's clock, from the page.
const media = (app, el) => app.value((id) => {
  const m = document.getElementById(id);
  return { now: performance.now(), t: m.currentTime, paused: m.paused, d: m.duration, src: m.getAttribute('src') || '', error: m.error && m.error.code };
}, el);

// When `el` began to play, on the page's clock (its start is 0), once it has
// played a little.
async function playingSince(app, el) {
  const s = await h.until(`${el} to play`, async () => {
    const m = await media(app, el);
    return !m.paused && m.t > 0.3 ? m : undefined;
  }, { timeout: 30000, every: 50 });
  return s.now - s.t * 1000;
}

async function open(book) {
  const app = await h.startApp({ args: [book] });
  return { app, web: await h.webProcess(app) };
}

test('items of a book on disk: byte ranges by the rules, only of books handed out, failures reach the loader', async () => {
  const mp3 = longMp3(dir, 1 * MiB);
  const book = path.join(dir, 'small.lv');
  const start = writeBook(book, { chapters: [{ title: 'глава', ...mp3 }] });
  const other = path.join(dir, 'other.lv');
  fs.copyFileSync(book, other);
  const bytes = fs.readFileSync(book);
  const size = mp3.size;
  const item = bytes.subarray(start, start + size);
  const { app } = await open(book);
  try {
    await playingSince(app, 'audio');
    // Each row asked from here, as a local program would, at the URL the
    // page's bridge gives (a script of the page would be refused its Range
    // header: the listener answers no CORS preflight).
    const ask = async (rows) => {
      const out = [];
      for (const { src, url, method = 'GET', range } of rows) {
        const at = url || await app.value((s) => lumaveilHost.itemUrl(s, 'audio/mpeg'), src);
        const res = await fetch(at, { method, headers: range ? { Range: range } : {} });
        const body = Buffer.from(await res.arrayBuffer());
        out.push({ status: res.status, range: res.headers.get('Content-Range'), accept: res.headers.get('Accept-Ranges'),
          length: res.headers.get('Content-Length'), n: body.length, sha: res.ok ? sha(body) : null });
      }
      return out;
    };
    const src = { path: book, offset: start, size };
    const cases = [
      // range header, first and last byte of the item served (null: refused), status, Content-Range
      { name: 'no range', range: null, part: [0, size - 1], status: 200, cr: null },
      { name: 'first byte', range: 'bytes=0-0', part: [0, 0], status: 206, cr: `bytes 0-0/${size}` },
      { name: 'last byte', range: `bytes=${size - 1}-${size - 1}`, part: [size - 1, size - 1], status: 206, cr: `bytes ${size - 1}-${size - 1}/${size}` },
      { name: 'open-ended', range: 'bytes=1000-', part: [1000, size - 1], status: 206, cr: `bytes 1000-${size - 1}/${size}` },
      { name: 'suffix', range: 'bytes=-500', part: [size - 500, size - 1], status: 206, cr: `bytes ${size - 500}-${size - 1}/${size}` },
      { name: 'past the end, cut', range: `bytes=10-${size + 5000}`, part: [10, size - 1], status: 206, cr: `bytes 10-${size - 1}/${size}` },
      { name: 'outside', range: `bytes=${size}-`, part: null, status: 416, cr: `bytes */${size}` },
    ];
    const got = await ask(cases.map((c) => ({ src, range: c.range })));
    cases.forEach((c, i) => {
      const g = got[i];
      assert.equal(g.status, c.status, c.name);
      assert.equal(g.range, c.cr, c.name);
      assert.equal(g.accept, 'bytes', c.name);
      if (c.part) {
        const want = item.subarray(c.part[0], c.part[1] + 1);
        assert.equal(g.n, want.length, c.name);
        assert.equal(g.sha, sha(want), c.name);
      }
    });

    const url = await app.value((s) => lumaveilHost.itemUrl(s, 'audio/mpeg'), src);
    const [head, notHanded, respelt, wrongToken, elsewhere] = await ask([
      { src, method: 'HEAD' },
      { src: { ...src, path: other } },
      { src: { ...src, path: `${dir}/../${path.basename(dir)}/small.lv` } },
      { url: url.replace(/\/[0-9a-f]{64}\//, '/' + '0'.repeat(64) + '/') },
      { url: new URL('/index.html', url).href },
    ]);
    assert.deepEqual([head.status, head.length, head.n], [200, String(size), 0]);
    assert.equal(notHanded.status, 403, 'a book the page was not handed');
    assert.equal(respelt.status, 200, 'another spelling of a handed-out path is the same book');
    assert.equal(wrongToken.status, 404);
    assert.equal(elsewhere.status, 404);
    // Another origin is refused; the page's own gets the CORS answer that lets
    // its sound reach the analyser.
    const from = (origin) => fetch(url, { headers: { Origin: origin, Range: 'bytes=0-0' } });
    assert.equal((await from('http://example.com')).status, 403);
    const own = await from('lumaveil://app');
    assert.equal(own.status, 206);
    assert.equal(own.headers.get('access-control-allow-origin'), 'lumaveil://app');
    // An item reaching past the end of its file is not served at all.
    const [past] = await ask([{ src: { ...src, size: size + 1 } }]);
    assert.equal(past.status, 500);

    // The file cut short, then gone: the loader fails with the reason a read of
    // the item would give, and does not hang.
    const load = () => app.eval(() => loadTrack(0, false));
    fs.truncateSync(book, start + size - 1);
    assert.deepEqual(await load(), { err: 'failed to fill whole buffer', plain: true });
    fs.rmSync(book);
    assert.deepEqual(await load(), { err: 'No such file or directory (os error 2)', plain: true });
  } finally {
    await app.close();
  }
});

// The analyser's bass band (the fixtures' 440 Hz tone lies in it), at its
// highest over a second.
const loudness = (app) => app.value(async () => {
  let top = 0;
  for (let i = 0; i < 20; i++) {
    top = Math.max(top, bands().bass);
    await new Promise((r) => setTimeout(r, 50));
  }
  return top;
});

// A start-up book is opened and played; its web process's memory is taken once
// it plays.
async function play(book, el) {
  const { app, web } = await open(book);
  const since = await playingSince(app, el);
  return { app, since, mem: memory(web) };
}

test('a 96 MB chapter named at start plays at once, without its bytes in memory, feeds the tunnel and seeks', async () => {
  const small = path.join(dir, 'minute.lv');
  writeBook(small, { chapters: [{ title: 'минута', ...longMp3(dir, 1 * MiB) }] });
  const base = await play(small, 'audio');
  await base.app.close();

  const big = path.join(dir, 'big.lv');
  const mp3 = longMp3(dir, 96 * MiB);
  writeBook(big, { chapters: [{ title: 'сто минут', ...mp3 }] });
  const run = await play(big, 'audio');
  const { app } = run;
  try {
    const grew = run.mem.peak - base.mem.peak;
    console.log(`plays ${run.since.toFixed(0)} ms after the page's start; web process peak ${(run.mem.peak / MiB).toFixed(0)} MiB against ${(base.mem.peak / MiB).toFixed(0)} MiB for a 1 MiB chapter`);
    // Generous bounds for a loaded machine (host/bench/book.mjs measures):
    // reading the chapter whole took seconds and over 350 MiB more.
    assert.ok(run.since < 10000, `plays ${run.since} ms after the start`);
    assert.ok(grew < 100 * MiB, `the web process grew ${(grew / MiB).toFixed(0)} MiB more than for a small chapter`);
    const d = (await media(app, 'audio')).d;
    assert.ok(Math.abs(d - mp3.seconds) < 60, `duration ${d} of a ${mp3.seconds} s chapter`);
    const heard = await loudness(app);
    console.log(`the analyser's bass band: ${heard.toFixed(3)}`);
    assert.ok(heard > 0.05, 'the analyser hears the chapter');

    const target = 0.9 * d;
    const t0 = (await app.value((t) => { audio.currentTime = t; return performance.now(); }, target));
    const at = await h.until('playing from 90 %', async () => {
      const m = await media(app, 'audio');
      return !m.paused && m.t > target + 0.3 && m.t < target + 30 ? m : undefined;
    }, { timeout: 20000, every: 50 });
    const seekMs = at.now - t0 - (at.t - target) * 1000;
    console.log(`after a seek to 90 %, plays within ${seekMs.toFixed(0)} ms`);
    assert.ok(seekMs < 15000, `plays ${seekMs} ms after the seek`);
    assert.ok(await loudness(app) > 0.05, 'the analyser hears it after the seek');
    assert.ok(memory(await h.webProcess(app)).peak - base.mem.peak < 100 * MiB, 'no more after the seek');
  } finally {
    await app.close();
  }
});

test('a 300 MB video of a book on disk shows in the overlay at once, without its bytes in memory', async () => {
  const small = path.join(dir, 'clip.lv');
  writeBook(small, { video: paddedWebm(5, 2 * MiB) });
  const base = await play(small, 'bookVid');
  await base.app.close();

  const big = path.join(dir, 'film.lv');
  writeBook(big, { video: paddedWebm(5, 300 * MiB) });
  const run = await play(big, 'bookVid');
  try {
    const grew = run.mem.peak - base.mem.peak;
    console.log(`the video plays ${run.since.toFixed(0)} ms after the page's start; web process peak +${(grew / MiB).toFixed(0)} MiB against a 2 MiB video`);
    assert.ok(run.since < 10000, `plays ${run.since} ms after the start`);
    assert.ok(grew < 100 * MiB, `the web process grew ${(grew / MiB).toFixed(0)} MiB more than for a small video`);
    assert.equal(await run.app.value(() => videoOverlay.classList.contains('open')), true);
  } finally {
    await run.app.close();
  }
});

test('a chapter whose file is cut short while it plays ends in an error that the hint line names', async () => {
  const mp3 = longMp3(dir, 40 * MiB);
  const book = path.join(dir, 'cut.lv');
  const start = writeBook(book, { chapters: [{ title: 'обрезанная глава', ...mp3 }] });
  const { app } = await open(book);
  try {
    await playingSince(app, 'audio');
    await app.value(() => {
      window.__hints = [];
      new MutationObserver(() => window.__hints.push(hint.textContent))
        .observe(hint, { childList: true, characterData: true, subtree: true });
    });
    fs.truncateSync(book, start + 2 * MiB);
    // Past what is left: the host can no longer serve it, whatever the element had read ahead.
    await app.value(() => { audio.currentTime = audio.duration * 0.6; });
    const shown = await h.until('the hint to name the chapter', async () => {
      const all = await app.value(() => window.__hints);
      return all.find((t) => t.includes('«обрезанная глава»'));
    }, { timeout: 60000 });
    assert.equal(shown, '«обрезанная глава» не читается дальше: файл книги изменился или недоступен');
    assert.ok((await media(app, 'audio')).error, 'the element reports an error');
  } finally {
    await app.close();
  }
});
