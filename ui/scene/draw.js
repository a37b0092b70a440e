'use strict';
// Scene drawing: layers, light, glyphs, captions
// Layers back to front: background, light, stars, rings, glyphs, vignette.
function drawScene(t) {
  const sway = MIN * 0.012 * (0.4 + energyS);
  const cx = CX + Math.sin(0.31 * t) * sway;
  const cy = CY + Math.cos(0.23 * t) * sway;

  ctx.globalCompositeOperation = 'source-over';
  ctx.fillStyle = '#05010a';
  ctx.fillRect(0, 0, W, H);
  ctx.globalCompositeOperation = 'lighter';

  // The light: energy sets its size only.
  const glowR = MIN * (0.16 + 0.22 * energyS);
  glowCtx.clearRect(0, 0, 128, 128);
  const gg = glowCtx.createRadialGradient(64, 64, 0, 64, 64, 64);
  gg.addColorStop(0, 'rgba(255,250,235,0.85)');
  gg.addColorStop(0.12, 'rgba(255,225,170,0.55)');
  gg.addColorStop(0.35, 'hsla(' + ((hueBase + 20) % 360) + ',90%,65%,0.2)');
  gg.addColorStop(1, 'rgba(0,0,0,0)');
  glowCtx.fillStyle = gg;
  glowCtx.fillRect(0, 0, 128, 128);
  ctx.drawImage(glowSpr, cx - 3.2 * glowR, cy - 3.2 * glowR, 6.4 * glowR, 6.4 * glowR);

  for (let i = 0; i < stars.length; i++) {
    const st = stars[i];
    const p = 1 / st.z;
    const R = st.r * MIN * 0.5 * p;
    const x = cx + Math.cos(st.a) * R;
    const y = cy + Math.sin(st.a) * R;
    if (x < -20 || x > W + 20 || y < -20 || y > H + 20) continue;
    const al = 0.7 * Math.min(1, Math.max(0, 1.1 - st.z / MAXZ));
    const sz = Math.min(4, 1.2 * p) * dpr * 0.7;
    ctx.fillStyle = 'rgba(220,215,255,' + al + ')';
    ctx.fillRect(x - sz / 2, y - sz / 2, sz, sz);
  }

  rings.sort((a, b) => b.z - a.z);
  const twist = 0.55;
  const amp = 0.10 + 0.55 * energyS;
  for (let j = 0; j < rings.length; j++) {
    const ring = rings[j];
    const z = ring.z;
    const p = 1 / z;
    const baseR = 0.30 * MIN * p;
    if (baseR > 4 * MIN) continue;
    const nearFade = Math.min(1, (z - 0.055) / 0.25);
    const farFade = Math.min(1, (MAXZ - z) / 1.1);
    const a = 0.55 * nearFade * farFade;
    if (a <= 0.01) continue;
    const rot = ring.rot - 0.6 * camAngle + twist * z;
    const hue = (hueBase + 26 * z + 40 * bassS) % 360;
    ctx.strokeStyle = 'hsla(' + hue + ',85%,' + (52 + 28 * bassS) + '%,' + a + ')';
    ctx.lineWidth = Math.min(9, 1.1 + 2.2 * p * 0.55) * dpr * (0.8 + 0.8 * bassS);
    const s = ring.s;
    ctx.beginPath();
    for (let i = 0; i <= SEG; i++) {
      const k = i % SEG;
      const ang = rot + 2 * Math.PI * k / SEG;
      const rr = baseR * (1 + amp * s[k]);
      const x = cx + Math.cos(ang) * rr;
      const y = cy + Math.sin(ang) * rr;
      if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    }
    ctx.stroke();
  }

  if (glyphsOn) drawGlyphs(t, cx, cy);

  ctx.globalCompositeOperation = 'source-over';
  if (vigSpr === null || vigW !== W || vigH !== H) {
    vigSpr = makeCanvas(W, H);
    const vc = vigSpr.getContext('2d');
    const vg = vc.createRadialGradient(W / 2, H / 2, 0.35 * MIN, W / 2, H / 2, 0.72 * Math.max(W, H));
    vg.addColorStop(0, 'rgba(0,0,0,0)');
    vg.addColorStop(1, 'rgba(0,0,5,0.55)');
    vc.fillStyle = vg;
    vc.fillRect(0, 0, W, H);
    vigW = W;
    vigH = H;
  }
  ctx.drawImage(vigSpr, 0, 0);
}

