// The streaming WebM/Matroska writer: its EBML codings byte for byte, the
// stream header, when Clusters open, what drain/finish/size hand out, and a
// stream of real VP8/H.264 and Opus frames checked with ffprobe, mkvinfo and ffmpeg.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageFile } from './harness.mjs';

const h = pageFile();
let page;
before(async () => { page = await h.open({ still: true }); });

const hex = (a) => Buffer.from(a).toString('hex').replace(/(..)(?!$)/g, '$1 ').toUpperCase();
const unhex = (s) => Buffer.from(s.replace(/\s+/g, ''), 'hex');
const ascii = (s) => hex(Buffer.from(s, 'latin1'));
const dbl = (v) => { const b = Buffer.alloc(8); b.writeDoubleBE(v); return hex(b); };

// Runs a list of muxer operations in the page and returns every drain/finish
// result and size() reading, in order. Ops: ['video', id, privHex|null, w, h],
// ['block', track, ts, key, dataHex], ['drain'], ['finish'], ['size'], and
// ['patch', ms?] (its { at, data } with data as an array, or null).
function mux(durMs, ops) {
  return page.evaluate(([durMs, ops]) => {
    const m = makeMuxer(durMs);
    const fromHex = (s) => Uint8Array.from((s.match(/../g) || []).map((x) => parseInt(x, 16)));
    const out = [];
    for (const [op, ...a] of ops) {
      if (op === 'video') m.setVideo(a[0], a[1] == null ? null : fromHex(a[1]), a[2], a[3]);
      else if (op === 'block') m.block(a[0], a[1], a[2], fromHex(a[3] || ''));
      else if (op === 'size') out.push(m.size());
      else if (op === 'patch') { const p = m.patch(...a); out.push(p && { at: p.at, data: Array.from(p.data) }); }
      else out.push(Array.from(m[op]()));
    }
    return out;
  }, [durMs, ops]);
}

// A minimal EBML reader for the tests' own view of the stream.
const MASTERS = new Set(['1a45dfa3', '18538067', '114d9b74', '4dbb', '1549a966', '1654ae6b', 'ae', 'e0', 'e1', '1f43b675',
  '1c53bb6b', 'bb', 'b7']);
function readVint(b, o, keepMarker) {
  const first = b[o];
  let len = 1;
  while (len <= 8 && !(first & (0x100 >> len))) len++;
  let v = keepMarker ? first : first & ((0x100 >> len) - 1);
  let ones = v === (0x100 >> len) - 1;
  for (let i = 1; i < len; i++) { v = v * 256 + b[o + i]; ones = ones && b[o + i] === 0xff; }
  return { v, len, unknown: !keepMarker && ones };
}
function parse(b, o = 0, end = b.length) {
  const out = [];
  while (o < end) {
    const id = readVint(b, o, true);
    const idHex = Buffer.from(b.subarray(o, o + id.len)).toString('hex');
    const sz = readVint(b, o + id.len);
    const start = o + id.len + sz.len;
    const stop = sz.unknown ? end : start + sz.v;
    const data = b.subarray(start, stop);
    out.push(MASTERS.has(idHex) ? { id: idHex, kids: parse(b, start, stop) } : { id: idHex, data: Buffer.from(data) });
    o = stop;
  }
  return out;
}
// Clusters as [timestamp, [[track, rel, flags, dataHex], ...]].
function clusters(bytes) {
  const seg = parse(Buffer.from(bytes)).find((e) => e.id === '18538067');
  return seg.kids.filter((e) => e.id === '1f43b675').map((c) => [
    c.kids[0].data.readUIntBE(0, c.kids[0].data.length),
    c.kids.slice(1).map((s) => [s.data[0] & 0x7f, s.data.readInt16BE(1), s.data[3], s.data.subarray(4).toString('hex')]),
  ]);
}

