'use strict';
// Streaming WebM/Matroska writer of the rendered flight and the live
// recording: video track 1, Opus track 2, and an index (Cues, SeekHead) so
// that a player seeks without scanning the file for Clusters.

function opusHead() {
  const h = new Uint8Array(19);
  h.set(enc8('OpusHead'), 0);
  const dv = new DataView(h.buffer);
  dv.setUint8(8, 1);
  dv.setUint8(9, 2);
  dv.setUint16(10, 312, true);
  dv.setUint32(12, 48000, true);
  dv.setUint16(16, 0, true);
  dv.setUint8(18, 0);
  return h;
}

// WebM admits VP8 and VP9 (the live recording's); anything else is Matroska.
const docType = (vID) => (vID === 'V_VP8' || vID === 'V_VP9' ? 'webm' : 'matroska');

function ebmlHeader(vID) {
  return el(ID_EBML, [
    uEl(ID_EBMLVERSION, 1),
    uEl(ID_EBMLREADVERSION, 1),
    uEl(ID_EBMLMAXIDLENGTH, 4),
    uEl(ID_EBMLMAXSIZELENGTH, 8),
    sEl(ID_DOCTYPE, docType(vID)),
    uEl(ID_DOCTYPEVERSION, 4),
    uEl(ID_DOCTYPEREADVERSION, 2),
  ]);
}

function infoEl(durMs) {
  return el(ID_INFO, [
    uEl(ID_TIMESTAMPSCALE, 1000000),
    fEl(ID_DURATION, durMs),
    sEl(ID_MUXINGAPP, 'Lumaveil'),
    sEl(ID_WRITINGAPP, 'Lumaveil'),
  ]);
}

function tracksEl(vID, vPriv, vW, vH) {
  const video = [uEl(ID_TRACKNUMBER, 1), uEl(ID_TRACKUID, 1), uEl(ID_TRACKTYPE, 1), sEl(ID_CODECID, vID)];
  if (vPriv) video.push(el(ID_CODECPRIVATE, vPriv));
  video.push(el(ID_VIDEO, [uEl(ID_PIXELWIDTH, vW), uEl(ID_PIXELHEIGHT, vH)]));
  return el(ID_TRACKS, [
    el(ID_TRACKENTRY, video),
    el(ID_TRACKENTRY, [
      uEl(ID_TRACKNUMBER, 2), uEl(ID_TRACKUID, 2), uEl(ID_TRACKTYPE, 2), sEl(ID_CODECID, 'A_OPUS'),
      uEl(ID_CODECDELAY, 6500000), uEl(ID_SEEKPREROLL, 80000000),
      el(ID_CODECPRIVATE, opusHead()),
      el(ID_AUDIO, [fEl(ID_SAMPLINGFREQUENCY, 48000), uEl(ID_CHANNELS, 2)]),
    ]),
  ]);
}

// A SimpleBlock's data: the track as a one-byte number, the time relative to
// its Cluster, the key-frame flag, the frame.
function simpleBlock(track, rel, key, data) {
  const head = Uint8Array.of(0x80 | track, rel >> 8, rel & 0xff, key ? 0x80 : 0);
  return el(ID_SIMPLEBLOCK, [head, data instanceof Uint8Array ? data : new Uint8Array(data)]);
}

// Bytes kept free after the Segment's start for the SeekHead, which can only
// be written once the Cues' place is known: the largest SeekHead of three
// entries takes 68, and a Void at least 2 fills the rest.
const SEEKHEAD_ROOM = 80;

// The SeekHead of the Segment's top-level elements (ID and position from the
// Segment's data start), filled out to SEEKHEAD_ROOM bytes with a Void.
function seekHeadEl(entries) {
  const head = el(ID_SEEKHEAD, entries.map(([id, pos]) => el(ID_SEEK, [
    el(ID_SEEKID, idBytes(id)), uEl(ID_SEEKPOSITION, pos),
  ])));
  return concatU8([head, voidEl(SEEKHEAD_ROOM - head.length)]);
}

// One CuePoint per Cluster that a video key frame opens: [time ms, the
// Cluster's position from the Segment's data start].
function cuesEl(points) {
  return el(ID_CUES, points.map(([ts, pos]) => el(ID_CUEPOINT, [
    uEl(ID_CUETIME, ts),
    el(ID_CUETRACKPOSITIONS, [uEl(ID_CUETRACK, 1), uEl(ID_CUECLUSTERPOSITION, pos)]),
  ])));
}

