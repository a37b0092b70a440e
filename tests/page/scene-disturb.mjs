// A page scene unlike a fresh one, for page.evaluate: stepped from its own
// seed with its own spectra, then every number field of the snapshot list set
// to a value of its own.
export function disturbScene(seed) {
  rngS = seed;
  let q = seed;
  const lcg = () => ((q = (Math.imul(q, 1103515245) + 12345) >>> 0) / 4294967296);
  for (let k = 0; k < 120; k++) {
    for (let i = 0; i < 256; i++) freq[i] = (lcg() * 256) | 0;
    const lv = bandsFromFreq();
    updateScene(0.02 + 0.04 * lcg(), k / 30, lv.bass, lv.all, true);
  }
  freq.fill(0);
  SCENE_FIELDS.forEach((f, i) => { if (!f.copy) SCENE_ACCESS[f.name].set(seed % 97 + i + 0.25); });
}
