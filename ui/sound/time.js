'use strict';
// Time display, playlist panel, seeking
// The part of the book's element that the current chapter plays: the whole
// file, or the span of a chapter marked in it, up to where the sound ends.
function chapterSpan() {
  const d = audio.duration, e = playlist[cur];
  if (!e || !e.span) return { from: 0, to: d, marked: false };
  return { from: e.span.from, to: d > 0 ? Math.min(e.span.to, d) : e.span.to, marked: true };
}

// The time display and the seek slider follow the book only.
audio.ontimeupdate = () => {
  const { from, to, marked } = chapterSpan();
  const len = to - from;
  if (len > 0 && Number.isFinite(len)) {
    seek.value = (audio.currentTime - from) / len * 1000;
    tCur.textContent = fmt(Math.max(0, audio.currentTime - from));
    seek.setAttribute('aria-valuetext', tCur.textContent + ' из ' + fmt(len));
  }
  if (audio.currentTime > 10) p1Fresh = false;
  // A marked chapter that ends before its file does.
  if (marked && audio.currentTime >= to && to < audio.duration && !audio.paused) chapterEnded();
};
audio2.ontimeupdate = () => { if (audio2.currentTime > 10) p2Fresh = false; };
function showChapterLength() {
  const { from, to } = chapterSpan();
  tDur.textContent = fmt(to - from);
}
audio.onloadedmetadata = showChapterLength;

// The next chapter plays, or the book has ended. The next chapter marked in
// the same file right after this one plays on without a seek.
function chapterEnded() {
  moveOnFromChapter();
  // What waits for a chapter's end (the sleep timer) finds the next one started.
  audio.dispatchEvent(new Event('chapterend'));
}
function moveOnFromChapter() {
  p1Fresh = false;
  const e = playlist[cur], next = playlist[cur + 1];
  if (next && e && e.span && next.span && next.item === e.item && Math.abs(next.span.from - e.span.to) < 0.5 && !audio.ended) {
    cur++;
    bookList.loaded(next);
    showChapterLength();
    renderPl();
    return;
  }
  if (next) {
    ignoreRejection(loadTrack(cur + 1));
    return;
  }
  // End of the book: a running recording is saved, and the music stops with it.
  audio.pause();
  if (rec) toggleRec();
  audio2.pause();
}
audio.onended = chapterEnded;
// The music repeats its list until it is paused.
audio2.onended = () => {
  p2Fresh = false;
  ignoreRejection(loadTrack2(cur2 + 1 < playlist2.length ? cur2 + 1 : 0));
};
renderPl();
function seekToFraction(f) {
  const { from, to } = chapterSpan();
  const len = to - from;
  if (len > 0 && Number.isFinite(len)) audio.currentTime = from + f * len;
}
// A slider moved while the chapter is still opening has no length to count
// in yet: the last place asked goes once the length is known, after the
// element's own seek to where the chapter starts, unless another chapter or
// source took over meanwhile.
let seekAsked = null;
function seekAskedOpen() {
  const a = seekAsked;
  seekAsked = null;
  if (a && a.cur === cur && a.src === audio.getAttribute('src')) seekToFraction(a.f);
}
seek.oninput = () => {
  const f = seek.value / 1000;
  if (audio.readyState >= HTMLMediaElement.HAVE_METADATA) { seekAsked = null; seekToFraction(f); return; }
  seekAsked = { f, cur, src: audio.getAttribute('src') };
  // Added anew, so that it runs after what the opening itself set up (the
  // seek to a marked chapter's start) even if an opening that failed left it.
  audio.removeEventListener('loadedmetadata', seekAskedOpen);
  audio.addEventListener('loadedmetadata', seekAskedOpen, { once: true });
};

// The time under the pointer, where a click on the bar would go.
const seekTip = $('seekTip');
const THUMB = 14;
seek.addEventListener('pointermove', (e) => {
  // A chapter marked in a file spans only its part of the bar's time.
  const { from, to } = chapterSpan();
  const d = to - from;
  if (!(d > 0 && Number.isFinite(d))) { seekTip.classList.remove('on'); return; }
  const r = seek.getBoundingClientRect(), row = seek.parentElement.getBoundingClientRect();
  // The thumb's centre runs from half a thumb inside one end to the other.
  const f = Math.min(1, Math.max(0, (e.clientX - r.left - THUMB / 2) / (r.width - THUMB)));
  seekTip.textContent = fmt(f * d);
  seekTip.style.left = (e.clientX - row.left) + 'px';
  seekTip.classList.add('on');
});
seek.addEventListener('pointerleave', () => seekTip.classList.remove('on'));
