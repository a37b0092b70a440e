// The audio graph, the spectrum bands, the output-device list and the demo sound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, pauseClock, wav as tone } from './harness.mjs';

const wav = (seconds, hz = 440, rate = 8000) => tone(seconds, hz, rate, 20000);

const h = pageFile();

// The tunnel's frame loop is not under test; standing it still frees the page's thread.
const openPage = (opts) => h.open({ ...opts, still: true });


// Records every connect() with its two ends, before the page's script runs.
function spyConnect() {
  const edges = [];
  window.__edges = edges;
  const orig = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (dst, ...rest) {
    edges.push([this, dst]);
    return orig.call(this, dst, ...rest);
  };
}

test('the graph has exactly its connections (the book and the music through the sleep timer\'s fade), with the gains and analyser settings', async () => {
  const page = await openPage({ init: spyConnect });
  const r = await page.evaluate(() => {
    vol.value = 40;
    vol2.value = 25;
    const before = actx;
    connectMedia();
    connectMedia2();
    connectMedia(); // a second call must not make a second source (that would throw)
    const firstCtx = actx;
    ensureCtx();
    startDemo();
    const names = new Map([[input, 'input'], [analyser, 'analyser'], [volGain, 'volGain'], [recDest, 'recDest'],
      [vol2Gain, 'vol2Gain'], [fadeGain, 'fadeGain'], [mediaSrc, 'mediaSrc'], [mediaSrc2, 'mediaSrc2'], [actx.destination, 'destination'],
      [demo.g, 'demo.g']]);
    // Every connection that touches a graph node, leaving out the demo's inner wiring.
    const inner = (n) => demo.nodes.includes(n) && n !== demo.g;
    const graph = window.__edges
      .filter(([a, b]) => (names.has(a) || names.has(b)) && !inner(a))
      .map(([a, b]) => (names.get(a) || a.constructor.name) + '>' + (names.get(b) || b.constructor.name));
    return {
      before, same: firstCtx === actx, graph: graph.sort(),
      gains: [input.gain.value, volGain.gain.value, vol2Gain.gain.value, fadeGain.gain.value],
      an: [analyser.fftSize, analyser.smoothingTimeConstant, analyser.minDecibels, analyser.maxDecibels],
    };
  });
  assert.equal(r.before, null);
  assert.equal(r.same, true);
  assert.deepEqual(r.graph, [
    'analyser>volGain', 'demo.g>input', 'fadeGain>input', 'input>analyser', 'mediaSrc2>vol2Gain', 'mediaSrc>fadeGain',
    'vol2Gain>fadeGain', 'volGain>destination', 'volGain>recDest',
  ]);
  assert.deepEqual(r.gains.map((g) => Math.fround(g)), [1, 0.4, 0.25, 1].map(Math.fround));
  assert.equal(r.an[0], 512);
  assert.ok(Math.abs(r.an[1] - 0.82) < 1e-6);
  assert.deepEqual(r.an.slice(2), [-100, -30]);
  // A suspended context is asked to resume by the next ensureCtx.
  await page.evaluate(() => actx.suspend());
  await page.evaluate(() => ensureCtx());
  await page.waitForFunction(() => actx.state === 'running');
  await page.context().close();
});

test('master volume leaves the spectrum alone; music volume 0 removes the music everywhere', async () => {
  const page = await openPage();
  await page.evaluate(async (bytes) => {
    connectMedia2();
    audio2.loop = true;
    audio2.src = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/wav' }));
    // Test-only taps: what the speakers get (after volGain) and what the recording gets.
    const tap = (node) => { const a = actx.createAnalyser(); node.connect(a); return a; };
    window.__spk = tap(volGain);
    window.__rec = tap(actx.createMediaStreamSource(recDest.stream));
    window.__peak = (a) => { const d = new Float32Array(a.fftSize); a.getFloatTimeDomainData(d); return Math.max(...d.map(Math.abs)); };
    await audio2.play();
  }, [...wav(2, 300)]);
  await page.waitForFunction(() => bands().bass > 0.2 && __peak(__spk) > 0.05 && __peak(__rec) > 0.05);

  await page.evaluate(() => { vol.value = 0; vol.dispatchEvent(new Event('input')); });
  await page.waitForFunction(() => __peak(__spk) === 0 && __peak(__rec) === 0);
  assert.ok(await page.evaluate(() => bands().bass > 0.2), 'spectrum kept at master volume 0');

  await page.evaluate(() => {
    vol.value = 90; vol.dispatchEvent(new Event('input'));
    vol2.value = 0; vol2.dispatchEvent(new Event('input'));
  });
  await page.waitForFunction(() => bands().all === 0 && __peak(__spk) === 0 && __peak(__rec) === 0);
  assert.equal(await page.evaluate(() => volGain.gain.value), Math.fround(0.9));
  await page.context().close();
});