test('EBML codings and the Opus header, byte for byte', async () => {
  const CASES = [
    ['vintSize(0)', '80'], ['vintSize(126)', 'FE'], ['vintSize(127)', '40 7F'],
    ['vintSize(16382)', '7F FE'], ['vintSize(16383)', '20 3F FF'],
    ['vintSize(2097150)', '3F FF FE'], ['vintSize(2097151)', '10 1F FF FF'],
    ['vintSize(2 ** 32)', '09 00 00 00 00'], ['vintSize(2 ** 53 - 1)', '01 1F FF FF FF FF FF FF'],
    ['uEl(ID_TIMESTAMP, 0)', 'E7 81 00'], ['uEl(ID_TIMESTAMP, 255)', 'E7 81 FF'], ['uEl(ID_TIMESTAMP, 256)', 'E7 82 01 00'],
    ['uEl(ID_TIMESTAMP, 16777215)', 'E7 83 FF FF FF'],
    ['uEl(ID_TIMESTAMPSCALE, 1000000)', '2A D7 B1 83 0F 42 40'],
    ['uEl(ID_CODECDELAY, 6500000)', '56 AA 83 63 2E A0'],
    ['uEl(ID_SEEKPREROLL, 80000000)', '56 BB 84 04 C4 B4 00'],
    ['uEl(ID_PIXELWIDTH, 1920)', 'B0 82 07 80'],
    ['fEl(ID_SAMPLINGFREQUENCY, 48000)', 'B5 88 40 E7 70 00 00 00 00 00'],
    ['fEl(ID_DURATION, 0.1)', '44 89 88 ' + dbl(0.1)],
    ['sEl(ID_CODECID, "A_OPUS")', '86 86 ' + ascii('A_OPUS')],
    ['sEl(ID_MUXINGAPP, "Лу")', '4D 80 84 D0 9B D1 83'],
    ['enc8("ж")', 'D0 B6'],
    ['concatU8([Uint8Array.of(1), new Uint8Array(0), Uint8Array.of(2, 3)])', '01 02 03'],
    ['el(ID_SIMPLEBLOCK, [Uint8Array.of(0x81), Uint8Array.of(4, 0xD2)])', 'A3 83 81 04 D2'],
    ['el(ID_CODECPRIVATE, opusHead())', '63 A2 93 ' + ascii('OpusHead') + ' 01 02 38 01 80 BB 00 00 00 00 00'],
    ['idBytes(ID_CLUSTER)', '1F 43 B6 75'], ['idBytes(ID_TIMESTAMPSCALE)', '2A D7 B1'], ['idBytes(ID_TRACKUID)', '73 C5'],
    ['idBytes(ID_VOID)', 'EC'],
    ['elUnknownHead(ID_SEGMENT)', '18 53 80 67 01 FF FF FF FF FF FF FF'],
    // A size coded at a fixed width, as a field patched later needs.
    ['vintSize(197, 8)', '01 00 00 00 00 00 00 C5'], ['vintSize(127, 2)', '40 7F'],
    ['voidEl(2)', 'EC 80'], ['voidEl(5)', 'EC 83 00 00 00'],
    // 126 zeros still fit a one-byte size; 127 would read as "unknown".
    ['voidEl(128)', 'EC FE' + ' 00'.repeat(126)], ['voidEl(129)', 'EC 40 7E' + ' 00'.repeat(126)],
  ];
  const got = await page.evaluate((exprs) => exprs.map((e) => Array.from(eval(e))), CASES.map((c) => c[0]));
  assert.deepEqual(got.map(hex), CASES.map((c) => c[1]));
  // A payload of 127 bytes needs the two-byte size (FF would mean unknown).
  const big = await page.evaluate(() => Array.from(el(ID_SIMPLEBLOCK, new Uint8Array(127)).subarray(0, 3)));
  assert.equal(hex(big), 'A3 40 7F');

  // The raw ID search: first occurrence from `from`, none when cut off at the end.
  const FOUND = [
    ['indexOfId(Uint8Array.of(0, 0x1f, 0x43, 0xb6, 0x75, 0x1f, 0x43, 0xb6, 0x75), ID_CLUSTER)', 1],
    ['indexOfId(Uint8Array.of(0, 0x1f, 0x43, 0xb6, 0x75, 0x1f, 0x43, 0xb6, 0x75), ID_CLUSTER, 2)', 5],
    ['indexOfId(Uint8Array.of(0x1f, 0x43, 0xb6), ID_CLUSTER)', -1],
    ['indexOfId(Uint8Array.of(0x1f, 0x1f, 0x43, 0xb6, 0x74), ID_CLUSTER)', -1],
    ['indexOfId(Uint8Array.of(1, 2, 0xe7), ID_TIMESTAMP)', 2],
  ];
  assert.deepEqual(await page.evaluate((exprs) => exprs.map((e) => eval(e)), FOUND.map((c) => c[0])), FOUND.map((c) => c[1]));
});

