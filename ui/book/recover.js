'use strict';
// Recordings cut off (the host or the page killed, the machine stopped) are
// found at the next start and saved as a stopped recording is saved. A
// recording whose save is cancelled stays for the next start; one that cannot
// be read is named in the hint line and stays on disk.

const REC_RECOVERED = 'Восстановлена незаконченная запись: ';

function checkRecMeta(m) {
  const bad = (what) => { throw new Error('повреждённое описание записи: ' + what); };
  if (!m || typeof m !== 'object' || Array.isArray(m)) bad('не объект');
  if (!['encoders', 'recorder'].includes(m.road)) bad('road');
  if (!(m.fps > 0)) bad('fps');
  if (typeof m.book !== 'string') bad('book');
  for (const key of ['chapters', 'chapters2']) {
    if (!Array.isArray(m[key])) bad(key);
    for (const it of m[key]) if (!it || typeof it.title !== 'string' || !isSize(it.size)) bad(key);
  }
}

// The book's items as the spool kept them, in the description's order; an
// item the copy had not finished when the recording was cut off is left out.
function keptEntries(s, m) {
  let at = 0, lost = 0;
  const take = (list) => list.flatMap((it) => {
    const src = { spool: s.id, part: 'items', offset: at, size: it.size };
    at += it.size;
    if (at > s.items) { lost++; return []; }
    return [{ title: it.title, file: src }];
  });
  return { name: m.book, book: take(m.chapters), music: take(m.chapters2), lost };
}

// Saves the recording `s` (an entry of spool_list) as a book, and answers
// when that save has ended, whichever way.
async function recoverRecording(host, s) {
  const where = s.path || s.id;
  let found, from;
  try {
    if (s.error) throw s.error;
    const meta = JSON.parse(s.meta);
    checkRecMeta(meta);
    from = keptEntries(s, meta);
    const read = async (o, n) => new Uint8Array(await host.call('spool_read', { id: s.id, offset: o, len: n }));
    if (meta.road === 'encoders') {
      found = s.size ? await closedRecording(read, s.id, s.size, meta.fps) : null;
    } else if (s.size) {
      // The media recorder's own WebM, which players read to its end as it is.
      found = { video: { spool: s.id, spooled: s.size, rest: new Blob([]), patch: null, size: s.size }, ms: null };
    }
  } catch (e) {
    flash('Незаконченная запись не читается: ' + where + ' — ' + errText(e), 120000);
    return;
  }
  if (!found) {
    // Cut off before its first second was written: nothing to save.
    try { await host.call('spool_remove', { id: s.id }); } catch (e) { /* offered again next time */ }
    flash('Незаконченная запись пуста и удалена: ' + where);
    return;
  }
  let note = found.ms === null ? REC_RECOVERED.slice(0, -2) : REC_RECOVERED + fmt(found.ms / 1000);
  if (from.lost) note += ' — не сохранились файлы книги: ' + from.lost;
  await saveBook(found.video, note, from);
}

async function recoverRecordings() {
  const host = window.lumaveilHost;
  if (!host) return;
  let found;
  try {
    found = await host.call('spool_list');
  } catch (e) {
    flash(errText(e));
    return;
  }
  for (const s of found) await recoverRecording(host, s);
}