test('bands: untouched before the graph, overwritten by the analyser after, only bins 0..159 count', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => {
    const out = { start: bands() };
    const cases = [['all 255', (f) => f.fill(255)], ['only above 159', (f) => f.fill(255, 160)],
      ['bin 9 only', (f) => { f[9] = 255; }], ['bin 10 only', (f) => { f[10] = 255; }]];
    for (const [name, fill] of cases) {
      freq.fill(0);
      fill(freq);
      out[name] = bands();
    }
    freq.fill(255);
    out.kept = freq.every((b) => b === 255);
    ensureCtx();
    out.silentGraph = bands();
    out.same = freq instanceof Uint8Array && freq.length === 256;
    return out;
  });
  assert.deepEqual(r.start, { bass: 0, all: 0 });
  assert.deepEqual(r['all 255'], { bass: 1, all: 1 });
  assert.deepEqual(r['only above 159'], { bass: 0, all: 0 });
  assert.deepEqual(r['bin 9 only'], { bass: 0.1, all: 1 / 160 });
  assert.deepEqual(r['bin 10 only'], { bass: 0, all: 1 / 160 });
  assert.equal(r.kept, true);
  assert.deepEqual(r.silentGraph, { bass: 0, all: 0 });
  await page.context().close();
});

test('bandsFromFreq runs from its source text alone in a worker that has freq', async () => {
  const page = await openPage();
  const r = await page.evaluate(() => new Promise((resolve, reject) => {
    const src = 'const freq = new Uint8Array(256); freq.fill(255, 0, 20);\n'
      // A script of its own: the worker inherits the page's policy, which allows no eval.
      + 'importScripts(URL.createObjectURL(new Blob(["self.__f = (" + ' + JSON.stringify(bandsFromFreq.toString()) + ' + ");"])));\n'
      + 'postMessage(__f());';
    const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => reject(new Error(e.message));
  }));
  assert.deepEqual(r, { bass: 1, all: 20 / 160 });
  await page.context().close();
});

// A stubbed device enumeration, configurable while the page runs (__devReset):
// `devices` is the answer; with `grant` the microphone request succeeds and later
// answers carry labels; `refuse` lists the ids that setSinkId rejects.
function stubDevices(first) {
  const md = new EventTarget();
  let cfg, log, granted;
  window.__devReset = (c) => {
    cfg = { devices: [], grant: false, failEnum: false, noSink: false, refuse: [], ...c };
    log = window.__dev = { enumerate: 0, gum: 0, stopped: 0, sink: [] };
    granted = false;
    if (cfg.noSink) delete AudioContext.prototype.setSinkId;
    else {
      AudioContext.prototype.setSinkId = function (id) {
        log.sink.push(id);
        return cfg.refuse.includes(id) ? Promise.reject(new DOMException('gone', 'NotFoundError')) : Promise.resolve();
      };
    }
  };
  md.enumerateDevices = async () => {
    log.enumerate++;
    if (cfg.failEnum) throw new Error('no');
    return cfg.devices.map((d) => ({ ...d, label: granted ? d.label || 'Имя ' + d.deviceId : d.label || '' }));
  };
  md.getUserMedia = async () => {
    log.gum++;
    if (!cfg.grant) throw new DOMException('denied', 'NotAllowedError');
    granted = true;
    return { getTracks: () => [{ stop: () => { log.stopped++; } }] };
  };
  Object.defineProperty(navigator, 'mediaDevices', { value: md, configurable: true });
  window.__devReset(first);
}

const FOUR = [
  { deviceId: 'default', kind: 'audiooutput', label: '' },
  { deviceId: 'a', kind: 'audiooutput', label: 'Динамики' },
  { deviceId: 'mic', kind: 'audioinput', label: 'Микрофон' },
  { deviceId: 'b', kind: 'audiooutput', label: '' },
  { deviceId: 'c', kind: 'audiooutput', label: 'Наушники' },
  { deviceId: 'd', kind: 'audiooutput', label: '' },
];
const FOUR_LISTED = [['', 'По умолчанию'], ['a', 'Динамики'], ['b', 'Выход 1'], ['c', 'Наушники'], ['d', 'Выход 2']];
const UNNAMED = [{ deviceId: 'x', kind: 'audiooutput', label: '' }, { deviceId: 'y', kind: 'audiooutput', label: '' }];

