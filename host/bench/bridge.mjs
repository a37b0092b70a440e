// Throughput of the host bridge against the disk it writes to.
//
//   xvfb-run -a node host/bench/bridge.mjs [folder]     (from the repository root,
//                                                      after building build/lumaveil)
//
// Writes a 256 MiB book through the real window's bridge in 8 MiB raw pieces
// (book_begin, 32 x book_chunk, book_end, which flushes to the device), reads
// it back with 32 x read_file_range, then writes and reads the same bytes
// straight from Node in the same folder (write + fsync, read) and prints MB/s
// for all four. Both reads find the file in the page cache.
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from '../tests/e2e/harness.mjs';

const MiB = 1 << 20;
const PIECE = 8 * MiB;
const PIECES = 32;
const TOTAL = PIECE * PIECES;
const dir = fs.mkdtempSync(path.join(path.resolve(process.argv[2] || 'build'), 'bench-'));
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(0);

const app = await startApp();
await app.timeouts({ script: 600000 });
try {
  const book = path.join(dir, 'bridge.lv');
  const r = await app.value(async (p, piece, pieces) => {
    const data = new Uint8Array(piece);
    for (let i = 0; i < piece; i++) data[i] = (i * 131 + (i >> 11)) & 255;
    const host = window.lumaveilHost;
    let t = performance.now();
    await host.call('book_begin', { name: 'bench', path: p });
    for (let k = 0; k < pieces; k++) {
      data[0] = k;
      await host.call('book_chunk', data);
    }
    await host.call('book_end');
    const write = performance.now() - t;
    t = performance.now();
    let got = 0;
    for (let k = 0; k < pieces; k++) {
      const buf = await host.call('read_file_range', { path: p, offset: k * piece, len: piece });
      got += buf.byteLength;
    }
    const read = performance.now() - t;
    return { write, read, got };
  }, book, PIECE, PIECES);
  if (r.got !== TOTAL || fs.statSync(book).size !== TOTAL) throw new Error('short book');

  const data = Buffer.alloc(PIECE);
  for (let i = 0; i < PIECE; i++) data[i] = (i * 131 + (i >> 11)) & 255;
  const plain = path.join(dir, 'plain.lv');
  let t = performance.now();
  const fd = fs.openSync(plain, 'w');
  for (let k = 0; k < PIECES; k++) {
    data[0] = k;
    fs.writeSync(fd, data);
  }
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  const plainWrite = performance.now() - t;
  t = performance.now();
  const rfd = fs.openSync(plain, 'r');
  const into = Buffer.alloc(PIECE);
  for (let k = 0; k < PIECES; k++) fs.readSync(rfd, into, 0, PIECE, k * PIECE);
  fs.closeSync(rfd);
  const plainRead = performance.now() - t;
  if (!fs.readFileSync(plain).equals(fs.readFileSync(book))) throw new Error('books differ');

  console.log(`256 MiB in 8 MiB pieces, folder ${dir}`);
  console.log(`bridge write  ${mbps(TOTAL, r.write).padStart(6)} MB/s   plain write ${mbps(TOTAL, plainWrite).padStart(6)} MB/s   ratio ${(plainWrite / r.write).toFixed(2)}`);
  console.log(`bridge read   ${mbps(TOTAL, r.read).padStart(6)} MB/s   plain read  ${mbps(TOTAL, plainRead).padStart(6)} MB/s   ratio ${(plainRead / r.read).toFixed(2)}`);
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
