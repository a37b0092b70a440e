'use strict';
// Automatic hiding and keys
let hideT = null;
let isFS = false;

function showTop() { plWrap.classList.remove('hidden'); }
function hideTop() {
  plWrap.classList.add('hidden');
  plList.classList.remove('open');
}
function showBottom() {
  ui.classList.remove('hidden');
  titleEl.style.opacity = isFS ? '0' : '1';
}
function hideBottom() {
  ui.classList.add('hidden');
  titleEl.style.opacity = '0';
  settings.classList.remove('open');
}
// The panels only leave while something plays or in full screen; a still
// window keeps them so the user is never left without controls.
function scheduleHide() {
  clearTimeout(hideT);
  hideT = setTimeout(() => {
    hideT = null;
    if (isFS || isSounding(audio) || isSounding(audio2) || demo) {
      hideTop();
      hideBottom();
    }
  }, 3500);
}
function poke() {
  showBottom();
  showTop();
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
  if (!over) { hideTop(); hideBottom(); }
});
window.addEventListener('touchstart', poke, { passive: true });
poke();

window.addEventListener('keydown', (e) => {
  if (typingInField()) return;
  if (e.code === 'Space') {
    // Before anything is loaded Space stays the browser's.
    if (playBtn.disabled) return;
    e.preventDefault();
    if (audio.paused && audio2.paused) playBtn.click(); else pauseBtn.click();
  } else if (e.code === 'KeyF') {
    fsBtn.click();
  }
});
