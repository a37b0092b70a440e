// The panels as a listener meets them in the real window: legible over the
// brightest frame, steady whatever their labels say, every control named and
// reached with Tab, and in view while in use.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { wav } from '../../../tests/fixtures/bytes.mjs';

let app;
before(async () => { app = await h.startApp(); });
after(() => app && app.close());

// Where screenshots of the panels are kept for a person to look at.
const SHOTS = process.env.LUMAVEIL_SHOTS || fs.mkdtempSync('/tmp/lv-panel-shots-');
fs.mkdirSync(SHOTS, { recursive: true });

// WCAG contrast of two "r,g,b" colours.
const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
const lum = (rgb) => { const [r, g, b] = rgb.split(',').map(Number); return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b); };
const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };

// Every visible piece of text in the given parts, with the colour it is drawn
// in and its box in the window.
const texts = (sels) => app.value((sels) => {
  const out = [];
  for (const root of sels.map((s) => document.querySelector(s))) {
    const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!n.textContent.trim() || el.closest('select') || getComputedStyle(el).visibility === 'hidden') continue;
      const r = document.createRange();
      r.selectNodeContents(n);
      const b = r.getBoundingClientRect();
      if (b.width < 2 || b.height < 2) continue;
      const c = getComputedStyle(el).color.match(/[\d.]+/g).map(Number);
      out.push({ text: n.textContent.trim().slice(0, 24), colour: c.slice(0, 3).join(','), alpha: c[3] ?? 1, box: [b.x, b.y, b.width, b.height] });
    }
    // A select draws its chosen option itself.
    for (const s of root.querySelectorAll('select')) {
      const b = s.getBoundingClientRect();
      const c = getComputedStyle(s).color.match(/[\d.]+/g).map(Number);
      out.push({ text: s.id, colour: c.slice(0, 3).join(','), alpha: c[3] ?? 1, box: [b.x + 4, b.y + 4, b.width - 28, b.height - 8] });
    }
  }
  return out;
}, sels);

// The backdrop of each text as painted (the commonest colour of its box) must
// hold the text's colour at 4.5:1 or more; the text must be drawn there.
async function readContrast(sels, name) {
  await h.x('import', '-window', app.window, path.join(SHOTS, `${name}.png`));
  const low = [];
  for (const t of await texts(sels)) {
    assert.equal(t.alpha, 1, `${t.text}: drawn in an opaque colour`);
    const [x, y, w, hgt] = t.box.map(Math.round);
    const px = await h.pixels(app.window, x, y, Math.max(1, w), Math.max(1, hgt));
    const count = new Map();
    for (const p of px) count.set(p, (count.get(p) || 0) + 1);
    const bg = [...count].sort((a, b) => b[1] - a[1])[0][0];
    assert.ok(px.some((p) => contrast(p, bg) > 2), `${name}: "${t.text}" is drawn`);
    const ratio = contrast(t.colour, bg);
    if (ratio < 4.5) low.push(`"${t.text}" ${t.colour} on ${bg}: ${ratio.toFixed(2)}`);
  }
  assert.deepEqual(low, [], `${name}: texts below 4.5:1 over a white frame`);
}

// The flight stands still on its brightest possible frame: white.
const whiteFrame = () => app.value(() => {
  rendering = true;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, W, H);
});

let chapters;
function makeChapters() {
  const dir = fs.mkdtempSync(path.join(app.home.home, 'ch-'));
  return ['01 Начало.wav', '02 Лес.wav', '03 Конец.wav'].map((n, i) => {
    const p = path.join(dir, n);
    fs.writeFileSync(p, wav(90, 300 + 100 * i));
    return p;
  });
}
async function loadChapters() {
  chapters ??= makeChapters();
  await app.pickFiles('#file', chapters);
  await h.until('the chapters', async () => app.value(() => playlist.length === 3 && !audio.paused));
}

const centre = (sel) => app.value((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
}, sel);
// The window stands at the screen's origin, so page and screen points agree.
const moveTo = ([x, y]) => h.x('xdotool', 'mousemove', '--sync', String(x), String(y));
// A real click; `took` (page code) says when the page has seen it.
async function clickAt(sel, took) {
  await moveTo(await centre(sel));
  await h.x('xdotool', 'click', '1');
  if (took) await h.until(`the click on ${sel}`, async () => app.value(took), { timeout: 3000, every: 50 });
}
// A point over the flight, away from every panel.
const AWAY = [1000, 330];

