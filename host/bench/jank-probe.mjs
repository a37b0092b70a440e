import * as h from '../tests/e2e/harness.mjs';
const app = await h.startApp();
await h.sleep(3000);
const r = await app.value(async () => {
  const gaps = []; let last = performance.now();
  const iv = setInterval(() => { const n = performance.now(); gaps.push(n - last); last = n; }, 20);
  await new Promise((res) => setTimeout(res, 10000));
  clearInterval(iv);
  gaps.sort((a, b) => a - b);
  return { n: gaps.length, p50: gaps[gaps.length >> 1], p99: gaps[Math.floor(gaps.length * 0.99)], max: gaps.at(-1) };
});
console.log(process.env.LUMAVEIL_BIN, JSON.stringify(r));
await app.close();