async function openWithDevices(opts, storage) {
  return openPage({ init: [stubDevices.toString(), `stubDevices(${JSON.stringify(opts)})`].join(';'), storage });
}

const readList = () => ({
  options: [...sinkSel.options].map((o) => [o.value, o.textContent]),
  value: sinkSel.value, disabled: sinkSel.disabled, title: sinkSel.title, sinkId, log: window.__dev,
});

test('device list: labels, numbered unnamed outputs, the microphone request, failures', async (t) => {
  const page = await openWithDevices({ devices: FOUR });
  const cases = [
    { name: 'four outputs and a default entry', opts: { devices: FOUR }, sinkId: 'c', options: FOUR_LISTED, value: 'c', gum: 0 },
    {
      name: 'only unnamed outputs, microphone refused', opts: { devices: UNNAMED },
      options: [['', 'По умолчанию'], ['x', 'Выход 1'], ['y', 'Выход 2']], value: '', gum: 1,
    },
    {
      name: 'only unnamed outputs, microphone granted', opts: { devices: UNNAMED, grant: true },
      options: [['', 'По умолчанию'], ['x', 'Имя x'], ['y', 'Имя y']], value: '', gum: 1, stopped: 1, enumerate: 2,
    },
    { name: 'a chosen device that no longer exists', opts: { devices: FOUR }, sinkId: 'gone', options: FOUR_LISTED, value: '', gum: 0 },
    { name: 'enumeration fails', opts: { devices: FOUR, failEnum: true }, options: [['', 'По умолчанию']], value: '', gum: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(async ({ opts, id }) => {
        __devReset(opts);
        sinkId = id;
        await fillSinks();
      }, { opts: c.opts, id: c.sinkId ?? '' });
      const r = await page.evaluate(readList);
      assert.deepEqual(r.options, c.options);
      assert.equal(r.value, c.value);
      assert.equal(r.disabled, false);
      assert.equal(r.log.gum, c.gum);
      if (c.stopped) assert.equal(r.log.stopped, c.stopped);
      if (c.enumerate) assert.equal(r.log.enumerate, c.enumerate);
      assert.equal(r.sinkId, c.sinkId ?? '', 'filling never changes the choice');
    });
  }
  await t.test('the microphone is asked on every fill while names stay hidden; overlapping fills list once', async () => {
    const r = await page.evaluate(async (devices) => {
      __devReset({ devices });
      await fillSinks();
      await fillSinks();
      await Promise.all([fillSinks(), fillSinks()]);
      return { gum: __dev.gum, n: sinkSel.options.length };
    }, UNNAMED);
    assert.deepEqual(r, { gum: 4, n: 3 });
  });
  await page.context().close();
});

test('a refused stored device falls back to the default and clears the stored choice', async () => {
  const page = await openWithDevices({ devices: FOUR, refuse: ['gone'] }, { 'lv.sink': 'gone' });
  assert.equal(await page.evaluate(() => sinkId), 'gone');
  await page.evaluate(() => ensureCtx());
  await page.waitForFunction(() => sinkId === '');
  assert.equal(await page.evaluate(() => localStorage.getItem('lv.sink')), '');
  assert.deepEqual(await page.evaluate(() => window.__dev.sink), ['gone']);
  await page.context().close();
});

test('choosing an output stores it, creates the context and hands it the device', async () => {
  const page = await openWithDevices({ devices: FOUR, refuse: ['d'] });
  await page.click('#setBtn');
  await page.waitForFunction(() => sinkSel.options.length === 5);
  assert.equal(await page.evaluate(() => actx), null);
  await page.selectOption('#sinkSel', 'c');
  let r = await page.evaluate(() => ({ sinkId, stored: localStorage.getItem('lv.sink'), ctx: !!actx, sink: window.__dev.sink }));
  assert.deepEqual({ ...r, sink: r.sink.at(-1) }, { sinkId: 'c', stored: 'c', ctx: true, sink: 'c' });
  // A device the engine refuses: back to the default, the select left as it is until the next fill.
  await page.selectOption('#sinkSel', 'd');
  await page.waitForFunction(() => sinkId === '');
  r = await page.evaluate(() => ({ stored: localStorage.getItem('lv.sink'), value: sinkSel.value }));
  assert.deepEqual(r, { stored: '', value: 'd' });
  await page.context().close();
});

