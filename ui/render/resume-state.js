'use strict';
// A render's resume state: what continues it from the start of a segment as
// it would have gone on uninterrupted. Kept by the host beside the book being
// written after every batch of segments written whole (render_keep), listed at
// the next start (render_offers). It holds the settings, the encoder's
// configuration, where every chapter and music entry comes from, the scene,
// the spectrum's smoothing and the mix's last samples at the segment's start,
// and the muxer's positions and index.
const RESUME_V = 1;

async function sha256Hex(bytes) {
  const d = await crypto.subtle.digest('SHA-256', typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes);
  return Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join('');
}

// A book file on disk as a state names it: its manifest's digest and the
// length its manifest gives it.
async function bookOnDisk(path) {
  const host = window.lumaveilHost;
  let body = null;
  const book = await readManifest(async (offset, len) => {
    const b = new Uint8Array(await host.call('read_file_range', { path, offset, len }));
    if (offset === HEAD) body = b;
    return b;
  });
  if (!book) throw new Error('не книга: ' + path);
  const m = book.manifest;
  const items = [].concat(m.chapters || [], m.chapters2 || []).reduce((s, it) => s + it.size, m.video ? m.video.size : 0);
  return { path, size: book.items + items, sum: await sha256Hex(body) };
}

// Whether the book on disk is still the one `b` names: the same manifest and
// exactly as long.
async function sameBookOnDisk(b) {
  const host = window.lumaveilHost;
  let now;
  try { now = await bookOnDisk(b.path); } catch { return false; }
  if (now.sum !== b.sum || now.size !== b.size) return false;
  const has = (offset) => host.call('read_file_range', { path: b.path, offset, len: 1 }).then(() => true, () => false);
  return (b.size === 0 || await has(b.size - 1)) && !(await has(b.size));
}

// Where the job's entries come from, or null when one of them could not be
// found again (a file the page made itself).
async function describeSources(book, music) {
  const books = [], at = new Map(), items = new Map();
  const one = async (e) => {
    const src = e.file;
    const d = { title: e.title, size: src.size };
    // A chapter marked in a file: its span, and which entries share that file.
    if (e.span) {
      if (!items.has(e.item)) items.set(e.item, items.size);
      Object.assign(d, { span: { from: e.span.from, to: e.span.to }, item: items.get(e.item), itemTitle: e.item.title });
    }
    if (!(src instanceof Blob)) {
      if (!at.has(src.path)) { at.set(src.path, books.length); books.push(await bookOnDisk(src.path)); }
      return { ...d, range: at.get(src.path), offset: src.offset };
    }
    if (src instanceof File) return { ...d, file: src.name };
    const from = pickedSlices.get(src);
    return from ? { ...d, slice: { name: from.file.name, size: from.file.size }, offset: from.offset } : null;
  };
  const lists = [[], []];
  for (const [i, list] of [book, music].entries()) {
    for (const e of list) {
      const d = await one(e);
      if (!d) return null;
      lists[i].push(d);
    }
  }
  return { books, book: lists[0], music: lists[1] };
}

// The picked files a state's entries need again: { name, size }, each once.
function neededFiles(st) {
  const out = new Map();
  for (const d of st.book.concat(st.music)) {
    const f = d.file !== undefined ? { name: d.file, size: d.size } : d.slice;
    if (f) out.set(f.name + '\0' + f.size, f);
  }
  return [...out.values()];
}

// The job's entries again: books on disk by their path (checked), picked
// files among `picked` by name and size. Rejects with what does not match.
async function sourcesAgain(st, picked) {
  const files = new Map();
  for (const f of picked) files.set(f.name + '\0' + f.size, f);
  const missing = neededFiles(st).filter((f) => !files.has(f.name + '\0' + f.size));
  if (missing.length) {
    throw new Error('не хватает файлов: ' + missing.map((f) => f.name + ' (' + f.size + ' байт)').join(', '));
  }
  const versions = [];
  for (const b of st.books) {
    if (!(await sameBookOnDisk(b))) throw new Error('книга изменилась: ' + b.path);
    versions.push(await settledVersion(b.path));
  }
  const items = new Map();
  const entry = (d) => {
    let file;
    if (d.item !== undefined && items.has(d.item)) file = items.get(d.item).file;
    else if (d.range !== undefined) file = rangeIn(versions[d.range], st.books[d.range].path, d.offset, d.size);
    else if (d.file !== undefined) file = files.get(d.file + '\0' + d.size);
    else file = pickedSlice(files.get(d.slice.name + '\0' + d.slice.size), d.offset, d.size, 'audio/mpeg');
    if (d.item === undefined) return { title: d.title, file };
    if (!items.has(d.item)) items.set(d.item, { title: d.itemTitle, file });
    return { title: d.title, file, item: items.get(d.item), span: { from: d.span.from, to: d.span.to } };
  };
  return { book: st.book.map(entry), music: st.music.map(entry) };
}

// The scene snapshot as plain JSON values, and back.
function plainScene(snap) {
  const out = {};
  for (const f of SCENE_FIELDS) {
    const v = snap[f.name];
    out[f.name] = f.copy ? v.map((r) => {
      const o = {};
      for (const k in r) o[k] = ArrayBuffer.isView(r[k]) ? Array.from(r[k]) : r[k];
      return o;
    }) : v;
  }
  return out;
}

