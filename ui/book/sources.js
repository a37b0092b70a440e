'use strict';
// Chapter sources and the video overlay

// A failure as the hint line shows it: host texts unchanged, page errors as "Name: message".
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && e.name) return e.name + ': ' + e.message;
  return String(e);
}

// The bytes of a chapter source; a byte range of a book on disk is read in
// pieces, following a write that replaces its file meanwhile (follow.js).
async function toBlob(src, mime) {
  if (src instanceof Blob) return src;
  return new Blob(await readRange(src, 0, src.size), { type: mime || 'application/octet-stream' });
}

// The URL a media element plays a chapter source from: a picked file's object
// URL (made once), or the host's URL of an item of a book on disk, which the
// element reads as it plays instead of the whole item being read first. That
// one is derived anew each time, since a save moves the items it rewrites.
function mediaUrl(src, entry, type = 'audio/mpeg') {
  if (!(src instanceof Blob)) return window.lumaveilHost.itemUrl(src, type);
  if (!entry) return URL.createObjectURL(src);
  if (!entry.url) entry.url = URL.createObjectURL(src);
  return entry.url;
}

// Rejects with the host's text when an item of a book on disk is not wholly
// on disk (the file gone or cut short), as reading it would.
async function readable(src) {
  if (src instanceof Blob || !src.size) return;
  await window.lumaveilHost.call('read_file_range', { path: src.path, offset: src.offset + src.size - 1, len: 1 });
}

// Settles once `el` has opened `url` or moved on to another source. When it
// fails to open a byte range of a book on disk, the reason reaches the loader
// as a failed read's would; a source that is readable but not playable fails
// quietly on the element, as a picked file does.
function opened(el, url, src) {
  if (src instanceof Blob) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const types = ['loadedmetadata', 'error', 'emptied'];
    const done = () => types.forEach((t) => el.removeEventListener(t, on));
    const on = (ev) => {
      if (el.getAttribute('src') !== url) { done(); resolve(); return; }
      if (ev.type === 'loadedmetadata') { done(); resolve(); return; }
      if (ev.type === 'error') { done(); readable(src).then(resolve, reject); }
    };
    types.forEach((t) => el.addEventListener(t, on));
  });
}

// The chapter source each media element was given last.
const playingSource = new Map();

// What a media element plays, as the hint line names it.
function playingName(el) {
  if (el === audio) return playlist[cur] ? playlist[cur].title : '';
  if (el === audio2) return playlist2[cur2] ? playlist2[cur2].title : '';
  return 'Запись полёта';
}

// An item of a book on disk that fails after it opened (its file cut short,
// gone or unreadable: the host ends the answer as a failure) is named in the
// hint line; a failure to open reaches the loader instead (opened above).
document.addEventListener('error', (ev) => {
  const el = ev.target;
  if (!(el instanceof HTMLMediaElement) || !el.error || el.readyState < HTMLMediaElement.HAVE_METADATA) return;
  const src = playingSource.get(el);
  if (!src || src instanceof Blob) return;
  flash('«' + playingName(el) + '» не читается дальше: файл книги изменился или недоступен');
}, true);

// After a save replaced the open book's file, a player still on the old URL
// of an item would read the new file at the old offsets: it moves to the
// item's new source, where it was.
function followSources() {
  const follow = (el, e) => {
    if (!e || !hasSrc(el) || playingSource.get(el) === e.file) return;
    const t = el.currentTime, playing = !el.paused;
    playingSource.set(el, e.file);
    el.src = mediaUrl(e.file, e);
    el.currentTime = t;
    if (playing) ignoreRejection(el.play());
  };
  follow(audio, playlist[cur]);
  follow(audio2, playlist2[cur2]);
  if (bookVideo && bookVid.getAttribute('src') && playingSource.get(bookVid) !== bookVideo) {
    playingSource.set(bookVid, bookVideo);
    setVideoSource(mediaUrl(bookVideo, null, 'video/webm'), !bookVid.paused, bookVid.currentTime);
  }
}

// Openings can overlap (a book picked while the start-up book is still being
// read): the one that passes its checks last wins, and an earlier one then stops
// instead of replacing that book or starting the players behind it.
let openSeq = 0, openShown = 0;

