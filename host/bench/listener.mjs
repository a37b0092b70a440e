// What a local program without the token can cost the host through the item
// listener on 127.0.0.1.
//
//   xvfb-run -a node host/bench/listener.mjs      (from the repository root,
//                                                 after building build/lumaveil)
//
// Against the real window: a 512 MiB chunked POST to a path without the
// token, sent as fast as the host takes it; then 50 connections that send
// half a request line and nothing more, and 100 more on top of those. Prints
// the host's resident memory (its peak too) and its open descriptors before,
// after each and 12 s later (past the 10 s idle drop), each as a ratio over
// the figure before, and whether a plain request is still answered.
import fs from 'node:fs';
import net from 'node:net';
import { startApp, sleep } from '../tests/e2e/harness.mjs';

const MiB = 1 << 20;
const memory = (pid) => {
  const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(s.match(new RegExp(`${k}:\\s+(\\d+)`))[1]) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
};
const fds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
// What the descriptors open now and not in `known` are (socket, pipe, a file...).
const open = (pid) => new Map(fs.readdirSync(`/proc/${pid}/fd`).map((n) => {
  try { return [n, fs.readlinkSync(`/proc/${pid}/fd/${n}`)]; } catch { return [n, '?']; }
}));
const added = (pid, known) => [...open(pid)].filter(([n, t]) => known.get(n) !== t)
  .map(([, t]) => t.replace(/:\[\d+\]$/, '')).sort().join(' ') || 'none';
const mib = (b) => (b / MiB).toFixed(0) + ' MiB';

// Sends a chunked body of `total` bytes until the host closes the connection;
// the bytes it took in before that.
function chunkedPost(port, host, total) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    const piece = Buffer.alloc(MiB, 0x61);
    const chunk = Buffer.concat([Buffer.from(MiB.toString(16) + '\r\n'), piece, Buffer.from('\r\n')]);
    let sent = 0;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      s.destroy();
      resolve(sent);
    };
    s.on('error', end);
    s.on('close', end);
    s.on('connect', () => {
      s.write(`POST /no-token HTTP/1.1\r\nHost: ${host}\r\nTransfer-Encoding: chunked\r\n\r\n`);
      const more = () => {
        while (!ended && sent < total) {
          sent += MiB;
          if (!s.write(chunk)) return s.once('drain', more);
        }
        if (!ended) s.end('0\r\n\r\n');
      };
      more();
    });
  });
}

function halfRequests(port, n) {
  return Promise.all(Array.from({ length: n }, () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => { s.write('GET /'); resolve(s); });
    s.on('error', () => resolve(s));
  })));
}

// The status line of a plain request, or what stopped it.
function ask(port, host) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => s.write(`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`));
    let got = '';
    const t = setTimeout(() => { s.destroy(); resolve('no answer in 5 s'); }, 5000);
    s.on('data', (d) => { got += d; if (got.includes('\r\n')) { clearTimeout(t); s.destroy(); resolve(got.split('\r\n')[0]); } });
    s.on('error', (e) => { clearTimeout(t); resolve(e.code); });
    s.on('close', () => { clearTimeout(t); resolve(got ? got.split('\r\n')[0] : 'closed without an answer'); });
  });
}

const app = await startApp();
try {
  const base = await app.value(() => window.lumaveilHost.itemUrl({ path: '/x', offset: 0, size: 1 }, 'audio/mpeg'));
  const { port, host } = new URL(base);
  await sleep(2000);
  const pid = app.pid;
  const before = { ...memory(pid), fds: fds(pid) };
  const line = (what, m, f) => console.log(`${what.padEnd(34)} rss ${mib(m.rss).padStart(8)} (x${(m.rss / before.rss).toFixed(2)})`
    + `  peak ${mib(m.peak).padStart(8)} (x${(m.peak / before.peak).toFixed(2)})  fds ${String(f).padStart(4)} (x${(f / before.fds).toFixed(2)})`);
  const known = open(pid);
  line('before', before, before.fds);

  const took = await chunkedPost(Number(port), host, 512 * MiB);
  await sleep(500);
  line(`512 MiB POST (sent ${mib(took)})`, memory(pid), fds(pid));

  const half = await halfRequests(Number(port), 50);
  await sleep(500);
  line('50 half requests', memory(pid), fds(pid));
  const over = await halfRequests(Number(port), 100);
  await sleep(500);
  line('100 more', memory(pid), fds(pid));
  console.log('a plain request meanwhile:', await ask(Number(port), host));
  await sleep(12000);
  line('12 s later', memory(pid), fds(pid));
  console.log('descriptors opened since before and still open:', added(pid, known));
  console.log('a plain request after:', await ask(Number(port), host));
  for (const s of half.concat(over)) s.destroy();
} finally {
  await app.close();
}
