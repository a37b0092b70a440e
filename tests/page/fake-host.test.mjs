// The fake host's injected failures end a book write as the host's real ones
// do: a failed chunk or patch spoils the book (what follows answers the same
// text and writes nothing, the end refuses), and a failed end closes it.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import { fakeHost, diskFile, putFile } from '../fixtures/fake-host.mjs';

const t = pageFile();
let page;
before(async () => { page = await t.open({ init: fakeHost({}) }); });

const FULL = 'No space left on device (os error 28)';
const NOT_OPEN = 'файл книги не открыт';
const TARGET = '/b/книга.lv';
const CASES = [
  {
    name: 'a chunk that fails',
    fail: { book_chunk: FULL },
    calls: [['book_chunk', [1, 2]], ['book_chunk', [3]], ['book_patch', { offset: 0, data: [9] }], ['book_end'], ['book_end']],
    want: [FULL, FULL, FULL, FULL, NOT_OPEN],
  },
  {
    name: 'a patch that fails',
    fail: { book_patch: FULL },
    calls: [['book_chunk', [1, 2]], ['book_patch', { offset: 0, data: [9] }], ['book_chunk', [3]], ['book_end']],
    want: [null, FULL, FULL, FULL],
  },
  {
    name: 'an end that fails',
    fail: { book_end: 'Input/output error (os error 5)' },
    calls: [['book_chunk', [1, 2]], ['book_end'], ['book_chunk', [3]], ['book_end']],
    want: [null, 'Input/output error (os error 5)', NOT_OPEN, NOT_OPEN],
  },
];

test('an injected failure spoils or closes the open book as the host does; the book at the target stays', async () => {
  for (const c of CASES) {
    await putFile(page, TARGET, Buffer.from('старая книга'));
    const answers = await page.evaluate(async ({ fail, calls, target }) => {
      const call = (cmd, p) => window.lumaveilHost.call(cmd, Array.isArray(p) ? new Uint8Array(p) : p)
        .then((v) => v, (e) => e);
      await call('book_begin', { name: 'x', path: target });
      Object.assign(__fake.failNext, fail);
      const out = [];
      for (const [cmd, p] of calls) out.push(await call(cmd, p));
      return out;
    }, { fail: c.fail, calls: c.calls, target: TARGET });
    assert.deepEqual(answers, c.want, c.name);
    assert.equal(String(await diskFile(page, TARGET)), 'старая книга', c.name);
  }
});
