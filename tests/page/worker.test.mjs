// The render worker built from buildWorkerSrc: the scene it replays against
// the page's own, the frames it draws, key frames, descriptions, the encoder
// queue bound and the failure form of its answer.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile } from './harness.mjs';
import { disturbScene } from './scene-disturb.mjs';

const h = pageFile();
let page;
before(async () => {
  // Hold the live loop and the resize, as a render does; the page then draws at 1920x1080 too.
  page = await h.open({ still: true });
  await page.evaluate(() => {
    const SCENE = ['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'];
    window.__vp8 = (fps, w = 1920, hh = 1080) => ({ codec: 'vp8', width: w, height: hh, bitrate: 4000000, framerate: fps });
    // A worker from the page's script text plus a test hook; its messages are collected.
    window.__worker = (hook = '', over = {}) => {
      const url = URL.createObjectURL(new Blob([buildWorkerSrc() + hook], { type: 'text/javascript' }));
      const w = new Worker(url);
      const msgs = [];
      let wake = () => {};
      w.onmessage = (e) => { msgs.push(e.data); wake(); };
      w.onerror = (e) => { msgs.push({ workerError: e.message }); wake(); };
      const fns = Object.fromEntries(SCENE.map((n) => [n, window[n].toString()]));
      const fps = over.FPS || 30;
      w.postMessage({
        init: true, fns, GLYPHS, GFONT, TFONT, FLY_GAP, FLY_LIFE, SP_GAP, SP_STEP, glyphsOn: true,
        SPACING, MAXZ, SEG, FPS: fps, W: 1920, H: 1080, flight: 0.6, cfg: __vp8(fps), ...over,
      });
      return {
        w, msgs,
        // Every message up to and including the first that `pred` accepts.
        async until(pred, ms = 120000) {
          const end = Date.now() + ms;
          for (;;) {
            const i = msgs.findIndex(pred);
            if (i >= 0) return msgs.splice(0, i + 1);
            if (Date.now() > end) throw new Error('no answer; got ' + JSON.stringify(msgs).slice(0, 300));
            await new Promise((r) => { wake = r; setTimeout(r, 200); });
          }
        },
        done() { w.terminate(); URL.revokeObjectURL(url); },
      };
    };
    window.__isResult = (m) => 'seg' in m || 'err' in m || 'workerError' in m;
    window.__snapshot = () => ({
      rings: rings.map((r) => ({ z: r.z, rot: r.rot, s: new Float32Array(r.s) })),
      stars: stars.map((s) => ({ a: s.a, r: s.r, z: s.z })),
      flyG: flyG.map((g) => ({ u: g.u, i: g.i, ox: g.ox, oy: g.oy, tilt: g.tilt, ph: g.ph })),
      spiralG: spiralG.map((g) => ({ z: g.z, i: g.i, a: g.a })),
      sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS,
    });
    // A digest of a 2D context's pixels.
    window.__digest = (c, w, hh) => {
      const u = new Uint32Array(c.getImageData(0, 0, w, hh).data.buffer);
      let x = 2166136261;
      for (let i = 0; i < u.length; i++) x = Math.imul(x ^ u[i], 16777619);
      return x >>> 0;
    };
  });
});

// Appended to the worker's text: digests of every frame it wraps, the key frame
// it asks for with each encode, its scene state on request, and a way to swap
// in a stand-in encoder.
const HOOK = `
{
  const digest = ${'(' + String((c, w, hh) => {
    const u = new Uint32Array(c.getImageData(0, 0, w, hh).data.buffer);
    let x = 2166136261;
    for (let i = 0; i < u.length; i++) x = Math.imul(x ^ u[i], 16777619);
    return x >>> 0;
  }) + ')'};
  let digests = false;
  const VF = VideoFrame;
  VideoFrame = function (src, o) {
    if (digests) postMessage({ digest: digest(ctx, W, H), ts: o.timestamp, dur: o.duration });
    return new VF(src, o);
  };
  const encode = VideoEncoder.prototype.encode;
  VideoEncoder.prototype.encode = function (f, o) {
    postMessage({ asked: f.timestamp, key: !!(o && o.keyFrame) });
    return encode.call(this, f, o);
  };
  const handler = onmessage;
  onmessage = (e) => {
    const m = e.data;
    if (m.test === 'state') postMessage({ state: { rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS } });
    else if (m.test === 'digests') digests = true;
    // A script of its own: the page's policy, which the worker inherits, allows no eval.
    else if (m.test === 'encoder') importScripts(URL.createObjectURL(new Blob(['VideoEncoder = (' + m.src + ');'])));
    else return handler(e);
  };
}`;