// The title line of a player with no chapter loaded.
const titleIdle = titleEl.textContent;

// Shared by both openers: `read(offset, len)` gives bytes, `item(pos, size, type)`
// makes a chapter source, `fallback` names a book without a name of its own,
// `identity(manifest)` names the book for its kept place.
async function openFrom(read, item, fallback, identity) {
  const gen = ++openSeq;
  const current = () => openShown === gen;
  const book = await readManifest(read);
  if (!book) { flash('Это не файл Lumaveil'); return; }
  const m = book.manifest;
  if (gen < openShown) return;
  openShown = gen;
  const place = placeSwitch(identity(m));

  playlist = []; cur = -1; playlist2 = []; cur2 = -1; bookVideo = null;
  audio2.pause(); audio2.removeAttribute('src'); audio2.load();
  if (!(m.chapters || []).length) {
    // No chapter of the new book takes the old one's place, so it would play
    // on and, at its end, advance through the new book's empty list.
    audio.pause(); audio.removeAttribute('src'); audio.load();
    titleEl.textContent = titleIdle;
    tCur.textContent = tDur.textContent = fmt(0);
    seek.value = 0;
    playBtn.disabled = pauseBtn.disabled = prevBtn.disabled = nextBtn.disabled = true;
  }

  let pos = book.items;
  if (m.video != null) { bookVideo = item(pos, m.video.size, 'video/webm'); pos += m.video.size; }
  const [chapters, music] = [m.chapters, m.chapters2].map((list) => (list || []).map((it) => {
    const e = { file: item(pos, it.size, 'audio/mpeg'), title: it.title || '' };
    pos += it.size;
    return e;
  }));
  // The marks of a chapter file are read again at every opening. The lists
  // appear together with the book's name, so nothing sees the book half opened.
  const marked = await withMarks(chapters);
  if (gen !== openShown) return;
  playlist = marked;
  playlist2 = music;
  bookName = bookOwnName = typeof m.book === 'string' && m.book ? m.book : fallback;
  renderPl();

  if (placeFits(place)) {
    // As below, only the loads of a book with both lists report their failure.
    try {
      await resumePlace(place, { music: true, current });
    } catch (e) {
      if (current() && playlist2.length) throw e;
    }
  } else if (playlist.length && playlist2.length) {
    // A failed load of a book that a later opening has replaced is no news.
    try {
      await loadTrack(0, false);
      if (current()) await loadTrack2(0, false);
    } catch (e) {
      if (current()) throw e;
    }
    if (current()) syncStart();
  } else if (playlist.length) {
    loadTrack(0).catch(() => {});
  } else if (playlist2.length) {
    loadTrack2(0).catch(() => {});
  } else if (bookVideo) {
    showVideo();
  }
}

// A file's name without its last extension, when one follows the dot: the
// fallback name of a picked book and the fallback title of a picked chapter.
function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

// Where each item of a picked book lies in its file: a render kept for
// continuing names it by the book's file name, size and the item's place.
const pickedSlices = new WeakMap();
function pickedSlice(f, pos, size, type) {
  const b = f.slice(pos, pos + size, type);
  pickedSlices.set(b, { file: f, offset: pos });
  return b;
}

// A picked book is never copied: its items are slices of the picked file.
function openBook(f) {
  return openFrom(
    async (o, len) => new Uint8Array(await f.slice(o, o + len).arrayBuffer()),
    (pos, size, type) => pickedSlice(f, pos, size, type),
    stem(f.name),
    (m) => pickedBook(f, m));
}

// A book on disk: header and manifest now, every item when first needed.
// Its ranges belong to the version of the file the manifest was read from; a
// write that replaces the file between the two reads makes the opening fail.
function openBookPath(path) {
  const host = window.lumaveilHost;
  let v = null;
  return openFrom(
    async (offset, len) => {
      const at = v || await settledVersion(path);
      const got = new Uint8Array(await host.call('read_file_range', { path, offset, len }));
      if (at.next) throw new Error('книга перезаписана во время чтения');
      v = at;
      return got;
    },
    (offset, size) => rangeIn(v, path, offset, size),
    'lumaveil',
    () => diskBook(path));
}

