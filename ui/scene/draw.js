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

  // The light, energy setting its size only. Its sprite holds the background
  // with the light already added to it ("lighter"), so the frame-sized copy
  // is opaque and unfiltered: a filtered or additive copy of that size is the
  // dearest thing in the frame. At this sprite size neighbouring pixels of the
  // smooth gradient differ by about a level, so filtering adds nothing. The
  // sprite is repainted when the hue has moved by half a degree.
  const LP = 640;
  const hue = Math.round((hueBase + 20) * 2) / 2 % 360;
  let light = sprCache.get('light');
  if (!light || glowSpr.width !== LP) {
    glowSpr.width = LP;
    glowSpr.height = LP;
    light = { hue: NaN, img: null };
    sprCache.set('light', light);
  }
  if (light.hue !== hue) {
    glowCtx.globalCompositeOperation = 'source-over';
    glowCtx.fillStyle = '#05010a';
    glowCtx.fillRect(0, 0, LP, LP);
    const gg = glowCtx.createRadialGradient(LP / 2, LP / 2, 0, LP / 2, LP / 2, LP / 2);
    gg.addColorStop(0, 'rgba(255,250,235,0.85)');
    gg.addColorStop(0.12, 'rgba(255,225,170,0.55)');
    gg.addColorStop(0.35, 'hsla(' + hue + ',90%,65%,0.2)');
    gg.addColorStop(1, 'rgba(0,0,0,0)');
    glowCtx.globalCompositeOperation = 'lighter';
    glowCtx.fillStyle = gg;
    glowCtx.fillRect(0, 0, LP, LP);
    // A worker's bitmap is copied without a snapshot of its canvas.
    light.img = typeof glowSpr.transferToImageBitmap === 'function' ? glowSpr.transferToImageBitmap() : glowSpr;
    light.hue = hue;
  }
  const glowR = MIN * (0.16 + 0.22 * energyS);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(light.img, cx - 3.2 * glowR, cy - 3.2 * glowR, 6.4 * glowR, 6.4 * glowR);
  ctx.imageSmoothingEnabled = true;
  ctx.globalCompositeOperation = 'lighter';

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
  // Set in every frame: a sign drawn as text leaves round joins behind it.
  ctx.lineJoin = 'miter';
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
    if (typeof vigSpr.transferToImageBitmap === 'function') vigSpr = vigSpr.transferToImageBitmap();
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
  const HALF_PI = Math.PI / 2;

  // Size steps: index k stands for the size 2^(k/4); a sprite painted at a
  // step's size is drawn at 84 to 100 % of it.
  const step = (size) => Math.ceil(Math.log2(size) * 4);


  // The glyph atlas: every spiral sign and letter is rasterised once per size
  // step into a few large pages and copied from there. Text in a new size or
  // turn costs the engine a fresh rasterisation from the outline, and that
  // work does not run in parallel across render workers; a copy does. Pages
  // are AP × AP pixels, at most APAGES of them (64 MiB); when all are full,
  // the page least recently drawn from is cleared and refilled. Entries sit
  // at whole pixels with a transparent border, so a copy does not depend on
  // where in the atlas its entry landed.
  const AP = 2048, APAGES = 4;
  let atlas = sprCache.get('atlas');
  if (!atlas) {
    atlas = { pages: [], map: new Map(), frame: 0, ops: [] };
    sprCache.set('atlas', atlas);
  }
  const frameNo = ++atlas.frame;
  // Entries are measured as they are painted: centred, on the middle line.
  ctx.textAlign = 'center';
  // Room for a w × h entry, or null when every page is in use this frame.
  function atlasRoom(w, h) {
    if (w > AP || h > AP) return null;
    const fit = (pg) => {
      for (const sh of pg.shelves) {
        if (h <= sh.h && sh.h <= h + (h >> 2) + 2 && sh.x + w <= AP) {
          sh.x += w;
          return { pg, x: sh.x - w, y: sh.y };
        }
      }
      if (pg.top + h > AP) return null;
      pg.shelves.push({ y: pg.top, h, x: w });
      pg.top += h;
      return { pg, x: 0, y: pg.top - h };
    };
    for (const pg of atlas.pages) {
      const r = fit(pg);
      if (r) return r;
    }
    let pg = null;
    if (atlas.pages.length < APAGES) {
      const c = makeCanvas(AP, AP);
      pg = { c, g: c.getContext('2d'), shelves: [], top: 0, keys: [], used: 0 };
      atlas.pages.push(pg);
    } else {
      for (const p of atlas.pages) if (p.used < frameNo && (!pg || p.used < pg.used)) pg = p;
      if (!pg) return null;
      for (const k of pg.keys) atlas.map.delete(k);
      pg.keys = [];
      pg.shelves = [];
      pg.top = 0;
      pg.g.setTransform(1, 0, 0, 1, 0, 0);
      pg.g.clearRect(0, 0, AP, AP);
    }
    return fit(pg);
  }
  // The atlas entry of `text` in `font` at size px: filled with `fill` or
  // stroked with `stroke` at line width lw (round joins), anchored (centre,
  // middle) at (ox, oy) of its rectangle. Null when the atlas has no room.
  function atlasGet(key, text, font, px, fill, stroke, lw) {
    let e = atlas.map.get(key);
    if (e === undefined) {
      ctx.font = '100px ' + font;
      const m = ctx.measureText(text);
      const pad = 2 + lw, u = px / 100;
      const l = Math.ceil(Math.max(m.actualBoundingBoxLeft * u, 0) + pad);
      const r = Math.ceil(Math.max(m.actualBoundingBoxRight * u, 0) + pad);
      const up = Math.ceil(Math.max(m.actualBoundingBoxAscent * u, 0) + pad);
      const dn = Math.ceil(Math.max(m.actualBoundingBoxDescent * u, 0) + pad);
      const at = atlasRoom(l + r, up + dn);
      if (!at) return null;
      const g = at.pg.g;
      // Set at 100 px and scaled, slightly turned, as the frame's text was:
      // text at the identity transform is hinted to the pixel grid and would
      // take another shape than the same text turned.
      const k = u;
      g.setTransform(k * Math.cos(1e-3), k * Math.sin(1e-3), -k * Math.sin(1e-3), k * Math.cos(1e-3), at.x + l, at.y + up);
      g.font = '100px ' + font;
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.globalCompositeOperation = 'source-over';
      if (stroke) {
        g.strokeStyle = stroke;
        g.lineWidth = lw / k;
        g.lineJoin = 'round';
        g.strokeText(text, 0, 0);
      } else {
        g.fillStyle = fill;
        g.fillText(text, 0, 0);
      }
      e = { pg: at.pg, x: at.x, y: at.y, w: l + r, h: up + dn, ox: l, oy: up, px };
      atlas.map.set(key, e);
      at.pg.keys.push(key);
    }
    e.pg.used = frameNo;
    return e;
  }

  // Spiral inscriptions, bent letter by letter along the tunnel wall. The
  // frame's elements are first laid out and their atlas entries made, then
  // copied in order: a page written to after it was drawn from would be
  // copied whole by the engine before the write. An element whose centre
  // lies farther outside the frame than its own size is not drawn; one that
  // finds no room in the atlas is drawn as text.
  // ops: entry (or null), text, font, alpha, size, rc, rs, x, y, d, stroke
  const ops = atlas.ops;
  let nOps = 0;
  function op(e, text, font, alpha, size, rc, rs, x, y, d, stroke) {
    ops[nOps++] = e; ops[nOps++] = text; ops[nOps++] = font; ops[nOps++] = alpha;
    ops[nOps++] = size; ops[nOps++] = rc; ops[nOps++] = rs; ops[nOps++] = x;
    ops[nOps++] = y; ops[nOps++] = d; ops[nOps++] = stroke;
  }
  const SIGN_STROKE = 'hsl(38,100%,52%)', SIGN_FILL = 'hsl(44,100%,72%)', LETTER = 'rgb(255,238,196)';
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
    const flip = Math.cos(ang - HALF_PI) < 0;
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
    let px = cx + Math.cos(thc) * R, py = cy + Math.sin(thc) * R;
    if (px > -s && px < W + s && py > -s && py < H + s) {
      const rc = Math.cos(thc - HALF_PI + turn), rs = Math.sin(thc - HALF_PI + turn);
      const k = step(s);
      // Small signs are painted at twice the size: their thin lines keep
      // their sharpness when the copy halves it.
      const sb = (k <= 28 ? 2 : 1) * Math.pow(2, k / 4);
      op(atlasGet('s' + k + sign, sign, GFONT, sb, null, SIGN_STROKE, 0.10 * sb), sign, GFONT, 0.35 * a, s, rc, rs, px, py, 0, true);
      op(atlasGet('g' + k + sign, sign, GFONT, sb, SIGN_FILL, null, 0), sign, GFONT, a, s, rc, rs, px, py, 0, false);
    }

    th += dir * gapW / R;
    const k = Math.ceil(Math.log2(ts) * 8), tb = (k <= 56 ? 2 : 1) * Math.pow(2, k / 8);
    const dy = 0.02 * s;
    for (let i = 0; i < chars.length; i++) {
      const w = widths[i];
      thc = th + dir * w / (2 * R);
      th += dir * w / R;
      px = cx + Math.cos(thc) * R;
      py = cy + Math.sin(thc) * R;
      if (px < -ts || px > W + ts || py < -ts || py > H + ts) continue;
      const rc = Math.cos(thc - HALF_PI + turn), rs = Math.sin(thc - HALF_PI + turn);
      const ch = chars[i];
      op(atlasGet('t' + k + ch, ch, TFONT, tb, LETTER, null, 0), ch, TFONT, 0.92 * a, ts, rc, rs, px, py, dy, false);
    }
  }
  ctx.globalCompositeOperation = 'lighter';
  ctx.textAlign = 'center';
  for (let q = 0; q < nOps; q += 11) {
    const e = ops[q], alpha = ops[q + 3], size = ops[q + 4], rc = ops[q + 5], rs = ops[q + 6];
    const x = ops[q + 7], y = ops[q + 8], d = ops[q + 9];
    ctx.globalAlpha = alpha;
    if (e !== null) {
      const f = size / e.px;
      ctx.setTransform(rc * f, rs * f, -rs * f, rc * f,
        x - rc * f * e.ox + rs * f * e.oy - rs * d, y - rs * f * e.ox - rc * f * e.oy + rc * d);
      ctx.drawImage(e.pg.c, e.x, e.y, e.w, e.h, 0, 0, e.w, e.h);
      continue;
    }
    const text = ops[q + 1], font = ops[q + 2], kt = size / 100;
    ctx.setTransform(rc * kt, rs * kt, -rs * kt, rc * kt, x, y);
    ctx.font = '100px ' + font;
    if (ops[q + 10]) {
      ctx.strokeStyle = SIGN_STROKE;
      ctx.lineWidth = 0.10 * size / kt;
      ctx.lineJoin = 'round';
      ctx.strokeText(text, 0, 0);
    } else {
      ctx.fillStyle = font === GFONT ? SIGN_FILL : LETTER;
      ctx.fillText(text, 0, d / kt);
    }
  }
  ops.length = nOps;
  ctx.globalAlpha = 1;
  ctx.setTransform(1, 0, 0, 1, 0, 0);

  // Glows of the flying glyphs: a shadow blur costs tens of milliseconds at
  // these sizes, so each glow is blurred once per size step (sizes 2^(1/4)
  // apart, drawn at 84 to 100 % of the painted size) into a sprite of its
  // own, at a resolution that the blur leaves room for, and copied unfiltered
  // every frame: a blur that wide has no detail a filter would keep. The
  // sprite holds the glow turned by the glyph's tilt in the middle of its
  // size step; the tilt changes by less than 0.01 rad within one step.
  // Sprites live while their glyph flies.
  let fly = sprCache.get('fly');
  if (!fly) { fly = new Map(); sprCache.set('fly', fly); }
  // The glow of `text` anchored (centre, middle) at its origin, turned by
  // rot: font size px, shadow blur b in pixels of that size, letter spacing
  // lsp; the result is drawn with its anchor at (ox, oy) of the sprite.
  function glowSprite(text, font, px, b, lsp, color, rot) {
    const u = px / 100;
    ctx.font = '100px ' + font;
    if (hasLS) ctx.letterSpacing = lsp / u + 'px';
    const m = ctx.measureText(text);
    if (hasLS) ctx.letterSpacing = '0px';
    const l = Math.max(m.actualBoundingBoxLeft, m.width / 2) * u + lsp;
    const r = Math.max(m.actualBoundingBoxRight, m.width / 2) * u + lsp;
    const up = Math.max(m.actualBoundingBoxAscent * u, 0.6 * px), dn = Math.max(m.actualBoundingBoxDescent * u, 0.6 * px);
    const c = Math.cos(rot), sn = Math.sin(rot);
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    const us = [-l, r, -l, r], vs = [-up, -up, dn, dn];
    for (let i = 0; i < 4; i++) {
      const x = us[i] * c - vs[i] * sn, y = us[i] * sn + vs[i] * c;
      x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
    const pad = 1.6 * b + 2;
    x0 -= pad; y0 -= pad; x1 += pad; y1 += pad;
    const w = Math.ceil(x1 - x0), h = Math.ceil(y1 - y0);
    // Blurred at a resolution q with about 6 pixels of blur, then enlarged.
    const q = Math.min(1, 6 / Math.max(b, 1e-6));
    const lw = Math.max(1, Math.ceil(w * q)), lh = Math.max(1, Math.ceil(h * q));
    const lo = makeCanvas(lw, lh);
    const lc = lo.getContext('2d');
    lc.font = '100px ' + font;
    if (hasLS) lc.letterSpacing = lsp / u + 'px';
    lc.textAlign = 'center';
    lc.textBaseline = 'middle';
    // Only the shadow lands on the sprite: the text itself lies just outside
    // it (an engine blurs the whole span from the text to its shadow).
    const off = lw + lh + 2;
    lc.shadowColor = color;
    lc.shadowBlur = b * q;
    lc.shadowOffsetX = off;
    const k = u * q;
    lc.setTransform(c * k, sn * k, -sn * k, c * k, -x0 * q - off, -y0 * q);
    lc.fillStyle = '#000';
    lc.fillText(text, 0, 0);
    let img = lo;
    if (q < 1) {
      img = makeCanvas(w, h);
      img.getContext('2d').drawImage(lo, 0, 0, lw / q, lh / q);
    }
    if (typeof img.transferToImageBitmap === 'function') img = img.transferToImageBitmap();
    return { img, ox: -x0, oy: -y0, w, h, px };
  }
  // Flying glyphs, farthest (smallest u, newest) first so nearer ones cover them.
  ctx.globalCompositeOperation = 'source-over';
  ctx.textAlign = 'center';
  const alive = new Set();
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
    const rot = g.tilt * (1 - grow) * 0.6;
    const rc = Math.cos(rot), rs = Math.sin(rot);
    alive.add(g.i);
    let e = fly.get(g.i);
    if (!e || e.row !== row || e.dpr !== dpr || e.MIN !== MIN) {
      e = { row, dpr, MIN, k: NaN, glow: null, cglow: null, w100: -1 };
      fly.set(g.i, e);
    }
    // The tilt in the middle of a size step, from the size without its wobble.
    function tiltAt(sb) {
      return g.tilt * (1 - Math.min(1, Math.max(0, (sb * Math.pow(2, -1 / 8) / MIN - 0.03) / 0.78))) * 0.6;
    }
    ctx.globalAlpha = a;

    // The sign's glow, then the sign in the 100 px frame scaled by ks = s/100.
    const k = step(s);
    const sb = Math.pow(2, k / 4), mid = Math.pow(2, -1 / 8);
    if (e.k !== k) {
      e.glow = glowSprite(sign, GFONT, sb, Math.min(56 * dpr, 0.22 * sb * mid) / mid, 0, 'rgba(255,196,72,0.95)', tiltAt(sb));
      e.cglow = null;
      e.k = k;
    }
    let gl = e.glow, f = s / gl.px;
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(gl.img, x - gl.ox * f, y - gl.oy * f, gl.w * f, gl.h * f);
    ctx.imageSmoothingEnabled = true;
    const ks = s / 100;
    ctx.setTransform(rc * ks, rs * ks, -rs * ks, rc * ks, x, y);
    const grad = ctx.createLinearGradient(0, -50, 0, 50);
    grad.addColorStop(0, '#fff6d2');
    grad.addColorStop(0.35, '#ffd75a');
    grad.addColorStop(0.7, '#e0a12a');
    grad.addColorStop(1, '#a86a12');
    ctx.font = GF100;
    ctx.fillStyle = grad;
    ctx.fillText(sign, 0, 0);

    ctx.globalCompositeOperation = 'lighter';
    ctx.strokeStyle = 'rgba(255,240,200,0.35)';
    ctx.lineWidth = Math.max(1, 0.012 * s) / ks;
    ctx.strokeText(sign, 0, 0);
    ctx.globalCompositeOperation = 'source-over';

    // Short descriptions become wide-spaced capitals.
    const short = desc.length <= 16;
    const text = short ? desc.toUpperCase() : desc;
    const ls = short ? 0.28 : 0.06;
    let ts = (short ? 0.15 : 0.11) * s;
    const maxW = 0.9 * Math.min(W, 1.6 * MIN);
    // Measured without spacing: engines that include letter spacing in
    // measureText would count it twice, and the estimate must not depend on
    // whether the context supports spacing at all. Measured once per glyph.
    if (e.w100 < 0) {
      ctx.font = TF100;
      if (hasLS) ctx.letterSpacing = '0px';
      e.w100 = ctx.measureText(text).width;
    }
    // The limit caps the size at tcap, whatever the sign's size.
    const tcap = maxW / (e.w100 / 100 + ls * text.length);
    if (ts > tcap) ts = ts * maxW / (e.w100 * ts / 100 + ts * ls * text.length);
    // The caption's glow, centred under the sign, then the caption itself.
    // Its sprite follows the sign's size steps: painted at the caption size
    // of the step's largest sign, or at the capped size.
    const ccx = x - rs * 0.56 * s, ccy = y + rc * 0.56 * s;
    if (!e.cglow) {
      const tb = Math.min((short ? 0.15 : 0.11) * sb, tcap);
      e.cglow = glowSprite(text, TFONT, tb, Math.min(20 * dpr, 0.5 * tb * mid) / mid, tb * ls, 'rgba(255,180,60,0.8)', tiltAt(sb));
    }
    gl = e.cglow;
    f = ts / gl.px;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(gl.img, ccx - gl.ox * f, ccy - gl.oy * f, gl.w * f, gl.h * f);
    ctx.imageSmoothingEnabled = true;
    const kt = ts / 100;
    ctx.setTransform(rc * kt, rs * kt, -rs * kt, rc * kt, x, y);
    ctx.font = TF100;
    // Spacing is set in the 100 px frame too: ts·ls device pixels.
    if (hasLS) ctx.letterSpacing = ts * ls / kt + 'px';
    ctx.fillStyle = 'rgba(255,236,190,0.95)';
    ctx.fillText(text, 0, 0.56 * s / kt);
    if (hasLS) ctx.letterSpacing = '0px';
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }
  for (const i of fly.keys()) if (!alive.has(i)) fly.delete(i);
  ctx.globalAlpha = 1;
}
