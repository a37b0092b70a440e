// Byte fixtures made by the tests (no media or book file is committed);
// shared by the page tests and the end-to-end tests of the real window.

// A mono 16-bit PCM WAV of a sine tone, made by the tests so that no audio file is committed.
export function wav(seconds = 0.5, hz = 440, rate = 8000, amplitude = 6000) {
  const n = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0, 'latin1'); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVE', 8, 'latin1');
  b.write('fmt ', 12, 'latin1'); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24); b.writeUInt32LE(2 * rate, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1'); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(amplitude * Math.sin(2 * Math.PI * hz * i / rate)), 44 + 2 * i);
  return b;
}


// A book file: the magic, the manifest's length (u32 LE), the manifest text, the items.
// `manifestText` stands in for JSON.stringify(manifest) when a test needs odd text.
export function bookBytes({ manifest, manifestText, items = [] }) {
  const m = Buffer.from(manifestText ?? JSON.stringify(manifest), 'utf8');
  const head = Buffer.alloc(12);
  head.write('LUMAVEIL', 0, 'latin1');
  head.writeUInt32LE(m.length, 8);
  return Buffer.concat([head, m, ...items.map((b) => Buffer.from(b))]);
}

// A whole, valid book from its parts: { book, video (Buffer|null), chapters, music: [{title, bytes}] }.
export function makeBook({ book = 'книга', video = null, chapters = [], music = [] }) {
  const manifest = {
    book,
    video: video ? { size: video.length } : null,
    chapters: chapters.map((c) => ({ title: c.title, size: c.bytes.length })),
    chapters2: music.map((c) => ({ title: c.title, size: c.bytes.length })),
  };
  return bookBytes({ manifest, items: [...(video ? [video] : []), ...chapters.map((c) => c.bytes), ...music.map((c) => c.bytes)] });
}

// Deterministic filler bytes, different for each seed.
export function pattern(n, seed = 1) {
  const b = Buffer.alloc(n);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}


// Splits a book file into its manifest text, manifest and the bytes after it.
export function parseBook(buf) {
  const b = Buffer.from(buf);
  const M = b.readUInt32LE(8);
  const text = b.subarray(12, 12 + M).toString('utf8');
  return { magic: b.subarray(0, 8).toString('latin1'), M, text, manifest: JSON.parse(text), rest: b.subarray(12 + M) };
}
