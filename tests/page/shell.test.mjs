// The page's frame: time text, hint line, frame-rate setting, settings
// dialog, automatic hiding of the panels, full screen and keys.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageFile, pauseClock, wav } from './harness.mjs';

// Every page of this file must run without an uncaught error.
const h = pageFile();
let shared;
// Read-mostly checks share one page: each open costs a full page load.
before(async () => { shared = await h.open(); });

// A page whose fake clock stands still until the test moves it. The live
// tunnel is held (as during a render) so clock jumps do not draw frames.
async function openStill(opts = {}) {
  const page = await h.open({ ...opts, clock: true });
  await page.evaluate(() => { rendering = true; });
  await pauseClock(page);
  return page;
}

test('fmt', async () => {
  const page = shared;
  // Inputs are built in the page: NaN and the infinities do not survive serialisation.
  const got = await page.evaluate(() => [NaN, Infinity, -Infinity, undefined, '61', 0, 59.9, 61, 599, 3599, 3600, 3661.5, 36000].map((s) => fmt(s)));
  assert.deepEqual(got, ['0:00', '0:00', '0:00', '0:00', '0:00', '0:00', '0:59', '1:01', '9:59', '59:59', '1:00:00', '1:01:01', '10:00:00']);
});

test('markup: controls, texts and initial states', async () => {
  const page = shared;
  const info = await page.evaluate(() => {
    const q = (id) => document.getElementById(id);
    const ids = [...document.body.querySelectorAll('[id]')].map((e) => e.id);
    return {
      ids,
      btns: ['listBtn', 'openBtn2', 'openBtn', 'prevBtn', 'playBtn', 'pauseBtn', 'nextBtn', 'demoBtn', 'recBtn', 'renderBtn', 'setBtn', 'saveBookBtn', 'fsBtn', 'setClose', 'vidClose']
        .map((id) => [id, q(id).textContent, q(id).title, q(id).disabled]),
      rate: [...q('rate').options].map((o) => [o.value, o.text, o.selected]),
      fps: [...q('fpsSel').options].map((o) => [o.value, o.selected]),
      sink: [...q('sinkSel').options].map((o) => [o.value, o.text]),
      ranges: ['seek', 'speed', 'vol', 'vol2'].map((id) => [id, q(id).min, q(id).max, q(id).value]),
      files: [q('file').accept, q('file').multiple, q('file2').accept, q('file2').multiple],
      shown: ['file', 'file2', 'audio', 'audio2', 'recBadge', 'plList', 'settings', 'videoOverlay']
        .map((id) => getComputedStyle(q(id)).display),
      glyphs: [q('glyphsChk').checked, q('glyphsChk').closest('label').textContent.trim(), q('glyphsChk').closest('label').title],
      title: document.title,
      lang: document.documentElement.lang,
      audioSrc: [q('audio').getAttribute('src'), q('audio2').getAttribute('src')],
      vidControls: q('bookVid').controls,
    };
  });
  const order = ['c', 'title', 'recBadge', 'recTime', 'plWrap', 'listBtn', 'openBtn2', 'plList', 'file2', 'ui', 'seekRow', 'tCur', 'seek', 'tDur',
    'btnRow', 'openBtn', 'file', 'prevBtn', 'playBtn', 'pauseBtn', 'nextBtn', 'demoBtn', 'recBtn', 'renderBtn', 'setBtn', 'saveBookBtn',
    'rate', 'speed', 'glyphsChk', 'vol', 'vol2', 'fsBtn', 'hint', 'settings', 'setClose', 'sinkSel', 'fpsSel', 'videoOverlay', 'bookVid', 'vidClose',
    'audio', 'audio2'];
  assert.deepEqual(info.ids.filter((id) => order.includes(id)), order, 'document order');
  assert.deepEqual(info.btns.find((b) => b[0] === 'playBtn'), ['playBtn', '▶', 'Играть', true]);
  assert.deepEqual(info.btns.find((b) => b[0] === 'renderBtn'), ['renderBtn', '🎬 Рендер', 'Отрендерить полёт в видео без прослушивания и сохранить книгу', false]);
  assert.deepEqual(info.btns.filter((b) => b[3]).map((b) => b[0]), ['prevBtn', 'playBtn', 'pauseBtn', 'nextBtn']);
  assert.deepEqual(info.rate, [['0.75', '0.75×', false], ['1', '1×', true], ['1.25', '1.25×', false], ['1.5', '1.5×', false], ['2', '2×', false]]);
  assert.deepEqual(info.fps, [['30', true], ['60', false], ['120', false]]);
  assert.deepEqual(info.sink, [['', 'По умолчанию']]);
  assert.deepEqual(info.ranges, [['seek', '0', '1000', '0'], ['speed', '10', '200', '60'], ['vol', '0', '100', '90'], ['vol2', '0', '100', '60']]);
  assert.deepEqual(info.files, ['audio/*,.lv,.lumaveil', true, 'audio/*', true]);
  assert.deepEqual(info.shown, ['none', 'none', 'none', 'none', 'none', 'none', 'none', 'none']);
  assert.deepEqual(info.glyphs, [true, '𓋹 иероглифы', 'Золотые иероглифы и спираль переводов']);
  assert.equal(info.title, 'Lumaveil — аудиокнига-тоннель');
  // The page cannot know the system's dialogs or the desktop's file types: it promises neither.
  const said = await page.evaluate(() => [document.querySelector('.setNote').textContent, hintDefault]);
  for (const t of said) assert.doesNotMatch(t, /Windows|двойн/);
  assert.equal(info.lang, 'ru');
  assert.deepEqual(info.audioSrc, [null, null]);
  assert.equal(info.vidControls, true);
  // The classes alone switch visibility.
  const opened = await page.evaluate(() => {
    for (const id of ['plList', 'settings', 'videoOverlay']) document.getElementById(id).classList.add('open');
    const shown = ['plList', 'settings', 'videoOverlay'].map((id) => getComputedStyle(document.getElementById(id)).display);
    for (const id of ['plList', 'settings', 'videoOverlay']) document.getElementById(id).classList.remove('open');
    return shown;
  });
  assert.deepEqual(opened, ['block', 'flex', 'flex']);
});

