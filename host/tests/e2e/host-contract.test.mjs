// The page tests' fake host and the real host answer alike: one sequence of
// host calls runs in headless Chromium against tests/fixtures/fake-host.mjs and in
// the real window through the real bridge, and every answer and error text
// must be the same.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { setup } from '../../../tests/page/harness.mjs';
import { fakeHost } from '../../../tests/fixtures/fake-host.mjs';

// Runs in the page with the bridge at window.lumaveilHost; `dir` is a folder
// that exists on the real disk (the fake's disk takes any path). Answers one
// [step, answer] pair per call, an answer being {ok}, {bytes} or {err, plain}.
async function sequence(dir) {
  const out = [];
  const call = async (step, cmd, payload) => {
    let answer;
    try {
      const v = await window.lumaveilHost.call(cmd, payload);
      answer = v instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(v)) } : { ok: v };
    } catch (e) {
      answer = { err: typeof e === 'string' ? e : String(e), plain: typeof e === 'string' };
    }
    out.push([step, answer]);
  };
  const bytes = (...b) => new Uint8Array(b);
  const book = dir + '/Книга.lv', dropped = dir + '/dropped.lv', replaced = dir + '/replaced.lv';
  const missing = dir + '/missing.lv', spoiled = dir + '/spoiled.lv';
  const MiB = 1024 * 1024;

  // Only the book named at start is handed out: every other path is refused.
  await call('the book named at start', 'startup_book');
  await call('chunk, nothing open', 'book_chunk', bytes(1, 2, 3));
  await call('chunk as named arguments, nothing open', 'book_chunk', { bytes: [1] });
  await call('patch, nothing open', 'book_patch', { offset: 0, data: [1] });
  await call('end, nothing open', 'book_end');
  await call('abort, nothing open', 'book_abort');

  await call('begin without a name', 'book_begin', { path: book });
  await call('begin with a name that is no text', 'book_begin', { name: 5, path: book });
  await call('begin with a path that is no text', 'book_begin', { name: 'x', path: 7 });
  await call('begin with an empty path', 'book_begin', { name: 'x', path: '' });
  await call('begin, replaced by the next begin', 'book_begin', { name: 'x', path: replaced });
  await call('begin with a path', 'book_begin', { name: 'x', path: book });
  await call('the book while it is written', 'read_file_range', { path: book, offset: 0, len: 1 });
  await call('the replaced book', 'read_file_range', { path: replaced, offset: 0, len: 1 });
  await call('chunk', 'book_chunk', bytes(0, 1, 2, 3, 4, 5, 6, 7, 8, 9));
  await call('empty chunk', 'book_chunk', bytes());
  await call('chunk as named arguments', 'book_chunk', { bytes: [1] });
  await call('chunk without a body', 'book_chunk');
  await call('patch inside', 'book_patch', { offset: 2, data: [170, 187] });
  await call('patch past the end', 'book_patch', { offset: 14, data: [204] });
  await call('chunk after the patch', 'book_chunk', bytes(221, 238));
  for (const [what, args] of [
    ['without an offset', { data: [1] }],
    ['with a negative offset', { offset: -1, data: [1] }],
    ['with a fractional offset', { offset: 1.5, data: [1] }],
    ['with an offset as text', { offset: '3', data: [1] }],
    ['without data', { offset: 0 }],
    ['with data as text', { offset: 0, data: 'abc' }],
    ['with a byte above 255', { offset: 0, data: [0, 255, 256] }],
    ['with a negative byte', { offset: 0, data: [1, -1] }],
    ['with a fractional byte', { offset: 0, data: [0.5] }],
    ['with a null byte', { offset: 0, data: [null] }],
    ['with no arguments', undefined],
  ]) await call('patch ' + what, 'book_patch', args);
  await call('end', 'book_end');
  await call('end again', 'book_end');

  await call('the whole book', 'read_file_range', { path: book, offset: 0, len: 15 });
  await call('a range inside', 'read_file_range', { path: book, offset: 3, len: 4 });
  await call('nothing, at the end', 'read_file_range', { path: book, offset: 15, len: 0 });
  await call('nothing, past the end', 'read_file_range', { path: book, offset: 100, len: 0 });
  await call('a range past the end', 'read_file_range', { path: book, offset: 10, len: 6 });
  await call('a range wholly past the end', 'read_file_range', { path: book, offset: 100, len: 1 });
  await call('a whole piece of a short file', 'read_file_range', { path: book, offset: 0, len: 8 * MiB });
  await call('more than a piece', 'read_file_range', { path: book, offset: 0, len: 8 * MiB + 1 });
  await call('more than a piece of a missing file', 'read_file_range', { path: missing, offset: 0, len: 8 * MiB + 1 });
  await call('a missing file', 'read_file_range', { path: missing, offset: 0, len: 1 });
  await call('an offset no file reaches', 'read_file_range', { path: book, offset: 2 ** 63, len: 1 });
  for (const [what, args] of [
    ['without a path', { offset: 0, len: 1 }],
    ['with a path that is no text', { path: 5, offset: 0, len: 1 }],
    ['without an offset', { path: book, len: 1 }],
    ['without a length', { path: book, offset: 0 }],
    ['with a negative length', { path: book, offset: 0, len: -1 }],
    ['as a raw body', bytes(1)],
  ]) await call('read ' + what, 'read_file_range', args);

  await call('begin, then abort', 'book_begin', { name: 'x', path: dropped });
  await call('chunk before the abort', 'book_chunk', bytes(1, 2, 3));
  await call('abort', 'book_abort');
  await call('chunk after the abort', 'book_chunk', bytes(4));
  await call('the dropped book', 'read_file_range', { path: dropped, offset: 0, len: 1 });

  // A write that fails spoils its book: the end refuses and nothing is put in place.
  await call('begin, then a patch that fails', 'book_begin', { name: 'x', path: spoiled });
  await call('patch at an offset no file reaches', 'book_patch', { offset: 2 ** 63, data: [1] });
  await call('chunk after the failed patch', 'book_chunk', bytes(1));
  await call('end after the failed patch', 'book_end');
  await call('the spoiled book', 'read_file_range', { path: spoiled, offset: 0, len: 1 });

  await call('an unknown command', 'book_chunks', bytes(1));
  await call('startup book', 'startup_book');
  return out;
}

