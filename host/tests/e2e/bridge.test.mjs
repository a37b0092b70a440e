// The page and the host through the real bridge: origin, the seven commands,
// the save dialog, refused navigations and drops, and the media stack.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import * as h from './harness.mjs';

const MiB = 1 << 20;
const UI = path.resolve('ui');
let app;
let main;

before(async () => {
  app = await h.startApp();
  [main] = await h.windowsOf();
});
after(() => app && app.close());

// One host call in the page: {ok: value} or {err: text, plain: is it a string}.
const call = (cmd, payload) => app.eval((c, p) => window.lumaveilHost.call(c, p), cmd, payload);

test('the page runs on the secure asset origin with a frozen bridge', async () => {
  const r = await app.value(() => {
    const host = window.lumaveilHost;
    try { window.lumaveilHost = null; } catch {}
    try { host.call = null; } catch {}
    return {
      secure: window.isSecureContext,
      origin: location.origin,
      frozen: Object.isFrozen(host),
      kept: window.lumaveilHost === host && typeof host.call === 'function',
      keys: Object.keys(host),
    };
  });
  assert.deepEqual(r, { secure: true, origin: 'lumaveil://app', frozen: true, kept: true, keys: ['call', 'itemUrl', 'media'] });

  const files = fs.readdirSync(UI, { recursive: true })
    .filter((f) => fs.statSync(path.join(UI, f)).isFile());
  assert.ok(files.includes('scene/draw.js'), 'the page scripts in their folders');
  for (const file of files) {
    const served = await app.value(async (f) => {
      const res = await fetch(f);
      return { status: res.status, text: await res.text() };
    }, `lumaveil://app/${file}`);
    assert.equal(served.status, 200, file);
    assert.equal(served.text, fs.readFileSync(path.join(UI, file), 'utf8'), file);
  }
  assert.equal(await app.value(() => fetch('lumaveil://app/missing.js').then((r) => r.status)), 404);
});

test('command requests without the token, or not POST, are refused', async () => {
  const statuses = await app.value(async () => {
    const url = 'lumaveil://app/__host/startup_book';
    const codes = [];
    for (const init of [
      { method: 'POST' },
      { method: 'POST', headers: { 'X-Lumaveil-Token': 'guess' } },
      { method: 'GET' },
    ]) codes.push((await fetch(url, init)).status);
    return codes;
  });
  assert.deepEqual(statuses, [403, 403, 403]);
  // while the injected bridge itself gets through
  assert.deepEqual(await call('startup_book'), { ok: null });
});

// Starts book_begin through the save dialog and accepts the suggested name:
// "<name>.lv" on the desktop.
async function saveOnDesktop(name) {
  const begun = call('book_begin', { name: encodeURIComponent(name) });
  await h.pressInNewWindow([main], 'Return');
  return begun;
}