test('flash: plain text, own full time, a newer flash cancels the older restore', async () => {
  const page = await openStill();
  const state = () => page.evaluate(() => ({ html: hint.innerHTML, flash: hint.classList.contains('flash') }));
  const def = await page.evaluate(() => hintDefault);
  assert.match(def, /<b>\.lv<\/b>/);

  await page.evaluate(() => flash('<i>первое</i>'));
  let s = await state();
  assert.equal(s.html, '&lt;i&gt;первое&lt;/i&gt;', 'message goes in as text, not markup');
  assert.ok(s.flash);

  await page.clock.runFor(2000);
  await page.evaluate(() => flash('второе'));
  await page.clock.runFor(4500); // 6.5 s after the first: its restore must not fire
  s = await state();
  assert.equal(s.html, 'второе');
  assert.ok(s.flash);
  await page.evaluate(() => { hint.textContent = 'прогресс 50%'; });
  await page.clock.runFor(1600); // 6.1 s after the second
  s = await state();
  assert.equal(s.html, def, 'restore replaces whatever the line holds');
  assert.ok(!s.flash);

  await page.evaluate(() => flash('коротко', 1000));
  await page.clock.runFor(900);
  assert.equal((await state()).html, 'коротко');
  await page.clock.runFor(200);
  assert.equal((await state()).html, def);
});

test('lv.fps: stored rate read at load, select shows it, choice stored', async () => {
  const cases = [
    [{ 'lv.fps': '60' }, 60], [{ 'lv.fps': '120' }, 120], [{ 'lv.fps': '45' }, 30], [{ 'lv.fps': 'abc' }, 30], [{ 'lv.fps': '' }, 30],
    [{ 'lv.fps': '0' }, 30], [{}, 30],
  ];
  for (const [storage, want] of cases) {
    const page = await h.open({ storage });
    const got = await page.evaluate(() => ({ fps: liveFps, sel: fpsSel.value }));
    assert.deepEqual(got, { fps: want, sel: String(want) }, JSON.stringify(storage));
    await page.context().close();
  }
  const page = await h.open();
  await page.click('#setBtn');
  await page.selectOption('#fpsSel', '120');
  assert.deepEqual(await page.evaluate(() => [liveFps, localStorage.getItem('lv.fps')]), [120, '120']);
  // A throwing storage keeps the choice in effect for this page.
  await page.evaluate(() => {
    Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
  });
  await page.selectOption('#fpsSel', '60');
  assert.equal(await page.evaluate(() => liveFps), 60);
});

