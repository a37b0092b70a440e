'use strict';
// The scene's take-over at a render's start
const RENDER_SEED = 987654321;

// The scene becomes the render's: the page canvas shows nothing else until it ends.
function blankForRender() {
  rendering = true;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.shadowBlur = 0;
  ctx.fillStyle = '#05010a';
  ctx.fillRect(0, 0, cv.width, cv.height);
  ctx.restore();
  hint.textContent = 'рендер: разгоняю потоки…';
}

function takeOverScene(flight = speed.value / 100) {
  blankForRender();
  rngS = RENDER_SEED;
  flightSpeed = flight;
  freshScene('flight', 'view');
  smoothMag.fill(0);
  resetGlyphs();
  for (const st of stars) {
    st.z = 0.08 + rnd() * MAXZ;
    st.a = rnd() * Math.PI * 2;
  }
}

// A resumed render takes the scene over where its state left it: the scene,
// the spectrum's smoothing and the mix's last samples at a segment's start.
function resumeScene(att, st) {
  blankForRender();
  flightSpeed = st.flight;
  // Kept after the last segment, it has only the video's end to write.
  if (!st.scene) return;
  restoreScene(st.scene);
  smoothMag.set(st.smooth);
  att.tail = Float32Array.from(st.tail);
  att.frameN = st.frameN;
}