// The header of a VP8 1920x1080 stream without CodecPrivate, spelled out.
const HEADER_VP8 = (dur) => [
  '1A 45 DF A3 9F  42 86 81 01  42 F7 81 01  42 F2 81 04  42 F3 81 08  42 82 84 ' + ascii('webm'),
  '42 87 81 04  42 85 81 02',
  '18 53 80 67 01 FF FF FF FF FF FF FF',
  // The SeekHead's room, Void until the stream is finished.
  'EC CE' + ' 00'.repeat(78),
  '15 49 A9 66 A8  2A D7 B1 83 0F 42 40  44 89 88 ' + dbl(dur),
  '4D 80 88 ' + ascii('Lumaveil') + ' 57 41 88 ' + ascii('Lumaveil'),
  '16 54 AE 6B E3',
  'AE 9B  D7 81 01  73 C5 81 01  83 81 01  86 85 ' + ascii('V_VP8') + '  E0 88 B0 82 07 80 BA 82 04 38',
  'AE C4  D7 81 02  73 C5 81 02  83 81 02  86 86 ' + ascii('A_OPUS'),
  '56 AA 83 63 2E A0  56 BB 84 04 C4 B4 00  63 A2 93 ' + ascii('OpusHead') + ' 01 02 38 01 80 BB 00 00 00 00 00',
  'E1 8D B5 88 40 E7 70 00 00 00 00 00  9F 81 02',
].join(' ');