test('lv.fps: storage that throws at load leaves 30', async () => {
  const page = await h.open({
    init: () => Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } }),
  });
  assert.deepEqual(await page.evaluate(() => [liveFps, fpsSel.value]), [30, '30']);
});

test('settings dialog: two clicks open then close, the device list is filled only on opening', async () => {
  const page = shared;
  await page.evaluate(() => {
    window.__fills = 0;
    window.fillSinks = async () => { window.__fills++; };
  });
  const st = () => page.evaluate(() => [settings.classList.contains('open'), window.__fills]);
  assert.deepEqual(await st(), [false, 0]);
  await page.click('#setBtn');
  assert.deepEqual(await st(), [true, 1]);
  assert.ok(await page.isVisible('#settings'));
  await page.click('#setBtn');
  assert.deepEqual(await st(), [false, 1]);
  assert.ok(!(await page.isVisible('#settings')));
  await page.click('#setBtn');
  await page.click('#setClose');
  assert.deepEqual(await st(), [false, 2]);
});

// Puts the page into one of the states that decide whether the panels hide.
async function makeSounding(page, what) {
  await page.evaluate((what) => {
    const fake = (el, paused, src) => {
      Object.defineProperty(el, 'paused', { get: () => paused, configurable: true });
      el.getAttribute = (n) => (n === 'src' ? src : null);
    };
    for (const el of [audio, audio2]) { delete el.paused; delete el.getAttribute; }
    demo = null;
    if (what === 'book') fake(audio, false, 'blob:book');
    if (what === 'music') fake(audio2, false, 'blob:music');
    if (what === 'no-source') fake(audio, false, null);
    if (what === 'paused') fake(audio, true, 'blob:book');
    if (what === 'demo') demo = { nodes: [], g: null };
  }, what);
}

const panels = (page) => page.evaluate(() => ({
  top: !plWrap.classList.contains('hidden'),
  bottom: !ui.classList.contains('hidden'),
  title: titleEl.style.opacity,
}));

test('automatic hiding outside full screen', async () => {
  const cases = [
    ['nothing', false], ['paused', false], ['no-source', false],
    ['book', true], ['music', true], ['demo', true],
  ];
  const page = await openStill();
  for (const [what, hides] of cases) {
    await makeSounding(page, what);
    await page.mouse.move(600, 300);
    await page.clock.runFor(3400);
    assert.deepEqual(await panels(page), { top: true, bottom: true, title: '1' }, `${what}: shown before 3.5 s`);
    await page.clock.runFor(200);
    if (!hides) {
      await page.clock.runFor(60000);
      assert.deepEqual(await panels(page), { top: true, bottom: true, title: '1' }, `${what}: stays`);
    } else {
      assert.deepEqual(await panels(page), { top: false, bottom: false, title: '0' }, `${what}: hidden`);
      await page.mouse.move(610, 310);
      assert.deepEqual(await panels(page), { top: true, bottom: true, title: '1' }, `${what}: back on movement`);
      // Each movement restarts the countdown.
      await page.clock.runFor(3000);
      await page.mouse.move(620, 320);
      await page.clock.runFor(3000);
      assert.equal((await panels(page)).bottom, true);
      await page.clock.runFor(600);
      assert.equal((await panels(page)).bottom, false);
      // A touch pokes as well.
      await page.evaluate(() => window.dispatchEvent(new Event('touchstart')));
      assert.equal((await panels(page)).bottom, true);
    }
  }
});

