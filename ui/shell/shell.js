'use strict';
// Page shell: $, element constants, book name, hint line
function $(id) { return document.getElementById(id); }
const openBtn = $('openBtn'), file = $('file'), playBtn = $('playBtn'), pauseBtn = $('pauseBtn');
const openBtn2 = $('openBtn2'), file2 = $('file2'), vol2 = $('vol2');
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
const hintDefault = hint.innerHTML;
let hintT = null;

// A media element counts as sounding only while it plays a source of its own
// (the attribute, not the src property, which turns "" into the page's URL).
function isSounding(el) {
  return !el.paused && !!el.getAttribute('src');
}

function flash(msg, ms = 6000) {
  hint.textContent = msg;
  hint.classList.add('flash');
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
