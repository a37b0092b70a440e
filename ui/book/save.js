'use strict';
// Saving a book
// The host holds one open book file and its commands carry no mark of the write
// they belong to, so book writes take turns: each waits for the one before it
// to end (book_end or book_abort) and no write's abort can remove another's file.
let bookWriteTail = Promise.resolve();
function bookWriteTurn() {
  let release;
  const turn = new Promise((r) => { release = r; });
  const prev = bookWriteTail;
  bookWriteTail = prev.then(() => turn);
  return prev.then(() => release);
}

// `videoBlob`: a Blob, or a recorded video (record-spool.js). `loss`: what a
// recording's video lacks, said with the outcome instead of a plain success
// (the book is saved all the same). `from` ({name, book, music}, entries of
// {title, file}) is saved instead of the playlists: a recovered recording's
// book; `loss` is then shown while the dialog is open.
async function saveBook(videoBlob, loss, from) {
  const host = window.lumaveilHost;
  if (!host) {
    if (loss) flash(loss, 120000);
    videoBlob = recordedBlob(videoBlob);
    if (videoBlob) {
      const url = URL.createObjectURL(videoBlob);
      const a = document.createElement('a');
      a.href = url;
      a.download = bookName + '.tunnel.webm';
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 5000);
    }
    return;
  }
  if (!videoBlob && !from && !playlist.length && !playlist2.length) {
    flash('Нечего сохранять — плейлист пуст');
    return;
  }
  // What is written is fixed now, whatever the playlists do while the save runs.
  const name = from ? from.name : bookName;
  // Chapters marked in one file are that one file, written once.
  const book = (from ? from.book : bookItems(playlist)).map((e) => ({ title: e.title, src: e.file }));
  const music = (from ? from.music : playlist2).map((e) => ({ title: e.title, src: e.file }));
  const header = bookHeader(JSON.stringify({
    book: name,
    video: videoBlob ? { size: videoBlob.size } : null,
    chapters: book.map((e) => ({ title: e.title, size: e.src.size })),
    chapters2: music.map((e) => ({ title: e.title, size: e.src.size })),
  }));
  const release = await bookWriteTurn();
  try {
    // A write before this one may have replaced the file these entries are
    // read from: they are written from where that write put them.
    for (const e of book.concat(music)) if (!isSpoolItem(e.src)) e.src = await currentSource(e.src);
    flash(from && loss ? loss : 'Выбери, куда сохранить книгу…', from && loss ? 120000 : undefined);
    const target = await host.call('book_begin', { name: encodeURIComponent(name) });
    flash('Сохраняю книгу…');
    await host.call('book_chunk', header);
    if (videoBlob) await sendVideo(host, videoBlob, header.length);
    const layout = bookLayout(header.length + (videoBlob ? videoBlob.size : 0),
      videoBlob ? { offset: header.length, size: videoBlob.size } : null);
    for (const e of book.concat(music)) {
      if (isSpoolItem(e.src)) {
        layout.at += e.src.size;
        await sendSpoolItem(host, e.src);
        continue;
      }
      placeItem(layout, e.src);
      await sendSource(host, e.src);
    }
    const path = await endBookWrite(host, target, layout);
    // The book is in place: its recording's spool has done its work.
    if (isRecordedVideo(videoBlob) && videoBlob.spool) {
      try { await host.call('spool_remove', { id: videoBlob.spool }); } catch (e) { /* offered again at the next start */ }
    }
    if (loss) flash(loss + ' — книга сохранена: ' + path, 120000);
    else flash('Книга сохранена: ' + path);
  } catch (e) {
    try { await host.call('book_abort'); } catch { /* the file is the host's now */ }
    flash(errText(e));
  } finally {
    release();
  }
}

saveBookBtn.onclick = () => { saveBook(null); };