test('the stream header: exact bytes, written once at the first block, DocType by codec', async () => {
  const [head, size] = await mux(61234.5, [['video', 'V_VP8', null, 1920, 1080], ['block', 2, 0, true, 'AA'], ['drain'], ['size']]);
  assert.equal(hex(head), hex(unhex(HEADER_VP8(61234.5))));
  assert.equal(head.length, 277);
  assert.equal(size, 277, 'the open Cluster is not counted');

  const info = (bytes) => {
    const top = parse(Buffer.from(bytes));
    const ebml = top[0].kids;
    const tracks = top[1].kids.find((e) => e.id === '1654ae6b').kids;
    const v = tracks[0].kids;
    const f = (list, id) => list.find((e) => e.id === id);
    return {
      doc: f(ebml, '4282').data.toString(),
      codec: f(v, '86').data.toString(),
      priv: f(v, '63a2') ? f(v, '63a2').data.toString('hex') : null,
      w: f(f(v, 'e0').kids, 'b0').data.readUIntBE(0, f(f(v, 'e0').kids, 'b0').data.length),
      h: f(f(v, 'e0').kids, 'ba').data.readUIntBE(0, f(f(v, 'e0').kids, 'ba').data.length),
    };
  };
  const CASES = [
    ['VP8 without description', [['video', 'V_VP8', null, 1920, 1080]], { doc: 'webm', codec: 'V_VP8', priv: null, w: 1920, h: 1080 }],
    ['VP8 with one', [['video', 'V_VP8', '0102', 640, 360]], { doc: 'webm', codec: 'V_VP8', priv: '0102', w: 640, h: 360 }],
    ['VP9 (the live recording\'s)', [['video', 'V_VP9', null, 1600, 1000]], { doc: 'webm', codec: 'V_VP9', priv: null, w: 1600, h: 1000 }],
    ['H.264 with its description', [['video', 'V_MPEG4/ISO/AVC', '01640028ff', 1920, 1080]],
      { doc: 'matroska', codec: 'V_MPEG4/ISO/AVC', priv: '01640028ff', w: 1920, h: 1080 }],
    ['no setVideo at all', [], { doc: 'webm', codec: 'V_VP8', priv: null, w: 0, h: 0 }],
    ['setVideo after the first block is ignored', [['block', 2, 0, true, 'AA'], ['video', 'V_MPEG4/ISO/AVC', '01', 1920, 1080]],
      { doc: 'webm', codec: 'V_VP8', priv: null, w: 0, h: 0 }],
  ];
  for (const [name, ops, want] of CASES) {
    const [bytes] = await mux(1000, [...ops, ['block', 1, 0, true, '00'], ['finish']]);
    assert.deepEqual(info(bytes), want, name);
  }

  // A description given as a view onto a larger buffer: exactly the viewed bytes.
  const viewed = await page.evaluate(() => {
    const m = makeMuxer(1);
    m.setVideo('V_MPEG4/ISO/AVC', new Uint8Array(Uint8Array.of(9, 1, 2, 3, 9).buffer, 1, 3), 2, 2);
    m.block(1, 0, true, Uint8Array.of(0));
    return Array.from(m.finish());
  });
  assert.equal(info(viewed).priv, '010203');
});

test('Clusters: opened by the first block, a video key frame, or more than 30 s', async () => {
  const CASES = [
    ['audio first, then video non-key and audio stay',
      [[2, 0, true, 'aa'], [1, 5, false, '01'], [2, 20, true, 'bb']],
      [[0, [[2, 0, 0x80, 'aa'], [1, 5, 0, '01'], [2, 20, 0x80, 'bb']]]]],
    ['a key frame at the Cluster\'s own time still opens a new one',
      [[1, 0, true, '01'], [1, 0, true, '02'], [2, 0, true, 'aa']],
      [[0, [[1, 0, 0x80, '01']]], [0, [[1, 0, 0x80, '02'], [2, 0, 0x80, 'aa']]]]],
    ['30000 ms stays, 30001 opens',
      [[1, 0, true, '01'], [2, 30000, true, 'aa'], [2, 30001, true, 'bb'], [1, 60001, false, '02']],
      [[0, [[1, 0, 0x80, '01'], [2, 30000, 0x80, 'aa']]], [30001, [[2, 0, 0x80, 'bb'], [1, 30000, 0, '02']]]]],
    ['a block earlier than the Cluster is stored at 0',
      [[1, 2000, true, '01'], [2, 1990, true, 'aa']],
      [[2000, [[1, 0, 0x80, '01'], [2, 0, 0x80, 'aa']]]]],
    ['key frames every two seconds make two-second Clusters; timestamps past 65535 ms',
      [[1, 70000, true, '01'], [2, 70010, true, 'aa'], [1, 71000, false, '02'], [1, 72000, true, '03']],
      [[70000, [[1, 0, 0x80, '01'], [2, 10, 0x80, 'aa'], [1, 1000, 0, '02']]], [72000, [[1, 0, 0x80, '03']]]]],
  ];
  for (const [name, blocks, want] of CASES) {
    const [bytes] = await mux(1, [...blocks.map((b) => ['block', ...b]), ['finish']]);
    assert.deepEqual(clusters(bytes), want, name);
  }
  // SimpleBlocks as they stand in the stream: track byte, relative time, flags, data.
  const [bytes] = await mux(1, [['block', 2, 0, true, ''], ['block', 1, 1234, false, '010203'], ['block', 2, 30000, true, 'AA'], ['finish']]);
  assert.ok(hex(bytes).endsWith('1F 43 B6 75 99 E7 81 00 A3 84 82 00 00 80 A3 87 81 04 D2 00 01 02 03 A3 85 82 75 30 80 AA'), hex(bytes));
});