test('automatic hiding waits while the interface is in use, then the full idle time', async () => {
  const page = await openStill();
  const centre = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  // Clear of every panel, the open playlist and the settings dialog (which
  // reaches down to 253 px with all its rows).
  const away = [1050, 300];
  const open = (sel) => page.evaluate((sel) => document.querySelector(sel).click(), sel);
  // [what, put it in use, end the use]; the pointer rests where each leaves it.
  const cases = [
    ['pointer on the control panel', async () => page.mouse.move(...await centre('#seekRow')), () => page.mouse.move(...away)],
    ['pointer on the top panel', async () => page.mouse.move(...await centre('#listBtn')), () => page.mouse.move(...away)],
    ['settings open', () => open('#setBtn'), () => open('#setClose')],
    ['playlist open', () => open('#listBtn'), () => open('#listBtn')],
    ['keyboard focus', () => page.keyboard.press('Tab'), () => page.evaluate(() => document.activeElement.blur())],
    ['a message within its time', () => page.evaluate(() => flash('сообщение', 8000)), async () => {}],
  ];
  await makeSounding(page, 'book');
  for (const [what, use, end] of cases) {
    await page.mouse.move(...away);
    await use();
    await page.clock.runFor(what.startsWith('a message') ? 8000 : 6000);
    assert.deepEqual(await panels(page), { top: true, bottom: true, title: '1' }, `${what}: kept`);
    await end();
    await page.clock.runFor(3000);
    assert.equal((await panels(page)).bottom, true, `${what}: the idle time counts from the end of the use`);
    await page.clock.runFor(1000);
    assert.deepEqual(await panels(page), { top: false, bottom: false, title: '0' }, `${what}: hidden once idle`);
  }
  // A click leaves its button focused, but not by keyboard: the panels still hide.
  await page.mouse.move(...away);
  await page.click('#speed');
  await page.mouse.move(...away);
  await page.clock.runFor(3600);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, ui.classList.contains('hidden')]), ['speed', true]);
  // Tabbing into the hidden panel brings it back; a message shows the control panel.
  await page.keyboard.press('Tab');
  assert.equal((await panels(page)).bottom, true);
  await page.evaluate(() => document.activeElement.blur());
  await page.clock.runFor(3600);
  assert.equal((await panels(page)).bottom, false);
  await page.evaluate(() => flash('сохранено'));
  assert.deepEqual(await panels(page), { top: false, bottom: true, title: '1' });
});

test('play and pause marked for the state, the demo while it sounds; the seek bar tells the time under the pointer', async () => {
  const page = await h.open();
  const pressed = () => page.evaluate(() => ['playBtn', 'pauseBtn', 'demoBtn'].map((id) => document.getElementById(id).getAttribute('aria-pressed')));
  assert.deepEqual(await pressed(), ['false', 'false', 'false'], 'nothing loaded');
  await page.evaluate(async (b) => {
    playlist = [{ file: new File([new Uint8Array(b)], 'a.wav', { type: 'audio/wav' }), title: 'a' }];
    await loadTrack(0);
  }, [...wav(20, 440)]);
  await page.waitForFunction(() => !audio.paused && audio.duration > 0);
  assert.deepEqual(await pressed(), ['true', 'false', 'false'], 'playing');
  await page.evaluate(() => pauseBtn.click());
  await page.waitForFunction(() => pauseBtn.getAttribute('aria-pressed') === 'true');
  assert.deepEqual(await pressed(), ['false', 'true', 'false'], 'paused');
  await page.evaluate(() => demoBtn.click());
  assert.deepEqual(await pressed(), ['false', 'true', 'true'], 'demo sounding');
  await page.evaluate(() => demoBtn.click());
  assert.deepEqual(await pressed(), ['false', 'true', 'false'], 'demo stopped');

  // On a slow machine the panels may have hidden while the chapter played:
  // a pointer move brings them back, and the tip is read once they stand.
  await page.mouse.move(600, 300);
  await page.waitForFunction(() => !ui.classList.contains('hidden') && getComputedStyle(ui).opacity === '1');
  const b = await page.locator('#seek').boundingBox();
  const tip = () => page.evaluate(() => [seekTip.classList.contains('on'), seekTip.textContent]);
  // The thumb's centre stands half a thumb (7 px) inside either end.
  for (const [f, want] of [[0, '0:00'], [0.5, '0:10'], [0.75, '0:15'], [1, '0:20']]) {
    await page.mouse.move(b.x + 7 + f * (b.width - 14), b.y + b.height / 2);
    assert.deepEqual(await tip(), [true, want], `at ${f}`);
  }
  await page.mouse.move(600, 300);
  assert.equal((await tip())[0], false, 'gone when the pointer leaves');
  await page.context().close();
});

