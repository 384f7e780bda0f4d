// Where the About section sends the user: the product's own web pages and the ways to write to
// support. Every address is a build setting (VITE_*), so a build for another site needs no code.
import { invoke } from './backend-api';
import { FALLBACK_LOCALE, isSupportedLocale, languageCode, type LanguageCode } from './languages';

function setting(value: unknown, fallback: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  return text === '' ? fallback : text;
}

const env = import.meta.env;

/** The product website's root, without a trailing slash. */
export const WEBSITE_URL = setting(env.VITE_TOVRANE_WEBSITE_URL, 'https://tovrane.app').replace(/\/+$/, '');
export const SUPPORT_EMAIL = setting(env.VITE_TOVRANE_SUPPORT_EMAIL, 'support@tovrane.app');
export const GMAIL_WEB_URL = setting(env.VITE_TOVRANE_GMAIL_URL, 'https://mail.google.com').replace(/\/+$/, '');
export const OUTLOOK_WEB_URL = setting(env.VITE_TOVRANE_OUTLOOK_URL, 'https://outlook.live.com').replace(/\/+$/, '');

export type SiteLanguage = LanguageCode;

export function siteLanguage(locale: string): SiteLanguage {
  return languageCode(isSupportedLocale(locale) ? locale : FALLBACK_LOCALE);
}

/** The pages of the About section's link list, in the language of the page texts. */
export function productLinks(locale: string) {
  const lang = siteLanguage(locale);
  return {
    website: `${WEBSITE_URL}/`,
    documentation: `${WEBSITE_URL}/${lang}/docs/`,
    privacy: `${WEBSITE_URL}/${lang}/privacy-policy/`,
    terms: `${WEBSITE_URL}/${lang}/terms/`,
    // The licence the program ships under is on the product's own site, like its other documents.
    license: setting(env.VITE_TOVRANE_LICENSE_URL, `${WEBSITE_URL}/${lang}/license/`)
  };
}

export interface SupportMailtoOptions {
  subject?: string;
  body?: string;
}

/** Percent-encodes every character outside the unreserved set (letters, digits, "-", ".", "_", "~"). */
function encodeStrict(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

/** "mailto:" with the subject and body percent-encoded (a space as %20, a line break as %0A). */
export function buildSupportMailto(options: SupportMailtoOptions = {}, email: string = SUPPORT_EMAIL): string {
  const params: string[] = [];
  if (options.subject) params.push(`subject=${encodeStrict(options.subject)}`);
  if (options.body) params.push(`body=${encodeStrict(options.body)}`);
  return `mailto:${email}${params.length ? `?${params.join('&')}` : ''}`;
}

function formQuery(pairs: [string, string][]): string {
  return new URLSearchParams(pairs).toString();
}

export function buildGmailComposeUrl(options: SupportMailtoOptions = {}, email: string = SUPPORT_EMAIL): string {
  const pairs: [string, string][] = [
    ['view', 'cm'],
    ['fs', '1'],
    ['to', email]
  ];
  if (options.subject) pairs.push(['su', options.subject]);
  if (options.body) pairs.push(['body', options.body]);
  return `${GMAIL_WEB_URL}/mail/?${formQuery(pairs)}`;
}

export function buildOutlookComposeUrl(options: SupportMailtoOptions = {}, email: string = SUPPORT_EMAIL): string {
  const pairs: [string, string][] = [['to', email]];
  if (options.subject) pairs.push(['subject', options.subject]);
  if (options.body) pairs.push(['body', options.body]);
  return `${OUTLOOK_WEB_URL}/mail/0/deeplink/compose?${formQuery(pairs)}`;
}

/** Hands an address to the user's browser or mail program through the shell. */
export function openExternal(url: string): Promise<unknown> {
  return invoke('plugin:opener|open_url', { url });
}
