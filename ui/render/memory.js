'use strict';
// Before a render: whether the tracks that are decoded whole fit in memory

// What the tracks decoded whole hold at once: the file of every one of them,
// kept in memory for the whole render, and the samples at the context's rate
// (two channels of 32-bit floats) of the WINDOWS_KEPT largest, which are all
// the render keeps decoded at a time. Chapters marked in one file are that
// file once, decoded whole.
function wholeTracksBytes(att) {
  const files = new Set();
  for (const c of att.chapters.concat(att.music)) if (c.track.whole) files.add(c.track.base || c.track);
  const kept = [...files].map((f) => f.dur * actx.sampleRate * 2 * 4).sort((a, b) => b - a);
  return [...files].reduce((s, f) => s + f.size, 0) + kept.slice(0, WINDOWS_KEPT).reduce((s, n) => s + n, 0);
}

// True when the render may go on: the tracks decoded whole need at most a
// quarter of the machine's memory, or the user says to go on anyway.
async function wholeTracksFit(att, host) {
  const need = wholeTracksBytes(att);
  if (!need) return true;
  let total = null;
  try { total = await host.call('machine_memory'); } catch { /* the host cannot tell */ }
  if (!(total > 0) || need <= total / 4) return true;
  const gb = need / 2 ** 30;
  const shown = gb < 10 ? String(Math.max(0.1, Math.round(gb * 10) / 10)).replace('.', ',') : String(Math.round(gb));
  return confirm('Главы или музыка в FLAC или Vorbis декодируются целиком: для рендера потребуется около ' +
    shown + ' ГБ памяти — больше четверти памяти компьютера. Продолжить?');
}
