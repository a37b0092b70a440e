'use strict';
// The book's write chain: the video goes to the open book in call order
// while the render goes on.

// Video bytes that may wait to be written before the segment loop waits for
// the disk: a slow disk must not pile the encoded video up in memory.
const WRITE_AHEAD = 4 * PIECE;

// The one chain of book_chunk writes: steps run in call order, a failed step
// stops every later one. The loop does not wait for each step, only for room
// when `queued` (bytes not yet written) passes WRITE_AHEAD; a failure is
// noticed at the next test instead of hours later.
function writeChainOf(host) {
  const w = { chain: Promise.resolve(), err: null, queued: 0, halted: false };
  const moved = [];
  const wakeAll = () => { for (const r of moved.splice(0)) r(); };
  // `fn` runs once every earlier step has been written.
  w.step = (fn) => {
    w.chain = w.chain.then(() => {
      if (w.halted) throw new Error('отменено');
      return fn();
    });
    w.chain.catch((e) => { if (!w.err) w.err = { e }; wakeAll(); });
    return w.chain;
  };
  w.sendU8 = (u8) => {
    w.queued += u8.length;
    return w.step(() => sendPieces(host, u8.length, (o, n) => {
      if (w.halted) throw new Error('отменено');
      return u8.subarray(o, o + n);
    }, (n) => {
      w.queued -= n;
      wakeAll();
    }));
  };
  // Writes nothing more; resolves once the piece on its way has been answered,
  // so that nothing of this video reaches a book begun after it.
  w.halt = () => {
    w.halted = true;
    return w.chain.catch(() => {});
  };
  // Resolves when a piece has been written or the chain has failed, or after `ms`.
  w.moved = (ms) => new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    moved.push(() => { clearTimeout(t); resolve(); });
  });
  return w;
}

// Waits while too much video waits to be written; a failure or a cancel still
// ends the attempt meanwhile.
async function writeRoom(att) {
  while (att.write.queued > WRITE_AHEAD) {
    failIfNeeded(att);
    if (att.job.cancel) throw new Error('отменено');
    await att.write.moved(WAIT_MS);
  }
}
