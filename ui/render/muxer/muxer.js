'use strict';
// Streaming WebM/Matroska writer of the rendered flight and the live
// recording: video track 1, Opus track 2.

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

function makeMuxer(durMs) {
  let pend = [], bytes = 0, headerDone = false;
  let vID = 'V_VP8', vPriv = null, vW = 0, vH = 0;
  let cluster = null, clusterTs = 0;

  function put(piece) { pend.push(piece); bytes += piece.length; }

  function writeHeader() {
    put(ebmlHeader(vID));
    put(elUnknownHead(ID_SEGMENT));
    put(infoEl(durMs));
    put(tracksEl(vID, vPriv, vW, vH));
    headerDone = true;
  }

  function closeCluster() {
    if (!cluster) return;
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
      if (!cluster || (track === 1 && key) || tsMs - clusterTs > 30000) {
        closeCluster();
        clusterTs = tsMs;
        cluster = [uEl(ID_TIMESTAMP, tsMs)];
      }
      cluster.push(simpleBlock(track, Math.max(0, tsMs - clusterTs), key, data));
    },
    drain,
    finish() { closeCluster(); return drain(); },
    size() { return bytes; },
  };
}
