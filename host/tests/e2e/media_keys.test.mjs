// The desktop's player controls in the real window: a session bus of its own
// (dbus-run-session), the player read and driven with gdbus as the shell's
// player and the media keys drive it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';
import { wav, makeBook } from '../../../tests/fixtures/bytes.mjs';

const run = promisify(execFile);
const PLAYER = 'org.mpris.MediaPlayer2.Player';

// A private session bus for the whole file: its address, and its end.
// Its own process group, so that the bus daemon ends with it.
async function sessionBus() {
  const bus = spawn('dbus-run-session', ['--', 'sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 3600'],
    { stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  const address = await new Promise((resolve, reject) => {
    bus.once('error', (e) => reject(new Error(`dbus-run-session: ${e.message} (install dbus)`)));
    bus.stdout.once('data', (d) => resolve(String(d).trim()));
  });
  bus.stdout.destroy();
  return { address, end: () => { try { process.kill(-bus.pid, 'SIGTERM'); } catch { /* gone already */ } } };
}

let bus, app, gdbus;
const name = `org.mpris.MediaPlayer2.${h.APP_ID}`;
const chapters = [1, 2, 3].map((i) => ({ title: `Глава ${i}`, bytes: wav(20, 300 + 100 * i) }));

before(async () => {
  bus = await sessionBus();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  gdbus = async (...args) => (await run('gdbus', ['call', '--session', ...args], { env, encoding: 'utf8' })).stdout;
  const home = h.makeHome();
  const file = path.join(home.home, 'Книга.lv');
  fs.writeFileSync(file, makeBook({ book: 'Моя книга', chapters }));
  app = await h.startApp({ args: [file], home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  await h.until('the first chapter to play', () => app.value(() => cur === 0 && !audio.paused && audio.currentTime > 0.5),
    { timeout: 30000 });
});
after(async () => {
  if (app) await app.close();
  if (bus) bus.end();
});

const names = async () => {
  const out = await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames');
  return [...out.matchAll(/'(org\.mpris\.MediaPlayer2\.[^']+)'/g)].map((m) => m[1]);
};
const call = (method, ...args) => gdbus('--dest', name, '--object-path', '/org/mpris/MediaPlayer2',
  '--method', method, ...args);
const get = (iface, prop) => call('org.freedesktop.DBus.Properties.Get', iface, prop);
const player = (prop) => get(PLAYER, prop);
const page = () => app.value(() => ({ cur, paused: audio.paused, time: audio.currentTime, rate: rate.value, ready: audio.readyState >= HTMLMediaElement.HAVE_METADATA }));

test('one player on the bus, named after the application id, names our desktop entry', async () => {
  // The web process exports no second player of its own.
  assert.deepEqual(await names(), [name]);
  assert.equal(await get('org.mpris.MediaPlayer2', 'DesktopEntry'), `(<'${h.APP_ID}'>,)\n`);
  assert.equal(await get('org.mpris.MediaPlayer2', 'Identity'), "(<'Lumaveil'>,)\n");
});

test('Metadata names the chapter, the book and the length; the status and the position follow the book', async () => {
  const meta = await player('Metadata');
  assert.match(meta, /'xesam:title': <'Глава 1'>/);
  assert.match(meta, /'xesam:album': <'Моя книга'>/);
  assert.match(meta, /'mpris:length': <int64 20000000>/);
  assert.match(await player('PlaybackStatus'), /'Playing'/);
  const at = Number((await player('Position')).match(/int64 (\d+)/)[1]) / 1e6;
  const { time } = await page();
  assert.ok(Math.abs(at - time) < 0.75, `the player says ${at} s, the book is at ${time} s`);
});

test('PlayPause pauses and resumes the chapter, Next moves to chapter 2, Previous back', async () => {
  await call(`${PLAYER}.PlayPause`);
  await h.until('the pause', async () => (await page()).paused);
  await h.until('the status', async () => /'Paused'/.test(await player('PlaybackStatus')));
  const stood = (await page()).time;
  await h.sleep(500);
  assert.equal((await page()).time, stood, 'paused: the time stands');
  assert.equal(Number((await player('Position')).match(/int64 (\d+)/)[1]), Math.round(stood * 1e6));

  await call(`${PLAYER}.PlayPause`);
  await h.until('the chapter to play on', async () => { const p = await page(); return !p.paused && p.time > stood; });

  await call(`${PLAYER}.Next`);
  await h.until('chapter 2', async () => (await page()).cur === 1);
  await h.until('its title', async () => /'xesam:title': <'Глава 2'>/.test(await player('Metadata')));
  await call(`${PLAYER}.Previous`);
  // With its metadata: before them the page has no length to seek within.
  await h.until('chapter 1 again', async () => { const p = await page(); return p.cur === 0 && p.ready; });
});

test('Seek and SetPosition move within the chapter as the slider does; Rate follows the reading rate', async () => {
  const from = (await page()).time;
  await call(`${PLAYER}.Seek`, '5000000');
  await h.until('the seek', async () => (await page()).time >= from + 4.5);

  const track = (await player('Metadata')).match(/'mpris:trackid': <objectpath '([^']+)'>/)[1];
  await call(`${PLAYER}.SetPosition`, track, '12000000');
  await h.until('the position', async () => { const t = (await page()).time; return t >= 12 && t < 13.5; });
  // A track id of an earlier chapter load is not this chapter.
  await call(`${PLAYER}.SetPosition`, track.replace(/\d+$/, '0'), '2000000');
  await h.sleep(300);
  assert.ok((await page()).time >= 12, 'a stale track id is ignored');

  await app.value(() => { rate.value = '1.5'; rate.dispatchEvent(new Event('change')); });
  await h.until('Rate 1.5', async () => /<1\.5>/.test(await player('Rate')));
  await call('org.freedesktop.DBus.Properties.Set', PLAYER, 'Rate', '<2.0>');
  await h.until('the reading rate 2', async () => (await page()).rate === '2');
  assert.equal(await app.value(() => audio.playbackRate), 2);
});

test('a second window on the same bus takes a name of its own, and its end leaves the first one', async () => {
  const second = await h.startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const own = `${name}.instance${second.pid}`;
  try {
    await h.until('the second player', async () => (await names()).includes(own));
    assert.deepEqual((await names()).sort(), [name, own].sort());
  } finally {
    await second.close();
  }
  await h.until('the second player to go', async () => !(await names()).includes(own));
  assert.deepEqual(await names(), [name]);
  assert.match(await player('PlaybackStatus'), /'Playing'|'Paused'/);
});
