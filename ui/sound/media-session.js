'use strict';
// The desktop's player controls (media keys, the shell's player): what the
// book plays goes to the host, and what the desktop asks for comes back as
// the panel's own actions.

// Counts chapter loads: a position the desktop sets for an earlier load of a
// chapter is not applied to a later one.
let mediaTrack = 0;
// The book's own name: the first chapter load renames the book after that
// chapter, so it is taken when a new list comes in.
let mediaAlbum = '';
let mediaList = null;

function mediaRates() {
  const values = [...rate.options].map((o) => Number(o.value)).filter((v) => v > 0);
  return values.length ? values : [1];
}

function mediaState(seeked = false) {
  const e = cur >= 0 && cur < playlist.length ? playlist[cur] : null;
  const has = !!e && hasSrc(audio);
  const length = Number.isFinite(audio.duration) ? audio.duration : null;
  const rates = mediaRates();
  return {
    status: !has ? 'Stopped' : audio.paused ? 'Paused' : 'Playing',
    title: e ? e.title : '',
    album: mediaAlbum,
    length,
    position: has ? audio.currentTime : 0,
    rate: Number(rate.value) || 1,
    minRate: Math.min(...rates),
    maxRate: Math.max(...rates),
    track: mediaTrack,
    canNext: has && cur + 1 < playlist.length,
    canPrevious: has,
    canPlay: has,
    canSeek: has && length != null,
    seeked,
    // The host may take the report a while later; it counts from here.
    at: Date.now(),
  };
}

let mediaReported = null;

function reportMedia(seeked = false) {
  const host = window.lumaveilHost;
  if (!host || !host.media) return;
  mediaReported = mediaState(seeked);
  host.media(mediaReported);
}

// The host counts the position on from the last report; when the element has
// drifted away from that count (a slow start, a stall), it is told again.
function mediaDrifted() {
  const r = mediaReported;
  if (!r || r.status !== 'Playing' || audio.paused) return false;
  const counted = r.position + (Date.now() - r.at) / 1000 * r.rate;
  return Math.abs(counted - audio.currentTime) > 0.3;
}

// Within the chapter, as the slider moves it; past the end is the next
// chapter, as the desktop's players do.
function mediaSeekTo(t) {
  if (!hasSrc(audio) || !Number.isFinite(audio.duration)) return;
  if (t >= audio.duration) { nextBtn.click(); return; }
  audio.currentTime = Math.max(0, t);
}

// The reading rate the control offers nearest to `value`.
function mediaRate(value) {
  const best = mediaRates().reduce((a, b) => (Math.abs(b - value) < Math.abs(a - value) ? b : a));
  if (Number(rate.value) === best) return;
  rate.value = String(best);
  rate.dispatchEvent(new Event('change'));
}

const mediaActions = {
  play: () => playBtn.click(),
  pause: () => pauseBtn.click(),
  stop: () => pauseBtn.click(),
  playpause: () => (isSounding(audio) ? pauseBtn : playBtn).click(),
  next: () => nextBtn.click(),
  previous: () => prevBtn.click(),
  seek: (r) => mediaSeekTo(audio.currentTime + Number(r.offset)),
  // A position outside the chapter, or for an earlier load, is ignored.
  setPosition: (r) => {
    const t = Number(r.position);
    if (r.track === mediaTrack && t >= 0 && t <= audio.duration) mediaSeekTo(Math.min(t, audio.duration - 0.001));
  },
  rate: (r) => mediaRate(Number(r.value)),
};

window.addEventListener('lumaveil-media', (ev) => {
  const r = ev.detail || {};
  const act = Object.hasOwn(mediaActions, r.action) ? mediaActions[r.action] : null;
  if (act) act(r);
});

{
  const load = loadTrack, render = renderPl;
  loadTrack = function (i, autoplay) {
    if (playlist !== mediaList) {
      mediaList = playlist;
      mediaAlbum = bookName;
    }
    if (i >= 0 && i < playlist.length) mediaTrack++;
    return load(i, autoplay);
  };
  // Every load and every change of the lists redraws the panel.
  renderPl = function () {
    render();
    reportMedia();
  };
}
for (const ev of ['play', 'playing', 'pause', 'ratechange', 'durationchange', 'emptied', 'ended']) {
  audio.addEventListener(ev, () => reportMedia());
}
audio.addEventListener('seeked', () => reportMedia(true));
audio.addEventListener('timeupdate', () => { if (mediaDrifted()) reportMedia(); });
