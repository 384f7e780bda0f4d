// Page texts in each supported language (./languages). The language follows the back end's
// setting; the dictionaries are separate chunks so a page pays for one only when it first needs it.
import { derived, writable } from 'svelte/store';
import { invoke, listen } from './backend-api';
import { FALLBACK_LOCALE, normalizeLocale, type SupportedLocale } from './languages';

export { FALLBACK_LOCALE, normalizeLocale, type SupportedLocale } from './languages';

export type Dictionary = Record<string, unknown>;
export type TranslateParams = Record<string, unknown>;

const dictionaryFiles = import.meta.glob<Dictionary>('../locales/*.json', { import: 'default' });

function loaderFor(tag: SupportedLocale): () => Promise<Dictionary> {
  return dictionaryFiles[`../locales/${tag}.json`] ?? dictionaryFiles[`../locales/${FALLBACK_LOCALE}.json`];
}

const dictionary = writable<Dictionary>({});

/** The current locale. */
export const locale = writable<SupportedLocale>(FALLBACK_LOCALE);

/** True once a dictionary is in place: until then every text would read as its key. */
export const textsReady = writable(false);

let loadCounter = 0;

function lookup(dict: Dictionary, key: string): unknown {
  if (Object.prototype.hasOwnProperty.call(dict, key)) return dict[key];
  let node: unknown = dict;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.prototype.hasOwnProperty.call(node, part)) {
      return undefined;
    }
    node = (node as Dictionary)[part];
  }
  return node;
}

/** Looks `key` up in `dict` and fills its "{name}" placeholders from `params`. */
export function translate(dict: Dictionary, key: string, params?: TranslateParams): string {
  const value = lookup(dict, key);
  if (typeof value !== 'string') return key;
  if (!params) return value;
  return value.replace(/\{(\w+)\}/g, (_match, name: string) => {
    const replacement = params[name];
    return replacement === undefined || replacement === null ? '' : String(replacement);
  });
}

/** A number as the language writes it: 7.5 in English, 7,5 in Spanish. */
export function formatDecimal(value: number, inLocale: SupportedLocale): string {
  return new Intl.NumberFormat(inLocale, { maximumFractionDigits: 2 }).format(value);
}

/** A time of day, hours and minutes, as the page's language writes it (not the system's). */
export function formatClockTime(date: Date, inLocale: SupportedLocale): string {
  return date.toLocaleTimeString(inLocale, { hour: '2-digit', minute: '2-digit' });
}

/** The lookup function; pages read it as `$t(key, params)` so texts follow the dictionary. */
export const t = derived(dictionary, (dict) => (key: string, params?: TranslateParams) =>
  translate(dict, key, params)
);

/** Loads a locale and makes it current; returns once its dictionary and overrides are settled. */
export async function loadLocale(requested: string): Promise<void> {
  const target = normalizeLocale(requested);
  const loader = loaderFor(target);
  const thisLoad = ++loadCounter;

  const fileDict = await loader();
  if (thisLoad !== loadCounter) return;
  dictionary.set(fileDict);
  locale.set(target);
  // The document's language: the shell's own menus on the page (a text field's edit menu) speak it.
  if (typeof document !== 'undefined') document.documentElement.lang = target;
  textsReady.set(true);

  let overrides: unknown;
  try {
    overrides = await invoke('get_reminder_copy_overrides', { locale: target });
  } catch {
    return;
  }
  if (thisLoad !== loadCounter) return;
  if (typeof overrides === 'object' && overrides !== null && !Array.isArray(overrides)) {
    dictionary.set({ ...fileDict, ...(overrides as Dictionary) });
  }
}

async function initialLocale(): Promise<SupportedLocale> {
  try {
    const fromBackend = await invoke<string>('get_locale');
    if (typeof fromBackend === 'string' && fromBackend !== '') return normalizeLocale(fromBackend);
  } catch {
    // The browser's language is the fallback below.
  }
  const browserLanguage = typeof navigator !== 'undefined' ? navigator.language : '';
  return normalizeLocale(browserLanguage || FALLBACK_LOCALE);
}

/** Started by the shared layout on every page, not awaited. */
export async function setupI18n(): Promise<void> {
  await loadLocale(await initialLocale());
  try {
    await listen('locale-changed', (payload) => {
      if (typeof payload === 'string' && payload !== '') void loadLocale(payload);
    });
  } catch {
    // Without the event the page keeps its language until it is reloaded.
  }
}