test('a segment replays the page\'s scene bit for bit and draws the page\'s frames; key frames every 2 s of the timeline', async () => {
  const FPS = 6, F0 = 9, N = 16; // global frames 9..24: key frames asked at 12 and 24
  const res = await page.evaluate(async ([HOOK, FPS, F0, N]) => {
    let q = 11;
    const lcg = () => ((q = (Math.imul(q, 1103515245) + 12345) >>> 0) / 4294967296);
    flightSpeed = 0.6;
    for (let k = 0; k < F0; k++) {
      for (let b = 0; b < 256; b++) freq[b] = (lcg() * 256) | 0;
      const lv = bandsFromFreq();
      updateScene(1 / FPS, k / FPS, lv.bass, lv.all, true);
    }
    const snapshot = __snapshot();
    const freqData = new Uint8Array(N * 256);
    for (let i = 0; i < freqData.length; i++) freqData[i] = (lcg() * 256) | 0;

    const wk = __worker(HOOK, { FPS });
    wk.w.postMessage({ test: 'digests' });
    const copy = freqData.slice();
    wk.w.postMessage({ seg: 4, f0: F0, nFrames: N, snapshot, freqData }, [freqData.buffer]);
    const transferred = freqData.byteLength === 0;
    const got = await wk.until(__isResult);
    wk.w.postMessage({ test: 'state' });
    const [{ state }] = await wk.until((m) => 'state' in m);
    wk.done();

    // The page's run from the same snapshot, drawn at the same size.
    ({ rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS } = structuredClone(snapshot));
    cv.width = W = 1920; cv.height = H = 1080; CX = W / 2; CY = H / 2; MIN = Math.min(W, H); dpr = 1;
    const mine = [];
    for (let f = 0; f < N; f++) {
      freq.set(copy.subarray(f * 256, f * 256 + 256));
      const lv = bandsFromFreq();
      const t = (F0 + f) / FPS;
      updateScene(1 / FPS, t, lv.bass, lv.all, true);
      drawScene(t);
      mine.push(__digest(ctx, W, H));
    }
    freq.fill(0);
    const pageState = { rings, stars, flyG, spiralG, sinceFly, sinceSpiral, fIdx, sIdx, spPhase, camAngle, energyS, bassS, sinceSpawn, rngS };
    const diffs = [];
    const same = (a, b, p) => {
      if (a instanceof Float32Array) {
        if (!(b instanceof Float32Array) || a.length !== b.length || a.some((v, i) => !Object.is(v, b[i]))) diffs.push(p);
      } else if (Array.isArray(a)) {
        if (!Array.isArray(b) || a.length !== b.length) diffs.push(p + '.length');
        else a.forEach((v, i) => same(v, b[i], p + '[' + i + ']'));
      } else if (a && typeof a === 'object') {
        if (Object.keys(a).sort().join() !== Object.keys(b).sort().join()) diffs.push(p + '{keys}');
        else Object.keys(a).forEach((k) => same(a[k], b[k], p + '.' + k));
      } else if (!Object.is(a, b)) diffs.push(p);
    };
    same(pageState, state, 'state');
    const result = got.at(-1);
    return {
      transferred, diffs, mine, rings: rings.length, fly: flyG.length, spiral: spiralG.length,
      theirs: got.filter((m) => 'digest' in m).map((m) => m.digest),
      frameTimes: got.filter((m) => 'digest' in m).map((m) => [m.ts, m.dur]),
      asked: got.filter((m) => 'asked' in m && m.key).map((m) => m.asked),
      keys: result.chunks ? result.chunks.filter((c) => c.key).map((c) => c.ts) : null,
      ts: result.chunks ? result.chunks.map((c) => c.ts) : null,
      bufs: result.chunks ? result.chunks.every((c) => c.buf instanceof ArrayBuffer && c.buf.byteLength > 0) : null,
      result: { ...result, chunks: undefined },
    };
  }, [HOOK, FPS, F0, N]);
  assert.deepEqual(res.result, { seg: 4, chunks: undefined, desc: null }, 'VP8 gives no description');
  assert.ok(res.transferred, 'the spectra were transferred');
  assert.deepEqual(res.diffs, []);
  assert.ok(res.rings > 10 && res.spiral > 10, 'a scene worth comparing');
  assert.equal(res.theirs.length, N);
  assert.deepEqual(res.theirs, res.mine, 'the same 1920x1080 frames');
  assert.ok(new Set(res.mine).size > N / 2, 'the frames differ from each other');
  const frameUs = (g) => Math.round(g / FPS * 1e6);
  assert.deepEqual(res.frameTimes, Array.from({ length: N }, (_, f) => [frameUs(F0 + f), Math.round(1e6 / FPS)]));
  assert.deepEqual(res.asked, [frameUs(12), frameUs(24)], 'key frames asked at multiples of FPS x 2');
  assert.deepEqual(res.ts, Array.from({ length: N }, (_, f) => Math.round((F0 + f) / FPS * 1000)));
  // The encoder's first frame is always a key frame; the asked ones must be too.
  for (const k of [2000, 4000]) assert.ok(res.keys.includes(k), `a key chunk at ${k} ms: ${res.keys}`);
  assert.ok(res.bufs);
});

