'use strict';
// A book write over the file the open book is read from
// The host writes a book into a new file that takes the target's place at
// book_end, so the open book's byte ranges of that file would then point into
// the new one at their old offsets. A write notes where it puts each range it
// copies; at its end the items it did not carry are read into memory while
// the old file is still there, and the ones it carried follow to their new
// place. Ranges are matched by what they name (file, offset, size), not by
// object, since the render and the save write from copies of the entries.
// A picked book's items are slices of a file whose path the page never
// learns; once that file is replaced, the engine refuses to read them. A
// slice the write carried and that no longer reads is taken from the new file.

const rangeKey = (src) => src.offset + '+' + src.size;
const isRangeOf = (src, path) => !!src && !(src instanceof Blob) && src.path === path;

// Where the items of a write start, from byte `at` of the new file on. A
// write with a video of its own (a render) names it: the open book's video of
// the replaced file is then that one, which is not read in (it may be hours).
function bookLayout(at, video = null) {
  return { at, moved: new Map(), blobs: new Map(), video };
}

// The next item of the write is `src`.
function placeItem(layout, src) {
  if (src instanceof Blob) {
    layout.blobs.set(src, layout.at);
  } else {
    if (!layout.moved.has(src.path)) layout.moved.set(src.path, new Map());
    layout.moved.get(src.path).set(rangeKey(src), layout.at);
  }
  layout.at += src.size;
}

const readable = (blob) => blob.slice(0, 1).arrayBuffer().then(() => true, () => false);

// Every live holder of a chapter source: both playlists' entries and the video.
function liveSources() {
  const out = playlist.concat(playlist2).map((e) => ({ get: () => e.file, set: (s) => { e.file = s; } }));
  out.push({ get: () => bookVideo, set: (s) => { bookVideo = s; }, video: true });
  return out;
}

// The replacements of book files by this page's writes, by path: each a
// promise of the moves it made (range key to new offset), or of null when its
// book_end failed and the old file stayed. Reads of a range check them.
const bookReplacements = new Map();

function beginReplacement(path) {
  let settle;
  const list = bookReplacements.get(path) || [];
  list.push(new Promise((r) => { settle = r; }));
  bookReplacements.set(path, list);
  return settle;
}

// Reads the range `src` with `read(src)`; when a write replaces its file
// meanwhile, the bytes may come from both files, so the range is read again
// where that write put it (or fails when the write did not carry it).
async function readRangeSteadily(src, read) {
  for (;;) {
    const list = () => bookReplacements.get(src.path) || [];
    await Promise.all(list());
    const seen = list().length;
    const got = await read(src);
    const later = list().slice(seen);
    if (!later.length) return got;
    for (const p of later) {
      const moves = await p;
      if (!moves) continue;
      const at = moves.get(rangeKey(src));
      if (at === undefined) throw new Error('книга перезаписана во время чтения');
      src = { path: src.path, offset: at, size: src.size };
    }
  }
}

// Ends the write whose target is `target` (the path book_begin answered, in
// the host's canonical spelling) and answers book_end's path.
async function endBookWrite(host, target, layout) {
  const moved = layout.moved.get(target) || new Map();
  for (const h of liveSources()) {
    const src = h.get();
    if (!isRangeOf(src, target) || moved.has(rangeKey(src))) continue;
    if (h.video && layout.video) continue;
    let blob;
    try {
      blob = await toBlob(src, h.video ? 'video/webm' : 'audio/mpeg');
    } catch {
      continue;  // it was unreadable before the write too, and fails when played
    }
    if (h.get() === src) h.set(blob);
  }
  const settle = beginReplacement(target);
  let path;
  try {
    path = await host.call('book_end');
  } catch (e) {
    settle(null);
    throw e;
  }
  settle(moved);
  for (const h of liveSources()) {
    const src = h.get();
    if (isRangeOf(src, target) && moved.has(rangeKey(src))) {
      h.set({ path: target, offset: moved.get(rangeKey(src)), size: src.size });
    } else if (h.video && layout.video && isRangeOf(src, target)) {
      h.set({ path: target, offset: layout.video.offset, size: layout.video.size });
    }
  }
  for (const e of playlist.concat(playlist2)) {
    const src = e.file;
    if (!layout.blobs.has(src) || await readable(src) || e.file !== src) continue;
    e.file = { path: target, offset: layout.blobs.get(src), size: src.size };
    // Its object URL names the dead slice: the next load reads the new file.
    if (e.url) URL.revokeObjectURL(e.url);
    e.url = null;
  }
  return path;
}
