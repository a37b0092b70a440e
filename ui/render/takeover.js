'use strict';
// The scene's take-over at a render's start
const RENDER_SEED = 987654321;

function takeOverScene() {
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
  rngS = RENDER_SEED;
  flightSpeed = speed.value / 100;
  freshScene('flight', 'view');
  smoothMag.fill(0);
  resetGlyphs();
  for (const st of stars) {
    st.z = 0.08 + rnd() * MAXZ;
    st.a = rnd() * Math.PI * 2;
  }
}
