'use strict';
// The render's sound side: timeline, offline mix per segment, Opus, spectra, scene steps
const SR = 48000, SEGSEC = 10;
// Decoded windows kept at once; a short track (music loops) is decoded whole.
const DECODED_MAX = 4, WHOLE_TRACK_SEC = 30;
// An encoder flush that never settles must not hold the render for ever.
const FLUSH_MS = 60000;

// A host's text while reading a source says what failed, not which file.
function trackError(e) {
  return typeof e === 'string' ? new Error('файл не читается: ' + e) : e;
}

// Every chapter and music entry (the job's copies) as a render track with a
// finite duration, then the timeline. Nothing is read whole into memory.
async function readTracks(att, book, music) {
  att.chapters = [];
  att.music = [];
  // The book file's items: chapters marked in one file are that file once.
  att.items = [];
  const files = new Map();
  const lists = [[book, att.chapters, 'Читаю главы… '], [music, att.music, 'Читаю музыку… ']];
  for (const [list, into, label] of lists) {
    for (let i = 0; i < list.length; i++) {
      hint.textContent = label + (i + 1) + '/' + list.length;
      const e = list[i];
      let track = e.item && files.get(e.item);
      if (!track) {
        try { track = await openRenderTrack(e.file); } catch (err) { throw trackError(err); }
        if (e.item) files.set(e.item, track);
        if (into === att.chapters) att.items.push({ title: e.item ? e.item.title : e.title, size: track.size, src: e.file });
      }
      if (e.span) track = spanTrack(track, e.span);
      // A length the media element cannot tell would leave the timeline without an end.
      if (!Number.isFinite(track.dur) || track.dur < 0) {
        throw new Error('длительность файла не определена: ' + e.title);
      }
      into.push({ track, dur: track.dur, title: e.title, size: track.size, src: e.file });
    }
  }
  layoutTimeline(att);
}

function layoutTimeline(att) {
  let at = 0;
  for (const c of att.chapters) {
    c.start = at / att.rate;
    at += c.dur;
  }
  att.bookDur = at / att.rate;
  att.musicTotal = att.music.reduce((s, m) => s + m.dur, 0);
  att.total = att.chapters.length ? att.bookDur : att.musicTotal;
  if (!(att.total > 0)) throw new Error('нулевая длительность');
  if (!Number.isFinite(att.total)) throw new Error('длительность книги не определена');
  att.decoded = new Map();
  att.tail = new Float32Array(512);
  att.frameN = 0;
}

// The decoded-track cache: a window of the track covering [from, to), kept
// per key; at most DECODED_MAX windows, the one stored earliest goes first.
async function getBuf(att, key, track, from, to) {
  const have = att.decoded.get(key);
  if (have && have.from <= from && have.to >= to) return have.w;
  const whole = track.dur <= WHOLE_TRACK_SEC;
  const a = whole ? 0 : from, b = whole ? track.dur : to;
  const w = await track.window(a, b);
  att.decoded.delete(key);
  att.decoded.set(key, { from: a, to: b, w });
  if (att.decoded.size > DECODED_MAX) {
    for (const k of att.decoded.keys()) {
      if (k !== key) { att.decoded.delete(k); break; }
    }
  }
  return w;
}

// One buffer source playing track time [p, ...) from segment time `o`.
async function addSource(att, oc, dest, key, item, o, p, len, rate) {
  const need = Math.min(item.dur, p + (len - o) * rate);
  if (!(need > p)) return;
  const w = await getBuf(att, key, item.track, p, need);
  const src = oc.createBufferSource();
  src.buffer = w.buf;
  src.playbackRate.value = rate;
  src.connect(dest);
  // Only the track's own time: a window may hold the codec's padding past its end.
  src.start(o, Math.max(0, p - w.at), need - p);
}

