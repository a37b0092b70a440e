'use strict';
// The drawing resolution follows the frame rate: while frames come late
// because drawing them takes long, the canvas's backing store shrinks by an
// eighth of each side, down to half, and while they come on time (or drawing
// them takes little) it grows back; the canvas keeps the window's size on the
// screen. A recording holds the full size, since it records the canvas.
let drawScale = 1;
const SCALE_MIN = 0.5, SCALE_STEP = 0.125, SCALE_WINDOW = 20;
// Parts of the chosen gap between frames, judged on a window of frames:
// the gaps by their mean without the two longest (a rate a little short of
// the chosen one shows there, where the median of frames that alternate
// between on time and one display refresh late would hide it, and one slow
// frame does not count), the drawing by its median. Late: the gap above 1.12
// of it and the drawing above half of it. Only the drawing shrinks with the
// backing store: frames held back by the painting or the display (a setting
// above its refresh) come late with little drawing, and keep the full size.
// On time: the gap below 1.1 of it, and only when the drawing, grown with
// the area, would stay under half of it: else a capped rate, met at a small
// size, would step up and come late again, back and forth. Light: the
// drawing below a quarter of it, whatever the gap.
const SCALE_LATE = 1.12, SCALE_DRAWING = 0.5, SCALE_ON_TIME = 1.1, SCALE_LIGHT = 0.25;
let scaleState = { scale: 1, gaps: [], draws: [] };
let lastDrawMs = 0;

const medianOf = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const meanOfShortest = (xs, drop) => {
  const kept = xs.slice().sort((a, b) => a - b).slice(0, xs.length - drop);
  return kept.reduce((a, b) => a + b, 0) / kept.length;
};

// The next state from the gaps (ms) between drawn frames and the drawing's
// own times since the last judgement; `hold` keeps the full size. Pure, so
// the rule can be tested alone.
function nextDrawScale(st, target, hold) {
  if (hold) return { scale: 1, gaps: [], draws: [] };
  if (st.gaps.length < SCALE_WINDOW) return st;
  const gap = meanOfShortest(st.gaps, 2), draw = medianOf(st.draws);
  let scale = st.scale;
  if (gap > target * SCALE_LATE && draw > target * SCALE_DRAWING) scale = Math.max(SCALE_MIN, scale - SCALE_STEP);
  else if (scale < 1) {
    const up = Math.min(1, scale + SCALE_STEP), grown = draw * (up / scale) * (up / scale);
    if ((gap < target * SCALE_ON_TIME && grown <= target * SCALE_DRAWING) || draw < target * SCALE_LIGHT) scale = up;
  }
  return { scale, gaps: [], draws: [] };
}

// Called by the live loop before each drawn frame, with the gap since the
// frame before and what drawing that one took. Before the drawing, since a
// new size clears the canvas.
function followRate(gap, drawMs) {
  scaleState.gaps.push(gap);
  scaleState.draws.push(drawMs);
  scaleState = nextDrawScale(scaleState, 1000 / liveFps, !!rec);
  if (scaleState.scale === drawScale) return;
  drawScale = scaleState.scale;
  resize();
}

// Back to the full size at once (a recording about to start).
function fullDrawScale() {
  scaleState = { scale: 1, gaps: [], draws: [] };
  if (drawScale === 1) return;
  drawScale = 1;
  resize();
}
