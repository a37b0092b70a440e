// The window when its web process ends unasked (killed here as a crash would
// end it): the page comes back in a new web process and its hint line says
// what happened; an end soon after it came back leaves a page that says so
// instead.
// WebKitWebDriver drops its session with the web process, so from then on the
// window is looked at as a user sees it, through its pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import * as h from './harness.mjs';

const BG = '5,1,10';

async function webProcesses(pid) {
  const out = [];
  for (const p of await h.descendants(pid)) {
    try {
      if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) out.push(p);
    } catch { /* ended meanwhile */ }
  }
  return out;
}

// The accent colour of a flashed hint (#ffb347), as anti-aliased text shows
// it: red well above blue; the default hint is dimmed violet, blue above red.
const accent = (c) => { const [r, g, b] = c.split(',').map(Number); return r > 170 && g > 100 && r - b > 90; };

test('a web process that ends is replaced and the page says so; a second end soon after leaves a page that says so', async (t) => {
  const app = await h.startApp();
  t.after(() => app.close());
  // Where the hint line is, and that it shows no flashed message yet.
  const r = await app.value(() => { const b = hint.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].map(Math.round); });
  const hintPixels = () => h.pixels(app.window, ...r);
  assert.equal((await hintPixels()).some(accent), false, 'the default hint is not in the accent colour');
  const [first] = await webProcesses(app.pid);
  assert.ok(first, 'a web process');
  process.kill(first, 'SIGKILL');

  await h.until('the new page to flash its message', async () => (await hintPixels()).filter(accent).length > 50, { timeout: 30000 });
  const now = await webProcesses(app.pid);
  assert.ok(now.length >= 1 && !now.includes(first), `a new web process: ${now}`);
  // The tunnel is drawn again: the middle of the window is not plain background.
  assert.ok((await h.pixels(app.window, 500, 300, 200, 100)).some((c) => c !== BG), 'the tunnel is drawn');

  process.kill(now[0], 'SIGKILL');
  // The plain page: text at its top left, nothing drawn anywhere else.
  await h.until('the page that says the engine ended again', async () => {
    const [text, rest] = await Promise.all([h.pixels(app.window, 30, 30, 500, 30), h.pixels(app.window, 300, 200, 600, 400)]);
    return text.some((c) => c !== BG) && rest.every((c) => c === BG);
  }, { timeout: 30000 });
  assert.ok((await h.windowsOf()).includes(app.window), 'the window stays open for the user to read it');
});