test('drain, finish and size: whole Clusters only, every byte counted once', async () => {
  // Nothing was muxed: no header, no bytes.
  assert.deepEqual(await mux(1, [['drain'], ['finish'], ['size']]), [[], [], 0]);

  const [d1, s1, d2, s2, d3, s3, fin, sFin, after] = await mux(1000, [
    ['video', 'V_VP8', null, 1920, 1080], ['block', 1, 0, true, '01'], ['block', 2, 0, true, 'aa'],
    ['drain'], ['size'],            // only the header; the open Cluster stays
    ['drain'], ['size'],            // nothing new
    ['block', 2, 20, true, 'bb'], ['block', 1, 2000, true, '02'],
    ['drain'], ['size'],            // the first Cluster, closed by the key frame
    ['finish'], ['size'], ['drain'],
  ]);
  assert.equal(d1.length, 277, 'the header alone');
  assert.equal(s1, 277);
  assert.deepEqual([d2, s2], [[], 277]);
  assert.deepEqual(clusters([...d1, ...d3]), [[0, [[1, 0, 0x80, '01'], [2, 0, 0x80, 'aa'], [2, 20, 0x80, 'bb']]]]);
  assert.equal(s3, 277 + d3.length);
  assert.deepEqual(clusters([...d1, ...d3, ...fin]).at(-1), [2000, [[1, 0, 0x80, '02']]]);
  assert.equal(sFin, d1.length + d2.length + d3.length + fin.length, 'size() is every byte handed out');
  assert.deepEqual(after, []);
});

// A finished stream as its reader sees it: the patch written over it, then
// the Segment's size, its SeekHead and its Cues, each position resolved.
const readU = (d) => d.readUIntBE(0, d.length);
function finished(parts, patch) {
  const b = Buffer.concat(parts.map((p) => Buffer.from(p)));
  Buffer.from(patch.data).copy(b, patch.at);
  const segAt = b.indexOf(Buffer.from('18538067', 'hex'));
  const size = readVint(b, segAt + 4);
  const data = segAt + 12;
  const top = parse(b, data, data + size.v);
  const kid = (e, id) => e.kids.find((k) => k.id === id);
  const at = (pos) => b.subarray(data + pos, data + pos + 4).toString('hex');
  const seek = top[0].id === '114d9b74' ? top[0].kids.map((s) => [kid(s, '53ab').data.toString('hex'), at(readU(kid(s, '53ac').data))]) : null;
  const cues = top.filter((e) => e.id === '1c53bb6b').flatMap((c) => c.kids.map((p) => {
    const pos = readU(kid(kid(p, 'b7'), 'f1').data);
    const cl = parse(b, data + pos, b.length)[0];
    return { time: readU(kid(p, 'b3').data), track: readU(kid(kid(p, 'b7'), 'f7').data), at: at(pos), clusterTime: readU(cl.kids[0].data) };
  }));
  const info = top.find((e) => e.id === '1549a966');
  return {
    sizeCoded: b.subarray(segAt + 4, segAt + 12).toString('hex'), sizeIsRest: data + size.v === b.length,
    top: top.map((e) => e.id), seek, cues, duration: kid(info, '4489').data.readDoubleBE(0),
  };
}

