// Drives the real lumaveil executable on the X display through
// WebKitWebDriver (plain JSON over HTTP) and looks at its X window with the
// X utilities.
import { spawn, spawnSync, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import net from 'node:net';
import { request as httpRequest } from 'node:http';
import os from 'node:os';
import path from 'node:path';

const run = promisify(execFile);

export const BIN = process.env.LUMAVEIL_BIN || path.resolve('build/lumaveil');
export const TITLE = 'Lumaveil — аудиокнига-тоннель';
// The host's answer to a file command for a file it never handed to the page.
export const REFUSED = 'Нет доступа к файлу: Lumaveil читает и пишет только книги, которые открыл или сохранил сам';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, { timeout = 10000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// One WebDriver call on a connection of its own and without a deadline of the
// client's: fetch's pooled connections could be reused just as the driver
// closed them (a lost call on a busy machine), and its five-minute wait for
// an answer ended long scripts that the driver was still running.
function request(method, url, body, signal) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(url, {
      method, agent: false, signal,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// A private home for one run: web data, and a desktop folder the save dialog
// starts in.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-e2e-'));
  const desktop = path.join(home, 'Desktop');
  fs.mkdirSync(desktop);
  fs.mkdirSync(path.join(home, '.config'));
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DESKTOP_DIR="$HOME/Desktop"\n');
  return { home, desktop };
}

// One WebDriver session: one lumaveil process with `args` after --automation.
// `bin` runs another executable (a benchmark's earlier build).
export async function startApp({ args = [], env = {}, home = makeHome(), wait = true, pageLoad = 'normal', bin = BIN } = {}) {
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    HOME: home.home,
    XDG_CONFIG_HOME: path.join(home.home, '.config'),
    XDG_DATA_HOME: path.join(home.home, '.local/share'),
    // Shared between runs: compiled shaders make later starts much faster.
    XDG_CACHE_HOME: path.join(os.tmpdir(), 'lumaveil-e2e-cache'),
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: driverEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErr = '';
  driver.stderr.on('data', (d) => { driverErr += d; });
  const base = `http://127.0.0.1:${port}`;

  async function http(method, url, body, signal) {
    const json = JSON.parse(await request(method, base + url, body === undefined ? undefined : JSON.stringify(body), signal));
    if (json.value && json.value.error) {
      const e = new Error(`${json.value.error}: ${json.value.message}`);
      e.webdriver = json.value.error;
      throw e;
    }
    return json.value;
  }

  try {
    return await openSession();
  } catch (e) {
    driver.kill('SIGTERM');
    throw new Error(`${e.message}\n${driverErr}`);
  }

  async function openSession() {
    const others = new Set(await windowsOf());
    await until('WebKitWebDriver', async () => (await http('GET', '/status')).ready, { timeout: 10000 });
    const session = await http('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: bin, args: ['--automation', ...args] },
          pageLoadStrategy: pageLoad,
        },
      },
    });
    const sid = session.sessionId;
    const s = (p) => `/session/${sid}${p}`;

    const app = {
      home,
      // Runs `fn` (a function or its source) in the page and returns its value;
      // an async function is awaited there.
      async eval(fn, ...fnArgs) {
        const script = `const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => (${fn}).apply(null, Array.from(arguments).slice(0, -1)))
            .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: typeof e === 'string' ? e : String(e && e.message || e), plain: typeof e === 'string' }));`;
        const r = await http('POST', s('/execute/async'), { script, args: fnArgs });
        return r;
      },
      async value(fn, ...fnArgs) {
        const r = await app.eval(fn, ...fnArgs);
        if ('err' in r) throw new Error(`page: ${r.err}`);
        return r.ok;
      },
      url: () => http('GET', s('/url')),
      navigate: (url) => http('POST', s('/url'), { url }),
      title: () => http('GET', s('/title')),
      rect: () => http('GET', s('/window/rect')),
      setRect: (r) => http('POST', s('/window/rect'), r),
      timeouts: (t) => http('POST', s('/timeouts'), t),
      // Picks files in a file input the way a user does: WebDriver fills it
      // with real files from disk and the page gets its change event.
      async pickFiles(css, paths) {
        const el = await http('POST', s('/element'), { using: 'css selector', value: css });
        const id = Object.values(el)[0];
        await http('POST', s(`/element/${id}/value`), { text: paths.join('\n') });
      },
      pid: 0,
      // `keepHome` leaves the home for a later run (a later run starts in it).
      async close({ keepHome = false } = {}) {
        // A frozen web process never answers the session's end.
        const children = app.pid ? await descendants(app.pid) : [];
        await http('DELETE', s(''), undefined, AbortSignal.timeout(15000)).catch(() => {});
        // The session's end closes the window; wait for our process to go.
        if (app.pid) {
          await until('lumaveil to exit', async () => !alive(app.pid), { timeout: 5000 }).catch(() => {
            try { process.kill(app.pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
          });
        }
        // A web process whose main thread is stuck outlives its window.
        for (const pid of children) { try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ } }
        driver.kill('SIGTERM');
        await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
        if (keepHome) return;
        // The web process may still be writing its caches for a moment.
        fs.rmSync(home.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      },
      driverLog: () => driverErr,
    };
    await app.timeouts({ script: 60000 });
    // This session's window: the one that was not there before.
    const win = await until('the main window', async () => (await windowsOf()).find((w) => !others.has(w)));
    app.window = win;
    app.pid = Number((await x('xdotool', 'getwindowpid', win)).trim());
    if (wait) await waitForPage(app);
    return app;
  }
}

// Whether the host paints on the GPU here, as it judges it itself: a small
// executable built from the host's own rule answers by its exit code.
export const RENDER_NODE = process.env.LUMAVEIL_RENDER_NODE || path.resolve('build/e2e_render_node');
export function hasRenderNode() {
  const r = spawnSync(RENDER_NODE, [], { stdio: 'ignore' });
  if (r.status === 0 || r.status === 1) return r.status === 0;
  throw new Error(`${RENDER_NODE} did not answer (build the e2e_render_node target): ${r.error || `status ${r.status}`}`);
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

// Every process below `pid`: the web and network processes of a window.
export async function descendants(pid) {
  const out = await x('ps', '-e', '-o', 'pid=,ppid=').catch(() => '');
  const kids = new Map();
  for (const [c, p] of out.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number))) {
    if (!kids.has(p)) kids.set(p, []);
    kids.get(p).push(c);
  }
  const all = [];
  for (let q = [pid]; q.length;) for (const c of kids.get(q.shift()) || []) { all.push(c); q.push(c); }
  return all;
}

// The window's web process (its name is cut to 15 characters).
export async function webProcess(app) {
  for (const pid of await descendants(app.pid)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProces') return pid;
    } catch { /* gone meanwhile */ }
  }
  throw new Error('no WebKitWebProcess below the window');
}