test('a segment is drawn as a fresh worker draws it, whatever the worker drew before', async () => {
  // At 10 fps the inscriptions pass through their sizes quickly: 80 frames
  // fill the glyph atlas's four pages, so what was left in them matters.
  const FPS = 10, N1 = 80, N2 = 6;
  const res = await page.evaluate(async ([HOOK, FPS, N1, N2]) => {
    freshScene('flight', 'view', 'glyphs');
    rngS = 5;
    flightSpeed = 0.6;
    const loud = (k) => Uint8Array.from({ length: 256 }, (_, b) => (200 + 55 * Math.sin(b * 0.21 + k * 0.13)) * Math.max(0, 1 - b / 160));
    const segment = (f0, n) => {
      const snapshot = __snapshot();
      const freqData = new Uint8Array(n * 256);
      for (let f = 0; f < n; f++) {
        freq.set(loud(f0 + f));
        freqData.set(freq, f * 256);
        const lv = bandsFromFreq();
        updateScene(1 / FPS, (f0 + f) / FPS, lv.bass, lv.all, true);
      }
      return { f0, nFrames: n, snapshot, freqData };
    };
    const first = segment(0, N1), second = segment(N1, N2);
    const draw = async (wk, seg, s) => {
      wk.w.postMessage({ seg, ...s, freqData: s.freqData.slice() });
      return (await wk.until(__isResult, 600000)).filter((m) => 'digest' in m).map((m) => m.digest);
    };
    const used = __worker(HOOK, { FPS }), fresh = __worker(HOOK, { FPS });
    for (const wk of [used, fresh]) wk.w.postMessage({ test: 'digests' });
    await draw(used, 0, first);
    const after = await draw(used, 1, second);
    const alone = await draw(fresh, 1, second);
    used.done();
    fresh.done();
    return { after, alone };
  }, [HOOK, FPS, N1, N2]);
  assert.equal(res.alone.length, N2);
  assert.deepEqual(res.after, res.alone);
});

