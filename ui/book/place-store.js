'use strict';
// The place in each book, kept in local storage: one key per book, so a write
// touches no other book's place and a host killed in the middle of one loses
// at most that book's latest place. Each record names its book in full (the
// key is only a hash of that) and carries the time it was last written, by
// which the oldest books go once more than PLACE_LIMIT are kept. There is no
// index that could disagree with the records: the bound is enforced by
// looking at the keys themselves, only when a book is kept for the first time.
const PLACE_PREFIX = 'lv.place.';
const PLACE_LIMIT = 500;

// A 53-bit hash of a text, in base 36: short keys for long identities (a list
// of a hundred file names).
function placeHash(text) {
  let h1 = 0xdeadbeef, h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

const placeKeyOf = (book) => PLACE_PREFIX + placeHash(book);

// Local storage, or null where the page may not have it (reading the property
// itself throws when storage is refused).
function placeStorage() {
  try { return window.localStorage || null; } catch (e) { return null; }
}

const isPlaceTime = (t) => typeof t === 'number' && Number.isFinite(t) && t >= 0;
const isPlaceIndex = (i) => Number.isInteger(i) && i >= -1;

// The kept place of `book` { c, t, m, mt } (chapter index and time, music
// entry or -1 and time), or null: none kept, another book's, damaged, or no
// storage.
function readPlace(book) {
  try {
    const r = JSON.parse(placeStorage().getItem(placeKeyOf(book)));
    if (!r || r.book !== book || !Number.isInteger(r.c) || r.c < 0 || !isPlaceTime(r.t)) return null;
    const music = isPlaceIndex(r.m) && isPlaceTime(r.mt);
    return { c: r.c, t: r.t, m: music ? r.m : -1, mt: music ? r.mt : 0 };
  } catch (e) {
    return null;
  }
}

// Keeps `place` as the place of `book`; a full or refusing store keeps nothing.
function writePlace(book, place) {
  try {
    const s = placeStorage(), key = placeKeyOf(book);
    const first = s.getItem(key) === null;
    s.setItem(key, JSON.stringify({ book, c: place.c, t: place.t, m: place.m, mt: place.mt, at: Date.now() }));
    if (first) trimPlaces(s, key);
  } catch (e) { /* not kept */ }
}

// Forgets the place of `book` (heard to its end), never another book's that
// shares its key.
function forgetPlace(book) {
  try {
    const s = placeStorage(), key = placeKeyOf(book);
    const r = JSON.parse(s.getItem(key));
    if (r && r.book === book) s.removeItem(key);
  } catch (e) { /* nothing to forget */ }
}

// Removes the least recently kept places beyond PLACE_LIMIT, never `kept`
// (the one just written, which may share its time with others); a damaged
// record counts as the oldest.
function trimPlaces(s, kept) {
  const all = [];
  for (let i = 0; i < s.length; i++) {
    const key = s.key(i);
    if (!key || !key.startsWith(PLACE_PREFIX)) continue;
    let at = Infinity;
    if (key !== kept) {
      try { at = Number(JSON.parse(s.getItem(key)).at) || 0; } catch (e) { at = 0; }
    }
    all.push({ key, at });
  }
  if (all.length <= PLACE_LIMIT) return;
  all.sort((a, b) => a.at - b.at);
  for (const { key } of all.slice(0, all.length - PLACE_LIMIT)) s.removeItem(key);
}