test('without sink selection the select is disabled with its tooltip, and choosing still works', async () => {
  const page = await openWithDevices({ devices: FOUR, noSink: true });
  await page.click('#setBtn');
  await page.waitForFunction(() => sinkSel.disabled);
  const r = await page.evaluate(readList);
  assert.equal(r.title, 'Смена аудиовыхода не поддерживается этим движком');
  assert.equal(r.options.length, 5);
  await page.evaluate(() => { sinkSel.value = 'a'; sinkSel.onchange(); });
  assert.deepEqual(await page.evaluate(() => [sinkId, !!actx]), ['a', true]);
  await page.context().close();
});

test('device changes refill the list only while the dialog is open', async () => {
  const page = await openWithDevices({ devices: FOUR });
  const fire = () => page.evaluate(async () => {
    navigator.mediaDevices.dispatchEvent(new Event('devicechange'));
    await new Promise((r) => setTimeout(r, 0));
    return window.__dev.enumerate;
  });
  assert.equal(await fire(), 0);
  await page.click('#setBtn');
  await page.waitForFunction(() => window.__dev.enumerate === 1);
  assert.equal(await fire(), 2);
  await page.click('#setClose');
  assert.equal(await fire(), 2);
  await page.context().close();
});

// Records the automation calls on every AudioParam and the release of every node.
function spyDemo() {
  const calls = [];
  window.__calls = calls;
  for (const m of ['setValueAtTime', 'linearRampToValueAtTime', 'cancelScheduledValues']) {
    const orig = AudioParam.prototype[m];
    AudioParam.prototype[m] = function (...a) { calls.push([this, m, ...a]); return orig.apply(this, a); };
  }
  const stopped = new Set(), disconnected = new Set(), wiring = [];
  window.__stopped = stopped; window.__disconnected = disconnected; window.__wiring = wiring;
  const stop = AudioScheduledSourceNode.prototype.stop;
  AudioScheduledSourceNode.prototype.stop = function (...a) { stopped.add(this); return stop.apply(this, a); };
  const disc = AudioNode.prototype.disconnect;
  AudioNode.prototype.disconnect = function (...a) { disconnected.add(this); return disc.apply(this, a); };
  const conn = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (d, ...a) { wiring.push([this, d]); return conn.call(this, d, ...a); };
}

async function openDemoPage() {
  const page = await openPage({ init: spyDemo });
  await page.clock.install();
  await page.reload();
  await page.waitForFunction(() => document.readyState === 'complete');
  // Time stands still from here on; only runFor moves it.
  await pauseClock(page);
  await page.evaluate(() => { rendering = true; });
  return page;
}

