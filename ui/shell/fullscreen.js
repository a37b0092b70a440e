'use strict';
// Full screen
fsBtn.addEventListener('click', () => {
  // A refused request or exit passes silently.
  try {
    const p = document.fullscreenElement ? document.exitFullscreen() : document.documentElement.requestFullscreen();
    if (p && p.catch) p.catch(() => {});
  } catch (e) { /* no full screen here */ }
});