// The bytes to write at stream offset `at` over the header once the stream's
// end is known: the Segment's size (its data from `segAt` to `end`), the
// SeekHead of Info, Tracks and the Cues (at `cuesAt`, or none when it is
// negative), and the Info with the duration `ms`. Positions are stream
// offsets; the header is the one writeHeader below lays out.
function indexPatch(segAt, infoAt, tracksAt, cuesAt, end, ms) {
  const seek = [[ID_INFO, infoAt - segAt], [ID_TRACKS, tracksAt - segAt]];
  if (cuesAt >= 0) seek.push([ID_CUES, cuesAt - segAt]);
  return { at: segAt - 8, data: concatU8([vintSize(end - segAt, 8), seekHeadEl(seek), infoEl(ms)]) };
}

// The stream goes out front to back and is never rewritten; what only the end
// knows (the Segment's size, the SeekHead, a duration found at the end) is
// handed back by `patch` for the caller to write over the header.
// `from` (a state() of an earlier muxer of the same stream) continues that
// stream after the bytes it had handed out.
function makeMuxer(durMs, from = null) {
  let pend = [], bytes = 0, headerDone = false;
  let vID = 'V_VP8', vPriv = null, vW = 0, vH = 0;
  let cluster = null, clusterTs = 0, clusterCued = false;
  // Positions in the stream: the Segment's data, the Info, the Tracks, the Cues.
  let segAt = 0, infoAt = 0, tracksAt = 0, cuesAt = -1;
  // [time, position] of each cued Cluster: one pair per two seconds of video.
  const cues = [];
  if (from) {
    ({ bytes, headerDone, vID, vW, vH, segAt, infoAt, tracksAt } = from);
    vPriv = from.vPriv ? Uint8Array.from(from.vPriv) : null;
    cues.push(...from.cues);
  }

  function put(piece) { pend.push(piece); bytes += piece.length; }

  function writeHeader() {
    put(ebmlHeader(vID));
    put(elUnknownHead(ID_SEGMENT));
    segAt = bytes;
    // Until the stream is finished the SeekHead's room is plain Void.
    put(voidEl(SEEKHEAD_ROOM));
    infoAt = bytes;
    put(infoEl(durMs));
    tracksAt = bytes;
    put(tracksEl(vID, vPriv, vW, vH));
    headerDone = true;
  }

  function closeCluster() {
    if (!cluster) return;
    if (clusterCued) cues.push([clusterTs, bytes - segAt]);
    put(el(ID_CLUSTER, cluster));
    cluster = null;
  }

  function drain() {
    const out = concatU8(pend);
    pend = [];
    return out;
  }

  return {
    setVideo(id, priv, w, h) {
      if (headerDone) return;
      vID = id;
      // A copy of exactly the given bytes: a view may sit on a larger buffer.
      vPriv = priv == null ? null
        : ArrayBuffer.isView(priv) ? new Uint8Array(priv.buffer, priv.byteOffset, priv.byteLength).slice()
          : new Uint8Array(priv).slice();
      vW = w;
      vH = h;
    },
    block(track, tsMs, key, data) {
      if (!headerDone) writeHeader();
      const videoKey = track === 1 && key;
      if (!cluster || videoKey || tsMs - clusterTs > 30000) {
        closeCluster();
        clusterTs = tsMs;
        clusterCued = videoKey;
        cluster = [uEl(ID_TIMESTAMP, tsMs)];
      }
      cluster.push(simpleBlock(track, Math.max(0, tsMs - clusterTs), key, data));
    },
    drain,
    // Closes the Cluster in progress now rather than at the next key frame's
    // block, which would close it at the same place: a render does so at the
    // end of each segment, whose next one starts with a key frame.
    cut: closeCluster,
    // What continues the stream after every byte handed out so far: only
    // between a cut and the next block, with nothing left to drain.
    state() {
      if (cluster || pend.length) throw new Error('muxer state taken inside a Cluster');
      return { bytes, headerDone, vID, vPriv: vPriv ? Array.from(vPriv) : null, vW, vH, segAt, infoAt, tracksAt, cues: cues.slice() };
    },
    // Closes the last Cluster and writes the Cues after it.
    finish() {
      closeCluster();
      if (headerDone && cuesAt < 0 && cues.length) {
        cuesAt = bytes;
        put(cuesEl(cues));
      }
      return drain();
    },
    size() { return bytes; },
    // After finish: { at, data }, the bytes to write at stream offset `at`
    // over what was handed out there: the Segment's size, the SeekHead and the
    // Info, with the duration `ms` (by default the one given at the start).
    // Null when nothing was muxed.
    patch(ms = durMs) {
      return headerDone ? indexPatch(segAt, infoAt, tracksAt, cuesAt, bytes, ms) : null;
    },
  };
}