test('demo: its nodes, node for node, and the 1.5 s fade-in', async () => {
  const page = await openDemoPage();
  await page.evaluate(() => demoBtn.click());
  const r = await page.evaluate(() => {
    const { nodes, g } = demo;
    const kind = (n) => n.constructor.name.replace('Node', '');
    const o = (n) => [n.type, n.frequency.value, n.detune.value];
    const wiredTo = (n) => __wiring.filter(([a]) => a === n).map(([, d]) => d);
    const gRamp = __calls.filter(([p]) => p === g.gain).map(([, m, v, t]) => [m, v, t]);
    const buf = nodes[13].buffer;
    const ch = buf.getChannelData(0);
    return {
      kinds: nodes.map(kind),
      voices: [1, 3, 5, 7, 9].map((i) => [...o(nodes[i]), nodes[i + 1].gain.value, wiredTo(nodes[i])[0] === nodes[i + 1], wiredTo(nodes[i + 1])[0] === g]),
      pulse: [...o(nodes[11]), nodes[12].gain.value, wiredTo(nodes[12])[0] === g.gain],
      noise: [buf.numberOfChannels, buf.length / actx.sampleRate, nodes[13].loop, wiredTo(nodes[13])[0] === nodes[14]],
      samples: [Math.min(...ch) >= -1, Math.max(...ch) < 1, new Set(ch.slice(0, 100)).size > 50],
      filter: [nodes[14].type, nodes[14].frequency.value, nodes[14].Q.value, wiredTo(nodes[14])[0] === nodes[15]],
      noiseGain: [nodes[15].gain.value, wiredTo(nodes[15])[0] === g],
      sweep: [...o(nodes[16]), nodes[17].gain.value, wiredTo(nodes[17])[0] === nodes[14].frequency],
      gIntoInput: wiredTo(g)[0] === input,
      gRamp, button: demoBtn.textContent,
    };
  });
  assert.deepEqual(r.kinds, ['Gain', 'Oscillator', 'Gain', 'Oscillator', 'Gain', 'Oscillator', 'Gain', 'Oscillator',
    'Gain', 'Oscillator', 'Gain', 'Oscillator', 'Gain', 'AudioBufferSource', 'BiquadFilter', 'Gain', 'Oscillator', 'Gain']);
  const v = (type, f, det, gain) => [type, f, det, gain, true, true];
  assert.deepEqual(r.voices.map((x) => x.map((y) => (typeof y === 'number' ? Math.round(y * 1000) / 1000 : y))), [
    v('triangle', 55, -8, 0.16), v('triangle', 110, -4, 0.16), v('sawtooth', 165, 0, 0.05),
    v('sawtooth', 220, 4, 0.05), v('sawtooth', 330, 8, 0.05)]);
  assert.deepEqual(r.pulse.map((y) => (typeof y === 'number' ? Math.round(y * 1000) / 1000 : y)), ['sine', 1.8, 0, 0.22, true]);
  assert.deepEqual(r.noise, [1, 2, true, true]);
  assert.deepEqual(r.samples, [true, true, true]);
  assert.deepEqual(r.filter, ['bandpass', 900, 2, true]);
  assert.deepEqual(r.noiseGain.map((y) => (typeof y === 'number' ? Math.round(y * 1000) / 1000 : y)), [0.05, true]);
  assert.deepEqual(r.sweep.map((y) => (typeof y === 'number' ? Math.round(y * 1000) / 1000 : y)), ['sine', 0.23, 0, 650, true]);
  assert.equal(r.gIntoInput, true);
  assert.equal(r.button, '✨ Демо ⏹');
  // Starts from 0 at the current time and reaches 0.5 exactly 1.5 s later.
  const [[m0, v0, t0], [m1, v1, t1]] = r.gRamp;
  assert.deepEqual([m0, v0, m1, v1], ['setValueAtTime', 0, 'linearRampToValueAtTime', 0.5]);
  assert.ok(Math.abs(t1 - t0 - 1.5) < 1e-9);
  await page.context().close();
});

test('demo: stop fades out in 0.4 s and releases the old nodes 600 ms later, also across a restart', async () => {
  const page = await openDemoPage();
  await page.evaluate(() => demoBtn.click());
  await page.evaluate(() => {
    window.__old = demo;
    // One node that refuses to be released must not keep the others.
    demo.nodes[3].disconnect = () => { throw new Error('stuck'); };
  });
  await page.evaluate(() => demoBtn.click());
  const stop = await page.evaluate(() => ({
    demo, button: demoBtn.textContent, now: actx.currentTime,
    calls: __calls.filter(([p]) => p === __old.g.gain).slice(2).map(([, m, v, t]) => [m, v, t]),
  }));
  assert.equal(stop.demo, null);
  assert.equal(stop.button, '✨ Демо');
  const [cancel, hold, ramp] = stop.calls;
  assert.equal(cancel[0], 'cancelScheduledValues');
  assert.equal(hold[0], 'setValueAtTime');
  assert.deepEqual(ramp.slice(0, 2), ['linearRampToValueAtTime', 0]);
  assert.ok(Math.abs(ramp[2] - cancel[1] - 0.4) < 1e-9 && cancel[1] <= stop.now);

  await page.clock.runFor(300);
  await page.evaluate(() => demoBtn.click()); // a new demo within 600 ms of the stop
  const released = () => page.evaluate(() => ({
    oldStopped: __old.nodes.filter((n) => __stopped.has(n)).length,
    oldDisc: __old.nodes.filter((n) => __disconnected.has(n)).length,
    newTouched: demo.nodes.filter((n) => __stopped.has(n) || __disconnected.has(n)).length,
    fresh: demo !== __old && demo.nodes.every((n) => !__old.nodes.includes(n)),
    button: demoBtn.textContent,
  }));
  await page.clock.runFor(299);
  assert.deepEqual(await released(), { oldStopped: 0, oldDisc: 0, newTouched: 0, fresh: true, button: '✨ Демо ⏹' });
  await page.clock.runFor(1);
  // 8 sources stopped; all 18 disconnected but the one that threw.
  assert.deepEqual(await released(), { oldStopped: 8, oldDisc: 17, newTouched: 0, fresh: true, button: '✨ Демо ⏹' });
  await page.clock.runFor(5000);
  assert.equal((await released()).newTouched, 0);
  assert.deepEqual(h.errors, []);
  await page.context().close();
});
