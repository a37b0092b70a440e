// How many new full-window frames this engine shows a second by each way of
// getting a 1920×1080 picture to the screen, in the real window, under each
// painting choice the host offers where no render node opens. Every frame is
// one fill with a changing corner, so this is the presenting alone: the
// ceiling of any drawing sent that way. The reference is the page's own 2D
// canvas filled on the page's thread, measured in the same window.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node host/bench/present.mjs [--painting=cpu,gl] [--ways=fill2d,glclear,...]
//                     (from the repository root, after building build/lumaveil)
//
// Ways: fill2d (the reference), glclear (a WebGL canvas on the page, cleared
// to a new colour), gltex (a WebGL canvas on the page drawing a texture of a
// 2D frame made on the page), gltexworker (the same, the 2D frame made in a
// worker and sent as an ImageBitmap), glworker (a WebGL canvas handed to a
// worker by transferControlToOffscreen, cleared there), bmrworker (a
// bitmaprenderer canvas showing a worker's ImageBitmap).
// BENCH_ROUNDS rounds (1), each its own start of the host per choice.
import { startApp, sleep } from '../tests/e2e/harness.mjs';
import { framesShown } from './shown.mjs';

const arg = (name, dflt) => (process.argv.find((a) => a.startsWith(`--${name}=`)) || `=${dflt}`).split('=')[1].split(',').filter(Boolean);
const CHOICES = arg('painting', 'cpu,gl');
const WAYS = arg('ways', 'fill2d,glclear,gltex,gltexworker,glworker,bmrworker');
const ROUNDS = Number(process.env.BENCH_ROUNDS) || 1;
const SECS = Number(process.env.BENCH_SECONDS) || 8;
// BENCH_HIDE: the page's elements (top-level selectors, or * for all) hidden
// meanwhile, to see what painting the rest of the page costs.
const HIDE = process.env.BENCH_HIDE || '';
// BENCH_IDLE=1: the panels hidden as the page hides them (faded out).
const IDLE = process.env.BENCH_IDLE === '1';

const shown = () => framesShown(5);