test('an empty segment, and H.264 in avc format: the description comes with the first segment', async () => {
  const res = await page.evaluate(async () => {
    const out = {};
    const wk = __worker('', { FPS: 30 });
    wk.w.postMessage({ seg: 0, f0: 0, nFrames: 0, snapshot: __snapshot(), freqData: new Uint8Array(0) });
    const [empty] = await wk.until(__isResult);
    out.empty = empty;
    wk.done();
    const cfg = { codec: 'avc1.640028', width: 1920, height: 1080, bitrate: 4000000, framerate: 30, avc: { format: 'avc' } };
    out.avcSupported = (await VideoEncoder.isConfigSupported(cfg)).supported;
    if (out.avcSupported) {
      const wa = __worker('', { FPS: 30, cfg });
      wa.w.postMessage({ seg: 0, f0: 0, nFrames: 3, snapshot: __snapshot(), freqData: new Uint8Array(3 * 256) });
      const [r] = await wa.until(__isResult);
      wa.done();
      out.avc = { err: r.err, isBuf: r.desc instanceof ArrayBuffer, desc: r.desc && Array.from(new Uint8Array(r.desc)), n: r.chunks && r.chunks.length, key0: r.chunks && r.chunks[0].key };
    }
    return out;
  });
  assert.deepEqual(res.empty, { seg: 0, chunks: [], desc: null });
  assert.ok(res.avcSupported, 'headless Chromium encodes H.264 (avc1.640028) at 1920x1080');
  assert.equal(res.avc.err, undefined);
  assert.ok(res.avc.isBuf, 'the description is an ArrayBuffer');
  // An AVCDecoderConfigurationRecord: version 1, then the profile the codec string names (High, 0x64).
  assert.deepEqual(res.avc.desc.slice(0, 2), [1, 0x64]);
  assert.ok(res.avc.desc.length > 8);
  assert.deepEqual([res.avc.n, res.avc.key0], [3, true]);
});

// A stand-in encoder (evaluated inside the worker) for what a real one does rarely:
// a description as a view onto a larger buffer, a failure in mid-segment, a queue that backs up.
const FAKE = (opts) => `class {
  constructor(init) { this.init = init; this.n = 0; this.encodeQueueSize = 0; this.state = 'unconfigured'; this.ls = new Set(); this.o = ${JSON.stringify(opts)}; }
  configure(c) { this.state = 'configured'; }
  addEventListener(t, f) { postMessage({ listen: t, queue: this.encodeQueueSize }); this.ls.add(f); }
  removeEventListener(t, f) { postMessage({ unlisten: t }); this.ls.delete(f); }
  encode(frame, o) {
    const n = this.n++;
    if (this.o.failAt === n) { this.state = 'closed'; setTimeout(() => this.init.error(new DOMException('кодер сломался', 'EncodingError')), 0); }
    // The queue: a frame more with each encode, one out every drainMs,
    // announced by a dequeue event unless silent.
    this.encodeQueueSize++;
    postMessage({ encode: n, queue: this.encodeQueueSize });
    if (!this.draining) {
      this.draining = true;
      const drain = () => {
        if (this.encodeQueueSize === 0) { this.draining = false; return; }
        this.encodeQueueSize--;
        if (!this.o.silent) for (const f of [...this.ls]) f(new Event('dequeue'));
        setTimeout(drain, this.o.drainMs || 0);
      };
      setTimeout(drain, this.o.drainMs || 0);
    }
    const desc = this.o.desc === 'view' ? new Uint8Array(Uint8Array.of(9, 9, 9, 1, 2, 3, 4, 5, 9, 9).buffer, 3, 5)
      : this.o.desc === 'buffer' ? Uint8Array.of(7, 8).buffer : undefined;
    const chunk = new EncodedVideoChunk({ type: n === 0 ? 'key' : 'delta', timestamp: frame.timestamp, data: Uint8Array.of(n, 1, 2) });
    this.init.output(chunk, desc && n < 2 ? { decoderConfig: { codec: 'x', description: desc } } : {});
  }
  async flush() { await new Promise((r) => setTimeout(r, 20)); if (this.state === 'closed') throw new DOMException('Aborted', 'AbortError'); }
  close() { if (this.state === 'closed') throw new DOMException('closed', 'InvalidStateError'); this.state = 'closed'; }
}`;

async function fakeRun(opts, nFrames, over = {}) {
  return page.evaluate(async ([HOOK, src, nFrames, over]) => {
    const wk = __worker(HOOK, { FPS: 30, W: 64, H: 36, cfg: __vp8(30, 64, 36), ...over });
    if (src) wk.w.postMessage({ test: 'encoder', src });
    wk.w.postMessage({ seg: 1, f0: 0, nFrames, snapshot: __snapshot(), freqData: new Uint8Array(nFrames * 256) });
    const msgs = await wk.until(__isResult);
    wk.done();
    const r = msgs.at(-1);
    return {
      keys: Object.keys(r),
      result: { ...r, chunks: r.chunks && r.chunks.length, desc: r.desc === null ? null : r.desc && Array.from(new Uint8Array(r.desc)), descIsBuf: r.desc instanceof ArrayBuffer },
      trace: msgs.filter((m) => 'encode' in m || 'listen' in m || 'unlisten' in m),
    };
  }, [HOOK, opts && FAKE(opts), nFrames, over]);
}

