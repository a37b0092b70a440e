'use strict';
// The drawing resolution follows the frame rate: while frames come late the
// canvas's backing store shrinks by an eighth of each side, down to half, and
// while they come on time it grows back; the canvas keeps the window's size on
// the screen. A recording holds the full size, since it records the canvas.
let drawScale = 1;
const SCALE_MIN = 0.5, SCALE_STEP = 0.125, SCALE_WINDOW = 20;
// Late: the median gap between drawn frames above this part of the chosen
// gap; on time: below the lower one (the loop's own slack is 2 ms).
const SCALE_LATE = 1.25, SCALE_ON_TIME = 1.1;
// A step down that does not shorten the gap by a twentieth is undone, and the
// next ten judgements are sat out: the display, not the drawing, sets the
// rate then (a setting above the display's refresh).
const SCALE_PAYS = 0.95, SCALE_REST = 10;
let scaleState = { scale: 1, gaps: [], before: 0, rest: 0 };

const medianOf = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

// The next state from the gaps (ms) between drawn frames since the last
// judgement; `hold` keeps the full size. Pure, so the rule can be tested alone.
// `before`: the median that led to the last step down, while it is judged.
function nextDrawScale(st, target, hold) {
  if (hold) return { scale: 1, gaps: [], before: 0, rest: 0 };
  if (st.gaps.length < SCALE_WINDOW) return st;
  const med = medianOf(st.gaps);
  const next = { scale: st.scale, gaps: [], before: 0, rest: Math.max(0, st.rest - 1) };
  if (st.rest > 0) return next;
  if (st.before && med > st.before * SCALE_PAYS) return { ...next, scale: Math.min(1, st.scale + SCALE_STEP), rest: SCALE_REST };
  if (med > target * SCALE_LATE && st.scale > SCALE_MIN) return { ...next, scale: Math.max(SCALE_MIN, st.scale - SCALE_STEP), before: med };
  if (med < target * SCALE_ON_TIME) return { ...next, scale: Math.min(1, st.scale + SCALE_STEP) };
  return next;
}

// Called by the live loop with the gap before each drawn frame.
function followRate(gap) {
  scaleState.gaps.push(gap);
  scaleState = nextDrawScale(scaleState, 1000 / liveFps, !!rec);
  if (scaleState.scale === drawScale) return;
  drawScale = scaleState.scale;
  resize();
}

// Back to the full size at once (a recording about to start).
function fullDrawScale() {
  scaleState = { scale: 1, gaps: [], before: 0, rest: 0 };
  if (drawScale === 1) return;
  drawScale = 1;
  resize();
}