function drawGlyphs(t, cx, cy) {
  // Without a catalogue or its fonts there is nothing worth drawing.
  if (typeof GLYPHS === 'undefined' || !GLYPHS || !GLYPHS.length) return;
  if (typeof GFONT !== 'string' || !GFONT || typeof TFONT !== 'string' || !TFONT) return;
  // Advance widths at 1 px, measured once per character: measuring text in
  // every frame is too slow for the spiral.
  function cw(kind, ch) {
    const key = kind + ch;
    let w = wCache.get(key);
    if (w === undefined) {
      ctx.font = '100px ' + (kind === 'g' ? GFONT : TFONT);
      w = ctx.measureText(ch).width / 100;
      wCache.set(key, w);
    }
    return w;
  }
  ctx.textBaseline = 'middle';
  const hasLS = 'letterSpacing' in ctx;
  // Text is set at a fixed 100 px and scaled to its size by the transform:
  // a font of a new size costs the engine a font lookup (milliseconds each),
  // and sizes here change continuously, for dozens of texts per frame.
  // Shadow blur ignores the transform, so it stays in device pixels.
  const GF100 = '100px ' + GFONT, TF100 = '100px ' + TFONT;

  // Spiral inscriptions, bent letter by letter along the tunnel wall.
  ctx.globalCompositeOperation = 'lighter';
  ctx.textAlign = 'center';
  for (let j = 0; j < spiralG.length; j++) {
    const g = spiralG[j];
    const p = 1 / g.z;
    const nearFade = Math.min(1, (g.z - 0.055) / 0.4);
    const farFade = Math.min(1, (MAXZ - g.z) / 1.3);
    const a = 0.9 * nearFade * farFade;
    if (a <= 0.02) continue;
    const s = 0.030 * MIN * p;
    if (s < 7 * dpr || s > 0.5 * MIN) continue;
    const ang = g.a + 0.6 * camAngle + 0.55 * g.z;
    const R = 0.30 * MIN * p * (0.80 + 0.05 * bassS);
    const ax = cx + Math.cos(ang) * R;
    const ay = cy + Math.sin(ang) * R;
    if (ax < -6 * s || ax > W + 6 * s || ay < -6 * s || ay > H + 6 * s) continue;
    // On the upper half the text runs the other way and is turned over,
    // so no inscription ever stands upside down.
    const flip = Math.cos(ang - Math.PI / 2) < 0;
    const dir = flip ? 1 : -1;
    const row = GLYPHS[g.i];
    const sign = row[0];
    const chars = Array.from(row[1]);
    const ts = 0.6 * s;
    const gapW = 0.28 * s;
    const trk = 0.12 * ts;
    const signW = cw('g', sign) * s;
    const widths = new Array(chars.length);
    let tot = signW + gapW;
    for (let i = 0; i < chars.length; i++) {
      widths[i] = cw('t', chars[i]) * ts + trk;
      tot += widths[i];
    }
    let th = ang - dir * tot / (2 * R);
    const turn = flip ? Math.PI : 0;

    let thc = th + dir * signW / (2 * R);
    th += dir * signW / R;
    const ks = s / 100;
    ctx.font = GF100;
    ctx.save();
    ctx.translate(cx + Math.cos(thc) * R, cy + Math.sin(thc) * R);
    ctx.rotate(thc - Math.PI / 2 + turn);
    ctx.scale(ks, ks);
    ctx.strokeStyle = 'hsla(38,100%,52%,' + 0.35 * a + ')';
    ctx.lineWidth = 0.10 * s / ks;
    ctx.lineJoin = 'round';
    ctx.strokeText(sign, 0, 0);
    ctx.fillStyle = 'hsla(44,100%,72%,' + a + ')';
    ctx.fillText(sign, 0, 0);
    ctx.restore();

    th += dir * gapW / R;
    const kt = ts / 100;
    ctx.font = TF100;
    ctx.fillStyle = 'rgba(255,238,196,' + 0.92 * a + ')';
    const dy = 0.02 * s / kt;
    for (let i = 0; i < chars.length; i++) {
      const w = widths[i];
      thc = th + dir * w / (2 * R);
      th += dir * w / R;
      ctx.save();
      ctx.translate(cx + Math.cos(thc) * R, cy + Math.sin(thc) * R);
      ctx.rotate(thc - Math.PI / 2 + turn);
      ctx.scale(kt, kt);
      ctx.fillText(chars[i], 0, dy);
      ctx.restore();
    }
  }

  // Flying glyphs, farthest (smallest u, newest) first so nearer ones cover them.
  ctx.globalCompositeOperation = 'source-over';
  ctx.textAlign = 'center';
  for (let j = flyG.length - 1; j >= 0; j--) {
    const g = flyG[j];
    const u = g.u;
    const grow = u * u * (3 - 2 * u);
    const fadeIn = Math.min(1, u / 0.12);
    const fo = Math.max(0, (u - 0.58) / 0.42);
    const fadeOut = 1 - fo * fo * (3 - 2 * fo);
    const a = fadeIn * fadeOut;
    if (a <= 0.01) continue;
    const s = MIN * (0.03 + 0.78 * grow) * (1 + 0.025 * Math.sin(2.2 * t + g.ph));
    if (s < 3) continue;
    const drift = 0.15 + 0.85 * grow;
    const x = cx + g.ox * MIN * drift;
    const y = cy + g.oy * MIN * drift;
    const row = GLYPHS[g.i];
    const sign = row[0];
    const desc = row[1];
    ctx.save();
    ctx.translate(x, y);
    ctx.rotate(g.tilt * (1 - grow) * 0.6);
    ctx.globalAlpha = a;

    // The sign, drawn in the 100 px frame scaled by ks = s/100.
    const ks = s / 100;
    ctx.save();
    ctx.scale(ks, ks);
    const grad = ctx.createLinearGradient(0, -0.5 * s / ks, 0, 0.5 * s / ks);
    grad.addColorStop(0, '#fff6d2');
    grad.addColorStop(0.35, '#ffd75a');
    grad.addColorStop(0.7, '#e0a12a');
    grad.addColorStop(1, '#a86a12');
    ctx.font = GF100;
    ctx.shadowColor = 'rgba(255,196,72,0.95)';
    ctx.shadowBlur = Math.min(56 * dpr, 0.22 * s);
    ctx.fillStyle = grad;
    ctx.fillText(sign, 0, 0);
    ctx.shadowBlur = 0;

    ctx.globalCompositeOperation = 'lighter';
    ctx.strokeStyle = 'rgba(255,240,200,0.35)';
    ctx.lineWidth = Math.max(1, 0.012 * s) / ks;
    ctx.strokeText(sign, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    ctx.restore();

    // Short descriptions become wide-spaced capitals.
    const short = desc.length <= 16;
    const text = short ? desc.toUpperCase() : desc;
    const ls = short ? 0.28 : 0.06;
    let ts = (short ? 0.15 : 0.11) * s;
    const maxW = 0.9 * Math.min(W, 1.6 * MIN);
    // Measured without spacing: engines that include letter spacing in
    // measureText would count it twice, and the estimate must not depend on
    // whether the context supports spacing at all.
    ctx.font = TF100;
    if (hasLS) ctx.letterSpacing = '0px';
    const w100 = ctx.measureText(text).width;
    const est = w100 * ts / 100 + ts * ls * text.length;
    if (est > maxW) ts = ts * maxW / est;
    const kt = ts / 100;
    ctx.save();
    ctx.scale(kt, kt);
    // Spacing is set in the 100 px frame too: ts·ls device pixels.
    if (hasLS) ctx.letterSpacing = ts * ls / kt + 'px';
    ctx.shadowColor = 'rgba(255,180,60,0.8)';
    ctx.shadowBlur = Math.min(20 * dpr, 0.5 * ts);
    ctx.fillStyle = 'rgba(255,236,190,0.95)';
    ctx.fillText(text, 0, 0.56 * s / kt);
    ctx.shadowBlur = 0;
    if (hasLS) ctx.letterSpacing = '0px';
    ctx.restore();
    ctx.restore();
  }
  ctx.globalAlpha = 1;
}
