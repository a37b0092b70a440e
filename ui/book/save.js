'use strict';
// Saving a book
// The host holds one open book file and its commands carry no mark of the write
// they belong to, so book writes take turns: each waits for the one before it
// to end (book_end or book_abort) and no write's abort can remove another's file.
let bookWriteTail = Promise.resolve();
function bookWriteTurn() {
  let release;
  const turn = new Promise((r) => { release = r; });
  const prev = bookWriteTail;
  bookWriteTail = prev.then(() => turn);
  return prev.then(() => release);
}

async function sendBlob(t, blob) {
  for (let o = 0; o < blob.size; o += PIECE) {
    const piece = new Uint8Array(await blob.slice(o, Math.min(o + PIECE, blob.size)).arrayBuffer());
    await t.call('book_chunk', piece);
  }
}

function bookHeader(manifest) {
  const m = new TextEncoder().encode(JSON.stringify(manifest));
  const h = new Uint8Array(12 + m.length);
  for (let i = 0; i < 8; i++) h[i] = MAGIC.charCodeAt(i);
  new DataView(h.buffer).setUint32(8, m.length, true);
  h.set(m, 12);
  return h;
}

async function saveBook(videoBlob) {
  const host = window.lumaveilHost;
  if (!host) {
    if (videoBlob) {
      const url = URL.createObjectURL(videoBlob);
      const a = document.createElement('a');
      a.href = url;
      a.download = bookName + '.tunnel.webm';
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 5000);
    }
    return;
  }
  if (!videoBlob && !playlist.length && !playlist2.length) {
    flash('Нечего сохранять — плейлист пуст');
    return;
  }
  // What is written is fixed now, whatever the playlists do while the save runs.
  const name = bookName;
  const book = playlist.map((e) => ({ title: e.title, src: e.file }));
  const music = playlist2.map((e) => ({ title: e.title, src: e.file }));
  const header = bookHeader({
    book: name,
    video: videoBlob ? { size: videoBlob.size } : null,
    chapters: book.map((e) => ({ title: e.title, size: e.src.size })),
    chapters2: music.map((e) => ({ title: e.title, size: e.src.size })),
  });
  const release = await bookWriteTurn();
  try {
    flash('Выбери, куда сохранить книгу…');
    const target = await host.call('book_begin', { name: encodeURIComponent(name) });
    flash('Сохраняю книгу…');
    await host.call('book_chunk', header);
    if (videoBlob) await sendBlob(host, videoBlob);
    const placed = new Map();
    let at = header.length + (videoBlob ? videoBlob.size : 0);
    for (const e of book.concat(music)) {
      placed.set(e.src, at);
      at += e.src.size;
      await sendBlob(host, await toBlob(e.src, 'audio/mpeg'));
    }
    await keepUnwritten(target, placed);
    const path = await host.call('book_end');
    moveWritten(target, placed);
    followSources();
    flash('Книга сохранена: ' + path);
  } catch (e) {
    try { await host.call('book_abort'); } catch { /* the file is the host's now */ }
    flash(errText(e));
  } finally {
    release();
  }
}

// When a save replaces the file the open book is read from, the book's items
// that are still byte ranges of it would point into the new file at their old
// offsets. Those the save did not write are read now, while the old file is
// still in place; a damaged one stays as it was and fails when played.
const isRangeOf = (src, path) => !!src && !(src instanceof Blob) && src.path === path;

async function keepUnwritten(target, placed) {
  const stale = (src) => isRangeOf(src, target) && !placed.has(src);
  for (const e of playlist.concat(playlist2)) {
    if (!stale(e.file)) continue;
    const src = e.file;
    try {
      const blob = await toBlob(src, 'audio/mpeg');
      if (e.file === src) e.file = blob;
    } catch { /* it was unreadable before the save too */ }
  }
  if (stale(bookVideo)) {
    const src = bookVideo;
    try {
      const blob = await toBlob(src, 'video/webm');
      if (bookVideo === src) bookVideo = blob;
    } catch { /* likewise */ }
  }
}

// ...and those it wrote now start where this save put them.
function moveWritten(target, placed) {
  for (const e of playlist.concat(playlist2)) {
    const src = e.file;
    if (isRangeOf(src, target) && placed.has(src)) {
      e.file = { path: target, offset: placed.get(src), size: src.size };
    }
  }
}

saveBookBtn.onclick = () => { saveBook(null); };