test('over a white frame every text of the panels reads at 4.5:1 or more', async () => {
  assert.deepEqual(await h.geometry(app.window).then((g) => [g.x, g.y]), [0, 0]);
  await whiteFrame();
  await moveTo(AWAY);
  // Before a book: the transport buttons are disabled.
  await readContrast(['#plBar', '#ui'], 'panel-no-book');
  await app.value(() => { rendering = false; });
  await loadChapters();
  // The book's name (here the playing chapter's, with no album to share) titles the window.
  await h.until('the window to name the book', async () => (await h.windowName(app.window)) === '01 Начало — Lumaveil');
  // Paused and pointed at, so both panels are there whatever the wait for the name took.
  await app.value(() => pauseBtn.click());
  await moveTo([AWAY[0] + 5, AWAY[1]]);
  await app.value(() => { listBtn.click(); flash('Книга сохранена: /home/слушатель/Сказки.lv'); });
  await whiteFrame();
  await h.sleep(700);
  await readContrast(['#plBar', '#plList', '#ui'], 'panel-list-message');
  await app.value(() => { listBtn.click(); setBtn.click(); });
  await h.sleep(300);
  await readContrast(['#settings'], 'settings');
  await app.value(() => { setClose.click(); rendering = false; });
});

// The colour a control is painted in: the commonest of its box.
async function face(sel) {
  const [x, y, w, hgt] = await app.value((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [r.x, r.y, r.width, r.height].map(Math.round);
  }, sel);
  const count = new Map();
  for (const p of await h.pixels(app.window, x, y, w, hgt)) count.set(p, (count.get(p) || 0) + 1);
  return [...count].sort((a, b) => b[1] - a[1])[0][0];
}
const apart = (a, b) => Math.hypot(...a.split(',').map((v, i) => v - b.split(',')[i]));

test('▶ or ⏸ looks pressed as the book plays or stands, and ✨ Демо while it sounds', async (t) => {
  t.after(() => app.value(() => { if (demo) demoBtn.click(); rendering = false; }));
  if (!chapters) await loadChapters();
  // The pointer on the panel's own bottom edge keeps the panels and hovers no
  // control: no tooltip window stands over the buttons.
  await moveTo(await app.value(() => { const r = ui.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.bottom - 5)]; }));
  const faces = async (state) => {
    await h.until(state, async () => app.value((state) => ({
      paused: audio.paused && pauseBtn.getAttribute('aria-pressed') === 'true',
      playing: !audio.paused && playBtn.getAttribute('aria-pressed') === 'true',
      demo: !!demo && demoBtn.getAttribute('aria-pressed') === 'true',
    })[state], state));
    await whiteFrame();
    // Past the buttons' colour change.
    await h.sleep(500);
    await h.x('import', '-window', app.window, path.join(SHOTS, `pressed-${state}.png`));
    return { play: await face('#playBtn'), pause: await face('#pauseBtn'), demo: await face('#demoBtn') };
  };
  await app.value(() => pauseBtn.click());
  const paused = await faces('paused');
  await app.value(() => playBtn.click());
  const playing = await faces('playing');
  await app.value(() => demoBtn.click());
  const demoOn = await faces('demo');
  const seen = JSON.stringify({ paused, playing, demoOn });
  // Pressed and not pressed are far apart; each look is the same on every button.
  assert.ok(apart(paused.pause, paused.play) > 25, `paused: ⏸ marked, ▶ not: ${seen}`);
  assert.ok(apart(playing.play, playing.pause) > 25, `playing: ▶ marked, ⏸ not: ${seen}`);
  assert.ok(apart(paused.pause, playing.play) < 8 && apart(paused.play, playing.pause) < 8, `one look for each state: ${seen}`);
  assert.ok(apart(demoOn.demo, playing.demo) > 25 && apart(demoOn.demo, playing.play) < 8, `the demo marked while it sounds: ${seen}`);
});

// Every control of the panels and each one's box, with the panel's own.
const layout = () => app.value(() => {
  const boxes = {};
  for (const el of [ui, plWrap, ...document.querySelectorAll('#plBar button, #ui button, #ui select, #ui input, #ui .grp, #hint, #uiStatus')]) {
    const r = el.getBoundingClientRect();
    boxes[el.id || el.textContent.trim().slice(0, 8)] = [r.x, r.y, r.width, r.height].map(Math.round).join(',');
  }
  return boxes;
});

