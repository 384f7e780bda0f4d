import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installMockBridge, removeMockBridge, type MockBridge } from './testing/mock-bridge';

type I18n = typeof import('./i18n');

let bridge: MockBridge;
let i18n: I18n;

// Each page has its own instance of the module: stateful tests load a fresh one.
async function freshPage() {
  vi.resetModules();
  bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  i18n = await import('./i18n');
}

beforeEach(async () => {
  i18n ??= await import('./i18n');
});

afterEach(() => {
  removeMockBridge();
  vi.unstubAllGlobals();
});

const text = (key: string, params?: Record<string, unknown>) => get(i18n.t)(key, params);

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('normalizeLocale', () => {
  it.each([
    ['', 'en-US'],
    [null, 'en-US'],
    ['en-GB', 'en-US'],
    ['es_ES', 'es-ES'],
    ['ES-es', 'es-ES'],
    ['es-MX', 'es-ES'],
    ['ES', 'es-ES'],
    ['pt-BR', 'en-US'],
    ['fr-FR', 'en-US']
  ])('%s → %s', (input, expected) => {
    expect(i18n.normalizeLocale(input)).toBe(expected);
  });
});

describe('translate', () => {
  const dict = { 'about.version': 'Version {version}', nested: { deep: { key: 'Deep' } }, count: 3 };

  it.each([
    ['about.version', undefined, 'Version {version}'],
    ['about.version', { version: null }, 'Version '],
    ['about.version', {}, 'Version '],
    ['about.version', { version: '1.2.3' }, 'Version 1.2.3'],
    ['nested.deep.key', undefined, 'Deep'],
    ['count', undefined, 'count'],
    ['stats.achievement.unknownThing', undefined, 'stats.achievement.unknownThing']
  ])('%s with %o', (key, params, expected) => {
    expect(i18n.translate(dict, key, params as Record<string, unknown> | undefined)).toBe(expected);
  });
});

describe('setupI18n', () => {
  beforeEach(freshPage);

  it('shows keys until the first dictionary arrives, then the back end’s language', async () => {
    bridge.handle('get_locale', () => 'es_ES');
    expect(text('home.running')).toBe('home.running');
    await i18n.setupI18n();
    expect(get(i18n.locale)).toBe('es-ES');
    expect(text('home.running')).toBe('Tovrane se está ejecutando en segundo plano.');
    expect(bridge.callsTo('get_reminder_copy_overrides')[0].args).toEqual({ locale: 'es-ES' });
  });

  it('falls back to the browser language when the back end cannot answer', async () => {
    bridge.handle('get_locale', () => {
      throw 'state not managed';
    });
    vi.stubGlobal('navigator', { language: 'es-AR' });
    await i18n.setupI18n();
    expect(get(i18n.locale)).toBe('es-ES');
  });

  it('lays the reminder-text overrides over the dictionary', async () => {
    bridge.handle('get_locale', () => 'en-US');
    bridge.handle('get_reminder_copy_overrides', ({ locale }) =>
      locale === 'en-US' ? { 'prebreak.skip': 'Not now' } : {}
    );
    await i18n.setupI18n();
    expect(text('prebreak.skip')).toBe('Not now');
    expect(text('prebreak.postpone1')).toBe('Postpone 1 min');
  });

  it('keeps the file texts when the overrides cannot be read', async () => {
    bridge.handle('get_locale', () => 'en-US');
    bridge.handle('get_reminder_copy_overrides', () => {
      throw 'boom';
    });
    await i18n.setupI18n();
    expect(text('prebreak.skip')).toBe('Skip');
  });

  it('reloads on "locale-changed"', async () => {
    bridge.handle('get_locale', () => 'en-US');
    await i18n.setupI18n();
    expect(document.documentElement.lang).toBe('en-US');
    bridge.emit('locale-changed', 'es-ES');
    await vi.waitFor(() => expect(text('prebreak.skip')).toBe('Saltar'));
    expect(get(i18n.locale)).toBe('es-ES');
    // The document says its language too: the shell's edit menu on a text field speaks it.
    expect(document.documentElement.lang).toBe('es-ES');
  });

  it('carries on in its language when it cannot subscribe', async () => {
    bridge.handle('get_locale', () => 'en-US');
    bridge.failListen('locale-changed', 'not allowed');
    await expect(i18n.setupI18n()).resolves.toBeUndefined();
    expect(text('prebreak.skip')).toBe('Skip');
  });
});

describe('loadLocale', () => {
  beforeEach(freshPage);

  it('lets the later of two quick changes win, even when the earlier finishes last', async () => {
    const spanishOverrides = deferred<Record<string, string>>();
    bridge.handle('get_reminder_copy_overrides', ({ locale }) =>
      locale === 'es-ES' ? spanishOverrides.promise : { 'prebreak.skip': 'Later' }
    );

    const first = i18n.loadLocale('es-ES');
    // The Spanish load has its dictionary and is waiting for its overrides...
    await vi.waitFor(() => expect(bridge.callsTo('get_reminder_copy_overrides')).toHaveLength(1));
    // ...when the user switches to English, which completes first.
    await i18n.loadLocale('en-US');
    spanishOverrides.resolve({ 'prebreak.skip': 'Ahora no' });
    await first;

    expect(get(i18n.locale)).toBe('en-US');
    expect(text('prebreak.skip')).toBe('Later');
  });
});
