// Pruning of the glyph catalogue to the signs that the installed fonts draw.
// Real fonts: the system's Noto Sans Egyptian Hieroglyphs, a subset of it
// lacking chosen signs, and no hieroglyph font at all (the last two through a
// fontconfig setup of their own). The half-catalogue boundary is driven by
// making chosen signs render like the "no font has this" references.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setup, pageFile, uiDir } from './harness.mjs';

const NOTO = '/usr/share/fonts/truetype/noto/NotoSansEgyptianHieroglyphs-Regular.ttf';
const catalogue = new Function(fs.readFileSync(path.join(uiDir, 'glyphs.js'), 'utf8') + '; return GLYPHS;')();
const hasTool = (cmd) => { try { execFileSync('sh', ['-c', `command -v ${cmd}`]); return true; } catch { return false; } };
// The setup script installs both; their absence is a broken machine, not a reason to skip.
const needNoto = () => assert.ok(fs.existsSync(NOTO), `${NOTO} is missing: install fonts-noto-core`);
const needSubsetter = () => assert.ok(hasTool('pyftsubset'), 'pyftsubset is missing: install fonttools');

// Every page of this file must run without an uncaught error.
const h = pageFile();

const without = (cps) => catalogue.filter((r) => !cps.includes(r[0].codePointAt(0)));

test('with a font that draws every sign, all rows stay', async () => {
  needNoto();
  assert.equal(catalogue.length, 1071);
  const page = await h.open();
  const got = await page.evaluate(() => GLYPHS.map((r) => r[0]).join(''));
  assert.equal(got, catalogue.map((r) => r[0]).join(''));
});

test('signs drawn like the references leave, in catalogue order; half or less is not taken', async () => {
  const cps = catalogue.map((r) => r[0].codePointAt(0));
  const few = [cps[0], cps[5], cps[500], cps[1070]];
  const cases = [
    ['four signs', few, 1067],
    ['535 signs: 536 remain, just over half', cps.slice(0, 535), 536],
    ['536 signs: 535 remain, not over half', cps.slice(0, 536), 1071],
    ['every sign', cps, 1071],
  ];
  const page = await h.open();
  // The chosen signs are drawn as the first reference code point, as a font
  // list that lacks them would draw them; pruning then runs again on the
  // whole catalogue.
  await page.evaluate(() => {
    window.__full = GLYPHS.slice();
    window.__miss = new Set();
    const P = CanvasRenderingContext2D.prototype, orig = P.fillText;
    P.fillText = function (t, ...rest) {
      if (__miss.has(String(t).codePointAt(0)) && [...String(t)].length === 1) t = String.fromCodePoint(0x1345F);
      return orig.call(this, t, ...rest);
    };
  });
  for (const [name, missing, want] of cases) {
    const got = await page.evaluate((missing) => {
      __miss = new Set(missing);
      GLYPHS = __full.slice();
      pruneGlyphs();
      return GLYPHS.map((r) => r[0].codePointAt(0));
    }, missing);
    assert.equal(got.length, want, name);
    const expected = want === 1071 ? cps : cps.filter((c) => !missing.includes(c));
    assert.deepEqual(got, expected, name);
  }
});

test('pruning that fails leaves the catalogue whole', async () => {
  const page = await h.open({
    init: () => { CanvasRenderingContext2D.prototype.getImageData = () => { throw new DOMException('tainted', 'SecurityError'); }; },
  });
  assert.equal(await page.evaluate(() => GLYPHS.length), 1071);
  assert.deepEqual(h.errors.filter((e) => /tainted/.test(String(e))), []);
});

// A browser whose fontconfig hides the system's hieroglyph font and offers
// only the fonts in `dir`.
async function withFonts(dir, fn) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-fc-'));
  fs.writeFileSync(path.join(tmp, 'fonts.conf'), `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>/usr/share/fonts/truetype/noto/NotoSansEgyptianHieroglyphs*</glob></rejectfont></selectfont>
  ${dir ? `<dir>${dir}</dir>` : ''}
  <cachedir>${tmp}/cache</cachedir>
</fontconfig>`);
  const hh = await setup({}, { env: { ...process.env, FONTCONFIG_FILE: path.join(tmp, 'fonts.conf') } });
  try { return await fn(hh); } finally { await hh.close(); fs.rmSync(tmp, { recursive: true, force: true }); }
}

test('a real font lacking some signs: exactly those rows leave', async () => {
  needNoto();
  needSubsetter();
  const fontDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-font-'));
  try {
    const missing = [0x13000, 0x13005, 0x13100, 0x1342E];
    const ranges = [];
    let start = 0x13000;
    for (const m of missing) { if (m > start) ranges.push(`U+${start.toString(16)}-${(m - 1).toString(16)}`); start = m + 1; }
    if (start <= 0x1342E) ranges.push(`U+${start.toString(16)}-1342E`);
    execFileSync('pyftsubset', [NOTO, `--unicodes=${ranges.join(',')}`, '--name-IDs=*', `--output-file=${path.join(fontDir, 'subset.ttf')}`]);
    const got = await withFonts(fontDir, async (hh) => {
      const page = await hh.open();
      return page.evaluate(() => GLYPHS.map((r) => r[0]));
    });
    assert.deepEqual(got, without(missing).map((r) => r[0]));
  } finally {
    fs.rmSync(fontDir, { recursive: true, force: true });
  }
});

test('no font that draws hieroglyphs: the catalogue stays whole', async () => {
  const got = await withFonts(null, async (hh) => {
    const page = await hh.open();
    return page.evaluate(() => GLYPHS.length);
  });
  assert.equal(got, 1071);
});