test('Cues after the last Cluster, one per video key frame, and the patch: Segment size, SeekHead, duration', async () => {
  const CL = '1f43b675';
  const CASES = [
    ['the render\'s shape: a key frame every 2 s, video first',
      [[1, 0, true], [2, 0, true], [1, 1000, false], [2, 1500, true], [1, 2000, true], [2, 2010, true], [1, 4000, true]],
      [[0, 1], [2000, 1], [4000, 1]]],
    ['sound first (the recording\'s): the Cluster it opens is not a place to seek to',
      [[2, 0, true], [1, 0, true], [2, 20, true], [1, 2000, true]],
      [[0, 1], [2000, 1]]],
    ['a Cluster opened by the 30-second rule starts without a key frame and is not cued',
      [[1, 0, true], [2, 30001, true], [1, 30010, false], [1, 32000, true]],
      [[0, 1], [32000, 1]]],
    ['times past 65535 ms', [[1, 70000, true], [2, 70010, true], [1, 72000, true]], [[70000, 1], [72000, 1]]],
  ];
  for (const [name, blocks, want] of CASES) {
    const got = await mux(9000, [['video', 'V_VP8', null, 64, 48], ...blocks.map((b) => ['block', ...b, '00']), ['finish'], ['size'], ['patch']]);
    const [bytes, size, patch] = got;
    const f = finished([bytes], patch);
    assert.deepEqual(f.cues.map((c) => [c.time, c.track]), want, name);
    assert.ok(f.cues.every((c) => c.at === CL && c.clusterTime === c.time), `${name}: every CueClusterPosition is a Cluster of that time`);
    assert.equal(f.top.at(-1), '1c53bb6b', `${name}: the Cues come last`);
    assert.deepEqual(f.seek, [['1549a966', '1549a966'], ['1654ae6b', '1654ae6b'], ['1c53bb6b', '1c53bb6b']], `${name}: the SeekHead points at Info, Tracks, Cues`);
    assert.ok(f.sizeIsRest && f.sizeCoded.startsWith('01'), `${name}: the Segment's 8-byte size is the rest of the stream`);
    assert.equal(size, bytes.length, `${name}: size() counts the Cues`);
    assert.equal(f.duration, 9000);
    // The patch covers the Segment's size up to the Info's end, where the Tracks begin.
    assert.equal(patch.at, 40);
    assert.equal(Buffer.from(bytes.slice(patch.at + patch.data.length, patch.at + patch.data.length + 4)).toString('hex'), '1654ae6b', name);
  }

  // A duration known only at the end; a stream without a video key frame has no Cues.
  const [bytes, patch] = await mux(0, [['block', 2, 0, true, 'aa'], ['block', 1, 5, false, '01'], ['finish'], ['patch', 1234.5]]);
  const f = finished([bytes], patch);
  assert.deepEqual([f.duration, f.cues, f.seek], [1234.5, [], [['1549a966', '1549a966'], ['1654ae6b', '1654ae6b']]]);
  assert.deepEqual(f.top, ['114d9b74', 'ec', '1549a966', '1654ae6b', CL], 'the Void fills the rest of the SeekHead\'s room');

  // Pieces drained along the way: positions count every byte handed out; nothing muxed, nothing to patch.
  const parts = await mux(4000, [['video', 'V_MPEG4/ISO/AVC', '0102', 64, 48], ['block', 1, 0, true, '01'], ['drain'],
    ['block', 1, 2000, true, '02'], ['drain'], ['block', 1, 3000, false, '03'], ['finish'], ['patch']]);
  const g = finished(parts.slice(0, 3), parts[3]);
  assert.deepEqual(g.cues.map((c) => [c.time, c.at, c.clusterTime]), [[0, CL, 0], [2000, CL, 2000]]);
  assert.equal(parts[3].at, 44, 'after the longer EBML header of Matroska');
  assert.deepEqual(await mux(1, [['finish'], ['patch']]), [[], null]);
});

