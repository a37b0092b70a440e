// What the desktop tests share: the build, its application id, and running
// the desktop's own tools.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const BUILD = process.env.LV_BUILD_DIR || path.resolve('build');
export const APP_ID = 'app.lumaveil.Lumaveil';
export const BOOK_TYPE = 'application/x-lumaveil-book';

// The files an install puts under its prefix.
export const INSTALLED = [
  'bin/lumaveil',
  `share/applications/${APP_ID}.desktop`,
  `share/mime/packages/${APP_ID}.xml`,
  `share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
  `share/metainfo/${APP_ID}.metainfo.xml`,
];

// Runs a tool and returns its standard output; a missing tool fails with its
// name and the package that brings it.
export function tool(pkg, cmd, args, opts = {}) {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error(`${cmd} is missing: install ${pkg} (scripts/setup-debian.sh)`);
    throw new Error(`${cmd} ${args.join(' ')} failed (${e.status}):\n${e.stdout}${e.stderr}`);
  }
}

export function tempDir(t, name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `lv-${name}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}
