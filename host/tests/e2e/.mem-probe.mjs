import * as h from './harness.mjs';
import fs from 'node:fs';
import { memory } from '../../../tests/fixtures/big-media.mjs';
const variant = process.argv[2];
const app = await h.startApp();
try {
  await app.value(() => { demoBtn.click(); });
  await h.until('the demo', async () => app.value(() => !!demo && actx.state === 'running'));
  await h.until('road', async () => (await app.value(() => recPath)) !== null, { timeout: 15000 });
  if (variant === 'nosend') await app.value(() => { const c = window.lumaveilHost.call; window.__c = c; });
  if (variant === 'nosend') await app.value(() => {
    const made = makeRecSink;
    makeRecSink = (...a) => { const s = made(...a); s.put = (p) => { recPieces++; }; return s; };
  });
  if (variant !== 'idle') await app.value(() => { recBtn.click(); });
  let web;
  for (const pid of await h.descendants(app.pid)) if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces') web = pid;
  const t0 = await app.value(() => actx.currentTime);
  const line = [];
  for (let s = 0; s <= 180; s += 10) {
    while ((await app.value(() => actx.currentTime)) - t0 < s) await h.sleep(200);
    line.push(`${s}:${(memory(web).rss / 1048576).toFixed(0)}`);
  }
  console.log(variant, line.join(' '));
} finally { await app.close(); }