// Runs in the page: one way for `secs` seconds over a canvas laid over the
// whole window; the page's own loop is held meanwhile.
async function probe(way, secs, hide, idle) {
  rendering = true;
  const hidden = [...document.body.children].filter((el) => el.style.display !== 'none' && (hide === '*' || hide.split(',').some((q) => q && el.matches(q))));
  for (const el of hidden) el.style.display = 'none';
  // As the page leaves its panels while the flight plays untouched.
  if (idle) { hideTop(); hideBottom(); await new Promise((r) => setTimeout(r, 1000)); }
  const W = Math.round(innerWidth * (devicePixelRatio || 1)), H = Math.round(innerHeight * (devicePixelRatio || 1));
  const c = document.createElement('canvas');
  c.width = W; c.height = H;
  c.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';
  document.body.append(c);
  const workerSrc = `
    let cv, g, gl, n = 0;
    const mark = (g, n) => { g.fillStyle = 'rgb(' + (n * 37) % 256 + ',' + (n * 91) % 256 + ',' + (n * 13) % 256 + ')'; g.fillRect(0, 0, 32, 32); };
    onmessage = (e) => {
      const m = e.data;
      if (m.kind === 'bitmap') {
        if (!cv) { cv = new OffscreenCanvas(m.W, m.H); g = cv.getContext('2d', { alpha: false }); }
        n++;
        g.fillStyle = '#05010a'; g.fillRect(0, 0, m.W, m.H); mark(g, n);
        const bm = cv.transferToImageBitmap();
        postMessage(bm, [bm]);
      } else if (m.kind === 'glworker') {
        gl = m.canvas.getContext('webgl', { alpha: false, antialias: false });
        if (!gl) { postMessage({ n: -1 }); return; }
        const raf = self.requestAnimationFrame ? (f) => self.requestAnimationFrame(f) : (f) => setTimeout(f, 16);
        const t0 = performance.now();
        const tick = () => {
          n++;
          gl.clearColor((n * 37) % 256 / 255, (n * 91) % 256 / 255, (n * 13) % 256 / 255, 1);
          gl.clear(gl.COLOR_BUFFER_BIT);
          if (performance.now() - t0 < m.secs * 1000) raf(tick); else postMessage({ n, raf: !!self.requestAnimationFrame });
        };
        raf(tick);
      }
    };`;
  const worker = () => new Worker(URL.createObjectURL(new Blob([workerSrc], { type: 'text/javascript' })));
  const out = { way, W, H };
  try {
    if (way === 'glworker') {
      const w = worker();
      const off = c.transferControlToOffscreen();
      const r = await new Promise((res) => { w.onmessage = (e) => res(e.data); w.postMessage({ kind: 'glworker', canvas: off, secs }, [off]); });
      w.terminate();
      if (r.n < 0) return { ...out, error: 'no WebGL in a worker' };
      return { ...out, fps: r.n / secs, note: r.raf ? 'worker rAF' : 'worker timer 16 ms' };
    }
    let gl = null, draw = null;
    if (way.startsWith('gl')) {
      gl = c.getContext('webgl', { alpha: false, antialias: false, depth: false, preserveDrawingBuffer: false });
      if (!gl) return { ...out, error: 'no WebGL on the page' };
      const dbg = gl.getExtension('WEBGL_debug_renderer_info');
      out.renderer = dbg ? gl.getParameter(dbg.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
      if (way !== 'glclear') {
        const sh = (type, src) => { const s = gl.createShader(type); gl.shaderSource(s, src); gl.compileShader(s); return s; };
        const pr = gl.createProgram();
        gl.attachShader(pr, sh(gl.VERTEX_SHADER, 'attribute vec2 p; varying vec2 t; void main() { t = vec2(p.x * .5 + .5, .5 - p.y * .5); gl_Position = vec4(p, 0., 1.); }'));
        gl.attachShader(pr, sh(gl.FRAGMENT_SHADER, 'precision mediump float; varying vec2 t; uniform sampler2D s; void main() { gl_FragColor = texture2D(s, t); }'));
        gl.linkProgram(pr);
        gl.useProgram(pr);
        gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
        gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
        gl.enableVertexAttribArray(0);
        gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
        gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
        for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST], [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
        draw = (src) => { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src); gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4); };
      }
    }
    const g2 = way === 'fill2d' ? c.getContext('2d', { alpha: false }) : null;
    const bmr = way === 'bmrworker' ? c.getContext('bitmaprenderer') : null;
    const pageOff = way === 'gltex' ? new OffscreenCanvas(W, H) : null;
    const pg = pageOff ? pageOff.getContext('2d', { alpha: false }) : null;
    const mark = (g, n) => { g.fillStyle = 'rgb(' + (n * 37) % 256 + ',' + (n * 91) % 256 + ',' + (n * 13) % 256 + ')'; g.fillRect(0, 0, 32, 32); };
    // Worker frames: two in flight, the newest shown at each animation frame.
    let w = null, ready = null;
    if (way === 'gltexworker' || way === 'bmrworker') {
      w = worker();
      w.onmessage = (e) => { if (ready) ready.close(); ready = e.data; w.postMessage({ kind: 'bitmap', W, H }); };
      w.postMessage({ kind: 'bitmap', W, H });
      w.postMessage({ kind: 'bitmap', W, H });
    }
    let n = 0;
    const t0 = performance.now();
    await new Promise((done) => {
      const tick = () => {
        if (way === 'fill2d') { n++; g2.fillStyle = '#05010a'; g2.fillRect(0, 0, W, H); mark(g2, n); }
        else if (way === 'glclear') { n++; gl.clearColor((n * 37) % 256 / 255, (n * 91) % 256 / 255, (n * 13) % 256 / 255, 1); gl.clear(gl.COLOR_BUFFER_BIT); }
        else if (way === 'gltex') { n++; pg.fillStyle = '#05010a'; pg.fillRect(0, 0, W, H); mark(pg, n); const bm = pageOff.transferToImageBitmap(); draw(bm); bm.close(); }
        else if (ready) {
          n++;
          if (bmr) bmr.transferFromImageBitmap(ready); else { draw(ready); ready.close(); }
          ready = null;
        }
        if (performance.now() - t0 < secs * 1000) requestAnimationFrame(tick); else done();
      };
      requestAnimationFrame(tick);
    });
    if (w) w.terminate();
    return { ...out, fps: n / ((performance.now() - t0) / 1000) };
  } finally {
    c.remove();
    for (const el of hidden) el.style.display = '';
    rendering = false;
  }
}

const got = {};
for (let round = 0; round < ROUNDS; round++) {
  for (const choice of CHOICES) {
    const app = await startApp({ env: { LUMAVEIL_PAINTING: choice } });
    try {
      await app.timeouts({ script: 120000 });
      await app.setRect({ x: 0, y: 0, width: 1920, height: 1080 }).catch(() => {});
      await sleep(1500);
      for (const way of WAYS) {
        const grab = sleep(2000).then(shown);
        const r = await app.value(probe, way, SECS, HIDE, IDLE);
        r.shown = await grab;
        (got[choice + ' ' + way] = got[choice + ' ' + way] || []).push(r);
        console.log(`  round ${round + 1}, ${choice.padEnd(3)} ${way.padEnd(12)} ` + (r.error ? r.error : `${r.fps.toFixed(1).padStart(5)} made / ${r.shown.toFixed(1).padStart(5)} shown a second, ${r.W}×${r.H}` + (r.renderer ? `, ${r.renderer}` : '') + (r.note ? `, ${r.note}` : '')));
      }
    } finally {
      await app.close();
    }
  }
}
const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
console.log(`new frames shown a second, medians over ${ROUNDS} round(s), against the page's 2D canvas under the same choice:`);
for (const choice of CHOICES) {
  const ref = got[choice + ' fill2d'] ? median(got[choice + ' fill2d'].map((r) => r.shown)) : NaN;
  for (const way of WAYS) {
    const rs = (got[choice + ' ' + way] || []).filter((r) => !r.error);
    if (!rs.length) { console.log(`  ${choice.padEnd(3)} ${way.padEnd(12)} not available`); continue; }
    const s = median(rs.map((r) => r.shown));
    console.log(`  ${choice.padEnd(3)} ${way.padEnd(12)} ${s.toFixed(1).padStart(5)} shown (${(s / ref).toFixed(2)} of fill2d ${ref.toFixed(1)})`);
  }
}
process.exit(0);
