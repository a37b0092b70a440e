'use strict';
// Keeping the place in the open book and resuming there when it opens again
// The open book as the store knows it: "p:" and the canonical path of a book
// on disk, "f:" with the name, size and manifest of a picked book, "l:" with
// the names and sizes of picked chapter files in playing order; null for none.
let placeBook = null;
// While a resume moves the players, their events are not the book's place.
let placeHold = false;
// How often the place of a playing book is written. This WebKit commits local
// storage within half a second of a write, also when the host is killed, so a
// kill loses little more than this.
const PLACE_EVERY_MS = 500;

const diskBook = (path) => 'p:' + path;
const pickedBook = (f, manifest) => 'f:' + f.name + '\n' + f.size + '\n' + JSON.stringify(manifest);
const pickedFiles = (files) => files.map((f) => f.name + '\n' + f.size).join('\n');

// The book's place now: { c, t, m, mt }; 'end' when the last chapter has been
// heard to its end; null when the book element is not on a chapter of it.
function placeNow() {
  const e = playlist[cur];
  if (!e || playingSource.get(audio) !== e.file) return null;
  if (audio.ended && cur === playlist.length - 1) return 'end';
  const m = playlist2[cur2];
  const music = !!m && playingSource.get(audio2) === m.file;
  const at = (t) => Math.round(t * 10) / 10;
  return { c: cur, t: at(audio.currentTime), m: music ? cur2 : -1, mt: music ? at(audio2.currentTime) : 0 };
}

function keepPlace() {
  if (!placeBook || placeHold) return;
  const p = placeNow();
  if (p === 'end') forgetPlace(placeBook);
  else if (p) writePlace(placeBook, p);
}

// The open book becomes `book`, before the playlists change: the one it
// replaces keeps its place first. Answers the new book's kept place.
function placeSwitch(book) {
  keepPlace();
  placeBook = book;
  return book ? readPlace(book) : null;
}

// Whether a kept place names a chapter of the book as it is now.
const placeFits = (p) => !!p && p.c < playlist.length;

// Picked chapters are about to be added to the book: into an empty list they
// make a book of picked files (answers its kept place), after picked files
// another one; an opened book stays itself.
function placeAdding(files, wasEmpty) {
  if (wasEmpty) return placeSwitch('l:' + pickedFiles(files));
  if (placeBook && placeBook.startsWith('l:')) placeBook += '\n' + pickedFiles(files);
  return null;
}

// Runs `load` (which gives `el` a new source) and resolves once `el` knows
// that source's duration, or failed to open it, or ASK_MS have passed. The
// element's state says nothing until the new source is being opened, so its
// events are listened for from before the load.
async function loadedBy(el, load) {
  let opened;
  const ready = new Promise((resolve) => { opened = resolve; });
  const types = ['loadedmetadata', 'error'];
  types.forEach((t) => el.addEventListener(t, opened));
  try {
    await load();
    await bounded(ready, ASK_MS, '').catch(() => {});
  } finally {
    types.forEach((t) => el.removeEventListener(t, opened));
  }
}

// A time kept in a chapter, inside the chapter as it is now.
function inChapter(t, d) {
  return d > 0 && Number.isFinite(d) ? Math.min(t, d) : t;
}

// Starts the book at place `p`, playing, as an opening starts a book. With
// `music` the music list goes to its kept entry too (a book file holds its
// music; picked music is no part of a list of picked files). `current()`
// turns false when a later opening has taken over. A chapter chosen
// meanwhile wins.
async function resumePlace(p, { music, current = () => true }) {
  placeHold = true;
  try {
    await loadedBy(audio, () => loadTrack(p.c, false));
    const m = music && playlist2.length ? (p.m >= 0 && p.m < playlist2.length ? p.m : 0) : -1;
    if (m >= 0 && current()) await loadedBy(audio2, () => loadTrack2(m, false));
    if (!current() || cur !== p.c) return;
    audio.currentTime = inChapter(p.t, audio.duration);
    if (m >= 0 && cur2 === m) audio2.currentTime = m === p.m ? inChapter(p.mt, audio2.duration) : 0;
    if (!current() || cur !== p.c) return;
    p1Fresh = p2Fresh = false;
    for (const el of [audio, audio2]) if (hasSrc(el)) ignoreRejection(el.play());
    flash('Продолжаю: «' + playlist[p.c].title + '», ' + fmt(p.t));
  } finally {
    placeHold = false;
  }
}

// A pause, a seek and a new chapter are kept at once; the end of the last
// chapter forgets the book, so it starts from its beginning next time.
for (const type of ['pause', 'seeked', 'loadedmetadata', 'ended']) audio.addEventListener(type, keepPlace);
setInterval(() => { if (isSounding(audio)) keepPlace(); }, PLACE_EVERY_MS);
window.addEventListener('pagehide', keepPlace);
