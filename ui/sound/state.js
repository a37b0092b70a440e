'use strict';
// Audio graph state, stored settings, media elements, spectrum, demo state, the playlists
// The graph is built at the first need of sound (ensureCtx) and lives as long as the page.
let actx = null, input = null, analyser = null, volGain = null, recDest = null, vol2Gain = null;
let mediaSrc = null, mediaSrc2 = null;
let sinkId = '', liveFps = 30;
try {
  // Read both before assigning: a throwing storage leaves both defaults.
  const storedSink = localStorage.getItem('lv.sink');
  const storedFps = Number(localStorage.getItem('lv.fps'));
  sinkId = storedSink || '';
  liveFps = storedFps || 30;
} catch (e) { /* no storage: defaults */ }
const audio = document.getElementById('audio');
const audio2 = document.getElementById('audio2');
const freq = new Uint8Array(256);
let demo = null;
// The book's chapters and the music: arrays of {file, title, url}, each with
// the index of its current entry (-1 for none). A book opening replaces them whole.
let playlist = [], cur = -1, playlist2 = [], cur2 = -1;
// A list is fresh while it was just filled from empty and has not played past 10 s.
let p1Fresh = false, p2Fresh = false;
// The opened book's flight video (a chapter source) or null; the panel offers it.
let bookVideo = null;
