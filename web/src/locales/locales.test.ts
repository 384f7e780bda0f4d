import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { FALLBACK_LOCALE, SUPPORTED_LANGUAGES } from '$lib/languages';
import { EXPECTED_KEYS } from './expected-keys';

const files = import.meta.glob<Record<string, string>>('./*.json', { eager: true, import: 'default' });
const dictionaries: [string, Record<string, string>][] = SUPPORTED_LANGUAGES.map(({ tag }) => [tag, files[`./${tag}.json`]]);
const fallback = files[`./${FALLBACK_LOCALE}.json`];

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

const SRC = join(__dirname, '..');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(svelte|ts)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

describe('page dictionaries', () => {
  it('are one file per supported language and no other', () => {
    expect(Object.keys(files).sort()).toEqual(SUPPORTED_LANGUAGES.map(({ tag }) => `./${tag}.json`).sort());
  });

  it('list 596 distinct keys', () => {
    expect(EXPECTED_KEYS).toHaveLength(596);
    expect(new Set(EXPECTED_KEYS).size).toBe(596);
  });

  it.each(dictionaries)('%s holds exactly the listed keys, each with a non-empty text', (_name, dict) => {
    expect(Object.keys(dict).sort()).toEqual([...EXPECTED_KEYS].sort());
    for (const [key, value] of Object.entries(dict)) {
      expect(typeof value === 'string' && value.trim() !== '', key).toBe(true);
    }
  });

  it.each(dictionaries)('%s uses the same placeholders as the fallback language', (_name, dict) => {
    for (const key of EXPECTED_KEYS) {
      expect(placeholders(dict[key]), key).toEqual(placeholders(fallback[key]));
    }
  });

  it('hold every key that the pages look up', () => {
    const used = new Map<string, string>();
    for (const file of sourceFiles(SRC)) {
      const source = readFileSync(file, 'utf8');
      for (const m of source.matchAll(/\$t\(\s*['"`]([^'"`$]+)['"`]/g)) {
        used.set(m[1], relative(SRC, file));
      }
    }
    expect(used.size).toBeGreaterThan(0);
    const missing = [...used].filter(([key]) => dictionaries.some(([, dict]) => !(key in dict)));
    expect(missing).toEqual([]);
  });
});