// A real stream: a small canvas through VP8 (and H.264 where the engine has it),
// a sine through Opus, muxed in time order and checked by the media tools.
async function encodeAndMux(codec, muxCodec) {
  const b64 = await page.evaluate(async ([codec, muxCodec]) => {
    const FPS = 30, N = 45, W = 160, H = 120;
    const cvs = new OffscreenCanvas(W, H);
    const g = cvs.getContext('2d');
    const video = [];
    let desc = null;
    const ve = new VideoEncoder({
      output: (c, meta) => {
        if (!desc && meta && meta.decoderConfig && meta.decoderConfig.description) desc = new Uint8Array(meta.decoderConfig.description).slice();
        const b = new Uint8Array(c.byteLength); c.copyTo(b);
        video.push({ track: 1, ts: Math.round(c.timestamp / 1000), key: c.type === 'key', b });
      },
      error: (e) => { throw e; },
    });
    ve.configure({ codec, width: W, height: H, bitrate: 500000, framerate: FPS, ...(codec.startsWith('avc') ? { avc: { format: 'avc' } } : {}) });
    for (let i = 0; i < N; i++) {
      g.fillStyle = `hsl(${i * 8}, 80%, 50%)`; g.fillRect(0, 0, W, H);
      g.fillStyle = '#fff'; g.fillRect(i * 3, 40, 20, 20);
      const f = new VideoFrame(cvs, { timestamp: Math.round(i * 1e6 / FPS), duration: Math.round(1e6 / FPS) });
      ve.encode(f, { keyFrame: i % FPS === 0 });
      f.close();
    }
    await ve.flush(); ve.close();

    const audio = [];
    const ae = new AudioEncoder({
      output: (c) => { const b = new Uint8Array(c.byteLength); c.copyTo(b); audio.push({ track: 2, ts: Math.round(c.timestamp / 1000), key: true, b }); },
      error: (e) => { throw e; },
    });
    ae.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 96000 });
    const n = 48000 * N / FPS;
    const pcm = new Float32Array(n * 2);
    for (let i = 0; i < n; i++) pcm[i] = pcm[n + i] = 0.3 * Math.sin(2 * Math.PI * 440 * i / 48000);
    ae.encode(new AudioData({ format: 'f32-planar', sampleRate: 48000, numberOfFrames: n, numberOfChannels: 2, timestamp: 0, data: pcm }));
    await ae.flush(); ae.close();

    const all = [...video, ...audio].sort((a, b) => a.ts - b.ts || a.track - b.track);
    const m = makeMuxer(N / FPS * 1000);
    m.setVideo(muxCodec, muxCodec === 'V_VP8' ? null : desc, W, H);
    const parts = [];
    for (const c of all) { m.block(c.track, c.ts, c.key, c.b); if (c.track === 1 && c.key) parts.push(m.drain()); }
    parts.push(m.finish());
    const bytes = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
    let o = 0; for (const p of parts) { bytes.set(p, o); o += p.length; }
    if (bytes.length !== m.size()) throw new Error('size() ' + m.size() + ' vs ' + bytes.length);
    const fix = m.patch();
    bytes.set(fix.data, fix.at);
    let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, [codec, muxCodec]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-mux-'));
  const file = path.join(dir, muxCodec === 'V_VP8' ? 'f.webm' : 'f.mkv');
  fs.writeFileSync(file, Buffer.from(b64, 'base64'));
  return { dir, file };
}

function tool(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  assert.ok(!r.error, `${cmd} must be installed (Debian package ${cmd === 'mkvinfo' ? 'mkvtoolnix' : 'ffmpeg'}): ${r.error}`);
  return r;
}

