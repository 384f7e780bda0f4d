#!/usr/bin/env node
// Checks that the package's copyright file names every npm package whose code the pages carry,
// each with its licence. What the pages carry comes from the last web build: the modules its
// browser bundle was made of (web/.svelte-kit/output/bundled-modules.txt, written by the build's
// own plugin in web/vite.config.ts), the packages those modules lie in, and the packages whose code
// those modules carry in turn, as their own source maps name them (a prebuilt file that bundles
// another library). Versions and licences come from web/package-lock.json.
//
//   node packaging/linux/check-copyright.mjs [web folder] [copyright file]
//
// Prints one line per package; ends with status 1 when one is missing or named with another
// licence, 2 when the build's list of modules is missing.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(process.argv[2] ?? path.join(here, '../../web'));
const copyrightFile = path.resolve(process.argv[3] ?? path.join(here, 'copyright'));
const listFile = path.join(web, '.svelte-kit/output/bundled-modules.txt');

// Code in the pages that no module id or source map names.
const UNNAMED = [
  {
    name: 'fflate',
    inside: '@sentry/replay',
    how: "its compression worker's code, a minified copy inlined as text",
  },
  {
    name: 'tailwindcss',
    inside: null,
    how: 'its base styles, written into the style sheet by PostCSS',
    when: () => fs.readFileSync(path.join(web, 'src/app.css'), 'utf8').includes('@tailwind base'),
  },
];
// Licences of code carried inside other packages that the lock file does not list.
const NOT_IN_LOCK = {
  '@sentry/rrweb': 'MIT',
  '@sentry/rrweb-snapshot': 'MIT',
};

if (!fs.existsSync(listFile)) {
  console.error(`${listFile} is missing: build the pages first (npm run build in web/)`);
  process.exit(2);
}
const lock = JSON.parse(fs.readFileSync(path.join(web, 'package-lock.json'), 'utf8'));

// The package a path lies in: the name after its last node_modules folder.
function packageOf(file) {
  const m = file.match(/^(.*\/node_modules\/)((?:@[^/]+\/)?[^/]+)(\/.*)?$/);
  return m ? { name: m[2], dir: m[1] + m[2] } : null;
}