test('automatic hiding in full screen', async () => {
  const page = await openStill();
  // Headless full screen is simulated: the document reports an element and
  // the change event is dispatched by hand.
  const setFS = (on) => page.evaluate((on) => {
    Object.defineProperty(document, 'fullscreenElement', { get: () => (on ? document.documentElement : null), configurable: true });
    document.dispatchEvent(new Event('fullscreenchange'));
  }, on);
  await setFS(true);
  assert.equal(await page.evaluate(() => isFS), true);
  assert.deepEqual(await panels(page), { top: false, bottom: false, title: '0' }, 'entering hides both');

  const vh = 760;
  await page.mouse.move(600, vh - 100);
  assert.deepEqual(await panels(page), { top: false, bottom: true, title: '0' }, 'bottom edge: control panel only, no title');
  // A pointer over the shown control panel but farther than 150 px from the bottom keeps it.
  const box = await page.locator('#ui').boundingBox();
  assert.ok(box.y < vh - 160, 'control panel reaches above the bottom band');
  await page.mouse.move(box.x + 5, box.y + 5);
  assert.deepEqual(await panels(page), { top: false, bottom: true, title: '0' }, 'over the panel: kept');
  await page.mouse.move(100, 350);
  assert.deepEqual(await panels(page), { top: false, bottom: false, title: '0' }, 'middle, away from panels: both hide');
  await page.mouse.move(100, 40);
  assert.deepEqual(await panels(page), { top: true, bottom: false, title: '0' }, 'top edge: top panel only');
  // Nothing plays, yet in full screen the scheduled hiding fires.
  await page.clock.runFor(3600);
  assert.deepEqual(await panels(page), { top: false, bottom: false, title: '0' });

  await setFS(false);
  assert.deepEqual(await panels(page), { top: true, bottom: true, title: '1' }, 'leaving pokes');
  assert.equal(await page.evaluate(() => isFS), false);
});

test('keys: Space plays or pauses once a source is loaded, KeyF toggles full screen', async () => {
  const cases = [
    // [playBtn enabled, book paused, music paused, key, expected click, default prevented]
    [false, true, true, 'Space', null, false],
    [true, true, true, 'Space', 'playBtn', true],
    [true, false, true, 'Space', 'pauseBtn', true],
    [true, true, false, 'Space', 'pauseBtn', true],
    [false, true, true, 'KeyF', 'fsBtn', false],
    [true, true, true, 'KeyA', null, false],
  ];
  const page = shared;
  for (const [enabled, p1, p2, code, want, prevented] of cases) {
    const got = await page.evaluate(([enabled, p1, p2, code]) => {
      playBtn.disabled = !enabled;
      pauseBtn.disabled = !enabled;
      Object.defineProperty(audio, 'paused', { get: () => p1, configurable: true });
      Object.defineProperty(audio2, 'paused', { get: () => p2, configurable: true });
      const clicks = [];
      // Catch the clicks before the buttons' own handlers run.
      const spy = (e) => { clicks.push(e.target.id); e.stopPropagation(); };
      window.addEventListener('click', spy, true);
      let dp = null;
      const after = (e) => { dp = e.defaultPrevented; };
      window.addEventListener('keydown', after);
      window.dispatchEvent(new KeyboardEvent('keydown', { code, key: code === 'Space' ? ' ' : code, cancelable: true, bubbles: true }));
      window.removeEventListener('click', spy, true);
      window.removeEventListener('keydown', after);
      return { clicks, dp };
    }, [enabled, p1, p2, code]);
    assert.deepEqual(got, { clicks: want ? [want] : [], dp: prevented }, JSON.stringify([enabled, p1, p2, code]));
  }
});

test('full-screen button asks for the root element and leaves when in full screen; refusals pass', async () => {
  const page = shared;
  const calls = await page.evaluate(async () => {
    const log = [];
    document.documentElement.requestFullscreen = function () { log.push(['enter', this === document.documentElement]); return Promise.reject(new TypeError('refused')); };
    document.exitFullscreen = () => { log.push(['exit']); return Promise.reject(new TypeError('refused')); };
    fsBtn.click();
    Object.defineProperty(document, 'fullscreenElement', { get: () => document.documentElement, configurable: true });
    fsBtn.click();
    await new Promise((r) => setTimeout(r, 0));
    return log;
  });
  assert.deepEqual(calls, [['enter', true], ['exit']]);
  assert.equal(h.errors.filter((e) => /refused/.test(String(e))).length, 0, 'no unhandled rejection');
});
