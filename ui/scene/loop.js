'use strict';
// Live frame loop
let last = performance.now();

function frame(now) {
  // Request first: an error later in this callback then costs one frame only.
  requestAnimationFrame(frame);
  if (rendering) return;
  // 2 ms of slack keeps a display refreshing at exactly liveFps from
  // dropping every other frame.
  if (now - last < 1000 / liveFps - 2) return;
  const dt = Math.min((now - last) / 1000, 0.05);
  followRate(now - last, lastDrawMs);
  last = now;
  const lv = bands();
  const active = isSounding(audio) || isSounding(audio2) || !!demo;
  flightSpeed = speed.value / 100;
  dpr = (window.devicePixelRatio || 1) * drawScale;
  const t0 = performance.now();
  updateScene(dt, now / 1000, lv.bass, lv.all, active);
  drawScene(now / 1000);
  lastDrawMs = performance.now() - t0;
}
// The first frame waits for every page script: a frame run between two of
// them would meet functions that are not declared yet.
document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(frame));
