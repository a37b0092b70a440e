// Benchmark, run by hand: node tests/page/bench-bands.mjs
// bands() per call with the audio graph running (the demo sound feeds the analyser),
// and what it allocates per call, from the sampling heap profiler (which also counts
// objects that the young-generation collector already freed).
import { setup } from './harness.mjs';

const CALLS = 1_000_000;
const h = await setup();
try {
  const page = await h.open();
  await page.evaluate(() => {
    rendering = true; // the live loop would call bands() too; keep the figures ours
    startDemo();
  });
  await page.waitForFunction(() => bands().all > 0);

  // Warm up so the figures are for optimised code, as in a long-running page.
  await page.evaluate((n) => { let s = 0; for (let i = 0; i < n; i++) s += bands().all; return s; }, 200_000);

  const time = await page.evaluate((n) => {
    const runs = [];
    for (let k = 0; k < 5; k++) {
      let s = 0;
      const t0 = performance.now();
      for (let i = 0; i < n; i++) { const b = bands(); s += b.bass + b.all; }
      runs.push((performance.now() - t0) * 1e6 / n);
      if (s < 0) throw new Error('unreachable');
    }
    return runs;
  }, CALLS);
  // The two summing loops alone, without the analyser read.
  const sums = await page.evaluate((n) => {
    let s = 0;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) { const b = bandsFromFreq(); s += b.bass + b.all; }
    return s < 0 ? 0 : (performance.now() - t0) * 1e6 / n;
  }, CALLS);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  // Bytes per call sampled while `fn(n)` runs (after a warm-up run). Inlined frames are
  // not always told apart from their caller, so whole loops are compared with baselines.
  async function bytesPerCall(fn, n) {
    await page.evaluate(`window.__loop = ${fn}`);
    await page.evaluate((k) => __loop(k), 200_000);
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.startSampling', {
      samplingInterval: 64, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true,
    });
    await page.evaluate((k) => __loop(k), n);
    const { profile } = await cdp.send('HeapProfiler.stopSampling');
    let total = 0;
    const walk = (node) => { total += node.selfSize || 0; node.children.forEach(walk); };
    walk(profile.head);
    return total / n;
  }
  const KEEP = 100_000;
  // A hot caller that reads the two fields (as the live loop does), and the same loop without bands().
  const hot = await bytesPerCall('(n) => { let s = 0; for (let i = 0; i < n; i++) { const b = bands(); s += b.bass + b.all; } return s; }', CALLS);
  const hotBase = await bytesPerCall('(n) => { let s = 0; for (let i = 0; i < n; i++) { s += (i & 7) / 255 + (i & 3) / 255; } return s; }', CALLS);
  // A caller that keeps every record, so none can be optimised away; baseline keeps one shared record.
  const kept = await bytesPerCall('(n) => { const k = new Array(n); for (let i = 0; i < n; i++) k[i] = bands(); return k.length; }', KEEP);
  const keptBase = await bytesPerCall('(n) => { const k = new Array(n), o = { bass: 0, all: 0 }; for (let i = 0; i < n; i++) k[i] = o; return k.length; }', KEEP);
  // The analyser read alone.
  const read = await bytesPerCall('(n) => { let s = 0; for (let i = 0; i < n; i++) { analyser.getByteFrequencyData(freq); s += freq[3]; } return s; }', CALLS);

  const best = Math.min(...time);
  console.log(`bands(): ${best.toFixed(1)} ns per call (best of 5 x ${CALLS}; runs: ${time.map((t) => t.toFixed(1)).join(', ')})`);
  console.log(`bandsFromFreq() alone: ${sums.toFixed(1)} ns per call`);
  console.log(`heap per call: analyser read alone ${(read - hotBase).toFixed(1)} B;`
    + ` bands() in a hot caller reading the fields ${(hot - hotBase).toFixed(1)} B;`
    + ` bands() with every record kept ${(kept - keptBase).toFixed(1)} B`);
} finally {
  await h.close();
}