async function showVideo() {
  if (!bookVideo) return;
  audio.pause();
  audio2.pause();
  const src = bookVideo;
  // A video of a book on disk plays from the host's range URL, read as it
  // plays; one that cannot be read opens nothing, as a failed read did.
  try { await readable(src); } catch { return; }
  if (bookVideo !== src) return;
  playingSource.set(bookVid, src);
  setVideoSource(mediaUrl(src, null, 'video/webm'), true);
  videoOverlay.classList.add('open');
}

vidClose.onclick = () => {
  bookVid.pause();
  videoOverlay.classList.remove('open');
  setVideoSource('', false);
};

// This WebKit's media pipeline deadlocks the whole page when a video's source
// changes while the pipeline is still finding the type of a blob's stream
// (closing the overlay at once after it opened a picked book). Such a change
// waits until the element has its metadata or has failed; of the changes that
// wait, only the last is made. An element still finding the type after ASK_MS
// gives way to a fresh one, which gets the change (replaceStuckVideo). `at` is
// where the new source starts, in seconds.
let videoNext = null;
function setVideoSource(url, play, at = 0) {
  if (videoNext) {
    if (videoNext.url) URL.revokeObjectURL(videoNext.url);
    videoNext = { url, play, at };
    return;
  }
  const finding = bookVid.getAttribute('src') && bookVid.readyState === HTMLMediaElement.HAVE_NOTHING && !bookVid.error;
  if (!finding) { applyVideoSource(url, play, at); return; }
  videoNext = { url, play, at };
  const v = bookVid;
  let settled;
  bounded(new Promise((res) => {
    settled = res;
    v.addEventListener('loadedmetadata', settled);
    v.addEventListener('error', settled);
  }), ASK_MS, '').then(() => true, () => false).then((opened) => {
    v.removeEventListener('loadedmetadata', settled);
    v.removeEventListener('error', settled);
    if (!opened) {
      replaceStuckVideo();
      flash('Видео не открылось');
    }
    const next = videoNext;
    videoNext = null;
    applyVideoSource(next.url, next.play, next.at);
  });
}

// A stuck element that reads a blob is kept: collecting one would tear its
// pipeline down, which is the same change. Its source (an object URL) is not
// revoked either. One that reads over HTTP (a book on disk, from the host)
// lets go of its source at once: in this engine that ends its pipeline and
// its connection without the freeze, where each one kept held one of the six
// connections the engine opens to a server: from the seventh on, nothing it
// asked of that server went out.
const stuckVideos = [];
function replaceStuckVideo() {
  const old = bookVid, v = document.createElement('video');
  for (const a of old.attributes) if (a.name !== 'src') v.setAttribute(a.name, a.value);
  old.replaceWith(v);
  bookVid = v;
  if (old.src.startsWith('blob:')) { stuckVideos.push(old); return; }
  old.removeAttribute('src');
  old.load();
}

function applyVideoSource(url, play, at, again = false) {
  if (bookVid.src.startsWith('blob:')) URL.revokeObjectURL(bookVid.src);
  const v = bookVid;
  v.src = url;
  // The position is given once the element knows the duration, so that it
  // is neither lost with the old source nor taken as a start to wait for.
  if (url && at > 0) {
    v.addEventListener('loadedmetadata', () => { if (v.getAttribute('src') === url) v.currentTime = at; }, { once: true });
  }
  if (play) v.play().catch(() => {});
  if (url) watchOpening(v, url, play, at, again);
}

// This engine's pipeline now and then never opens a video, without an error.
// Such an element gives way to a fresh one (see above), which tries once more.
function watchOpening(v, url, play, at, again) {
  const timer = setTimeout(() => {
    // A change waiting for this element (a close, another video) settles it.
    if (videoNext || bookVid !== v || v.getAttribute('src') !== url || v.readyState !== HTMLMediaElement.HAVE_NOTHING || v.error) return;
    if (again) { flash('Видео не открылось'); return; }
    replaceStuckVideo();
    applyVideoSource(url, play, at, true);
  }, ASK_MS);
  v.addEventListener('loadedmetadata', () => clearTimeout(timer), { once: true });
}