test('the panel and every control keep their places whatever the hint or a label says', async () => {
  if (!chapters) await loadChapters();
  await app.value(() => pauseBtn.click());
  await moveTo(AWAY);
  await h.sleep(700);
  const base = await layout();
  const LONG = 'Запись прервалась: ' + 'очень длинное сообщение об ошибке, '.repeat(12);
  const states = [
    ['a long message', () => app.value((m) => flash(m), LONG)],
    ['a short message', () => app.value(() => flash('ок'))],
    ['the demo on', () => clickAt('#demoBtn')],
    ['the demo off', () => clickAt('#demoBtn')],
    ['recording and render labels', () => app.value(() => { recBtn.textContent = '⏹ Стоп'; renderBtn.textContent = '⏹ 100%'; markRunning(renderBtn, true); })],
    ['the sleep timer counting', () => app.value(() => { sleepSel.value = '60'; sleepSel.dispatchEvent(new Event('change')); })],
    ['the sleep timer off', () => app.value(() => { sleepSel.value = '0'; sleepSel.dispatchEvent(new Event('change')); })],
  ];
  for (const [what, act] of states) {
    await act();
    await h.sleep(700);
    assert.deepEqual(await layout(), base, what);
    if (what === 'a long message') {
      const cut = await app.value(() => [hint.scrollWidth > hint.clientWidth, getComputedStyle(hint).textOverflow, hint.title]);
      assert.deepEqual(cut, [true, 'ellipsis', LONG], 'cut with an ellipsis, whole in its tooltip');
    }
    if (what === 'the sleep timer counting') {
      assert.match(await app.value(() => sleepLeft.offsetWidth > 0 && sleepLeft.textContent), /^🌙 (1:00:00|59:5\d)$/);
    }
    if (what === 'the demo on') {
      assert.equal(await app.value(() => [demoBtn.textContent, demoBtn.getAttribute('aria-pressed')].join(' ')), '✨ Демо ⏹ true');
    }
  }
  await app.value(() => { recBtn.textContent = '⏺ Запись'; renderBtn.textContent = '🎬 Рендер'; markRunning(renderBtn, false); });
  // One height for every button; no label spills out of its button.
  const buttons = await app.value(() => [...document.querySelectorAll('#ui button, #plBar button')]
    .map((b) => [b.id, b.getBoundingClientRect().height, b.scrollWidth <= b.clientWidth]));
  assert.deepEqual(buttons.filter(([, hgt, fits]) => hgt !== 38 || !fits), [], 'buttons of 38 px, labels inside');
  await moveTo(await centre('#demoBtn'));
  await h.x('import', '-window', app.window, path.join(SHOTS, 'panel-demo-hover.png'));
});

test('every control has a Russian tooltip and a name, is reached with Tab and shows its focus', async (t) => {
  t.after(() => app.value(() => { setClose.click(); if (plList.classList.contains('open')) listBtn.click(); document.activeElement.blur(); }));
  if (!chapters) await loadChapters();
  // The list open: its rows are controls too. The settings open, their
  // output list filled: whether it can be chosen is known only then.
  await app.value(async () => {
    pauseBtn.click();
    document.activeElement.blur();
    if (!plList.classList.contains('open')) listBtn.click();
    if (!settings.classList.contains('open')) setBtn.click();
    await fillSinks();
  });
  // A control's key: its id, or for a row of the list its place there (the
  // page itself, before the first Tab, has neither).
  const controls = await app.value(() => [...document.querySelectorAll('#plWrap button, #plList [role=button], #ui button, #ui select, #ui input, #settings button, #settings select')]
    .filter((el) => getComputedStyle(el).display !== 'none' && el.type !== 'file')
    .map((el) => {
      const labelled = el.getAttribute('aria-label') || (el.labels && el.labels[0] && el.labels[0].textContent) || el.textContent;
      return { id: el.id || (el.parentElement === plList ? el.className + '#' + [...plList.children].indexOf(el) : el.className), title: el.title, name: labelled.trim(), disabled: el.disabled };
    }));
  assert.ok(controls.filter((c) => c.id.startsWith('plItem')).length >= 3, `the chapters' rows: ${controls.map((c) => c.id)}`);
  const cyrillic = /[А-Яа-яЁё]/;
  for (const c of controls) {
    assert.match(c.title, cyrillic, `${c.id}: tooltip`);
    assert.match(c.name, cyrillic, `${c.id}: name`);
  }
  // Tab through the whole page.
  await moveTo(AWAY);
  await h.press(app.window, 'Escape');
  const seen = new Map();
  const focused = () => app.value(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    return { id: el.id || (el.parentElement === plList ? el.className + '#' + [...plList.children].indexOf(el) : el.className), ring: s.outlineStyle === 'solid' && parseFloat(s.outlineWidth) >= 2 };
  });
  let last = '';
  // Once round the page: the key reaches the page a moment after xdotool returns.
  for (let i = 0; i < 40 && !(seen.has('listBtn') && last === 'listBtn' && seen.size > 3); i++) {
    await h.x('xdotool', 'key', 'Tab');
    const prev = last;
    const f = await h.until('the focus to move', async () => { const f = await focused(); return f.id !== prev && f; }, { timeout: 3000, every: 50 });
    last = f.id;
    if (seen.has(f.id) && f.id === 'listBtn') break;
    seen.set(f.id, f.ring);
    if (f.id === 'setBtn') await h.x('import', '-window', app.window, path.join(SHOTS, 'focus-setBtn.png'));
  }
  // A disabled control (the output list of an engine that cannot switch outputs) takes no focus.
  const missing = controls.filter((c) => !c.disabled && !seen.has(c.id)).map((c) => c.id);
  assert.deepEqual(missing, [], `reached with Tab (in the order ${[...seen.keys()]})`);
  assert.deepEqual([...seen].filter(([id, ring]) => id && !ring).map(([id]) => id), [], 'a focus ring on each');
  // The ring shows in the window: the accent colour around ⚙.
  const box = await app.value(() => { const r = setBtn.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); });
  await app.value(() => setBtn.focus());
  await app.value(() => setBtn.matches(':focus-visible'));
  // The compositor shows the page's state a frame or two after it changes.
  let around = [];
  const ring = await h.until('the ring above ⚙ on the screen', async () => {
    around = await h.pixels(app.window, box[0] - 4, box[1] - 4, box[2] + 8, 4);
    return around.some((p) => contrast(p, '255,179,71') < 1.3);
  }, { timeout: 3000, every: 100 }).catch(() => false);
  assert.ok(ring, `accent ring above ⚙: ${[...new Set(around)].slice(0, 5)}`);
});

