'use strict';
// Settings dialog
const settings = $('settings'), setBtn = $('setBtn'), setClose = $('setClose');
const sinkSel = $('sinkSel'), fpsSel = $('fpsSel');
// Read back from the select so liveFps is always one of its three rates.
fpsSel.value = (liveFps === 30 || liveFps === 60 || liveFps === 120) ? String(liveFps) : '30';
liveFps = Number(fpsSel.value);
fpsSel.addEventListener('change', () => {
  liveFps = Number(fpsSel.value);
  try { localStorage.setItem('lv.fps', fpsSel.value); } catch (e) { /* not remembered */ }
});
setBtn.addEventListener('click', () => {
  const open = settings.classList.toggle('open');
  setBtn.setAttribute('aria-expanded', String(open));
  if (open) fillSinks();
});
setClose.addEventListener('click', () => {
  settings.classList.remove('open');
  setBtn.setAttribute('aria-expanded', 'false');
});
// The dialog stands above the control panel, also where a narrow window
// wraps the panel's rows and makes it taller.
const SETTINGS_BOTTOM = 230;
new ResizeObserver(() => {
  const above = parseFloat(getComputedStyle(ui).bottom) + ui.offsetHeight + 12;
  settings.style.bottom = Math.max(SETTINGS_BOTTOM, Math.ceil(above)) + 'px';
}).observe(ui);
// Output select and device changes (sound).
sinkSel.onchange = () => {
  sinkId = sinkSel.value;
  try { localStorage.setItem('lv.sink', sinkId); } catch (e) { /* not remembered */ }
  ensureCtx();
  applySink();
};
if (navigator.mediaDevices && typeof navigator.mediaDevices.addEventListener === 'function') {
  // Only an open dialog shows the list; a closed one is refilled when it opens.
  navigator.mediaDevices.addEventListener('devicechange', () => {
    if (settings.classList.contains('open')) fillSinks();
  });
}
