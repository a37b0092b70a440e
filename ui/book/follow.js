'use strict';
// A book write over the file the open book is read from
// The host writes a book into a new file that takes the target's place at
// book_end, so a byte range of that file names other bytes afterwards. Every
// range therefore belongs to a version of its file: a write notes where it
// puts each range it copies, and at its end the live items it did not carry
// are read into memory while the old file is still there, the ones it carried
// follow to their new place, and a range kept anywhere else is mapped through
// every later replacement when it is read (or fails, when one did not carry
// it). Ranges are matched by what they name (offset, size), not by object.
// A picked book's items are slices of a file whose path the page never
// learns; once that file is replaced, the engine refuses to read them. A
// slice the write carried and that no longer reads is taken from the new file.

const rangeKey = (src) => src.offset + '+' + src.size;
const isRangeOf = (src, path) => !!src && !(src instanceof Blob) && src.path === path;
const REWRITTEN = 'файл книги перезаписан без этой части';

// The current version of each book file by path. A version that a write
// replaces gets `next`: the promise of { moves, to } (range key to offset in
// the new version `to`), or of null when book_end failed and the file stayed.
// An old version lives only while ranges made in it do, so nothing here
// grows with the number of writes.
const fileVersions = new Map();
const rangeVersion = new WeakMap();

function versionOf(path) {
  let v = fileVersions.get(path);
  if (!v) {
    v = { next: null };
    fileVersions.set(path, v);
  }
  return v;
}

// The range { path, offset, size } of version `v` of its file.
function rangeIn(v, path, offset, size) {
  const r = { path, offset, size };
  rangeVersion.set(r, v);
  return r;
}

// The version of `path` once every replacement on its way has ended.
async function settledVersion(path) {
  let v = versionOf(path);
  while (v.next) {
    const step = await v.next;
    if (step) v = step.to;
  }
  return v;
}

// Where the range `src` is in the current version of its file, after every
// replacement since it was made; fails when one of them did not carry it.
async function currentRange(src) {
  let v = rangeVersion.get(src) || versionOf(src.path);
  let at = src.offset;
  while (v.next) {
    const step = await v.next;
    if (!step) continue;
    at = step.moves.get(at + '+' + src.size);
    if (at === undefined) throw new Error(REWRITTEN);
    v = step.to;
  }
  return at === src.offset && rangeVersion.get(src) === v ? src : rangeIn(v, src.path, at, src.size);
}

async function currentSource(src) {
  return src instanceof Blob ? src : currentRange(src);
}

// Bytes [off, off + len) of the range `src`, in pieces of at most PIECE.
// When a write replaces the file meanwhile, the pieces may come from both
// files (or a piece fails, past the end of a shorter one), so they are read
// again where that write put the range.
async function readRange(src, off, len) {
  const host = window.lumaveilHost;
  for (;;) {
    const at = await currentRange(src);
    const v = rangeVersion.get(at);
    let pieces = [];
    try {
      pieces = await readPieces(host, at.path, at.offset + off, len);
    } catch (e) {
      if (!v.next) throw e;
    }
    if (!v.next) return pieces;
  }
}

// Where the items of a write start, from byte `at` of the new file on. A
// write with a video of its own (a render, a recording) names it: the open
// book's video of the replaced file is then that one.
function bookLayout(at, video = null) {
  return { at, moved: new Map(), blobs: new Map(), video };
}

// The next item of the write is `src`, a current source (currentSource).
function placeItem(layout, src) {
  if (src instanceof Blob) {
    layout.blobs.set(src, layout.at);
  } else {
    if (!layout.moved.has(src.path)) layout.moved.set(src.path, new Map());
    layout.moved.get(src.path).set(rangeKey(src), layout.at);
  }
  layout.at += src.size;
}

const sliceReadable = (blob) => blob.slice(0, 1).arrayBuffer().then(() => true, () => false);

// Every live holder of a chapter source: both playlists' entries and the video.
function liveSources() {
  const out = playlist.concat(playlist2).map((e) => ({ get: () => e.file, set: (s) => { e.file = s; } }));
  out.push({ get: () => bookVideo, set: (s) => { bookVideo = s; }, video: true });
  return out;
}

// Ends the write whose target is `target` (the path book_begin answered, in
// the host's canonical spelling) and answers book_end's path.
async function endBookWrite(host, target, layout) {
  const moved = layout.moved.get(target) || new Map();
  const was = versionOf(target);
  for (const h of liveSources()) {
    const src = h.get();
    if (!isRangeOf(src, target)) continue;
    // Made before any version was noted: it belongs to the file as it is now.
    if (!rangeVersion.has(src)) rangeVersion.set(src, was);
    // The video is never read in: the new file has a video of its own, or
    // none, and the open book is that file (it may be hours of video).
    if (h.video || moved.has(rangeKey(src))) continue;
    let blob;
    try {
      blob = await toBlob(src, 'audio/mpeg');
    } catch {
      // Left in the old version, which the replacement does not carry: it
      // fails with a text of its own when read, never reads the new file.
      continue;
    }
    if (h.get() === src) h.set(blob);
  }
  let settle;
  was.next = new Promise((r) => { settle = r; });
  let path;
  try {
    path = await host.call('book_end');
  } catch (e) {
    was.next = null;
    settle(null);
    throw e;
  }
  const now = { next: null };
  fileVersions.set(target, now);
  settle({ moves: moved, to: now });
  for (const h of liveSources()) {
    const src = h.get();
    if (!isRangeOf(src, target) || rangeVersion.get(src) !== was) continue;
    if (!h.video) {
      if (moved.has(rangeKey(src))) h.set(rangeIn(now, target, moved.get(rangeKey(src)), src.size));
    } else if (layout.video) {
      h.set(rangeIn(now, target, layout.video.offset, layout.video.size));
    } else {
      h.set(null);
      renderPl();
    }
  }
  for (const e of playlist.concat(playlist2)) {
    const src = e.file;
    if (!layout.blobs.has(src) || await sliceReadable(src) || e.file !== src) continue;
    e.file = rangeIn(now, target, layout.blobs.get(src), src.size);
    // Its object URL names the dead slice: the next load reads the new file.
    if (e.url) URL.revokeObjectURL(e.url);
    e.url = null;
  }
  // A player still on the old URL of an item would read the new file at the
  // old offsets.
  followSources();
  return path;
}
