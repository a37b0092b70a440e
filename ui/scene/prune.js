'use strict';
// Glyph catalogue pruning at load
// Keep only the signs that the installed fonts really draw: a sign whose
// raster equals that of a code point no font has is shown as a box.
function pruneGlyphs() {
  try {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 64;
    const g = c.getContext('2d', { willReadFrequently: true });
    if (!g) return;
    g.font = '40px ' + GFONT;
    g.textBaseline = 'middle';
    const print = (ch) => {
      g.clearRect(0, 0, 64, 64);
      g.fillStyle = '#fff';
      g.fillText(ch, 4, 32);
      const px = g.getImageData(0, 0, 64, 64).data;
      let h = 0;
      for (let i = 3; i < px.length; i += 4) h = (Math.imul(h, 31) + px[i]) >>> 0;
      return h;
    };
    const refs = new Set([0x1345F, 0x13458, 0x1343F].map((cp) => print(String.fromCodePoint(cp))));
    const kept = GLYPHS.filter((row) => !refs.has(print(row[0])));
    // Half or less means the fonts draw no hieroglyphs at all: keep the whole list.
    if (kept.length > GLYPHS.length / 2) GLYPHS = kept;
  } catch (e) { /* no canvas or no pixel access: the catalogue stays whole */ }
}
pruneGlyphs();
