'use strict';
// The player of both lists: loaders, panel, pickers, transport, rate and volume

// One record per list for what the player does alike for both. Its entries,
// index and fresh flag are the named state (state.js), read through the record
// because a book opening replaces the lists; `src` is the element's source
// node and `into` the node that one feeds. Loads go through the named entry
// points, which other code may call or wrap.
const bookList = {
  el: audio, rowClass: 'plItem', head: '📖 Книга',
  get entries() { return playlist; },
  get index() { return cur; }, set index(i) { cur = i; },
  get fresh() { return p1Fresh; }, set fresh(v) { p1Fresh = v; },
  get src() { return mediaSrc; }, set src(n) { mediaSrc = n; },
  get into() { return fadeGain; },
  load: (i, autoplay) => loadTrack(i, autoplay),
  // A chapter names the book (unless the book has a name of its own, or its
  // chapters share an album) and keeps the reading rate, which a new source resets.
  loaded(e) {
    audio.playbackRate = Number(rate.value);
    bookName = bookOwnName || sharedAlbum(playlist) || e.title;
    titleEl.textContent = '📖 ' + e.title;
    prevBtn.disabled = nextBtn.disabled = false;
    // A chapter marked in the file already loaded gets no new metadata.
    if (e.span && audio.readyState >= 1) showChapterLength();
  },
};

// The music plays at rate 1 and leaves the title and the chapter buttons alone.
const musicList = {
  el: audio2, rowClass: 'plItem p2', head: '🎵 Музыка',
  get entries() { return playlist2; },
  get index() { return cur2; }, set index(i) { cur2 = i; },
  get fresh() { return p2Fresh; }, set fresh(v) { p2Fresh = v; },
  get src() { return mediaSrc2; }, set src(n) { mediaSrc2 = n; },
  get into() { return vol2Gain; },
  load: (i, autoplay) => loadTrack2(i, autoplay),
  loaded() {},
};

const bothLists = [bookList, musicList];

async function loadEntry(list, i, autoplay) {
  if (!(i >= 0 && i < list.entries.length)) return;
  list.index = i;
  connectList(list);
  const e = list.entries[i];
  // The chapters marked in one file share its element source: moving between
  // them only seeks.
  const src = e.file, url = mediaUrl(src, e.item || e);
  const same = !!e.span && hasSrc(list.el) && playingSource.get(list.el) === src && list.el.getAttribute('src') === url;
  playingSource.set(list.el, src);
  if (!same) list.el.src = url;
  if (e.span) seekWhenReady(list.el, e.span.from);
  list.loaded(e);
  playBtn.disabled = pauseBtn.disabled = false;
  renderPl();
  if (autoplay) ignoreRejection(list.el.play());
  if (!same) await opened(list.el, url, src);
}

function seekWhenReady(el, t) {
  if (el.readyState >= 1) el.currentTime = t;
  else el.addEventListener('loadedmetadata', () => { el.currentTime = t; }, { once: true });
}

function loadTrack(i, autoplay = true) { return loadEntry(bookList, i, autoplay); }
function loadTrack2(i, autoplay = true) { return loadEntry(musicList, i, autoplay); }

function syncStart() {
  for (const list of bothLists) {
    list.fresh = false;
    if (!hasSrc(list.el)) continue;
    list.el.currentTime = 0;
    ignoreRejection(list.el.play());
  }
}

// The album tag all chapters carry, or null when they differ or one has none.
function sharedAlbum(list) {
  const a = list.length ? list[0].album : null;
  return a && list.every((e) => e.album === a) ? a : null;
}

function renderPl() {
  plList.replaceChildren();
  // Rows that do something are reached with Tab and chosen with Enter too,
  // and a title the row cuts short is whole in its tooltip.
  const row = (cls, text, onclick) => {
    const d = document.createElement('div');
    d.className = cls;
    d.textContent = text;
    if (onclick) {
      d.title = text;
      d.onclick = onclick;
      d.tabIndex = 0;
      d.setAttribute('role', 'button');
      d.onkeydown = (e) => { if (e.key === 'Enter') { e.preventDefault(); onclick(); } };
    }
    plList.append(d);
  };
  const named = playlist.length > 0 || bookOwnName !== null;
  showBookName(named);
  const head = document.createElement('div');
  head.className = 'plTitle';
  head.setAttribute('role', 'heading');
  head.setAttribute('aria-level', '2');
  head.textContent = named ? bookName : 'Плейлист';
  head.title = head.textContent;
  plList.append(head);
  if (bookVideo) row('plItem vid', '🎬 Запись полёта', () => ignoreRejection(showVideo()));
  if (!playlist.length && !playlist2.length && !bookVideo) {
    row('plEmpty', 'плейлист пуст — открой главы книги через 📖');
    return;
  }
  for (const list of bothLists) {
    if (!list.entries.length) continue;
    // Headings only beside music: a book alone needs none.
    if (playlist2.length) row('plHead', list.head);
    list.entries.forEach((e, i) => {
      const on = i === list.index;
      row(on ? list.rowClass + ' cur' : list.rowClass, (on ? '▶ ' : '') + (i + 1) + '. ' + e.title,
        () => ignoreRejection(list.load(i)));
    });
  }
  row('plAdd', playlist2.length ? '＋ добавить музыку' : '🎵 добавить музыку…', () => file2.click());
}

