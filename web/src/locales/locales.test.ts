import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import enUS from './en-US.json';
import esES from './es-ES.json';
import { EXPECTED_KEYS } from './expected-keys';

const dictionaries: [string, Record<string, string>][] = [
  ['en-US', enUS],
  ['es-ES', esES]
];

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
  it('list 591 distinct keys', () => {
    expect(EXPECTED_KEYS).toHaveLength(591);
    expect(new Set(EXPECTED_KEYS).size).toBe(591);
  });

  it.each(dictionaries)('%s holds exactly the listed keys, each with a non-empty text', (_name, dict) => {
    expect(Object.keys(dict).sort()).toEqual([...EXPECTED_KEYS].sort());
    for (const [key, value] of Object.entries(dict)) {
      expect(typeof value === 'string' && value.trim() !== '', key).toBe(true);
    }
  });

  it('use the same placeholders in both languages', () => {
    for (const key of EXPECTED_KEYS) {
      expect(placeholders(esES[key as keyof typeof esES]), key).toEqual(
        placeholders(enUS[key as keyof typeof enUS])
      );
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
    const missing = [...used].filter(([key]) => !(key in enUS) || !(key in esES));
    expect(missing).toEqual([]);
  });
});