test('a book is written in 8 MiB raw pieces and read back as raw bytes', async () => {
  const dir = app.home.desktop;
  const book = path.join(dir, 'Книга.lv');
  // The pattern of byte i of piece k, the same on both sides.
  const byte = (k, i) => (i * 31 + k * 7 + (i >> 13)) & 255;
  const fill = `(k, n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (${byte})(k, i); return b; }`;

  assert.deepEqual(await saveOnDesktop('Книга'), { ok: book });
  for (const k of [1, 2]) {
    const r = await app.eval(new Function('k', 'n', `return window.lumaveilHost.call('book_chunk', (${fill})(k, n));`), k, 8 * MiB);
    assert.deepEqual(r, { ok: null }, `piece ${k}`);
  }
  assert.deepEqual(await call('book_chunk', { bytes: [1, 2] }), { err: 'ожидались бинарные данные', plain: true });
  assert.deepEqual(await call('book_patch', { offset: 0, data: [76, 85, 77, 65] }), { ok: null });
  assert.deepEqual(await call('book_end'), { ok: book });

  const disk = fs.readFileSync(book);
  assert.equal(disk.length, 16 * MiB);
  assert.equal(disk.subarray(0, 4).toString('latin1'), 'LUMA');
  for (const [k, at] of [[1, 4], [1, 8 * MiB - 1], [2, 8 * MiB], [2, 16 * MiB - 1], [2, 12 * MiB + 12345]]) {
    assert.equal(disk[at], byte(k, at - (k - 1) * 8 * MiB), `byte ${at}`);
  }

  // The second piece comes back whole, as an ArrayBuffer.
  const back = await app.value(new Function('p', 'n', `return (async () => {
    const fill = ${fill};
    const buf = await window.lumaveilHost.call('read_file_range', { path: p, offset: n, len: n });
    const got = new Uint8Array(buf), want = fill(2, n);
    let bad = 0;
    for (let i = 0; i < want.length; i++) if (got[i] !== want[i]) bad++;
    return { buffer: buf instanceof ArrayBuffer, length: got.length, bad };
  })();`), book, 8 * MiB);
  assert.deepEqual(back, { buffer: true, length: 8 * MiB, bad: 0 });

  // An abandoned write of the same path (a render's retry) leaves nothing
  // behind and the book as it was.
  assert.deepEqual(await call('book_begin', { name: 'x', path: book }), { ok: book });
  assert.deepEqual(await call('book_chunk', { bytes: [1] }), { err: 'ожидались бинарные данные', plain: true });
  assert.deepEqual(await call('book_chunk_nope'), { err: 'command book_chunk_nope not found', plain: true });
  assert.deepEqual(await call('book_abort'), { ok: null });
  assert.equal(fs.statSync(book).size, 16 * MiB);
  assert.deepEqual(fs.readdirSync(dir), ['Книга.lv']);
});

test('failures reject with the host error text as a plain string', async () => {
  const missing = path.join(app.home.home, 'no-such.lv');
  const cases = [
    ['book_end', undefined, 'файл книги не открыт'],
    ['book_chunk', new Uint8Array(0), 'файл книги не открыт'],
    ['read_file_range', { path: missing, offset: 0, len: 1 }, h.REFUSED],
    ['read_file_range', { path: '/etc/hostname', offset: 1e6, len: 1 }, h.REFUSED],
    ['read_file_range', { path: '/etc/hostname', offset: 0, len: 8 * MiB + 1 }, /8 MiB/],
    ['book_begin', { path: missing }, /name/],
    ['no_such_command', undefined, /no_such_command/],
  ];
  for (const [cmd, payload, want] of cases) {
    const r = await app.eval((c, p) => window.lumaveilHost.call(c, p && p.empty ? new Uint8Array(0) : p), cmd,
      payload instanceof Uint8Array ? { empty: true } : payload);
    assert.equal(r.plain, true, `${cmd}: ${JSON.stringify(r)}`);
    if (want instanceof RegExp) assert.match(r.err, want, cmd);
    else assert.equal(r.err, want, cmd);
  }
  assert.equal(fs.existsSync(missing), false);
});

test('a book path on the command line reaches startup_book', async (t) => {
  const home = h.makeHome();
  const book = path.join(home.home, 'Start Book.LV');
  fs.writeFileSync(book, 'LUMAVEIL');
  fs.mkdirSync(path.join(home.home, 'folder.lv'));
  const other = await h.startApp({ home, args: [path.join(home.home, 'folder.lv'), path.join(home.home, 'gone.lv'), book] });
  t.after(() => other.close());
  assert.deepEqual(await other.eval(() => window.lumaveilHost.call('startup_book')), { ok: book });
  const read = (offset, len) => other.eval((p, o, n) => window.lumaveilHost.call('read_file_range', { path: p, offset: o, len: n })
    .then((b) => new TextDecoder().decode(b)), book, offset, len);
  assert.deepEqual(await read(0, 4), { ok: 'LUMA' });
  assert.deepEqual(await read(1e6, 1), { err: 'failed to fill whole buffer', plain: true });
});

