// Shared fixture of the page tests: serves ui/ on the loopback address and
// opens it in headless Chromium (the engine of the target system's web view).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '../../ui');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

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

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// One browser and one server for a test file; `open` gives a fresh page.
// `init` (a function or script text) runs before the page's own scripts,
// e.g. to stub a platform facility or install a fake host bridge.
export async function setup(extra = {}) {
  const browser = await launch();
  const { server, url } = await startServer(extra);
  const errors = [];
  async function open({ init, viewport = { width: 1200, height: 760 }, storage } = {}) {
    const context = await browser.newContext({ viewport });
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
    return page;
  }
  async function close() {
    await browser.close();
    await new Promise((r) => server.close(r));
  }
  return { browser, url, open, close, errors };
}
