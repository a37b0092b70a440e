'use strict';
// The audio clock as the page sees it, smoothed between its updates with the
// page clock (never by more than 100 ms) so frames do not bunch up.
function makeRecClock(c) {
  let lastCtx = -1, perfAt = 0;
  return () => {
    const t = c.currentTime, p = performance.now();
    if (t !== lastCtx) { lastCtx = t; perfAt = p; return t; }
    return t + Math.min(p - perfAt, 100) / 1000;
  };
}
