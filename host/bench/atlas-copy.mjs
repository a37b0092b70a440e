// What a copy from the glyph atlas costs in the real window's render workers,
// against the text it replaces, one worker and three at once, 1000 calls a
// frame into a 1920×1080 OffscreenCanvas, each at a new turn and alpha, added
// ("lighter"):
//   text     letters with fillText
//   canvas   copies of a letter's rectangle of a 2048×2048 OffscreenCanvas
//   bitmap   the same from an ImageBitmap of that page
//   small    the same from one small OffscreenCanvas per letter
//   many     small copies from 512 different rectangles of the bitmap (manyc: of the canvas)
//   rect     a filled 56×68 rectangle; dot: a 1×1 one (the cost of a call itself)
//   tiny     a 4×4 copy
// A suffix changes the case: ":over" source-over, ":opaque" alpha 1,
// ":straight" no turn, ":nearest" no smoothing.
//
//   VARIANTS=text,bitmap,bitmap:straight xvfb-run -a -s "-screen 0 1920x1080x24" node host/bench/atlas-copy.mjs
import { startApp } from '../tests/e2e/harness.mjs';

const app = await startApp();
await app.timeouts({ script: 900000 });
try {
  const NAMES = (process.env.VARIANTS || 'text,canvas,bitmap,small').split(',');
  const out = await app.value(async (NAMES) => {
    const src = `
      const cv = new OffscreenCanvas(1920, 1080), ctx = cv.getContext('2d');
      const page = new OffscreenCanvas(2048, 2048), pg = page.getContext('2d');
      const LET = 'абвгдежзийклмнопрстуфхцчшщъыьэюя';
      pg.font = '48px serif'; pg.textAlign = 'center'; pg.textBaseline = 'middle'; pg.fillStyle = '#fed';
      const cells = [];
      for (let i = 0; i < LET.length; i++) { const x = 40 + (i % 32) * 60, y = 40 + Math.floor(i / 32) * 70; pg.fillText(LET[i], x, y); cells.push([x - 28, y - 34, 56, 68]); }
      const small = cells.map(([x, y, w, h]) => { const c = new OffscreenCanvas(w, h); c.getContext('2d').drawImage(page, x, y, w, h, 0, 0, w, h); return c; });
      const copyPage = new OffscreenCanvas(2048, 2048); copyPage.getContext('2d').drawImage(page, 0, 0);
      const bmp = copyPage.transferToImageBitmap();
      const many = [];
      for (let i = 0; i < 512; i++) many.push([(i % 64) * 30, 200 + Math.floor(i / 64) * 30, 14 + (i % 5), 18 + (i % 3)]);
      const variants = {
        many: (i) => { const c = many[(i * 7) % many.length]; ctx.drawImage(bmp, c[0], c[1], c[2], c[3], -7, -9, c[2], c[3]); },
        manyc: (i) => { const c = many[(i * 7) % many.length]; ctx.drawImage(page, c[0], c[1], c[2], c[3], -7, -9, c[2], c[3]); },
        text: (i, a) => { ctx.font = '100px serif'; ctx.fillText(LET[i % LET.length], 0, 0); },
        canvas: (i) => { const c = cells[i % cells.length]; ctx.drawImage(page, c[0], c[1], c[2], c[3], -28, -34, 56, 68); },
        bitmap: (i) => { const c = cells[i % cells.length]; ctx.drawImage(bmp, c[0], c[1], c[2], c[3], -28, -34, 56, 68); },
        rect: (i) => { ctx.fillRect(-28, -34, 56, 68); },
        dot: (i) => { ctx.fillRect(0, 0, 1, 1); },
        tiny: (i) => { const c = cells[i % cells.length]; ctx.drawImage(bmp, c[0], c[1], 4, 4, 0, 0, 4, 4); },
        small: (i) => { ctx.drawImage(small[i % small.length], -28, -34); },
      };
      onmessage = (e) => {
        const res = {};
        for (const full of e.data) {
          const [name, mode] = full.split(':');
          const f = variants[name], xs = [];
          for (let r = 0; r < 8; r++) {
            ctx.setTransform(1, 0, 0, 1, 0, 0); ctx.globalCompositeOperation = 'source-over'; ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 1920, 1080);
            ctx.globalCompositeOperation = mode === 'over' ? 'source-over' : 'lighter'; ctx.imageSmoothingEnabled = mode !== 'nearest'; ctx.fillStyle = '#fed'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
            const t0 = performance.now();
            for (let i = 0; i < 1000; i++) {
              const ang = mode === 'straight' ? 0 : i * 0.37 + r * 0.011, k = name === 'text' ? 0.2 + (i % 7) * 0.03 : 0.5 + (i % 7) * 0.07;
              ctx.setTransform(Math.cos(ang) * k, Math.sin(ang) * k, -Math.sin(ang) * k, Math.cos(ang) * k, 60 + (i * 37) % 1800, 60 + (i * 53) % 960);
              ctx.globalAlpha = mode === 'opaque' ? 1 : 0.3 + (i % 5) * 0.1;
              f(i);
            }
            ctx.globalAlpha = 1;
            ctx.getImageData(0, 0, 1, 1);
            xs.push(performance.now() - t0);
          }
          xs.sort((a, b) => a - b);
          res[full] = xs[xs.length >> 1];
        }
        postMessage(res);
      };`;
    const url = URL.createObjectURL(new Blob([src], { type: 'text/javascript' }));
    const names = NAMES;
    const run = async (k) => {
      const ws = Array.from({ length: k }, () => new Worker(url));
      const rs = await Promise.all(ws.map((w) => new Promise((r) => { w.onmessage = (e) => r(e.data); w.postMessage(names); })));
      ws.forEach((w) => w.terminate());
      return rs;
    };
    return JSON.stringify({ one: await run(1), three: await run(3), one2: await run(1) });
  }, NAMES);
  const r = JSON.parse(out);
  const f = (x) => x.toFixed(1).padStart(6);
  const med = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
  console.log('ms per 1000 letters (median of 8 frames; three workers: median over workers)');
  for (const n of NAMES) {
    const one = med([r.one[0][n], r.one2[0][n]]), three = med(r.three.map((x) => x[n]));
    console.log(`  ${n.padEnd(16)} one ${f(one)}  three ${f(three)}  (text/this: one ${(med([r.one[0].text, r.one2[0].text]) / one).toFixed(1)}×, three ${(med(r.three.map((x) => x.text)) / three).toFixed(1)}×)`);
  }
} finally {
  await app.close();
}