function restoreScene(scene) {
  for (const f of SCENE_FIELDS) {
    let v = scene[f.name];
    if (f.name === 'rings') v = v.map((r) => ({ ...r, s: Float32Array.from(r.s) }));
    SCENE_ACCESS[f.name].set(f.copy ? v.map(f.copy) : v);
  }
}

// The state the page's thread has at the start of the segment it prepares now.
function segmentEntry(att) {
  return { frameN: att.frameN, tail: Array.from(att.tail), smooth: Array.from(smoothMag), scene: plainScene(sceneSnapshot()) };
}

// What every state of this attempt shares, or null when it cannot be
// continued (an entry the page made itself, a book on disk that cannot be
// read now); `att.entries` starts collecting the segments' starts.
async function keepBase(att, head, offset, choice) {
  let sources = null;
  try { sources = await describeSources(att.job.book, att.job.music); } catch { /* rendered all the same, not kept */ }
  if (!sources) return null;
  att.entries = new Map();
  const books = sources.books.map((b) => b.path);
  const base = {
    v: RESUME_V, name: att.job.name, rate: att.rate, mvol: att.mvol, muvol: att.muvol, FPS: att.FPS,
    flight: att.flight, glyphsOn: att.glyphsOn, glyphs: await sha256Hex(JSON.stringify(GLYPHS)),
    codec: { cfg: choice.cfg, id: choice.id, hw: choice.hw }, total: att.total, head: head.length, field: offset,
    ...sources,
  };
  return { base, books, head: head.length };
}

// After a batch of segments has been muxed: once its bytes are written, the
// host keeps the state from which the next segment continues. A failure to
// keep it ends the keeping, not the render.
function keepResumeState(att) {
  const k = att.keep;
  if (!k) return;
  const seg = att.nextToMux;
  for (const s of att.entries.keys()) if (s < seg) att.entries.delete(s);
  const st = { ...k.base, seg, ...(att.entries.get(seg) || {}), mux: att.mux.state(), length: k.head + att.mux.size() };
  const text = JSON.stringify(st);
  const host = window.lumaveilHost;
  att.write.step(() => host.call('render_keep', { state: text, books: k.books }).then((len) => {
    if (len !== st.length) att.keep = null;
  }, () => { att.keep = null; }));
}

// A state's text as the page can use it, or null.
function parseResumeState(text) {
  let st;
  try { st = JSON.parse(text); } catch { return null; }
  const num = (v) => typeof v === 'number' && Number.isFinite(v);
  const size = (v) => Number.isSafeInteger(v) && v >= 0;
  const list = (v, n) => Array.isArray(v) && (n === undefined || v.length === n) && v.every(num);
  if (!st || st.v !== RESUME_V || typeof st.name !== 'string') return null;
  if (![st.rate, st.mvol, st.muvol, st.FPS, st.flight, st.total].every(num) || !(st.total > 0)) return null;
  const nSeg = Math.ceil(st.total / SEGSEC);
  if (!Number.isInteger(st.seg) || st.seg < 0 || st.seg > nSeg || !size(st.head) || !size(st.field) || !size(st.length)) return null;
  if (!st.codec || typeof st.codec.cfg !== 'object' || typeof st.codec.id !== 'string' || typeof st.glyphs !== 'string') return null;
  if (!Array.isArray(st.books) || !st.books.every((b) => b && typeof b.path === 'string' && size(b.size) && typeof b.sum === 'string')) return null;
  const src = (d) => d && typeof d.title === 'string' && size(d.size) && (
    (Number.isInteger(d.range) && d.range >= 0 && d.range < st.books.length && size(d.offset))
    || typeof d.file === 'string'
    || (d.slice && typeof d.slice.name === 'string' && size(d.slice.size) && size(d.offset)))
    && (d.item === undefined || (size(d.item) && typeof d.itemTitle === 'string' && d.span && num(d.span.from) && num(d.span.to)));
  if (!Array.isArray(st.book) || !Array.isArray(st.music) || !st.book.concat(st.music).every(src)) return null;
  const m = st.mux;
  if (!m || !m.headerDone || ![m.bytes, m.segAt, m.infoAt, m.tracksAt, m.vW, m.vH].every(size) || !Array.isArray(m.cues)) return null;
  if (st.length !== st.head + m.bytes) return null;
  if (st.seg < nSeg) {
    if (!size(st.frameN) || !list(st.tail, 512) || !list(st.smooth, smoothMag.length) || !st.scene) return null;
    for (const f of SCENE_FIELDS) {
      if (f.copy ? !Array.isArray(st.scene[f.name]) : !num(st.scene[f.name])) return null;
    }
  }
  return st;
}

// Before the kept file is touched: the tracks read again must lay out the
// same book, and the platform must still take the encoder's configuration.
async function matchResume(att, st, head, offset) {
  const changed = (what) => { throw new Error('книга изменилась: ' + what); };
  if (att.total !== st.total) changed('длительность');
  if (head.length !== st.head || offset !== st.field) changed('оглавление');
  if (await sha256Hex(JSON.stringify(GLYPHS)) !== st.glyphs) throw new Error('набор знаков изменился');
  let ok = false;
  try { ok = (await bounded(VideoEncoder.isConfigSupported(st.codec.cfg), ASK_MS, 'нет ответа')).supported; } catch { /* a refusal */ }
  if (!ok) throw new Error('видеокодек недоступен');
  return { cfg: st.codec.cfg, id: st.codec.id, hw: st.codec.hw };
}
