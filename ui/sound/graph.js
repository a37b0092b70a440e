'use strict';
// Audio graph, output device, spectrum bands
function ensureCtx() {
  if (actx) {
    if (actx.state === 'suspended') ignoreRejection(actx.resume());
    return;
  }
  const AC = window.AudioContext || window.webkitAudioContext;
  const c = new AC();
  input = c.createGain();
  analyser = c.createAnalyser();
  analyser.fftSize = 512;
  analyser.smoothingTimeConstant = 0.82;
  volGain = c.createGain();
  recDest = c.createMediaStreamDestination();
  // The spectrum is taken before the master volume: loudness does not change the tunnel.
  input.connect(analyser);
  analyser.connect(volGain);
  volGain.connect(c.destination);
  volGain.connect(recDest);
  volGain.gain.value = vol.value / 100;
  vol2Gain = c.createGain();
  vol2Gain.gain.value = vol2.value / 100;
  vol2Gain.connect(input);
  actx = c;
  applySink();
}

// A list's element gets its source node once, at its first load: an element
// can have only one, and from then on it sounds only through the graph.
function connectList(list) {
  ensureCtx();
  if (!list.src) {
    list.src = actx.createMediaElementSource(list.el);
    list.src.connect(list.into);
  }
}

function connectMedia() { connectList(bookList); }
function connectMedia2() { connectList(musicList); }

// Swallows the rejection of a request whose failure is meant to pass silently.
function ignoreRejection(p) {
  if (p && typeof p.catch === 'function') p.catch(() => {});
}

function hasSrc(el) {
  return !!el.getAttribute('src');
}

function applySink() {
  if (!actx || typeof actx.setSinkId !== 'function') return;
  const want = sinkId;
  let p;
  try { p = actx.setSinkId(want); } catch (e) { p = Promise.reject(e); }
  Promise.resolve(p).catch(() => {
    // A refusal that arrives after a newer choice must not undo that choice.
    if (sinkId !== want) return;
    sinkId = '';
    try { localStorage.setItem('lv.sink', ''); } catch (e) { /* not remembered */ }
  });
}

let sinkFill = 0;
async function fillSinks() {
  const my = ++sinkFill;
  sinkSel.replaceChildren(new Option('По умолчанию', ''));
  const md = navigator.mediaDevices;
  const outputs = async () => (await md.enumerateDevices()).filter((d) => d.kind === 'audiooutput');
  if (md && typeof md.enumerateDevices === 'function') {
    let outs = null;
    try { outs = await outputs(); } catch (e) { /* no list: default only */ }
    if (outs && outs.length && !outs.some((d) => d.label)) {
      // Names stay hidden until some media permission exists; the stream itself is not used.
      try {
        const s = await md.getUserMedia({ audio: true });
        s.getTracks().forEach((t) => t.stop());
        outs = await outputs();
      } catch (e) { /* keep the unnamed list */ }
    }
    // A newer fill has replaced the options meanwhile: do not append twice.
    if (my !== sinkFill) return;
    let n = 0;
    for (const d of outs || []) {
      if (!d.deviceId || d.deviceId === 'default') continue;
      sinkSel.append(new Option(d.label || 'Выход ' + (++n), d.deviceId));
    }
  }
  sinkSel.value = [...sinkSel.options].some((o) => o.value === sinkId) ? sinkId : '';
  const AC = window.AudioContext || window.webkitAudioContext;
  if (!AC || typeof AC.prototype.setSinkId !== 'function') {
    sinkSel.disabled = true;
    sinkSel.title = 'Смена аудиовыхода не поддерживается этим движком';
  }
}

function bands() {
  if (analyser) analyser.getByteFrequencyData(freq);
  return bandsFromFreq();
}

// Runs unchanged in the render workers: it may use no name but freq.
function bandsFromFreq() {
  let bass = 0, all = 0;
  for (let i = 0; i < 10; i++) bass += freq[i];
  for (let i = 0; i < 160; i++) all += freq[i];
  return { bass: bass / (10 * 255), all: all / (160 * 255) };
}