let chromium, app, dir;
before(async () => {
  chromium = await setup();
  const home = h.makeHome();
  dir = fs.mkdtempSync(path.join(home.home, 'contract-'));
  fs.writeFileSync(path.join(dir, 'Книга.lv'), '');
  app = await h.startApp({ home, args: [path.join(dir, 'Книга.lv')] });
});
after(async () => {
  if (app) await app.close();
  if (chromium) await chromium.close();
});

test('the fake host answers every call of the sequence as the real host does', async () => {
  const book = path.join(dir, 'Книга.lv');
  const page = await chromium.open({ init: fakeHost({ confine: true, startup: book, files: { [book]: Buffer.alloc(0) } }) });
  const fake = await page.evaluate(sequence, dir);
  await page.context().close();
  const real = await app.value(sequence, dir);

  assert.equal(fake.length, real.length);
  for (let i = 0; i < real.length; i++) assert.deepEqual(fake[i], real[i], real[i][0]);
  assert.deepEqual(chromium.errors.map(String), [], 'no uncaught page error');

  // The sequence did what it says on the real disk: the patches in place, the
  // gap as zeros, the chunk after them at the former end.
  assert.deepEqual([...fs.readFileSync(path.join(dir, 'Книга.lv'))],
    [0, 1, 170, 187, 4, 5, 6, 7, 8, 9, 221, 238, 0, 0, 204]);
  assert.deepEqual(fs.readdirSync(dir), ['Книга.lv']);
  // and every kind of answer came up
  const kinds = new Set(real.map(([, a]) => Object.keys(a)[0]));
  assert.deepEqual([...kinds].sort(), ['bytes', 'err', 'ok']);
});