test('the page cannot leave the asset origin or open windows', async (t) => {
  // A navigation the web view let through would reach this server.
  const asked = [];
  const server = http.createServer((req, res) => { asked.push(req.url); res.end('away'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => server.close(r)));
  const local = `http://127.0.0.1:${server.address().port}/away`;

  // Navigates the page to `u` and then loads a frame of the asset origin. The
  // frame's navigation is decided after the page's (both in the order the
  // page asked), so once the frame has loaded, a page navigation that was let
  // through has started: the document is gone or at least on its way out.
  const attempt = (u) => app.value((target) => {
    window.__left = false;
    addEventListener('pagehide', () => { window.__left = true; }, { once: true });
    window.__control = 'pending';
    // After the script has returned: WebDriver would otherwise wait for the
    // page's navigation.
    setTimeout(() => {
      location.href = target;
      // Queued behind the page navigation's own start.
      setTimeout(() => {
        const f = document.createElement('iframe');
        f.onload = () => { f.remove(); window.__control = 'loaded'; };
        f.src = 'lumaveil://app/glyphs.js';
        document.body.append(f);
      }, 0);
    }, 20);
  }, u);
  // 'loaded', or 'gone' when the page itself has been replaced.
  const control = () => h.until('the control frame', async () => {
    const v = await app.value(() => window.__control || 'gone');
    return v !== 'pending' && v;
  }, { timeout: 30000 });

  await app.value(() => { window.__stay = 'here'; });
  for (const target of [local, 'https://example.org/', 'file:///etc/hostname', 'about:blank']) {
    await attempt(target);
    assert.equal(await control(), 'loaded', target);
    assert.deepEqual(await app.value(() => ({ stay: window.__stay, left: window.__left, at: location.href })),
      { stay: 'here', left: false, at: 'lumaveil://app/index.html' }, target);
    assert.equal(await app.url(), 'lumaveil://app/index.html', target);
  }
  assert.deepEqual(asked, [], 'no refused navigation reached the network');

  // The same steps make a navigation inside the origin, which goes ahead.
  await attempt('lumaveil://app/index.html?moved');
  await h.until('the page to move', async () => (await app.url()) === 'lumaveil://app/index.html?moved', { timeout: 30000 });
  await app.navigate('lumaveil://app/index.html');
  await h.waitForPage(app);

  assert.equal(await app.value(() => window.open('lumaveil://app/index.html') === null), true);
  assert.equal((await h.windowsOf()).length, 1);
});

test('a file dropped on the window does nothing', async (t) => {
  const bin = process.env.LUMAVEIL_DRAG_SOURCE || path.resolve('build/e2e_drag_source');
  const file = path.join(app.home.home, 'dropped.txt');
  fs.writeFileSync(file, 'hello');
  const uri = `file://${file}`;
  await app.value(() => {
    window.__drag = [];
    for (const type of ['dragenter', 'dragover', 'drop']) {
      window.addEventListener(type, (e) => { e.preventDefault(); window.__drag.push(type); }, true);
    }
  });
  // The source at (1300, 100) and, below it, a window that takes drops.
  const src = spawn(bin, [uri, '1300', '100', '1300', '500'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => src.kill());
  let out = '';
  src.stdout.on('data', (d) => { out += d; });
  await h.until('the drag source', async () => out.includes('ready'));
  const target = out.match(/^target (\d+)$/m)[1];

  // One drag from the source along `path`; it is let go once the drag is
  // over `over` (an X window id), and answers how it ended.
  const drag = async (path, over) => {
    const from = out.length;
    const since = () => out.slice(from);
    await h.x('xdotool', 'mousemove', '1360', '160', 'mousedown', '1');
    for (const [px, py] of path) await h.x('xdotool', 'mousemove', String(px), String(py));
    await h.until(`the drag over window ${over}`, async () => new RegExp(`^over ${over}$`, 'm').test(since()), { timeout: 20000 })
      .finally(() => h.x('xdotool', 'mouseup', '1'));
    await h.until('the end of the drag', async () => /^drag-end /m.test(since()), { timeout: 20000 });
    return since();
  };

  // The control: the same kind of drag reaches a window that accepts it.
  const accepted = await drag([[1360, 200], [1360, 300], [1360, 450], [1360, 560]], target);
  assert.match(accepted, new RegExp(`^received ${uri}$`, 'm'));
  assert.match(accepted, /^drag-end dropped$/m);

  const main = Number(app.window);
  const refused = await drag([[1350, 170], [1320, 200], [1200, 300], [900, 380], [600, 380]], main);
  assert.match(refused, /^drag-end refused$/m);
  assert.doesNotMatch(refused, /^received /m);
  assert.deepEqual(await app.value(() => window.__drag), []);
  assert.equal(await app.url(), 'lumaveil://app/index.html');
});

test('the save dialog keeps other calls going, cancels on Escape and saves on the desktop', async () => {
  const name = 'Моя книга';
  const begin = () => app.value((n) => {
    window.__begin = window.lumaveilHost.call('book_begin', { name: n })
      .then((v) => ({ ok: v }), (e) => ({ err: e, plain: typeof e === 'string' }));
  }, encodeURIComponent(name));
  await begin();
  const d1 = await h.newWindow([main]);
  // While the dialog is open the page's other calls are answered.
  assert.deepEqual(await call('read_file_range', { path: '/etc/hostname', offset: 0, len: 1 }), { err: h.REFUSED, plain: true });
  assert.deepEqual(await call('book_end'), { err: 'файл книги не открыт', plain: true });
  await h.press(d1, 'Escape');
  assert.deepEqual(await app.value(() => window.__begin), { err: 'Сохранение отменено', plain: true });

  // Accepting the suggestion saves "<name>.lv" in the desktop folder.
  await begin();
  await h.pressInNewWindow([main], 'Return');
  const target = path.join(app.home.desktop, `${name}.lv`);
  assert.deepEqual(await app.value(() => window.__begin), { ok: target });
  assert.deepEqual(await call('book_chunk', undefined), { err: 'ожидались бинарные данные', plain: true });
  assert.deepEqual(await call('book_end'), { ok: target });
  assert.equal(fs.statSync(target).size, 0);
});

test('media plays without a gesture and VideoEncoder runs in the window and in a worker', async () => {
  const played = await app.value(async () => {
    const rate = 8000, n = 8000, buf = new ArrayBuffer(44 + n * 2), v = new DataView(buf);
    const put = (o, s) => [...s].forEach((c, i) => v.setUint8(o + i, c.charCodeAt(0)));
    put(0, 'RIFF'); v.setUint32(4, 36 + n * 2, true); put(8, 'WAVEfmt '); v.setUint32(16, 16, true);
    v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, rate, true); v.setUint32(28, rate * 2, true);
    v.setUint16(32, 2, true); v.setUint16(34, 16, true); put(36, 'data'); v.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) v.setInt16(44 + i * 2, Math.sin(i / 4) * 8000, true);
    const a = new Audio(URL.createObjectURL(new Blob([buf], { type: 'audio/wav' })));
    try { await a.play(); } catch (e) { return e.name; }
    a.pause();
    return 'played';
  });
  assert.equal(played, 'played');

  const encode = async () => {
    let failure = null;
    const sizes = [];
    const enc = new VideoEncoder({ output: (c) => sizes.push(c.byteLength), error: (e) => { failure = String(e); } });
    enc.configure({ codec: 'vp8', width: 640, height: 360, bitrate: 1e6, framerate: 30 });
    const canvas = new OffscreenCanvas(640, 360);
    const g = canvas.getContext('2d');
    for (let i = 0; i < 3; i++) {
      g.fillStyle = `rgb(${i * 80},40,90)`;
      g.fillRect(0, 0, 640, 360);
      const frame = new VideoFrame(canvas, { timestamp: i * 33333 });
      enc.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await enc.flush();
    enc.close();
    return { failure, chunks: sizes.length };
  };
  const inPage = await app.value(encode);
  assert.deepEqual(inPage, { failure: null, chunks: 3 });
  const inWorker = await app.value(new Function(`return new Promise((resolve) => {
    const src = 'const encode = ' + (${encode.toString()}).toString() + '; onmessage = async () => postMessage(await encode());';
    const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => resolve({ failure: 'worker: ' + e.message });
    w.postMessage(0);
  });`));
  assert.deepEqual(inWorker, { failure: null, chunks: 3 });
  // and the web process is still there
  assert.equal(await app.value(() => document.readyState), 'complete');
});