test('the description: exactly the viewed bytes of a view, a copy of a whole buffer; only the first is kept', async () => {
  for (const [desc, want] of [['view', [1, 2, 3, 4, 5]], ['buffer', [7, 8]]]) {
    const { result } = await fakeRun({ desc }, 4);
    assert.deepEqual(result, { seg: 1, chunks: 4, desc: want, descIsBuf: true }, desc);
  }
});

test('failures answer with err only', async () => {
  const CASES = [
    // A queue above 8 makes the worker wait, so the failure arrives mid-segment:
    // it drains a frame a second, far slower than frames are drawn.
    ['the encoder fails in mid-segment', () => fakeRun({ failAt: 5, drainMs: 1000 }, 40), 'кодер сломался'],
    ['the encoder fails at the flush', () => fakeRun({ failAt: 2 }, 3), 'кодер сломался'],
    ['the configuration is refused', () => fakeRun(null, 3, { cfg: { codec: 'no-such-codec', width: 64, height: 36 } }), /./],
    ['the init left the scene unbuilt', () => page.evaluate(async () => {
      const wk = __worker('', { fns: { ...Object.fromEntries(['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'].map((n) => [n, window[n].toString()])), spawnRing: 'function (' } });
      wk.w.postMessage({ seg: 2, f0: 0, nFrames: 2, snapshot: __snapshot(), freqData: new Uint8Array(512) });
      const msgs = await wk.until(__isResult);
      wk.done();
      return { keys: Object.keys(msgs.at(-1)), result: msgs.at(-1) };
    }), /./],
  ];
  for (const [name, run, text] of CASES) {
    const { keys, result, trace } = await run();
    assert.deepEqual(keys, ['err'], name);
    assert.equal(typeof result.err, 'string', name);
    assert.match(result.err, text instanceof RegExp ? text : new RegExp('^' + text + '$'), name);
    if (trace) assert.ok(trace.filter((m) => 'encode' in m).length < 40, `${name}: stopped before the segment's end`);
  }
});

test('the encoder queue: more than 8 frames wait until it has room, by dequeue events or 50 ms at a time, the listener always removed', async () => {
  // Drained one frame per 40 ms with events, and per 120 ms without them:
  // slower than one 50 ms wait per frame.
  for (const opts of [{ drainMs: 40 }, { drainMs: 120, silent: true }]) {
    const { result, trace } = await fakeRun(opts, 30);
    assert.equal(result.chunks, 30);
    const encodes = trace.filter((m) => 'encode' in m);
    assert.equal(encodes.length, 30);
    assert.ok(encodes.every((m) => m.queue <= 9), `never encoded into a queue of more than 8 (${JSON.stringify(opts)}): ${encodes.map((m) => m.queue)}`);
    assert.ok(encodes.some((m) => m.queue === 9), 'the queue filled up');
    // Every wait is one listen and one unlisten, for dequeue only.
    const listens = trace.filter((m) => 'listen' in m), unlistens = trace.filter((m) => 'unlisten' in m);
    assert.ok(listens.length > 0 && listens.length === unlistens.length, `${listens.length} listens, ${unlistens.length} removals`);
    assert.ok(listens.every((m) => m.listen === 'dequeue' && m.queue > 8));
  }
});