// Segment s's sound: both channels of its offline mix.
async function mixSegment(att, s) {
  const segStart = s * SEGSEC;
  const len = Math.min(SEGSEC, att.total - segStart);
  const segEnd = segStart + len;
  const frames = Math.ceil(SR * len);
  const oc = new OfflineAudioContext(2, frames, SR);
  const master = oc.createGain();
  master.gain.value = att.mvol;
  master.connect(oc.destination);

  for (let i = 0; i < att.chapters.length; i++) {
    const c = att.chapters[i];
    if (c.start + c.dur / att.rate <= segStart || c.start >= segEnd) continue;
    const o = Math.max(0, c.start - segStart);
    await addSource(att, oc, master, 'c' + i, c, o, Math.max(0, segStart - c.start) * att.rate, len, att.rate);
  }
  if (att.musicTotal > 0) {
    const mg = oc.createGain();
    mg.gain.value = att.muvol;
    mg.connect(master);
    const reps = att.chapters.length ? Math.ceil(att.total / att.musicTotal) : 1;
    let at = 0;
    walk: for (let r = 0; r < reps; r++) {
      for (let j = 0; j < att.music.length; j++) {
        const m = att.music[j];
        const st = at;
        at += m.dur;
        if (at <= segStart) continue;
        if (st >= segEnd) break walk;
        await addSource(att, oc, mg, 'm' + j, m, Math.max(0, st - segStart), Math.max(0, segStart - st), len, 1);
      }
    }
  }

  const mix = await oc.startRendering();
  const L = mix.getChannelData(0);
  return { L, R: mix.numberOfChannels > 1 ? mix.getChannelData(1) : L, frames, segStart, segEnd };
}

// Segment s's sound through the Opus encoder: its packets, flushed.
async function encodeSegmentSound(att, s, { L, R, frames, segStart, segEnd }) {
  // Each segment's packets are timed from its own first one (see makeOpus).
  att.opusPrev = null;
  for (let off = 0; off < frames; off += SR) {
    const n = Math.min(SR, frames - off);
    const data = new Float32Array(2 * n);
    data.set(L.subarray(off, off + n));
    data.set(R.subarray(off, off + n), n);
    const ad = new AudioData({
      format: 'f32-planar', sampleRate: SR, numberOfChannels: 2, numberOfFrames: n,
      timestamp: Math.round((segStart + off / SR) * 1e6), data,
    });
    att.opus.encode(ad);
    ad.close();
  }
  await bounded(att.opus.flush(), FLUSH_MS, 'кодировщик звука не ответил');
  // A flush also drains the encoder's look-ahead as one more packet at the
  // segment's end, where the next segment's first packet begins: kept, every
  // segment would add 20 ms and the sound would drift from the picture.
  const endMs = Math.round(segEnd * 1000);
  return att.opusOut.splice(0).filter((p) => p.ts < endMs);
}

// The Opus encoder carries what it heard across segments: a render continued
// at segment s gives a new encoder the segment before it first, and drops
// what that makes, so that s is encoded as it would have been.
async function primeSound(att, s) {
  if (s > 0) await encodeSegmentSound(att, s - 1, await mixSegment(att, s - 1));
}

// Segment s: its mix goes to the Opus encoder (packets into att.segAudio), its
// frames' spectra into the returned array, and the page's scene steps through them.
async function prepareSegment(att, s) {
  if (att.entries) att.entries.set(s, segmentEntry(att));
  const sound = await mixSegment(att, s);
  const { L, R, frames, segStart, segEnd } = sound;
  const mono = new Float32Array(512 + frames);
  mono.set(att.tail);
  for (let i = 0; i < frames; i++) mono[512 + i] = (L[i] + R[i]) / 2;
  att.tail = mono.slice(mono.length - 512);
  att.segAudio.set(s, await encodeSegmentSound(att, s, sound));

  const f0 = att.frameN;
  let nFrames = 0;
  while ((f0 + nFrames) / att.FPS < segEnd - 1e-9) nFrames++;
  const snapshot = sceneSnapshot();
  const freqData = new Uint8Array(nFrames * 256);
  for (let f = 0; f < nFrames; f++) {
    const t = (f0 + f) / att.FPS;
    fftFreqBytes(mono, Math.round((t - segStart) * SR));
    freqData.set(freq, f * 256);
    const b = bandsFromFreq();
    updateScene(1 / att.FPS, t, b.bass, b.all, true);
  }
  att.frameN = f0 + nFrames;
  return { f0, nFrames, snapshot, freqData };
}
