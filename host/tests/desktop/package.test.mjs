// `cpack -G DEB`: one Debian package of the installed files, its dependencies
// read from the libraries the executable links.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD, INSTALLED, tool, tempDir } from './support.mjs';

test('the Debian package holds the installed files under /usr and depends on the linked libraries', (t) => {
  const out = tempDir(t, 'deb');
  tool('cmake', 'cpack', ['-G', 'DEB', '--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', out]);
  const debs = fs.readdirSync(out).filter((f) => f.endsWith('.deb'));
  assert.equal(debs.length, 1, debs.join(' '));
  const deb = path.join(out, debs[0]);

  const contents = tool('dpkg', 'dpkg-deb', ['--contents', deb]);
  const files = contents.split('\n').map((l) => l.split(/\s+/).pop()).filter(Boolean);
  for (const f of INSTALLED) assert.ok(files.includes(`./usr/${f}`), `${f} in\n${contents}`);

  const field = (name) => tool('dpkg', 'dpkg-deb', ['--field', deb, name]).trim();
  assert.equal(field('Package'), 'lumaveil');
  const depends = field('Depends');
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libbrotli1', 'libc6']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/\./g, '\\.')} \\(>= `), `${lib} in ${depends}`);
  }
});
