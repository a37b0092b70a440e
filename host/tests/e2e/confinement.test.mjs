// Through the real bridge the page reaches only the files the host handed it
// (the book named at start, the books it saved): another file of the user is
// neither read nor written, whatever path or link the page names.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { makeBook } from '../../../tests/fixtures/bytes.mjs';

let app;
after(() => app && app.close());

test('a file not handed out is neither read nor replaced; the start-up book and a saved book are', async () => {
  const home = h.makeHome();
  const book = path.join(home.home, 'start.lv');
  const bytes = makeBook({ book: 'Старт' });
  fs.writeFileSync(book, bytes);
  const bashrc = path.join(home.home, '.bashrc');
  const rc = "alias ll='ls -l'\n";
  fs.writeFileSync(bashrc, rc);
  // Named like a book, but naming the user's file: passed over at start.
  const disguised = path.join(home.home, 'disguised.lv');
  fs.symlinkSync(bashrc, disguised);
  app = await h.startApp({ home, args: [disguised, book] });
  const [main] = await h.windowsOf();
  const call = (cmd, payload) => app.eval((c, p) => window.lumaveilHost.call(c, p), cmd, payload);
  const read = (p, offset, len) => app.eval((q, o, n) => window.lumaveilHost.call('read_file_range', { path: q, offset: o, len: n })
    .then((b) => Array.from(new Uint8Array(b))), p, offset, len);
  const refused = { err: h.REFUSED, plain: true };

  assert.deepEqual(await call('startup_book'), { ok: fs.realpathSync(book) });
  for (const p of [bashrc, disguised, '/etc/passwd', path.join(home.home, 'new.lv')]) {
    assert.deepEqual(await read(p, 0, 4), refused, p);
    assert.deepEqual(await call('book_begin', { name: 'x', path: p }), refused, p);
  }
  assert.equal(fs.readFileSync(bashrc, 'utf8'), rc);
  assert.equal(fs.existsSync(path.join(home.home, 'new.lv')), false);

  // The book named at start is read, and saved over.
  assert.deepEqual(await read(book, 0, 8), { ok: Array.from(Buffer.from('LUMAVEIL')) });
  assert.deepEqual(await call('book_begin', { name: 'x', path: book }), { ok: fs.realpathSync(book) });
  assert.deepEqual(await app.eval(() => window.lumaveilHost.call('book_chunk', new TextEncoder().encode('LUMAVEIL again'))), { ok: null });
  assert.deepEqual(await call('book_end'), { ok: fs.realpathSync(book) });
  assert.equal(fs.readFileSync(book, 'utf8'), 'LUMAVEIL again');

  // A book saved through the dialog is read back, and written again by its path.
  const begun = call('book_begin', { name: encodeURIComponent('Новая') });
  await h.pressInNewWindow([main], 'Return');
  const saved = path.join(home.desktop, 'Новая.lv');
  assert.deepEqual(await begun, { ok: saved });
  assert.deepEqual(await app.eval(() => window.lumaveilHost.call('book_chunk', new TextEncoder().encode('LUMAVEIL new'))), { ok: null });
  assert.deepEqual(await call('book_end'), { ok: saved });
  assert.deepEqual(await read(saved, 9, 3), { ok: Array.from(Buffer.from('new')) });
  assert.deepEqual(await call('book_begin', { name: 'x', path: saved }), { ok: saved });
  assert.deepEqual(await call('book_abort'), { ok: null });
  assert.equal(fs.readFileSync(saved, 'utf8'), 'LUMAVEIL new');
  assert.equal(fs.readFileSync(bashrc, 'utf8'), rc);
});

test('the page runs no inline script and no eval, calls no other origin and loads no image', async () => {
  const r = await app.value(async () => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.head.append(s);
    let evaluated = true;
    try { (0, eval)('1'); } catch { evaluated = false; }
    await fetch('http://example.com/').catch(() => {});
    const img = new Image();
    await new Promise((done) => { img.onload = img.onerror = done; img.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw='; });
    await new Promise((done) => setTimeout(done, 200));
    return { inline: window.__inline === 1, evaluated, seen: seen.sort() };
  });
  assert.equal(r.inline, false, 'an inline script ran');
  assert.equal(r.evaluated, false, 'eval ran');
  assert.deepEqual(r.seen, ['connect-src', 'img-src', 'script-src', 'script-src-elem']);
});