// How many threads of `pid` bear each name.
export function threadNames(pid) {
  const names = {};
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const n = fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
      names[n] = (names[n] || 0) + 1;
    } catch { /* ended meanwhile */ }
  }
  return names;
}

// The page is ready once its own document has loaded on the asset origin.
export async function waitForPage(app) {
  await until('the start page', async () => {
    const r = await app.eval(() => location.href + ' ' + document.readyState);
    return r.ok === 'lumaveil://app/index.html complete';
  }, { timeout: 20000 });
}

// Waits for a window of ours that is not among `known` (a dialog).
export function newWindow(known) {
  return until('a dialog', async () => (await windowsOf()).find((id) => !known.includes(id)), { timeout: 60000 });
}

// Gives `win` the keyboard and presses `keys` there.
export async function press(win, ...keys) {
  // A dialog that has just mapped may not take keys before it has drawn.
  await sleep(300);
  await x('xdotool', 'windowfocus', '--sync', win);
  await x('xdotool', 'key', ...keys);
}

export async function pressInNewWindow(known, ...keys) {
  const w = await newWindow(known);
  await press(w, ...keys);
  return w;
}

// X window helpers.
export async function x(cmd, ...args) {
  const { stdout } = await run(cmd, args, { encoding: 'utf8', maxBuffer: 256 << 20 });
  return stdout;
}

// The window class is the application id, as the desktop entry says.
export const APP_ID = 'app.lumaveil.Lumaveil';

export async function windowsOf(classname = APP_ID) {
  const out = await x('xdotool', 'search', '--onlyvisible', '--classname', classname).catch(() => '');
  return out.split('\n').filter(Boolean);
}

export async function geometry(win) {
  const out = await x('xwininfo', '-id', win);
  const num = (k) => Number(out.match(new RegExp(`${k}:\\s+(-?\\d+)`))[1]);
  return { width: num('Width'), height: num('Height'), x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
}

export async function windowName(win) {
  return (await x('xdotool', 'getwindowname', win)).trim();
}

// The colours of a w x h area of a window, row by row, each as "r,g,b".
export async function pixels(win, px, py, w, hgt) {
  const out = await x('import', '-silent', '-window', win, '-crop', `${w}x${hgt}+${px}+${py}`, '-depth', '8', 'txt:-');
  return [...out.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => `${m[1]},${m[2]},${m[3]}`);
}

// The colour of one pixel of a window, as "r,g,b".
export async function pixel(win, px, py) {
  return (await pixels(win, px, py, 1, 1))[0];
}

// Answers the save dialog that is about to open with `file`, typed in, and
// confirms replacing it.
export async function chooseInDialog(known, file) {
  const chooser = await pressInNewWindow(known, 'ctrl+a');
  await x('xdotool', 'type', '--delay', '20', file);
  await x('xdotool', 'key', 'Return');
  await pressInNewWindow([...known, chooser], 'Return');
}
