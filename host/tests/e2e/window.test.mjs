// The main window as the desktop sees it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const BG = '5,1,10';

// Waits until `win` is `want` ([width, height]) and says where it stood if not.
async function sizeOf(win, want, what) {
  let last;
  await h.until(what, async () => {
    const g = await h.geometry(win);
    last = [g.width, g.height];
    return last[0] === want[0] && last[1] === want[1];
  }, { timeout: 20000 }).catch((e) => { throw new Error(`${e.message}: ${last}`); });
}

test('the main window opens with its title, size, icon and minimum size', async (t) => {
  const app = await h.startApp();
  t.after(() => app.close());
  const wins = await h.windowsOf();
  assert.equal(wins.length, 1, 'one window');
  const [win] = wins;
  assert.equal(await h.windowName(win), h.TITLE);
  assert.equal(await app.title(), h.TITLE);

  const g = await h.geometry(win);
  assert.deepEqual([g.width, g.height], [1200, 760]);
  // No window manager runs here, so "placed by the system" is the origin; a
  // centred window would sit in the middle of the 1600 x 1000 screen.
  assert.deepEqual([g.x, g.y], [0, 0]);

  const props = await h.x('xprop', '-id', win, 'WM_NORMAL_HINTS', '_NET_WM_ICON', 'WM_CLASS');
  // Both halves of the class are the application id, which the desktop
  // entry's StartupWMClass names.
  assert.match(props, new RegExp(`WM_CLASS\\(STRING\\) = "${h.APP_ID}", "${h.APP_ID}"`));
  assert.match(props, /minimum size: 700 by 500/);
  assert.doesNotMatch(props, /maximum size/);
  assert.match(props, /Icon \(64 x 64\)/);

  // Shrinking from outside (as a window manager would) and through the web
  // view's own automation both stop at the minimum.
  await h.x('xdotool', 'windowsize', win, '300', '200');
  await sizeOf(win, [700, 500], 'the window to stop at its minimum');
  await app.setRect({ width: 300, height: 200 });
  const rect = await app.rect();
  assert.ok(rect.width >= 700 && rect.height >= 500, JSON.stringify(rect));
  // and it grows again: resizable
  await h.x('xdotool', 'windowsize', win, '1000', '700');
  await sizeOf(win, [1000, 700], 'the window to grow');

  // The web data (the settings in local storage) stays in the folder it was
  // always kept in, named by the package, not by the window's class.
  const data = path.join(app.home.home, '.local/share');
  assert.deepEqual(fs.readdirSync(data), ['lumaveil']);
});

test('window and web view show #05010a before the page paints', async (t) => {
  // The start page is held back for a while, so what shows first is the
  // window's own background.
  const HOLD = 120000;
  const started = Date.now();
  const app = await h.startApp({ env: { LUMAVEIL_TEST_HOLD_START_PAGE_MS: String(HOLD) }, wait: false, pageLoad: 'none' });
  t.after(() => app.close());
  const points = [[2, 2], [600, 380], [1197, 757], [30, 700]];
  const colours = () => Promise.all(points.map(([px, py]) => h.pixel(app.window, px, py)));
  // The first frame may be late on a busy machine; GTK's own grey, or a
  // window left undrawn, never passes.
  let seen;
  await h.until('the window to draw its background', async () => (seen = await colours()).every((c) => c === BG), { timeout: 30000 })
    .catch((e) => { throw new Error(`${e.message}: ${seen}`); });
  assert.ok(Date.now() - started < HOLD, 'seen while the start page was still held back');
  // A document without any style of its own (the origin's plain-text "not
  // found"), loaded instead of the held page, shows the web view's background
  // around its one line of text. (After a page with a dark colour scheme this
  // WebKitGTK paints such a document white, so it must come first.)
  await app.navigate('lumaveil://app/no-such-page');
  await h.until('the plain document', async () => (await app.value(() => document.body && document.body.textContent)) === 'not found');
  // Once its text shows at the top left, the document has been painted.
  await h.until('the text to show', async () => (await h.pixels(app.window, 0, 0, 120, 40)).some((c) => c !== BG), { timeout: 30000 });
  for (const [px, py] of points.slice(1)) {
    assert.equal(await h.pixel(app.window, px, py), BG, `web view pixel ${px},${py}`);
  }
});

test('a start without a display ends with exit code 101 and says why', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(h.BIN, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const code = await new Promise((r) => child.on('exit', r));
  assert.equal(code, 101);
  assert.match(err, /^не удалось запустить Lumaveil: \S.*/m);
});

// Where no graphics processor is offered (no DRM render node), the web view
// paints on the CPU: its web process runs with WebKit's CPU painting; a value
// of the user's own is kept. Asked for GL compositing (LUMAVEIL_PAINTING=gl),
// it composites on Mesa's software rasteriser, keeps the canvases on the CPU
// and its web process keeps frame-sized blocks in its heap; a render node
// overrides the ask. The host looks at a folder of the test's own instead of
// /dev/dri, so each case states what it offers.
test('without a render node the web process paints on the CPU, and a setting of the user\'s own stays', async (t) => {
  const dri = (entries) => {
    const d = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-dri-'));
    for (const e of entries) fs.writeFileSync(path.join(d, e), '');
    t.after(() => fs.rmSync(d, { recursive: true, force: true }));
    return d;
  };
  const HEAP = ['33554432', '67108864'];
  // want: WEBKIT_SKIA_ENABLE_CPU_RENDERING, gl: LIBGL_ALWAYS_SOFTWARE, heap:
  // MALLOC_MMAP_THRESHOLD_ and MALLOC_TRIM_THRESHOLD_.
  const CASES = [
    { name: 'a display card only', dri: dri(['card0']), env: {}, want: '1' },
    { name: 'a render node', dri: dri(['card0', 'renderD128']), env: {}, want: undefined },
    { name: 'set by the user', dri: dri([]), env: { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '0' }, want: '0' },
    { name: 'GL compositing asked', dri: dri(['card0']), env: { LUMAVEIL_PAINTING: 'gl' }, want: '1', gl: '1', heap: HEAP },
    { name: 'GL asked, a heap setting of the user\'s own', dri: dri([]), env: { LUMAVEIL_PAINTING: 'gl', MALLOC_TRIM_THRESHOLD_: '1048576' }, want: '1', gl: '1', heap: [HEAP[0], '1048576'] },
    { name: 'GL asked beside a render node', dri: dri(['renderD128']), env: { LUMAVEIL_PAINTING: 'gl' }, want: undefined },
  ];
  for (const c of CASES) {
    const app = await h.startApp({ env: { ...c.env, LUMAVEIL_TEST_DRI_DIR: c.dri } });
    try {
      const web = [];
      for (const pid of await h.descendants(app.pid)) {
        const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
        if (comm.startsWith('WebKitWebProces')) web.push(pid);
      }
      assert.ok(web.length >= 1, `${c.name}: a web process`);
      for (const pid of web) {
        const env = new Map(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean)
          .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
        assert.equal(env.get('WEBKIT_SKIA_ENABLE_CPU_RENDERING'), c.want, c.name);
        assert.equal(env.get('LIBGL_ALWAYS_SOFTWARE'), c.gl, c.name);
        assert.deepEqual([env.get('MALLOC_MMAP_THRESHOLD_'), env.get('MALLOC_TRIM_THRESHOLD_')], c.heap || [undefined, undefined], c.name);
      }
    } finally {
      await app.close();
    }
  }
});
