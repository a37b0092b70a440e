// Saves that go wrong, through the real bridge: a disk that runs full in the
// middle of a book keeps the old book whole even without book_abort.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const MiB = 1 << 20;
const NO_SPACE = 'No space left on device (os error 28)';
let app;

before(async () => { app = await h.startApp(); });
after(() => app && app.close());

const call = (cmd, payload) => app.eval((c, p) => window.lumaveilHost.call(c, p), cmd, payload);

// A real 4 MiB disk: a tmpfs mounted for the test (needs root, as in CI).
function smallDisk(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-e2e-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', dir], { stdio: 'pipe' });
  } catch (e) {
    fs.rmdirSync(dir);
    throw new Error(`mounting a 4 MiB tmpfs needs root and mount(8): ${e.stderr || e.message}`);
  }
  t.after(() => {
    execFileSync('umount', ['-l', dir]);
    fs.rmdirSync(dir);
  });
  return dir;
}

test('a piece that does not fit spoils the save: book_end refuses and the old book stays', async (t) => {
  const dir = smallDisk(t);
  const book = path.join(dir, 'Книга.lv');
  fs.writeFileSync(book, 'old book, 12');

  assert.deepEqual(await call('book_begin', { name: 'x', path: book }), { ok: book });
  const piece = await app.eval((n) => window.lumaveilHost.call('book_chunk', new Uint8Array(n).fill(90)), 8 * MiB);
  assert.deepEqual(piece, { err: NO_SPACE, plain: true });
  // The page does not abort: book_end itself refuses with the first failure.
  assert.deepEqual(await call('book_end'), { err: NO_SPACE, plain: true });
  assert.deepEqual(await call('book_end'), { err: 'файл книги не открыт', plain: true });
  assert.equal(fs.readFileSync(book, 'utf8'), 'old book, 12');
  assert.deepEqual(fs.readdirSync(dir), ['Книга.lv']);

  // A book that fits is saved there afterwards.
  assert.deepEqual(await call('book_begin', { name: 'x', path: book }), { ok: book });
  assert.deepEqual(await app.eval((n) => window.lumaveilHost.call('book_chunk', new Uint8Array(n).fill(7)), 2 * MiB), { ok: null });
  assert.deepEqual(await call('book_end'), { ok: book });
  assert.equal(fs.statSync(book).size, 2 * MiB);
  assert.deepEqual(fs.readdirSync(dir), ['Книга.lv']);
});
