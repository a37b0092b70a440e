'use strict';
// Before a render: whether the tracks that are decoded whole fit in memory

// What a track decoded whole holds: its file in memory and its samples at the
// context's rate, two channels of 32-bit floats.
function wholeTrackBytes(item) {
  return item.size + item.dur * actx.sampleRate * 2 * 4;
}

// True when the render may go on: the tracks decoded whole that the render
// keeps at once (the largest WINDOWS_KEPT) need at most a quarter of the
// machine's memory, or the user says to go on anyway.
async function wholeTracksFit(att, host) {
  const sizes = att.chapters.concat(att.music).filter((c) => c.track.whole).map(wholeTrackBytes);
  sizes.sort((a, b) => b - a);
  const need = sizes.slice(0, WINDOWS_KEPT).reduce((s, n) => s + n, 0);
  if (!need) return true;
  let total = null;
  try { total = await host.call('machine_memory'); } catch { /* the host cannot tell */ }
  if (!(total > 0) || need <= total / 4) return true;
  const gb = need / 2 ** 30;
  const shown = gb < 10 ? String(Math.max(0.1, Math.round(gb * 10) / 10)).replace('.', ',') : String(Math.round(gb));
  return confirm('Главы или музыка в FLAC или Vorbis декодируются целиком: для рендера потребуется около ' +
    shown + ' ГБ памяти — больше четверти памяти компьютера. Продолжить?');
}