test('every free name of the scene functions is declared in the worker', async () => {
  const res = await page.evaluate(async () => {
    const SCENE = ['rnd', 'spawnRing', 'updateScene', 'drawScene', 'bandsFromFreq', 'spawnFly', 'spawnSpiral', 'drawGlyphs'];
    const KEYWORDS = new Set(('break case catch const continue debugger default delete do else false finally for function if in instanceof let new null ' +
      'of return switch this throw true try typeof undefined var void while').split(' '));
    const names = new Set();
    for (const n of SCENE) {
      const text = window[n].toString()
        .replace(/\/\/[^\n]*/g, '').replace(/'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|`(?:[^`\\]|\\.)*`/g, '""')
        .replace(/([{,]\s*)[\w$]+\s*:/g, '$1'); // object keys
      const locals = new Set();
      for (const m of text.matchAll(/\b(?:const|let|var)\s+([^;]*)/g)) {
        for (const part of m[1].split(',')) {
          const d = /^\s*([\w$]+)\s*(=(?!=)|$)/.exec(part);
          if (d) locals.add(d[1]);
        }
      }
      for (const m of text.matchAll(/\b(?:const|let)\s+([\w$]+)\s+of\b/g)) locals.add(m[1]);
      for (const m of text.matchAll(/\(([\w$\s,]*)\)\s*=>|([\w$]+)\s*=>/g)) {
        for (const p of (m[1] ?? m[2]).split(',')) if (p.trim()) locals.add(p.trim());
      }
      for (const m of text.matchAll(/\bfunction\s*(\w*)\s*\(([^)]*)\)/g)) {
        if (m[1]) locals.add(m[1]);
        for (const p of m[2].split(',')) if (p.trim()) locals.add(p.trim());
      }
      for (const m of text.matchAll(/(?<![.\w$])([A-Za-z_$][\w$]*)(?![\w$])/g)) {
        if (!KEYWORDS.has(m[1]) && !locals.has(m[1]) && !/^\d/.test(m[1])) names.add(m[1]);
      }
    }
    // Which of them the worker knows: its own declarations or the platform's globals.
    // Each name read by a script of its own (the worker's policy allows no eval).
    const probe = `onmessage = (e) => postMessage(e.data.map((n) => {
      try { importScripts(URL.createObjectURL(new Blob([n + ';']))); return null; } catch { return n; }
    }));`;
    const w = new Worker(URL.createObjectURL(new Blob([buildWorkerSrc() + probe], { type: 'text/javascript' })));
    const missing = await new Promise((r) => { w.onmessage = (e) => r(e.data.filter(Boolean)); w.postMessage([...names]); });
    w.terminate();
    return { names: [...names].sort(), missing };
  });
  assert.ok(res.names.includes('rngS') && res.names.includes('wCache') && res.names.includes('makeCanvas'), res.names.join());
  assert.deepEqual(res.missing, []);
});

test('a snapshot round trip: the worker restores every field of the list, each disturbed; the snapshot is a copy', async () => {
  await page.evaluate(disturbScene, 4242);
  const got = await page.evaluate(async () => {
    const snapshot = sceneSnapshot();
    const plain = (v) => JSON.parse(JSON.stringify(v, (k, x) => (x instanceof Float32Array ? Array.from(x) : x)));
    const want = plain(snapshot);
    // The page's scene moves on; the snapshot stays as it was taken.
    rings[0].z += 1; rings[0].s[0] += 1; stars[0].a += 1; flyG[0].u += 1; spiralG[0].z += 1;
    const copied = JSON.stringify(plain(snapshot)) === JSON.stringify(want);
    const names = SCENE_FIELDS.map((f) => f.name);
    const wk = __worker(`{
      const handler = onmessage;
      onmessage = (e) => {
        // Each field read by a script of its own (the worker's policy allows no eval).
        const read = (n) => { importScripts(URL.createObjectURL(new Blob(['self.__read = ' + n + ';']))); return self.__read; };
        if (e.data.names) postMessage({ state: Object.fromEntries(e.data.names.map((n) => [n, read(n)])) });
        else return handler(e);
      };
    }`);
    wk.w.postMessage({ seg: 0, f0: 0, nFrames: 0, snapshot, freqData: new Uint8Array(0) });
    const done = (await wk.until(__isResult)).pop();
    wk.w.postMessage({ names });
    const [{ state }] = await wk.until((m) => 'state' in m);
    wk.done();
    return { copied, done, state: plain(state), want, names };
  });
  assert.ok(got.copied, 'the snapshot shares nothing with the page');
  assert.equal(got.done.seg, 0, JSON.stringify(got.done));
  for (const n of got.names) assert.deepEqual(got.state[n], got.want[n], n);
  assert.ok(got.want.flyG.length && got.want.spiralG.length && got.want.rings.length, 'the lists were not empty');
});
