// Shared fixture of the page tests: serves ui/ on the loopback address and
// opens it in headless Chromium (the engine of the target system's web view).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '../../ui');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// Extra routes (path -> {type, body}) let a test serve fixtures beside the page.
export function startServer(extra = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const p = url.pathname === '/' ? '/index.html' : url.pathname;
    if (extra[p]) {
      res.writeHead(200, { 'Content-Type': extra[p].type });
      res.end(extra[p].body);
      return;
    }
    const file = path.join(uiDir, path.normalize(p));
    if (!file.startsWith(uiDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
];

// `env` replaces the browser's environment (e.g. FONTCONFIG_FILE for a test
// that needs a different set of system fonts).
export async function launch({ env } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    ...(env ? { env } : {}),
  });
}

// Stops the page's fake clock a second ahead of the page's own time; from
// then on only the test moves it. The time is read and the clock paused in
// two calls: on a loaded machine the running clock can pass the time read
// before the pause reaches it, which the clock refuses, so the time is read
// again (a few times at most).
export async function pauseClock(page) {
  for (let tries = 1; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (e) {
      if (tries >= 5 || !/fast-forward to the past/.test(String(e && e.message))) throw e;
    }
  }
}

// One browser and one server for a test file; `open` gives a fresh page.
// `init` (a function or script text) runs before the page's own scripts,
// e.g. to stub a platform facility or install a fake host bridge.
// `clock` (true or playwright's clock.install options) installs a fake clock
// before the page loads, so its timers and animation frames run on demand.
// `still` sets the page's render flag once it has loaded, as a render does:
// the live loop and the resize then leave the scene and the canvas to the test.
export async function setup(extra = {}, { env } = {}) {
  const browser = await launch({ env });
  const { server, url } = await startServer(extra);
  const errors = [];
  async function open({ init, viewport = { width: 1200, height: 760 }, storage, clock, still } = {}) {
    const context = await browser.newContext({ viewport });
    if (clock) await context.clock.install(clock === true ? {} : clock);
    if (storage) {
      await context.addInitScript((s) => {
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
      }, storage);
    }
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(url);
    await page.waitForFunction(() => document.readyState === 'complete');
    if (still) await page.evaluate(() => { rendering = true; });
    return page;
  }
  async function close() {
    await browser.close();
    await new Promise((r) => server.close(r));
  }
  return { browser, url, open, close, errors };
}

// The set-up of a test file, as node:test hooks: `setup(extra, { env })`
// before its tests, and after them the browser and server close and no page
// of the file may have thrown uncaught (`checkErrors: false` for a file whose
// tests look at the errors themselves). The returned object gets setup's
// fields (`open`, `errors`...) once it is made; its `open` waits for that,
// since node runs a file's top-level `before` hooks at the same time, not in
// their order.
export function pageFile(extra = {}, { env, checkErrors = true } = {}) {
  let made = null;
  const file = {};
  const ready = () => (made ??= setup(extra, { env }).then((s) => Object.assign(file, s)));
  file.open = async (opts) => (await ready()).open(opts);
  before(ready);
  after(async () => {
    const s = made && await made.catch(() => null);
    if (!s) return;
    await s.close();
    if (checkErrors) assert.deepEqual(s.errors.map(String), [], 'no uncaught page error');
  });
  return file;
}

export { wav } from '../fixtures/bytes.mjs';
