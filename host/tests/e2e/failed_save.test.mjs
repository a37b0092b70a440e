// Saves that go wrong, through the real bridge: a disk that runs full in the
// middle of a book keeps the old book whole even without book_abort, and a
// host killed mid-save leaves nothing that the next save does not clear away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const MiB = 1 << 20;
const NO_SPACE = 'No space left on device (os error 28)';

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
  // The book is handed to the page by naming it at start.
  const own = await h.startApp({ args: [book] });
  t.after(() => own.close());
  const app = own;
  const call = (cmd, payload) => app.eval((c, p) => window.lumaveilHost.call(c, p), cmd, payload);
  assert.deepEqual(await call('startup_book'), { ok: book });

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

// A host killed in the middle of a save leaves its new file behind; the next
// save into that folder removes it, but never a running host's new file.
test('a killed save leaves nothing stale for the next one, and a running save keeps its file', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-e2e-saves-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const temps = () => fs.readdirSync(dir).filter((f) => /^\.lumaveil-[0-9a-f]+\.tmp$/.test(f)).sort();
  const begin = (a, p) => a.eval((q) => window.lumaveilHost.call('book_begin', { name: 'x', path: q }), p);
  const piece = (a, fill) => a.eval((n, v) => window.lumaveilHost.call('book_chunk', new Uint8Array(n).fill(v)), 8 * MiB, fill);
  const end = (a) => a.eval(() => window.lumaveilHost.call('book_end'));

  // Each host is handed its book by naming it at start.
  const started = async (book) => {
    const a = await h.startApp({ args: [book] });
    assert.deepEqual(await a.eval(() => window.lumaveilHost.call('startup_book')), { ok: book });
    return a;
  };
  const old = path.join(dir, 'killed.lv');
  fs.writeFileSync(old, 'the old book');
  const doomed = await started(old);
  assert.deepEqual(await begin(doomed, old), { ok: old });
  assert.deepEqual(await piece(doomed, 1), { ok: null });
  const left = temps();
  assert.equal(left.length, 1);
  process.kill(doomed.pid, 'SIGKILL');
  await doomed.close();
  assert.deepEqual(temps(), left, 'the killed save left its file');
  assert.equal(fs.readFileSync(old, 'utf8'), 'the old book');

  // A host saves into the folder: the leftover goes.
  const a = path.join(dir, 'a.lv');
  const b = path.join(dir, 'b.lv');
  fs.writeFileSync(a, '');
  fs.writeFileSync(b, '');
  const app = await started(a);
  t.after(() => app.close());
  assert.deepEqual(await begin(app, a), { ok: a });
  assert.deepEqual(await piece(app, 2), { ok: null });
  const running = temps();
  assert.equal(running.length, 1);
  assert.notDeepEqual(running, left);

  // A second running host saves there too: the first one's file survives.
  const other = await started(b);
  t.after(() => other.close());
  assert.deepEqual(await begin(other, b), { ok: b });
  assert.equal(temps().length, 2);
  assert.ok(temps().includes(running[0]));
  assert.deepEqual(await piece(other, 3), { ok: null });
  assert.deepEqual(await end(other), { ok: b });
  assert.deepEqual(temps(), running);

  assert.deepEqual(await end(app), { ok: a });
  assert.deepEqual(temps(), []);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['a.lv', 'b.lv', 'killed.lv']);
  for (const [file, fill] of [[a, 2], [b, 3]]) {
    const got = fs.readFileSync(file);
    assert.equal(got.length, 8 * MiB, file);
    assert.ok(got.every((v) => v === fill), file);
  }
});