for (const [name, codec, muxCodec, want] of [
  ['VP8 as WebM', 'vp8', 'V_VP8', { format: 'matroska,webm', vcodec: 'vp8' }],
  ['H.264 as Matroska', 'avc1.640028', 'V_MPEG4/ISO/AVC', { format: 'matroska,webm', vcodec: 'h264' }],
]) {
  test(`real ${name} and Opus frames, finished: ffprobe, mkvinfo and ffmpeg read and decode it, its index points right`, async () => {
    const { dir, file } = await encodeAndMux(codec, muxCodec);
    try {
      const probe = tool('ffprobe', ['-v', 'error', '-count_frames', '-show_format', '-show_streams', '-of', 'json', file]);
      assert.equal(probe.stderr, '', 'ffprobe reports no error');
      const j = JSON.parse(probe.stdout);
      assert.equal(j.format.format_name, want.format);
      assert.equal(Number(j.format.duration), 1.5, 'the Info duration');
      const [v, a] = j.streams;
      assert.deepEqual([v.codec_type, v.codec_name, v.width, v.height, Number(v.nb_read_frames)], ['video', want.vcodec, 160, 120, 45]);
      assert.deepEqual([a.codec_type, a.codec_name, a.sample_rate, a.channels], ['audio', 'opus', '48000', 2]);
      assert.ok(Number(a.nb_read_frames) >= 70, `Opus packets of 20 ms for 1.5 s, got ${a.nb_read_frames}`);

      const info = tool('mkvinfo', [file]);
      assert.equal(info.status, 0, info.stdout + info.stderr);
      assert.match(info.stdout, /Document type: (webm|matroska)/);
      assert.match(info.stdout, muxCodec === 'V_VP8' ? /Document type: webm/ : /Document type: matroska/);
      assert.match(info.stdout, new RegExp('Codec ID: ' + muxCodec.replace(/\//g, '\\/')));
      assert.match(info.stdout, /Codec ID: A_OPUS/);
      assert.doesNotMatch(info.stdout + info.stderr, /error|warning/i);

      // Every element where the index says: the Segment's size reaches the
      // file's end, the SeekHead's positions and every CueClusterPosition
      // (from the Segment's data start) land on the element named, each Cue
      // on a Cluster of its time, one for each key frame (the two asked for,
      // and any the encoder adds).
      const vv = tool('mkvinfo', ['-v', '-v', file]);
      assert.equal(vv.status, 0, vv.stderr);
      const seg = vv.stdout.match(/^\+ Segment: size (\d+) at (\d+)$/m);
      assert.ok(seg, 'the Segment has a known size');
      const data = Number(seg[2]) + 12;
      assert.equal(data + Number(seg[1]), fs.statSync(file).size);
      const where = (what) => [...vv.stdout.matchAll(new RegExp(`^\\|\\+ ${what} at (\\d+)$`, 'gm'))].map((m) => Number(m[1]));
      const seeks = [...vv.stdout.matchAll(/Seek ID: [0-9a-fx ]+\((\w+)\) at \d+\n.*Seek position: (\d+)/g)].map((m) => [m[1], data + Number(m[2])]);
      assert.deepEqual(seeks, [['KaxInfo', where('Segment information')[0]], ['KaxTracks', where('Tracks')[0]], ['KaxCues', where('Cues')[0]]]);
      const clusterAt = where('Cluster');
      const clusterTime = [...vv.stdout.matchAll(/^\| \+ Cluster timestamp: ([\d:.]+) at/gm)].map((m) => m[1]);
      const cues = [...vv.stdout.matchAll(/Cue time: ([\d:.]+) at \d+\n.*\n.*Cue track: (\d+) at \d+\n.*Cue cluster position: (\d+)/g)]
        .map((m) => [m[1], Number(m[2]), clusterTime[clusterAt.indexOf(data + Number(m[3]))]]);
      const keys = JSON.parse(tool('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time,flags', '-of', 'json', file]).stdout)
        .packets.filter((k) => k.flags.includes('K')).map((k) => Number(k.pts_time));
      assert.deepEqual(keys.filter((k) => k === 0 || k === 1), [0, 1]);
      const secs = (t) => t.split(':').reduce((a, x) => a * 60 + Number(x), 0);
      assert.deepEqual(cues.map(([t, tr, ct]) => [secs(t), tr, ct === undefined ? 'no Cluster there' : secs(ct)]), keys.map((k) => [k, 1, k]));

      const dec = tool('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-']);
      assert.equal(dec.status, 0);
      assert.equal(dec.stderr, '', 'decodes without an error');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
