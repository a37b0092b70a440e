'use strict';
// Skipping back and forth by seconds in the book, and the keys for it
const SKIP_BACK_S = 15, SKIP_AHEAD_S = 30;

// Skips one after another: a skip into another chapter waits for that
// chapter's length, and the next skip starts from where it landed.
let skipQueue = Promise.resolve();

// Moves the book by `seconds` (negative: back) within its chapter, going on
// into the previous or next chapter past either end; the first chapter stops
// at its start, the last one at its end. Plays on if it played. The hint
// shows the new time.
function skipBy(seconds) {
  const run = skipQueue.then(() => skipNow(seconds));
  skipQueue = run.catch(() => {});
  return run;
}

async function skipNow(seconds) {
  if (!playlist[cur] || !hasSrc(audio) || audio.readyState < HTMLMediaElement.HAVE_METADATA) return;
  const playing = !audio.paused;
  const from = cur;
  let t = audio.currentTime + seconds;
  let d = audio.duration;
  const known = () => d > 0 && Number.isFinite(d);
  while ((t < 0 && cur > 0) || (known() && t > d && cur + 1 < playlist.length)) {
    const back = t < 0, i = back ? cur - 1 : cur + 1;
    if (!back) t -= d;
    p1Fresh = false;
    await loadedBy(audio, () => loadTrack(i, false));
    // Another chapter chosen meanwhile wins.
    if (cur !== i) return;
    d = audio.duration;
    if (!back) continue;
    if (!known()) { t = 0; break; }
    t += d;
  }
  t = Math.max(0, known() ? Math.min(t, d) : t);
  audio.currentTime = t;
  if (playing) ignoreRejection(audio.play());
  const sign = seconds < 0 ? '⏪ ' : '⏩ ';
  flash(sign + (cur === from ? '' : '«' + playlist[cur].title + '», ') + fmt(t));
}

// A text field takes its keys for itself.
function typingInField() {
  const el = document.activeElement;
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'color'].includes(el.type);
}

// ← and → move the book whatever control has the focus (a slider's own steps
// would move it too, so the browser's default goes), once a chapter is loaded.
window.addEventListener('keydown', (e) => {
  if (e.code !== 'ArrowLeft' && e.code !== 'ArrowRight') return;
  if (typingInField() || !playlist[cur] || !hasSrc(audio)) return;
  e.preventDefault();
  ignoreRejection(skipBy(e.code === 'ArrowLeft' ? -SKIP_BACK_S : SKIP_AHEAD_S));
});
