'use strict';
// Demo sound
// frequency, type, gain per chord voice; detune is (i - 2) × 4 cents.
const DEMO_VOICES = [[55, 'triangle', 0.16], [110, 'triangle', 0.16], [165, 'sawtooth', 0.05],
  [220, 'sawtooth', 0.05], [330, 'sawtooth', 0.05]];

function startDemo() {
  ensureCtx();
  const c = actx, now = c.currentTime;
  const gainNode = (v) => { const n = c.createGain(); n.gain.value = v; return n; };
  const osc = (f, type) => {
    const o = c.createOscillator();
    o.type = type;
    o.frequency.value = f;
    return o;
  };
  const g = gainNode(0);
  g.gain.setValueAtTime(0, now);
  g.gain.linearRampToValueAtTime(0.5, now + 1.5);
  g.connect(input);
  const nodes = [g];
  DEMO_VOICES.forEach(([f, type, level], i) => {
    const o = osc(f, type), vg = gainNode(level);
    o.detune.value = (i - 2) * 4;
    o.connect(vg);
    vg.connect(g);
    o.start();
    nodes.push(o, vg);
  });
  // The pulse swings the demo's level around its ramped value.
  const pulse = osc(1.8, 'sine'), pulseGain = gainNode(0.22);
  pulse.connect(pulseGain);
  pulseGain.connect(g.gain);
  pulse.start();
  nodes.push(pulse, pulseGain);
  const buf = c.createBuffer(1, 2 * c.sampleRate, c.sampleRate);
  const ch = buf.getChannelData(0);
  for (let i = 0; i < ch.length; i++) ch[i] = Math.random() * 2 - 1;
  const noise = c.createBufferSource();
  noise.buffer = buf;
  noise.loop = true;
  const bp = c.createBiquadFilter();
  bp.type = 'bandpass';
  bp.frequency.value = 900;
  bp.Q.value = 2;
  const noiseGain = gainNode(0.05);
  noise.connect(bp);
  bp.connect(noiseGain);
  noiseGain.connect(g);
  const sweep = osc(0.23, 'sine'), sweepGain = gainNode(650);
  sweep.connect(sweepGain);
  sweepGain.connect(bp.frequency);
  sweep.start();
  noise.start();
  nodes.push(noise, bp, noiseGain, sweep, sweepGain);
  demo = { nodes, g };
  demoBtn.textContent = '✨ Демо ⏹';
  markPressed(demoBtn, true);
}

function stopDemo() {
  if (!demo) return;
  const { nodes, g } = demo;
  const now = actx.currentTime;
  // Hold the level reached so far, or cancelling a fade-in would jump to silence.
  const level = g.gain.value;
  g.gain.cancelScheduledValues(now);
  g.gain.setValueAtTime(level, now);
  g.gain.linearRampToValueAtTime(0, now + 0.4);
  demo = null;
  demoBtn.textContent = '✨ Демо';
  markPressed(demoBtn, false);
  setTimeout(() => {
    for (const n of nodes) {
      try { if (typeof n.stop === 'function') n.stop(); } catch (e) { /* already stopped */ }
      try { n.disconnect(); } catch (e) { /* already released */ }
    }
  }, 600);
}

demoBtn.onclick = () => { if (demo) stopDemo(); else startDemo(); };