const shown = () => app.value(() => [!ui.classList.contains('hidden'), !plWrap.classList.contains('hidden')].join(' '));

// Waits `ms`, then says whether the panels are still there; and the time they took to hide.
async function shownAfter(ms) { await h.sleep(ms); return shown(); }
async function hideTime() {
  const t0 = Date.now();
  await h.until('the panels to hide', async () => (await shown()) === 'false false', { timeout: 9000, every: 100 });
  return Date.now() - t0;
}

test('with a book playing the panels stay while hovered, open, focused or saying something, and hide when idle', async () => {
  await app.value(() => playBtn.click());
  await h.until('the book to play', async () => app.value(() => !audio.paused));
  // Idle: they go about 3.5 s after the pointer last moved.
  await moveTo(AWAY);
  await moveTo([AWAY[0] + 5, AWAY[1]]);
  let t = await hideTime();
  assert.ok(t > 2500, `idle hiding after ${t} ms`);
  const cases = [
    ['the pointer on the control panel', async () => moveTo(await centre('#seekRow')), async () => moveTo(AWAY)],
    ['the pointer on the top panel', async () => moveTo(await centre('#openBtn2')), async () => moveTo(AWAY)],
    ['the playlist open', async () => { await clickAt('#listBtn', () => plList.classList.contains('open')); await moveTo(AWAY); },
      async () => { await clickAt('#listBtn', () => !plList.classList.contains('open')); await moveTo(AWAY); }],
    ['the settings open', async () => { await clickAt('#setBtn', () => settings.classList.contains('open')); await moveTo(AWAY); },
      async () => { await clickAt('#setClose', () => !settings.classList.contains('open')); await moveTo(AWAY); }],
    ['a control with the keyboard focus', async () => { await moveTo(AWAY); await h.press(app.window, 'Tab'); },
      async () => { await moveTo(AWAY); await h.x('xdotool', 'click', '1'); }],
    ['a message within its time', async () => { await moveTo(AWAY); await app.value(() => flash('Сообщение', 7000)); }, async () => h.until('the message to end', async () => app.value(() => hintT === null), { every: 50 })],
  ];
  for (const [what, use, end] of cases) {
    // Back in view, and done sliding in, before the pointer goes to them.
    await moveTo([AWAY[0], AWAY[1] + 20]);
    await h.sleep(700);
    await use();
    const kept = await shownAfter(5500);
    const why = await app.value(() => JSON.stringify({ open: [plList.className, settings.className], f: document.activeElement.id, hover: [plWrap, ui].map((p) => p.matches(':hover')) }));
    assert.equal(kept, 'true true', `${what}: kept (${why})`);
    await end();
    t = await hideTime();
    assert.ok(t > 2500, `${what}: hidden ${t} ms after the use ended`);
  }
  assert.deepEqual(await app.value(() => [plList.classList.contains('open'), settings.classList.contains('open')]), [false, false]);
});
