// Writes ui/vendor/mp4box.js: the mp4box package of node_modules (its CommonJS
// build) wrapped as one classic script that declares the global MP4Box, as the
// page loads its scripts; and its licence beside it. Run after changing the
// package's version: node scripts/vendor-mp4box.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const pkg = path.join(root, 'node_modules', 'mp4box');
const dist = path.join(pkg, 'dist');
const version = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
const main = fs.readFileSync(path.join(dist, 'mp4box.all.cjs'), 'utf8');
// The one chunk the main file requires, by the name it requires it.
const req = [...main.matchAll(/require\('(\.\/[^']+)'\)/g)].map((m) => m[1]);
const chunks = [...new Set(req)];
if (chunks.length !== 1) throw new Error('mp4box.all.cjs requires ' + JSON.stringify(chunks) + ', one chunk expected');
const chunk = fs.readFileSync(path.join(dist, chunks[0]), 'utf8');
if (/require\(/.test(chunk)) throw new Error(chunks[0] + ' requires another file');
const strip = (s) => s.replace(/^\/\/# sourceMappingURL=.*$/m, '');
const out = `// mp4box ${version} (npm), BSD-3-Clause: see mp4box.LICENSE. Made by scripts/vendor-mp4box.mjs
// from its CommonJS build, wrapped so that a classic script declares MP4Box.
var MP4Box = (function () {
  var chunk = { exports: {} };
  (function (exports, module) {
${strip(chunk)}
  })(chunk.exports, chunk);
  var main = { exports: {} };
  (function (exports, module, require) {
${strip(main)}
  })(main.exports, main, function () { return chunk.exports; });
  return main.exports;
})();
`;
fs.writeFileSync(path.join(root, 'ui', 'vendor', 'mp4box.js'), out);
fs.copyFileSync(path.join(pkg, 'LICENSE'), path.join(root, 'ui', 'vendor', 'mp4box.LICENSE'));
