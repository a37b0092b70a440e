// Continuing a cut-off render from a kept state, against the fake host:
// a render continued from any of its kept states writes the book the
// uninterrupted render wrote, picked files are asked for again and checked
// by name and size, and a state that does not hold together is refused.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { pageFile } from './harness.mjs';
import { fakeHost, wav } from '../fixtures/fake-host.mjs';
import { parseBook } from '../fixtures/bytes.mjs';

// Stand-in workers: one chunk per frame made from the frame's index and its
// first spectrum byte, so that a frame drawn from another scene or sound
// shows; a key frame every two seconds; no description (VP8).
const WORKER = `'use strict';
let init = null;
self.onmessage = (ev) => {
  const m = ev.data;
  if (m.init) { init = m; return; }
  const chunks = [];
  for (let f = 0; f < m.nFrames; f++) {
    const k = m.f0 + f, s = m.snapshot;
    const b = new Float64Array([k, m.freqData[f * 256 + 3], s.rngS, s.camAngle, s.rings.length ? s.rings[0].z : -1]);
    chunks.push({ ts: Math.round(k / init.FPS * 1000), key: k % (init.FPS * 2) === 0, buf: b.buffer });
  }
  postMessage({ seg: m.seg, chunks, desc: null }, chunks.map((c) => c.buf));
};`;

const FILES = [
  { name: '01 Глава.wav', bytes: wav(13.5, 440, 8000) },
  { name: '02 Глава.wav', bytes: wav(9.25, 550, 8000) },
  { name: 'Фон.wav', bytes: wav(3, 330, 8000, 3000) },
];
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');

const t = pageFile();
let page;
before(async () => {
  page = await t.open({ init: fakeHost({}) });
  await page.evaluate((src) => {
    VideoEncoder.isConfigSupported = async (c) => ({ supported: c.codec === 'vp8', config: c });
    buildWorkerSrc = () => src;
    // This engine's Opus encoder does not give the same bytes twice: a stand-in
    // makes a 20 ms packet of each 960 samples from their energy, so that a
    // sound mixed otherwise or at another place shows in the book.
    window.AudioEncoder = class {
      constructor({ output }) { this.output = output; }
      configure() {}
      encode(ad) {
        const n = ad.numberOfFrames, left = new Float32Array(n);
        ad.copyTo(left, { planeIndex: 0 });
        for (let o = 0; o < n; o += 960) {
          const d = new Uint8Array(9);
          d[0] = 0xf8;
          // The mix itself differs from run to run in its last bits.
          const energy = left.subarray(o, o + 960).reduce((a, v) => a + v * v, 0);
          new DataView(d.buffer).setFloat64(1, Number(energy.toPrecision(3)));
          this.output({ timestamp: ad.timestamp + Math.round(o / 48000 * 1e6), byteLength: 9, copyTo: (to) => to.set(d) });
        }
      }
      async flush() {}
      close() {}
    };
  }, WORKER);
});

// Picked files with the given names and bytes (base64), as File objects.
const filesIn = (list) => list.map((f) => ({ name: f.name, b64: Buffer.from(f.bytes).toString('base64') }));

// `marked`: the first file as two chapters marked in it, as a marks reader makes them.
async function renderWhole(marked = false) {
  return page.evaluate(async ([files, marked]) => {
    const made = files.map((f) => new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: 'audio/wav' }));
    const item = { title: '01 Глава', file: made[0] };
    playlist = marked
      ? [{ title: 'Начало', file: made[0], item, span: { from: 0, to: 6 } }, { title: 'Середина', file: made[0], item, span: { from: 6, to: 13.5 } },
        { title: 'Вторая', file: made[1] }]
      : [{ title: 'Первая', file: made[0] }, { title: 'Вторая', file: made[1] }];
    playlist2 = [{ title: 'Фон', file: made[2] }];
    bookName = 'Книга';
    liveFps = 30;
    __fake.keepLog.length = 0;
    await renderFlight();
    const target = '/home/user/Книга.lv';
    const b64 = (u8) => { let s = ''; for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000)); return btoa(s); };
    return {
      hints: hint.textContent, book: __fake.has(target) ? b64(__fake.disk.get(target)) : null,
      keeps: __fake.keepLog.map((k) => ({ state: k.state, bytes: b64(k.bytes) })),
      kept: __fake.kept.size,
    };
  }, [filesIn(FILES), marked]);
}

let whole;
test('a render keeps a state after every batch of segments, and none once its book is saved', async () => {
  whole = await renderWhole();
  assert.ok(whole.book, whole.hints);
  const segs = whole.keeps.map((k) => JSON.parse(k.state).seg);
  assert.deepEqual(segs, [...segs].sort((a, b) => a - b));
  assert.equal(segs.at(-1), 3, 'the last one after every segment: 22.75 s in three');
  for (const k of whole.keeps) {
    const st = JSON.parse(k.state);
    assert.equal(Buffer.from(k.bytes, 'base64').length, st.length, 'each state counts exactly the bytes written');
  }
  assert.equal(whole.kept, 0);
});

