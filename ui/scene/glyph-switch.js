'use strict';
// Glyph switch
// Hides and shows only: the scene step keeps spawning glyphs either way,
// so the generator's sequence does not depend on the switch.
const glyphsChk = $('glyphsChk');
try {
  if (localStorage.getItem('lv.glyphs') === '0') glyphsChk.checked = false;
} catch (e) { /* no storage: stays ticked */ }
glyphsOn = glyphsChk.checked;
glyphsChk.addEventListener('change', () => {
  glyphsOn = glyphsChk.checked;
  try { localStorage.setItem('lv.glyphs', glyphsOn ? '1' : '0'); } catch (e) { /* not remembered */ }
});