// The source map a prebuilt file carries, if it has one beside it.
function ownSourceMap(file) {
  if (!/\.[cm]?js$/.test(file) || !fs.existsSync(file)) return null;
  const text = fs.readFileSync(file, 'utf8');
  const ref = text.match(/\/\/# sourceMappingURL=([^\s'"]+)\s*$/);
  if (!ref || ref[1].startsWith('data:')) return null;
  const mapFile = path.resolve(path.dirname(file), ref[1]);
  if (!fs.existsSync(mapFile)) return null;
  try {
    const map = JSON.parse(fs.readFileSync(mapFile, 'utf8'));
    return { mapFile, map };
  } catch {
    return null;
  }
}

// name -> { version, licence, where }
const carried = new Map();
function carry(name, version, licence, where) {
  if (!carried.has(name)) carried.set(name, { version, licence, where: new Set() });
  carried.get(name).where.add(where);
}
function fromLock(dir) {
  const key = path.relative(web, dir).split(path.sep).join('/');
  return lock.packages?.[key] ?? null;
}

const ids = fs
  .readFileSync(listFile, 'utf8')
  .split('\n')
  .filter(Boolean)
  .map((id) => id.replace(/^\0/, '').replace(/\?.*$/, ''));
const bundled = new Set();
for (const id of ids) {
  if (id.startsWith('vite/')) {
    // Vite's own helpers, which it writes into the bundle.
    const entry = fromLock(path.join(web, 'node_modules/vite'));
    carry('vite', entry?.version, entry?.license, 'the bundler writes its helpers into the pages');
    continue;
  }
  const pkg = packageOf(id);
  if (!pkg) {
    if (!id.startsWith(web + '/')) throw new Error(`a module from outside the pages' folder: ${id}`);
    if (id.startsWith(path.join(web, '.svelte-kit/generated') + '/')) {
      const entry = fromLock(path.join(web, 'node_modules/@sveltejs/kit'));
      carry('@sveltejs/kit', entry?.version, entry?.license, 'the modules it generates for the routes');
    }
    continue;
  }
  const entry = fromLock(pkg.dir);
  if (!entry) throw new Error(`${pkg.name} (${id}) is not in web/package-lock.json`);
  carry(pkg.name, entry.version, entry.license, 'bundled');
  bundled.add(pkg.name);
  const own = ownSourceMap(id);
  if (!own) continue;
  // A source under a node_modules folder is another package's; the others are the package's own
  // (its authors' other packages of the same repository among them).
  for (const source of own.map.sources ?? []) {
    const inner = packageOf(source);
    if (!inner || inner.name === pkg.name) continue;
    const innerEntry = fromLock(path.join(web, 'node_modules', inner.name));
    const licence = NOT_IN_LOCK[inner.name] ?? innerEntry?.license;
    const version = source.match(/\/((?:\d+\.){2}\d+[^/]*)\/[0-9a-f]{16,}\//)?.[1] ?? (NOT_IN_LOCK[inner.name] ? undefined : innerEntry?.version);
    carry(inner.name, version, licence, `inside ${pkg.name}`);
  }
}
for (const u of UNNAMED) {
  if (u.inside ? bundled.has(u.inside) : u.when()) {
    const entry = fromLock(path.join(web, 'node_modules', u.name));
    carry(u.name, entry?.version, NOT_IN_LOCK[u.name] ?? entry?.license, u.inside ? `inside ${u.inside}: ${u.how}` : u.how);
  }
}

// The copyright file's paragraphs: Files patterns and the licence's short names.
const paragraphs = fs
  .readFileSync(copyrightFile, 'utf8')
  .split(/\n[ \t]*\n/)
  .map((text) => {
    const fields = {};
    let last = null;
    for (const line of text.split('\n')) {
      const m = line.match(/^([A-Za-z-]+):\s*(.*)$/);
      if (m) {
        last = m[1].toLowerCase();
        fields[last] = m[2];
      } else if (last && /^\s/.test(line)) {
        fields[last] += '\n' + line.trim();
      }
    }
    return fields;
  })
  .filter((p) => p.files);

// SPDX identifiers, in the copyright file's short names.
const DEP5 = { MIT: 'Expat' };
function licenceTerms(expression) {
  return (expression ?? '')
    .replace(/[()]/g, ' ')
    .split(/\s+(?:AND|OR|and|or)\s+|\s+/)
    .filter((t) => t && !/^(AND|OR|and|or)$/.test(t))
    .map((t) => (DEP5[t] ?? t).toLowerCase());
}
function globMatches(pattern, file) {
  const re = new RegExp('^' + pattern.split('*').map((s) => s.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$');
  return re.test(file);
}

let failed = 0;
for (const [name, info] of [...carried].sort(([a], [b]) => a.localeCompare(b))) {
  const what = `${name}${info.version ? ' ' + info.version : ''} (${info.licence ?? 'licence unknown'}; ${[...info.where].join(', ')})`;
  if (!info.licence) {
    failed++;
    console.log(`FAILED: ${what}: no licence known; add it to NOT_IN_LOCK in ${path.basename(fileURLToPath(import.meta.url))}`);
    continue;
  }
  // The paragraph that applies (the last one whose pattern matches) must name the package itself,
  // not only a folder it lies in.
  const folder = `web/node_modules/${name}/`;
  const paragraph = paragraphs.findLast((p) => p.files.split(/\s+/).some((pattern) => globMatches(pattern, folder + 'x')));
  if (!paragraph || !paragraph.files.split(/\s+/).some((pattern) => pattern.startsWith(folder))) {
    failed++;
    console.log(`FAILED: ${what}: no Files paragraph names ${folder}`);
    continue;
  }
  const named = licenceTerms(paragraph.license.split('\n')[0]);
  const missing = licenceTerms(info.licence).filter((t) => !named.includes(t));
  if (missing.length) {
    failed++;
    console.log(`FAILED: ${what}: its paragraph says "License: ${paragraph.license.split('\n')[0]}", lacking ${missing.join(', ')}`);
    continue;
  }
  console.log(`ok: ${what}`);
}
console.log(`copyright: ${carried.size} packages carried by the pages, ${failed} not named with their licence`);
process.exit(failed ? 1 : 0);