// Puts the kept state `i` of the whole render back as a render cut off
// there, and answers its offer with the picked `files`.
async function continueFrom(i, files, run = whole) {
  await page.evaluate(([k]) => {
    __fake.disk.delete('/home/user/Книга.lv');
    const bytes = Uint8Array.from(atob(k.bytes), (c) => c.charCodeAt(0));
    __fake.kept.set('00000000abcd', { target: '/home/user/Книга.lv', book: { buf: bytes }, length: bytes.length, state: k.state, books: [] });
    resumeOffers = [];
    return offerResumes();
  }, [run.keeps[i]]);
  const offer = await page.evaluate(() => (resumeBox.classList.contains('open') ? resumeText.textContent : null));
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#resumeYes')]);
  await chooser.setFiles(files.map((f) => ({ name: f.name, mimeType: 'audio/wav', buffer: Buffer.from(f.bytes) })));
  return offer;
}

test('continued from any kept state, the render writes the book the uninterrupted one wrote', async () => {
  for (const i of [0, whole.keeps.length - 2, whole.keeps.length - 1]) {
    const st = JSON.parse(whole.keeps[i].state);
    const offer = await continueFrom(i, FILES);
    assert.equal(offer, `Продолжить рендер «Книга» с ${fmtOf(Math.min(st.seg * 10, st.total))}?`);
    await page.waitForFunction(() => renderJob === null && (__fake.has('/home/user/Книга.lv') || /^Рендер /.test(hint.textContent)), null, { timeout: 120000 });
    assert.equal(await page.evaluate(() => hint.textContent), 'Книга сохранена: /home/user/Книга.lv');
    const got = await page.evaluate(() => Array.from(__fake.disk.get('/home/user/Книга.lv')));
    assert.equal(sha(Buffer.from(got)), sha(Buffer.from(whole.book, 'base64')), `continued from segment ${st.seg}`);
    assert.equal(await page.evaluate(() => __fake.kept.size), 0, 'the kept render is gone with its end');
  }
});

test('a render of chapters marked in one file continues with its marks, the file one item', async () => {
  const marked = await renderWhole(true);
  assert.ok(marked.book, marked.hints);
  assert.deepEqual(parseBook(Buffer.from(marked.book, 'base64')).manifest.chapters.map((c) => [c.title, c.size]),
    [['01 Глава', FILES[0].bytes.length], ['Вторая', FILES[1].bytes.length]]);
  const i = marked.keeps.length - 2;
  await continueFrom(i, FILES, marked);
  await page.waitForFunction(() => renderJob === null && (__fake.has('/home/user/Книга.lv') || /^Рендер /.test(hint.textContent)), null, { timeout: 120000 });
  assert.equal(await page.evaluate(() => hint.textContent), 'Книга сохранена: /home/user/Книга.lv');
  const got = await page.evaluate(() => Array.from(__fake.disk.get('/home/user/Книга.lv')));
  assert.equal(sha(Buffer.from(got)), sha(Buffer.from(marked.book, 'base64')), `continued from segment ${JSON.parse(marked.keeps[i].state).seg}`);
});

function fmtOf(s) {
  const m = Math.floor(s / 60), sec = Math.floor(s % 60);
  return m + ':' + String(sec).padStart(2, '0');
}

test('picked files picked again must have the same names and sizes; the offer stays meanwhile', async () => {
  const wrong = [FILES[0], { name: FILES[1].name, bytes: wav(9, 550, 8000) }, FILES[2]];
  await continueFrom(1, wrong);
  await page.waitForFunction(() => /не хватает файлов/.test(hint.textContent));
  assert.match(await page.evaluate(() => hint.textContent), /^Рендер «Книга» не продолжить: не хватает файлов: 02 Глава\.wav \(\d+ байт\)$/);
  assert.equal(await page.evaluate(() => renderJob === null && resumeBox.classList.contains('open') && __fake.kept.size === 1), true);
  await page.evaluate(() => resumeNo.click());
  await page.waitForFunction(() => __fake.kept.size === 0 && !resumeBox.classList.contains('open'));
});

test('a state that does not hold together is not offered, said so and removed', async () => {
  const st = JSON.parse(whole.keeps[1].state);
  const cases = {
    'another version': { ...st, v: 2 },
    'a segment past the end': { ...st, seg: 9 },
    'a length that is not the head and the video': { ...st, length: st.length + 1 },
    'a short tail': { ...st, tail: st.tail.slice(1) },
    'a scene field missing': { ...st, scene: { ...st.scene, rngS: undefined } },
    'an entry from nowhere': { ...st, book: [{ title: 'x', size: 3 }] },
    'not JSON': '{"v":1,',
  };
  assert.ok(await page.evaluate((s) => parseResumeState(s) !== null, whole.keeps[1].state), 'the state as kept is taken');
  for (const [what, bad] of Object.entries(cases)) {
    const text = typeof bad === 'string' ? bad : JSON.stringify(bad);
    const shown = await page.evaluate(async (s) => {
      __fake.kept.set('00000000dead', { target: '/home/user/x.lv', book: { buf: new Uint8Array(0) }, length: 0, state: s, books: [] });
      resumeOffers = [];
      await offerResumes();
      return { hint: hint.textContent, open: resumeBox.classList.contains('open'), kept: __fake.kept.size };
    }, text);
    assert.deepEqual(shown, {
      hint: 'Рендер' + (typeof bad === 'string' ? '' : ' «Книга»') + ' не продолжить: сохранённое состояние рендера повреждено',
      open: false, kept: 0,
    }, what);
  }
});