// Picked files in natural order (2 before 10), each with its title, read one
// after another; for the book, a file that marks its chapters gives an entry
// for each. A music file is one entry: its element plays files, not spans.
async function titledEntries(files, marks) {
  files.sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
  const out = [];
  for (const f of files) {
    const { title, album } = await readTags(f);
    const e = { file: f, title: title == null ? stem(f.name) : title };
    if (album) e.album = album;
    out.push(e);
  }
  return marks ? withMarks(out) : out;
}

// Takes the picked files and clears the input, so the same files can be picked again.
function takeFiles(picker) {
  const files = [...picker.files];
  picker.value = '';
  return files;
}

openBtn.onclick = () => file.click();

openBtn2.onclick = () => file2.click();

listBtn.onclick = () => {
  listBtn.setAttribute('aria-expanded', String(plList.classList.toggle('open')));
};

// Appends picked files to a list and switches it to the first one added; when
// that leaves both lists fresh and the other has entries, the two start together.
async function addPicked(list, files) {
  const other = list === bookList ? musicList : bookList;
  const wasEmpty = !list.entries.length, first = list.entries.length;
  const entries = await titledEntries(files, list === bookList);
  const place = list === bookList ? placeAdding(files, wasEmpty) : null;
  for (const e of entries) list.entries.push(e);
  if (wasEmpty) list.fresh = true;
  // The same files picked again go on where they were left.
  if (placeFits(place)) {
    await resumePlace(place, { music: false });
  } else if (bookList.fresh && musicList.fresh && other.entries.length) {
    await list.load(first, false);
    syncStart();
  } else {
    await list.load(first);
  }
}

file.onchange = async () => {
  try {
    const files = takeFiles(file);
    if (!files.length) return;
    const isBook = (f) => /\.(lv|lumaveil)$/i.test(f.name);
    const book = files.find(isBook);
    if (book) await openBook(book);
    const chapters = files.filter((f) => !isBook(f));
    if (chapters.length) await addPicked(bookList, chapters);
  } catch (e) { /* a failed book opening or an unreadable chapter ends this pick quietly */ }
};

file2.onchange = async () => {
  try {
    const files = takeFiles(file2);
    if (files.length) await addPicked(musicList, files);
  } catch (e) { /* an unreadable entry ends this pick quietly */ }
};

prevBtn.onclick = () => {
  p1Fresh = false;
  ignoreRejection(loadTrack(cur > 0 ? cur - 1 : 0));
};

nextBtn.onclick = () => {
  p1Fresh = false;
  ignoreRejection(loadTrack(cur + 1));
};

playBtn.onclick = () => {
  ensureCtx();
  for (const { el } of bothLists) if (hasSrc(el)) ignoreRejection(el.play());
};

pauseBtn.onclick = () => { for (const { el } of bothLists) el.pause(); };

// ▶ is marked while either list sounds, ⏸ while what is loaded stands paused.
function showTransport() {
  const playing = isSounding(audio) || isSounding(audio2);
  markPressed(playBtn, playing);
  markPressed(pauseBtn, !playing && (hasSrc(audio) || hasSrc(audio2)));
}
for (const { el } of bothLists) {
  for (const ev of ['play', 'pause', 'ended', 'emptied', 'loadstart']) el.addEventListener(ev, showTransport);
}

rate.onchange = () => { audio.playbackRate = Number(rate.value); };
vol.oninput = () => { if (volGain) volGain.gain.value = vol.value / 100; };
vol2.oninput = () => { if (vol2Gain) vol2Gain.gain.value = vol2.value / 100; };
