'use strict';
// Time display, playlist panel, seeking
// The time display and the seek slider follow the book only.
audio.ontimeupdate = () => {
  const d = audio.duration;
  if (d) {
    seek.value = audio.currentTime / d * 1000;
    tCur.textContent = fmt(audio.currentTime);
    seek.setAttribute('aria-valuetext', fmt(audio.currentTime) + ' из ' + fmt(d));
  }
  if (audio.currentTime > 10) p1Fresh = false;
};
audio2.ontimeupdate = () => { if (audio2.currentTime > 10) p2Fresh = false; };
audio.onloadedmetadata = () => { tDur.textContent = fmt(audio.duration); };
audio.onended = () => {
  p1Fresh = false;
  if (cur + 1 < playlist.length) {
    ignoreRejection(loadTrack(cur + 1));
    return;
  }
  // End of the book: a running recording is saved, and the music stops with it.
  if (rec) toggleRec();
  audio2.pause();
};
// The music repeats its list until it is paused.
audio2.onended = () => {
  p2Fresh = false;
  ignoreRejection(loadTrack2(cur2 + 1 < playlist2.length ? cur2 + 1 : 0));
};
renderPl();
seek.oninput = () => {
  const d = audio.duration;
  if (d > 0 && Number.isFinite(d)) audio.currentTime = seek.value / 1000 * d;
};

// The time under the pointer, where a click on the bar would go.
const seekTip = $('seekTip');
const THUMB = 14;
seek.addEventListener('pointermove', (e) => {
  const d = audio.duration;
  if (!(d > 0 && Number.isFinite(d))) { seekTip.classList.remove('on'); return; }
  const r = seek.getBoundingClientRect(), row = seek.parentElement.getBoundingClientRect();
  // The thumb's centre runs from half a thumb inside one end to the other.
  const f = Math.min(1, Math.max(0, (e.clientX - r.left - THUMB / 2) / (r.width - THUMB)));
  seekTip.textContent = fmt(f * d);
  seekTip.style.left = (e.clientX - row.left) + 'px';
  seekTip.classList.add('on');
});
seek.addEventListener('pointerleave', () => seekTip.classList.remove('on'));
