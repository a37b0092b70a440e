'use strict';
// A live recording goes to disk as it is made: the host keeps it in a spool
// of its own (named by the host, found again after a crash), so the page
// holds only the pieces not yet written. Beside the video the spool keeps a
// description of the book (its name and playlists) and copies of the book's
// items, so that a recording cut off can still be saved as a whole book.

// Pieces recorded so far by the running (or last) recording.
let recPieces = 0;

// A recorded video as saveBook writes it: `spooled` bytes in the host's spool
// `spool` (null when there is none), then the Blob `rest` kept in memory;
// `patch` ({at, data}, or null) is written over the video once all of it is
// in the book: what only the end knows (the stream's size, index, duration).
const isRecordedVideo = (v) => !!v && !(v instanceof Blob) && 'rest' in v;

// A chapter or music entry kept in a spool.
const isSpoolItem = (src) => !!src && !(src instanceof Blob) && typeof src.spool === 'string';

// The spool's description of the recording and the book it belongs to.
function recMeta(road, fps, items) {
  const entry = (e) => ({ title: e.title, size: e.file.size });
  return {
    road, fps, started: Date.now(), book: bookName,
    chapters: items.book.map(entry), chapters2: items.music.map(entry),
  };
}

// The writer of one recording. `put(piece)` takes the recorder's pieces (Uint8Array
// or Blob) in order; `finish()` waits until all are written and answers the
// recorded video. Should the host fail to write, the pieces from there on are
// kept in memory as without a host, and the hint says so.
function makeRecSink(road, fps) {
  const host = window.lumaveilHost;
  const items = { book: playlist.slice(), music: playlist2.slice() };
  const sink = { id: null, spooled: 0, mem: [], patch: null, empty: false };
  let onDisk = !!host, keeping = true;
  recPieces = 0;

  const toMemory = (e) => {
    if (!onDisk) return;
    onDisk = false;
    flash('Запись идёт только в память: ' + errText(e), 120000);
  };
  let chain = Promise.resolve();
  if (host) {
    chain = host.call('spool_begin', { meta: JSON.stringify(recMeta(road, fps, items)) })
      .then((id) => { sink.id = id; }, toMemory);
  }
  const write = async (piece) => {
    if (onDisk) {
      try {
        const bytes = piece instanceof Blob ? new Uint8Array(await piece.arrayBuffer()) : piece;
        await host.call('spool_append', bytes);
        sink.spooled += bytes.length;
        return;
      } catch (e) {
        toMemory(e);
      }
    }
    sink.mem.push(piece);
  };
  // The book's items, copied one piece at a time behind the recording's own.
  const kept = chain.then(() => keepItems(host, items, () => onDisk && keeping));

  sink.put = (piece) => {
    recPieces++;
    if (!host) { sink.mem.push(piece); return; }
    chain = chain.then(() => write(piece));
  };
  sink.finish = async () => {
    await chain;
    keeping = false;
    await kept;
    if (sink.id) {
      try { await host.call('spool_close'); } catch (e) { /* its pieces are written already */ }
    }
    if (sink.empty) return { spool: sink.id, spooled: 0, rest: new Blob([]), patch: null, size: 0 };
    // A stream kept whole in memory has its header there: it is completed now.
    if (sink.patch && !sink.spooled && sink.mem[0] instanceof Uint8Array) sink.mem[0].set(sink.patch.data, sink.patch.at);
    const rest = new Blob(sink.mem, { type: 'video/webm' });
    sink.mem = [];
    return {
      spool: sink.id, spooled: sink.spooled, rest,
      patch: sink.spooled ? sink.patch : null, size: sink.spooled + rest.size,
    };
  };
  // A recording that never started leaves nothing behind.
  sink.drop = async () => {
    await sink.finish();
    if (sink.id) host.call('spool_remove', { id: sink.id }).catch(() => {});
  };
  return sink;
}

// Copies the items of `items` into the open spool, in order, while `going()`.
// A source that cannot be read ends the copying: the items after it would not
// be where the description puts them.
async function keepItems(host, items, going) {
  for (const e of items.book.concat(items.music)) {
    const src = e.file;
    try {
      await inPieces(src.size, async (o, n) => {
        if (!going()) throw null;
        const bytes = src instanceof Blob ? new Uint8Array(await src.slice(o, o + n).arrayBuffer())
          : (await readRange(src, o, n))[0];
        await host.call('spool_keep', bytes);
      });
    } catch (e) {
      return;
    }
  }
}

// The blob of a recorded video kept in memory (the plain browser's download).
const recordedBlob = (v) => (isRecordedVideo(v) ? v.rest : v);

// Appends a video to the open book: a recorded one from its spool (the host
// copies it, piece by piece) and memory, then its patch at `at`, where the
// video begins in the book.
async function sendVideo(host, video, at) {
  if (!isRecordedVideo(video)) return sendBlob(host, video);
  await inPieces(video.spooled, (o, n) => host.call('spool_copy', { id: video.spool, part: 'video', offset: o, len: n }));
  await sendBlob(host, video.rest);
  if (video.patch) await host.call('book_patch', { offset: at + video.patch.at, data: Array.from(video.patch.data) });
}

// Appends an item kept in a spool to the open book.
function sendSpoolItem(host, src) {
  return inPieces(src.size, (o, n) => host.call('spool_copy', { id: src.spool, part: 'items', offset: src.offset + o, len: n }));
}
