'use strict';
// The render's progress in the button and the hint line
function showProgress(att) {
  const tm = Math.min(att.nextToMux * SEGSEC, att.total);
  const done = tm - Math.min(att.firstSeg * SEGSEC, att.total);
  const spd = done / Math.max(0.001, (performance.now() - att.loopT0) / 1000);
  const pct = (tm / att.total * 100).toFixed(1);
  renderBtn.textContent = '⏹ ' + pct + '%';
  hint.textContent = 'рендер (' + att.job.codecLabel + ' · ' + NW + (NW <= 4 ? ' потока): ' : ' потоков): ') + pct + '%' + ' · ×' + spd.toFixed(1)
    + ' · на диске ' + Math.round(att.mux.size() / 1048576) + ' МБ' + ' · осталось ~' + fmt((att.total - tm) / Math.max(spd, 0.01));
}
