// The languages the pages have texts for: each has its dictionary in src/locales/<tag>.json and a
// "settings.language.<code>" text. The back end keeps its own list (app/src/settings/languages.h);
// a back-end test holds the two equal, so a language is added on both sides or not at all.
export const SUPPORTED_LANGUAGES = [
  { tag: 'en-US', nativeName: 'English' },
  { tag: 'es-ES', nativeName: 'Español' }
] as const;

export type SupportedLocale = (typeof SUPPORTED_LANGUAGES)[number]['tag'];
/** A tag's language code, what comes before its region: "es" for "es-ES". */
export type LanguageCode = SupportedLocale extends `${infer Code}-${string}` ? Code : never;

/** The language for every text that names none of the supported ones. */
export const FALLBACK_LOCALE: SupportedLocale = SUPPORTED_LANGUAGES[0].tag;

export function languageCode(tag: SupportedLocale): LanguageCode {
  return tag.slice(0, tag.indexOf('-')) as LanguageCode;
}

export function isSupportedLocale(value: unknown): value is SupportedLocale {
  return SUPPORTED_LANGUAGES.some((language) => language.tag === value);
}

/** Maps whatever the back end or the browser reports onto a locale the pages have texts for:
 * the supported tag whose language code the text begins with, in any case ("ES_mx" gives
 * "es-ES"), else the fallback. */
export function normalizeLocale(value: string | null | undefined): SupportedLocale {
  const lower = (value ?? '').toLowerCase();
  const match = SUPPORTED_LANGUAGES.find((language) => lower.startsWith(languageCode(language.tag)));
  return match ? match.tag : FALLBACK_LOCALE;
}
