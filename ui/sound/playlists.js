'use strict';
// Loaders, pickers, transport, rate and volume
async function loadTrack(i, autoplay = true) {
  if (!(i >= 0 && i < playlist.length)) return;
  cur = i;
  connectMedia();
  const e = playlist[i];
  const src = e.file, url = mediaUrl(src, e);
  playingSource.set(audio, src);
  audio.src = url;
  audio.playbackRate = Number(rate.value);
  bookName = e.title;
  titleEl.textContent = '📖 ' + e.title;
  playBtn.disabled = pauseBtn.disabled = prevBtn.disabled = nextBtn.disabled = false;
  renderPl();
  if (autoplay) ignoreRejection(audio.play());
  await opened(audio, url, src);
}

async function loadTrack2(i, autoplay = true) {
  if (!(i >= 0 && i < playlist2.length)) return;
  cur2 = i;
  connectMedia2();
  const e = playlist2[i];
  const src = e.file, url = mediaUrl(src, e);
  playingSource.set(audio2, src);
  audio2.src = url;
  playBtn.disabled = pauseBtn.disabled = false;
  renderPl();
  if (autoplay) ignoreRejection(audio2.play());
  await opened(audio2, url, src);
}

function syncStart() {
  p1Fresh = p2Fresh = false;
  for (const el of [audio, audio2]) {
    if (!hasSrc(el)) continue;
    el.currentTime = 0;
    ignoreRejection(el.play());
  }
}

function renderPl() {
  plList.replaceChildren();
  const row = (cls, text, onclick) => {
    const d = document.createElement('div');
    d.className = cls;
    d.textContent = text;
    if (onclick) d.onclick = onclick;
    plList.append(d);
  };
  if (bookVideo) row('plItem vid', '🎬 Запись полёта', () => ignoreRejection(showVideo()));
  if (!playlist.length && !playlist2.length && !bookVideo) {
    row('plEmpty', 'плейлист пуст — открой главы книги через 📖');
    return;
  }
  if (playlist.length && playlist2.length) row('plHead', '📖 Книга');
  playlist.forEach((e, i) => {
    const on = i === cur;
    row(on ? 'plItem cur' : 'plItem', (on ? '▶ ' : '') + (i + 1) + '. ' + e.title,
      () => ignoreRejection(loadTrack(i)));
  });
  if (playlist2.length) {
    row('plHead', '🎵 Музыка');
    playlist2.forEach((e, i) => {
      const on = i === cur2;
      row(on ? 'plItem p2 cur' : 'plItem p2', (on ? '▶ ' : '') + (i + 1) + '. ' + e.title,
        () => ignoreRejection(loadTrack2(i)));
    });
  }
  row('plAdd', playlist2.length ? '＋ добавить музыку' : '🎵 добавить музыку…', () => file2.click());
}

// Title fallback: the name without its last extension, when one follows the dot.
function titleFromName(name) {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(0, dot) : name;
}

// Picked files in natural order (2 before 10), each with its title, read one after another.
async function titledEntries(files) {
  files.sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
  const out = [];
  for (const f of files) {
    const t = await readTitle(f);
    out.push({ file: f, title: t == null ? titleFromName(f.name) : t });
  }
  return out;
}

// Takes the picked files and clears the input, so the same files can be picked again.
function takeFiles(picker) {
  const files = [...picker.files];
  picker.value = '';
  return files;
}

openBtn.onclick = () => file.click();

openBtn2.onclick = () => {
  if (!playlist.length && !playlist2.length && !bookVideo) file2.click();
  else plList.classList.toggle('open');
};

file.onchange = async () => {
  try {
    const files = takeFiles(file);
    if (!files.length) return;
    const isBook = (f) => /\.(lv|lumaveil)$/i.test(f.name);
    const book = files.find(isBook);
    if (book) await openBook(book);
    const chapters = files.filter((f) => !isBook(f));
    if (!chapters.length) return;
    const wasEmpty = !playlist.length, first = playlist.length;
    for (const e of await titledEntries(chapters)) playlist.push(e);
    if (wasEmpty) p1Fresh = true;
    if (p1Fresh && p2Fresh && playlist2.length) {
      await loadTrack(first, false);
      syncStart();
    } else {
      await loadTrack(first);
    }
  } catch (e) { /* a failed book opening or an unreadable chapter ends this pick quietly */ }
};

file2.onchange = async () => {
  try {
    const files = takeFiles(file2);
    if (!files.length) return;
    const wasEmpty = !playlist2.length, first = playlist2.length;
    for (const e of await titledEntries(files)) playlist2.push(e);
    if (wasEmpty) p2Fresh = true;
    if (p1Fresh && p2Fresh && playlist.length) {
      await loadTrack2(first, false);
      syncStart();
    } else {
      await loadTrack2(first);
    }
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
  if (hasSrc(audio)) ignoreRejection(audio.play());
  if (hasSrc(audio2)) ignoreRejection(audio2.play());
};

pauseBtn.onclick = () => {
  audio.pause();
  audio2.pause();
};

rate.onchange = () => { audio.playbackRate = Number(rate.value); };
vol.oninput = () => { if (volGain) volGain.gain.value = vol.value / 100; };
vol2.oninput = () => { if (vol2Gain) vol2Gain.gain.value = vol2.value / 100; };
