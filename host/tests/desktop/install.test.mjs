// `cmake --install` into a prefix of its own, seen by the desktop's tools:
// the desktop entry and the AppStream data pass their validators, a book is
// recognised by its name and by its first bytes, and opens with Lumaveil.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { wav, makeBook } from '../../../tests/fixtures/bytes.mjs';
import { BUILD, APP_ID, BOOK_TYPE, INSTALLED, tool, tempDir } from './support.mjs';

function install(t) {
  const prefix = tempDir(t, 'prefix');
  tool('cmake', 'cmake', ['--install', BUILD, '--prefix', prefix]);
  return prefix;
}

test('the install puts every file under the prefix, and the desktop entry starts the installed executable', (t) => {
  const prefix = install(t);
  for (const f of INSTALLED) assert.ok(fs.statSync(path.join(prefix, f)).size > 0, f);
  assert.ok(fs.statSync(path.join(prefix, 'bin/lumaveil')).mode & 0o111, 'the executable can run');

  const entry = fs.readFileSync(path.join(prefix, `share/applications/${APP_ID}.desktop`), 'utf8');
  const key = (k) => (entry.match(new RegExp(`^${k.replace(/[[\]]/g, '\\$&')}=(.*)$`, 'm')) || [])[1];
  assert.equal(key('Exec'), `${path.join(prefix, 'bin/lumaveil')} %f`);
  assert.equal(key('MimeType'), `${BOOK_TYPE};`);
  assert.equal(key('Icon'), APP_ID);
  // The window's class: the real-window tests find the window by it.
  assert.equal(key('StartupWMClass'), APP_ID);
  assert.equal(key('GenericName'), 'Audiobook Player');
  assert.equal(key('GenericName[ru]'), 'Плеер аудиокниг');

  tool('desktop-file-utils', 'desktop-file-validate', [path.join(prefix, `share/applications/${APP_ID}.desktop`)]);
  tool('appstream', 'appstreamcli', ['validate', '--no-net', path.join(prefix, `share/metainfo/${APP_ID}.metainfo.xml`)]);
  const svg = fs.readFileSync(path.join(prefix, `share/icons/hicolor/scalable/apps/${APP_ID}.svg`), 'utf8');
  assert.match(svg, /^<\?xml[^>]*>\s*(<!--[^]*?-->\s*)?<svg /);
});

test('a book is our type by its name and, renamed, by its first bytes; it opens with our desktop entry', (t) => {
  const prefix = install(t);
  const share = path.join(prefix, 'share');
  tool('shared-mime-info', 'update-mime-database', [path.join(share, 'mime')]);
  const home = tempDir(t, 'home');
  // GNOME's way of asking (gio) reads the shared MIME database of XDG_DATA_DIRS.
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_DIRS: `${share}:/usr/share`, XDG_CURRENT_DESKTOP: 'GNOME',
  };
  const xdgMime = (...args) => tool('xdg-utils', 'xdg-mime', ['query', ...args], { env }).trim();

  const dir = tempDir(t, 'files');
  const book = makeBook({ book: 'Книга', chapters: [{ title: 'Глава', bytes: wav(0.2) }] });
  const cases = [
    ['Книга.lv', book, BOOK_TYPE],
    ['Книга.LUMAVEIL', book, BOOK_TYPE],
    ['Книга (копия)', book, BOOK_TYPE],
    ['Книга.копия', book, BOOK_TYPE],
    // A sound is still a sound: the magic is ours only.
    ['Глава.wav', wav(0.2), 'audio/x-wav'],
  ];
  for (const [name, bytes, want] of cases) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    assert.equal(xdgMime('filetype', file), want, name);
  }
  assert.equal(xdgMime('default', BOOK_TYPE), `${APP_ID}.desktop`);
});
