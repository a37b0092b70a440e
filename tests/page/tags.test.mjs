// The ID3 title reader: one table of small byte fixtures, then random and truncated inputs.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { pageFile } from './harness.mjs';

const h = pageFile();
let page;
// The tunnel's frame loop is not under test here; standing it still frees the page's thread.
before(async () => { page = await h.open({ still: true }); });

// --- fixture builders -------------------------------------------------------
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));
const syncsafe = (n) => [(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f];
const be = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const utf8 = (s) => Buffer.from(s, 'utf8');
const utf16le = (s) => Buffer.from(s, 'utf16le');
const utf16be = (s) => Buffer.from(utf16le(s)).swap16();
const cp1251 = (s) => Buffer.from([...s].map((c) => {
  const k = c.charCodeAt(0);
  if (k >= 0x410 && k <= 0x44f) return k - 0x410 + 0xc0;
  if (k === 0x401) return 0xa8;
  if (k === 0x451) return 0xb8;
  return k;
}));

// ID3v2 tag: header with the given version, flags and (unless given) the true body size.
const tag = (ver, body, { flags = 0, size } = {}) => bytes('ID3', [ver, 0, flags], syncsafe(size ?? body.length), body);
// Frames: version 3 sizes are plain big-endian, version 4 syncsafe, version 2 24-bit with a 6-byte header.
const f3 = (id, content, size = content.length) => bytes(id, be(size), [0, 0], content);
const f4 = (id, content, size = content.length) => bytes(id, syncsafe(size), [0, 0], content);
const f2 = (id, content) => bytes(id, [(content.length >> 16) & 0xff, (content.length >> 8) & 0xff, content.length & 0xff], content);
const text = (enc, b) => bytes([enc], b);
// ID3v1: "TAG", the 30-byte title field, then the rest of the 128 bytes.
const v1 = (titleBytes) => {
  const b = Buffer.alloc(128);
  b.write('TAG', 0, 'latin1');
  (typeof titleBytes === 'string' ? cp1251(titleBytes) : Buffer.from(titleBytes)).copy(b, 3, 0, 30);
  return b;
};
const audioish = Buffer.alloc(200, 0x55); // stands in for the audio frames between the tags

const big = (n) => Buffer.alloc(n, 0x11);
const KiB = 1024;

const CASES = [
  // version 2.3
  ['v2.3 encoding 0 is windows-1251 (CF F0 E8)', tag(3, f3('TIT2', text(0, [0xcf, 0xf0, 0xe8]))), 'При'],
  ['v2.3 UTF-16 with a little-endian BOM', tag(3, f3('TIT2', text(1, bytes([0xff, 0xfe], utf16le('Глава 7'))))), 'Глава 7'],
  ['v2.3 UTF-16 with a big-endian BOM', tag(3, f3('TIT2', text(1, bytes([0xfe, 0xff], utf16be('Глава 8'))))), 'Глава 8'],
  ['v2.3 UTF-16BE (encoding 2)', tag(3, f3('TIT2', text(2, utf16be('Книга')))), 'Книга'],
  ['v2.3 unknown encoding byte decodes as windows-1251', tag(3, f3('TIT2', text(9, cp1251('Тест')))), 'Тест'],
  ['v2.3 frame before the title, size >= 128 read big-endian',
    tag(3, bytes(f3('TXXX', big(200)), f3('TIT2', text(3, utf8('после'))))), 'после'],
  ['v2.3 extended header (size field not counted) is skipped',
    tag(3, bytes(be(6), big(6), f3('TIT2', text(3, utf8('ext3')))), { flags: 0x40 }), 'ext3'],
  ['v2.3 extended header with a negative size: no v2 title, v1 used',
    bytes(tag(3, bytes(be(0x80000000), big(6), f3('TIT2', text(3, utf8('x')))), { flags: 0x40 }), audioish, v1('v1')), 'v1'],
  ['v2.3 TIT2 of NULs only: no title, v1 not consulted',
    bytes(tag(3, f3('TIT2', text(0, [0, 0, 0]))), audioish, v1('Запасной')), null],
  ['v2.3 TIT2 of white space only: no title', bytes(tag(3, f3('TIT2', text(3, utf8('  \t ')))), audioish, v1('x')), null],
  ['v2.3 TIT2 with only its encoding byte', tag(3, f3('TIT2', [3])), null],
  ['v2.3 frame size with its top bit set ends the walk',
    bytes(tag(3, bytes(f3('TXXX', big(20), 0x80000010), f3('TIT2', text(3, utf8('no'))))), audioish, v1('вместо')), 'вместо'],
  ['v2.3 frame size 0 ends the walk', bytes(tag(3, bytes(f3('TXXX', [], 0), f3('TIT2', text(3, utf8('no'))))), audioish, v1('zero')), 'zero'],
  ['v2.3 padding ends the walk before a later title', tag(3, bytes(Buffer.alloc(12), f3('TIT2', text(3, utf8('no'))))), null],
  ['v2.3 lower-case frame id ends the walk', tag(3, bytes(f3('tit2', text(3, utf8('no'))), f3('TIT2', text(3, utf8('no'))))), null],
  ['v2.3 no title frame: v1 used', bytes(tag(3, f3('TALB', text(3, utf8('альбом')))), audioish, v1('из v1')), 'из v1'],
  ['v2.3 title frame size past the end of the file is cut', tag(3, f3('TIT2', text(3, utf8('Abc')), 100), { size: 200 }), 'Abc'],
  ['v2.3 title frame past 512 KiB of tag: v1 used',
    bytes(tag(3, bytes(f3('APIC', big(520 * KiB)), f3('TIT2', text(3, utf8('далеко'))))), v1('ближе')), 'ближе'],
  ['v2.3 title frame just inside 512 KiB is found',
    tag(3, bytes(f3('APIC', big(500 * KiB)), f3('TIT2', text(3, utf8('внутри'))))), 'внутри'],
  // version 2.4
  ['v2.4 UTF-8 title', tag(4, f4('TIT2', text(3, utf8('Глава 1')))), 'Глава 1'],
  ['v2.4 frame sizes are syncsafe', tag(4, bytes(f4('TXXX', big(200)), f4('TIT2', text(3, utf8('синхро'))))), 'синхро'],
  ['v2.4 several NUL-separated values run together', tag(4, f4('TIT2', text(3, utf8('Часть\u0000один\u0000')))), 'Частьодин'],
  ['v2.4 extended header counts itself (syncsafe)',
    tag(4, bytes(syncsafe(10), big(6), f4('TIT2', text(3, utf8('ext4')))), { flags: 0x40 }), 'ext4'],
  // version 2.2
  ['v2.2 TT2 title with its 6-byte frame header', tag(2, bytes(f2('TAL', text(0, cp1251('альбом'))), f2('TT2', text(0, cp1251('Два'))))), 'Два'],
  ['v2.2 compressed tag (bit 0x40): no v2 title, v1 used',
    bytes(tag(2, f2('TT2', text(3, utf8('сжато'))), { flags: 0x40 }), audioish, v1('несжато')), 'несжато'],
  ['v2.2 compressed tag without v1: null', tag(2, f2('TT2', text(3, utf8('сжато'))), { flags: 0x40 }), null],
  // ID3v1 alone and broken inputs
  ['ID3v1 windows-1251, cut at the first zero, trimmed', bytes(audioish, v1(bytes(cp1251('  Привет '), [0], 'junk'))), 'Привет'],
  ['ID3v1 in a file of exactly 128 bytes', v1('only'), 'only'],
  ['ID3v1 with an empty title field', bytes(audioish, v1([])), null],
  ['no tag at all', bytes(audioish, audioish), null],
  ['not audio: a short text file', bytes('hello, world'), null],
  ['empty file', Buffer.alloc(0), null],
  ['truncated ID3v2 header', bytes('ID3', [3, 0]), null],
  ['tag size larger than the file', bytes('ID3', [3, 0, 0], syncsafe(0x0fffffff), 'TIT2'), null],
];

test('readTitle: table of tag fixtures', async (t) => {
  const results = await page.evaluate(async (cases) => {
    const out = [];
    for (const [name, b64] of cases) {
      const b = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      out.push([name, await readTitle(new File([b], 'x.mp3'))]);
    }
    return out;
  }, CASES.map(([name, b]) => [name, b.toString('base64')]));
  for (let i = 0; i < CASES.length; i++) {
    await t.test(CASES[i][0], () => assert.equal(results[i][1], CASES[i][2]));
  }
});

// ID3v1 with a title and an album field (bytes 63 to 92).
const v1album = (title, album) => {
  const b = v1(title);
  cp1251(album).copy(b, 63, 0, 30);
  return b;
};

const ALBUM_CASES = [
  ['v2.3 TALB before the title', tag(3, bytes(f3('TALB', text(3, utf8('Сказки'))), f3('TIT2', text(3, utf8('Глава 1'))))),
    { title: 'Глава 1', album: 'Сказки' }],
  ['v2.3 TALB after the title', tag(3, bytes(f3('TIT2', text(3, utf8('Глава 2'))), f3('TALB', text(1, bytes([0xff, 0xfe], utf16le('Сказки')))))),
    { title: 'Глава 2', album: 'Сказки' }],
  ['v2.4 syncsafe sizes', tag(4, bytes(f4('TXXX', big(200)), f4('TALB', text(3, utf8('Том'))))), { title: null, album: 'Том' }],
  ['v2.2 TAL', tag(2, bytes(f2('TAL', text(0, cp1251('альбом'))), f2('TT2', text(0, cp1251('Два'))))), { title: 'Два', album: 'альбом' }],
  ['v2 title, v1 album', bytes(tag(3, f3('TIT2', text(3, utf8('из v2')))), audioish, v1album('из v1', 'Альбом v1')),
    { title: 'из v2', album: 'Альбом v1' }],
  ['v1 alone', bytes(audioish, v1album('Название', 'Сборник')), { title: 'Название', album: 'Сборник' }],
  ['an empty TALB falls back to v1', bytes(tag(3, f3('TALB', text(3, utf8('  ')))), audioish, v1album('t', 'запас')),
    { title: 't', album: 'запас' }],
  ['a walk that ends keeps what it found', bytes(tag(3, bytes(f3('TIT2', text(3, utf8('есть'))), Buffer.alloc(12), f3('TALB', text(3, utf8('нет')))))),
    { title: 'есть', album: null }],
  ['no tag at all', bytes(audioish, audioish), { title: null, album: null }],
];

test('readTags: titles with albums', async (t) => {
  const results = await page.evaluate(async (cases) => {
    const out = [];
    for (const [, b64] of cases) {
      const b = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      out.push(await readTags(new File([b], 'x.mp3')));
    }
    return out;
  }, ALBUM_CASES.map(([name, b]) => [name, b.toString('base64')]));
  for (let i = 0; i < ALBUM_CASES.length; i++) {
    await t.test(ALBUM_CASES[i][0], () => assert.deepEqual(results[i], ALBUM_CASES[i][2]));
  }
});

test('readTitle: a read failure gives null; decodeText and the readers at their edges', async () => {
  const r = await page.evaluate(async () => {
    const failing = { size: 1000, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
    const throwing = { size: 1000, slice: () => { throw new Error('gone'); } };
    return {
      failing: await readTitle(failing),
      throwing: await readTitle(throwing),
      empty: [decodeText(null), decodeText(new Uint8Array(0)), decodeText(new Uint8Array([1]))],
      bom: decodeText(new Uint8Array([1, 0xff, 0xfe, 0x41, 0, 0x42, 0])),
      be32: [be32([0x7f, 0xff, 0xff, 0xff], 0), be32([0x80, 0, 0, 0], 0), be32([0, 0, 1, 0], 0)],
      ss32: [ss32([0x7f, 0x7f, 0x7f, 0x7f], 0), ss32([0xff, 0xff, 0xff, 0xff], 0), ss32([0, 0, 1, 0], 0)],
    };
  });
  assert.deepEqual(r, {
    failing: null, throwing: null, empty: [null, null, null], bom: 'AB',
    be32: [0x7fffffff, -0x80000000, 256], ss32: [2 ** 28 - 1, 2 ** 28 - 1, 128],
  });
});

// Fed to the page in batches; each call must settle to a non-empty string or null, never throw or hang.
async function checkBatch(inputs) {
  return page.evaluate(async (list) => {
    const bad = [];
    for (const b64 of list) {
      const b = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      let r;
      try {
        r = await Promise.race([readTitle(new Blob([b])), new Promise((res) => setTimeout(() => res('HANG'), 10000))]);
      } catch (e) {
        r = 'THREW ' + e;
      }
      if (!(r === null || (typeof r === 'string' && r !== 'HANG' && r.length > 0))) {
        bad.push([b64, String(r)]);
      }
    }
    return bad;
  }, inputs.map((b) => Buffer.from(b).toString('base64')));
}

// Random tags that look plausible enough to reach the frame walk.
const frameArb = fc.record({
  id: fc.constantFrom('TIT2', 'TT2', 'TXXX', 'APIC', 'tit2', '\0\0\0\0', 'TIT', 'TT2\0'),
  size: fc.oneof(fc.integer({ min: 0, max: 64 }), fc.constantFrom(0x80000000, 0x7fffffff, 0xffffffff)),
  content: fc.uint8Array({ maxLength: 48 }),
});
const tagArb = fc.record({
  ver: fc.integer({ min: 0, max: 6 }),
  flags: fc.constantFrom(0, 0x40, 0x80, 0xff),
  size: fc.oneof(fc.constant(-1), fc.integer({ min: 0, max: 0x0fffffff })),
  frames: fc.array(frameArb, { maxLength: 4 }),
  tail: fc.option(fc.uint8Array({ minLength: 0, maxLength: 40 }), { nil: undefined }),
  v1: fc.boolean(),
}).map(({ ver, flags, size, frames, tail, v1: withV1 }) => {
  const body = bytes(...frames.map((f) => bytes(f.id, be(f.size), [0, 0], f.content)));
  return bytes(tag(ver, body, { flags, size: size < 0 ? undefined : size }), tail || [], withV1 ? v1('v1 title') : []);
});
const truncatedArb = fc.tuple(fc.constantFrom(...CASES.map((c) => c[1]).filter((b) => b.length < 4096)), fc.nat())
  .map(([b, n]) => b.subarray(0, n % (b.length + 1)));
const inputArb = fc.oneof(fc.uint8Array({ maxLength: 300 }), tagArb, truncatedArb);

test('readTitle: random and truncated inputs settle to a string or null', async () => {
  const samples = fc.sample(inputArb, { numRuns: 200, seed: 20240601 });
  assert.deepEqual(await checkBatch(samples), []);
  // And a shrinking run, so a failure reports a small input.
  await fc.assert(fc.asyncProperty(fc.array(inputArb, { minLength: 10, maxLength: 10 }), async (batch) => {
    const bad = await checkBatch(batch);
    return bad.length === 0;
  }), { numRuns: 5 });
});
