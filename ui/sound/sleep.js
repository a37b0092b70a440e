'use strict';
// Sleep timer: after the chosen minutes, or at the end of the chapter, the
// book and the music fade out over the last seconds and pause (which keeps
// the place). The demo does not pass the fade, and a recording or a render
// goes on.
const sleepSel = $('sleepSel'), sleepLeft = $('sleepLeft'), sleepTime = $('sleepTime');
const SLEEP_FADE_S = 10;
const SLEEP_TICK_MS = 250;
// The running timer: { until } (a Date.now() time) or { chapter: true }; null when off.
let sleepTimer = null, sleepT = null;
// The fade's level, 1 when none.
let sleepLevel = 1;

// Seconds until the timer runs out; null while that is unknown (the
// chapter's end, with no chapter or its length not yet known).
function sleepRemaining() {
  if (!sleepTimer) return null;
  if (!sleepTimer.chapter) return (sleepTimer.until - Date.now()) / 1000;
  const d = audio.duration;
  if (!playlist[cur] || !hasSrc(audio) || !(d > 0 && Number.isFinite(d))) return null;
  return (d - audio.currentTime) / (audio.playbackRate || 1);
}

function setSleepLevel(v) {
  sleepLevel = v;
  if (!fadeGain) return;
  // A short glide, so the steps of the ticks are not heard.
  const g = fadeGain.gain, now = actx.currentTime;
  g.cancelScheduledValues(now);
  g.setTargetAtTime(v, now, 0.08);
}

function sleepTick() {
  const left = sleepRemaining();
  sleepTime.textContent = left == null ? '…' : fmt(Math.ceil(left));
  if (left == null) return;
  setSleepLevel(Math.min(1, Math.max(0, left / SLEEP_FADE_S)));
  if (!sleepTimer.chapter && left <= 0) sleepOut();
}

// Off: the select shows it, the panel no longer counts, and the sound comes
// back to its level after `ms` (after a pause, once the players are silent).
function sleepOff(ms = 0) {
  clearInterval(sleepT);
  sleepT = null;
  sleepTimer = null;
  sleepSel.value = '0';
  sleepLeft.classList.remove('open');
  setTimeout(() => { if (!sleepTimer) setSleepLevel(1); }, ms);
}

function sleepOut() {
  for (const el of [audio, audio2]) el.pause();
  sleepOff(300);
}

sleepSel.addEventListener('change', () => {
  const v = sleepSel.value, minutes = Number(v);
  if (v !== 'chapter' && !(minutes > 0)) { sleepOff(); return; }
  clearInterval(sleepT);
  sleepTimer = v === 'chapter' ? { chapter: true } : { until: Date.now() + minutes * 60000 };
  sleepLeft.classList.add('open');
  sleepT = setInterval(sleepTick, SLEEP_TICK_MS);
  sleepTick();
});

// At the chapter's end the next chapter has just been asked to play: it stays
// paused at its start.
audio.addEventListener('ended', () => { if (sleepTimer && sleepTimer.chapter) sleepOut(); });
