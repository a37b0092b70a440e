'use strict';
// Canvas, 2D context, light sprite, resize
const cv = document.getElementById('c');
let ctx = cv.getContext('2d');
// Frame size in device pixels; every scene size is a fraction of MIN.
let W = 0, H = 0, CX = 0, CY = 0, MIN = 0;
let dpr = 1;
let flightSpeed = 0.6;

// Render workers supply their own makeCanvas returning an OffscreenCanvas.
function makeCanvas(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// The light at the tunnel's end: a small sprite stretched over the frame,
// far cheaper than rasterising a frame-sized gradient every frame.
let glowSpr = makeCanvas(128, 128);
let glowCtx = glowSpr.getContext('2d');
let vigSpr = null, vigW = 0, vigH = 0;
let wCache = new Map();
// Sprites the drawing paints once and copies every frame (the light with the
// background, the glows of the flying glyphs); drawScene fills it.
let sprCache = new Map();

function resize() {
  if (rendering) return;
  // drawScale (resolution.js) shrinks the backing store, never the canvas.
  const r = (window.devicePixelRatio || 1) * drawScale;
  W = window.innerWidth * r;
  H = window.innerHeight * r;
  cv.width = Math.floor(W);
  cv.height = Math.floor(H);
  cv.style.width = window.innerWidth + 'px';
  cv.style.height = window.innerHeight + 'px';
  CX = W / 2;
  CY = H / 2;
  MIN = Math.min(W, H);
}
window.addEventListener('resize', resize);
resize();
