'use strict';
// Page shell: $, element constants, book name, hint line
function $(id) { return document.getElementById(id); }
const openBtn = $('openBtn'), file = $('file'), playBtn = $('playBtn'), pauseBtn = $('pauseBtn');
const openBtn2 = $('openBtn2'), file2 = $('file2'), vol2 = $('vol2'), listBtn = $('listBtn');
const prevBtn = $('prevBtn'), nextBtn = $('nextBtn'), demoBtn = $('demoBtn');
const recBtn = $('recBtn'), renderBtn = $('renderBtn');
const seek = $('seek'), tCur = $('tCur'), tDur = $('tDur');
const rate = $('rate'), speed = $('speed'), vol = $('vol'), fsBtn = $('fsBtn');
const titleEl = $('title'), ui = $('ui'), recBadge = $('recBadge'), recTimeEl = $('recTime');
const hint = $('hint'), plWrap = $('plWrap'), plList = $('plList'), saveBookBtn = $('saveBookBtn');
const videoOverlay = $('videoOverlay'), vidClose = $('vidClose');
// Not a constant: a video element stuck opening its source is swapped for a fresh one.
let bookVid = $('bookVid');

let bookName = 'lumaveil';
// The name an opened book file gave itself (or its file's), which its
// chapters do not replace; null for a book made of picked files.
let bookOwnName = null;
const hintDefault = hint.innerHTML;
let hintT = null;

// The hint line shows one line; its tooltip holds the whole text, whoever wrote it.
new MutationObserver(() => { hint.title = hint.textContent; })
  .observe(hint, { childList: true, characterData: true, subtree: true });
hint.title = hint.textContent;

// A running recording, render or demo marks its button, for the eye and for
// assistive technology alike.
function markPressed(btn, on) { btn.setAttribute('aria-pressed', on ? 'true' : 'false'); }
function markRunning(btn, on) {
  btn.classList.toggle('rec-on', on);
  markPressed(btn, on);
}

// The window's title names the open book.
const docTitle = document.title;
function showBookName(named) {
  document.title = named ? bookName + ' — Lumaveil' : docTitle;
}

// A media element counts as sounding only while it plays a source of its own
// (the attribute, not the src property, which turns "" into the page's URL).
function isSounding(el) {
  return !el.paused && !!el.getAttribute('src');
}

function flash(msg, ms = 6000) {
  hint.textContent = msg;
  hint.classList.add('flash');
  // A message is there to be read: the control panel shows it.
  showForMessage();
  clearTimeout(hintT);
  hintT = setTimeout(() => {
    hintT = null;
    hint.innerHTML = hintDefault;
    hint.classList.remove('flash');
  }, ms);
}

function fmt(s) {
  if (!Number.isFinite(s)) return '0:00';
  s = Math.max(0, Math.trunc(s));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  const two = (n) => (n < 10 ? '0' : '') + n;
  return h > 0 ? h + ':' + two(m) + ':' + two(sec) : m + ':' + two(sec);
}

// Platform questions that may never be answered (an encoder test, the
// adapter, a video that neither opens nor fails) get this long.
const ASK_MS = 10000;

// `p`, or a rejection with `text` once `ms` have passed without it settling.
function bounded(p, ms, text) {
  let t;
  const late = new Promise((_, reject) => { t = setTimeout(() => reject(new Error(text)), ms); });
  return Promise.race([p, late]).finally(() => clearTimeout(t));
}
