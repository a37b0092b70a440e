'use strict';
// Automatic hiding and keys
const HIDE_MS = 3500;
let hideT = null;
let isFS = false;
// When the interface was last touched or found in use: it hides only after
// HIDE_MS without either.
let lastUse = 0;

function showTop() { plWrap.classList.remove('hidden'); }
function hideTop() {
  plWrap.classList.add('hidden');
  plList.classList.remove('open');
  listBtn.setAttribute('aria-expanded', 'false');
}
function showBottom() {
  ui.classList.remove('hidden');
  titleEl.style.opacity = isFS ? '0' : '1';
}
function hideBottom() {
  ui.classList.add('hidden');
  titleEl.style.opacity = '0';
  settings.classList.remove('open');
  setBtn.setAttribute('aria-expanded', 'false');
}

// Keyboard focus, not the focus a click leaves on a button: after a click the
// panels still hide.
function keyFocused(el) {
  try { return el.matches(':focus-visible'); } catch (e) { return true; }
}

// The interface is in use while the pointer rests on a panel, the settings or
// the playlist are open, a control has the keyboard focus or the hint line
// shows a message within its time.
function inUse() {
  const panels = [plWrap, ui, settings];
  if (panels.some((p) => p.matches(':hover'))) return true;
  if (settings.classList.contains('open') || plList.classList.contains('open')) return true;
  const f = document.activeElement;
  if (f && f !== document.body && panels.some((p) => p.contains(f)) && keyFocused(f)) return true;
  return hintT !== null;
}

// The panels only leave while something plays or in full screen; a still
// window keeps them so the user is never left without controls.
function scheduleHide() {
  clearTimeout(hideT);
  lastUse = performance.now();
  hideT = setTimeout(hideWhenIdle, HIDE_MS);
}
function hideWhenIdle() {
  hideT = null;
  if (!(isFS || isSounding(audio) || isSounding(audio2) || demo)) return;
  const now = performance.now();
  if (inUse()) lastUse = now;
  const quiet = now - lastUse;
  // While in use, look again shortly: the full idle time counts from its end.
  if (quiet < HIDE_MS) { hideT = setTimeout(hideWhenIdle, Math.min(250, HIDE_MS - quiet)); return; }
  hideTop();
  hideBottom();
}
function poke() {
  showBottom();
  showTop();
  scheduleHide();
}
function showForMessage() {
  showBottom();
  scheduleHide();
}

document.addEventListener('fullscreenchange', () => {
  isFS = !!document.fullscreenElement;
  if (isFS) { hideTop(); hideBottom(); } else poke();
});
window.addEventListener('pointermove', (e) => {
  if (!isFS) { poke(); return; }
  // In full screen the panels appear only at the window's edges.
  if (window.innerHeight - e.clientY < 150) { showBottom(); scheduleHide(); return; }
  if (e.clientY < 150) { showTop(); scheduleHide(); return; }
  const over = e.target instanceof Node &&
    (plWrap.contains(e.target) || ui.contains(e.target) || settings.contains(e.target));
  if (!over && !inUse()) { hideTop(); hideBottom(); }
});
window.addEventListener('touchstart', poke, { passive: true });
// Tabbing into a hidden panel brings it back.
document.addEventListener('focusin', (e) => {
  if (ui.contains(e.target) || settings.contains(e.target)) { showBottom(); scheduleHide(); }
  else if (plWrap.contains(e.target)) { showTop(); scheduleHide(); }
});
poke();

window.addEventListener('keydown', (e) => {
  if (e.code === 'Space') {
    // Before anything is loaded Space stays the browser's.
    if (playBtn.disabled) return;
    e.preventDefault();
    if (audio.paused && audio2.paused) playBtn.click(); else pauseBtn.click();
  } else if (e.code === 'KeyF') {
    fsBtn.click();
  }
});
