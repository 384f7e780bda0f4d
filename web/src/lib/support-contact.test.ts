import { describe, expect, it } from 'vitest';
import {
  GMAIL_WEB_URL,
  OUTLOOK_WEB_URL,
  WEBSITE_URL,
  buildGmailComposeUrl,
  buildOutlookComposeUrl,
  buildSupportMailto,
  productLinks
} from './support-contact';

describe('support links', () => {
  it('writes a mail link with percent-encoded subject and body', () => {
    expect(buildSupportMailto({ subject: 'a b', body: "line 1\nit's (x)" }, 'help@x.test')).toBe(
      "mailto:help@x.test?subject=a%20b&body=line%201%0Ait%27s%20%28x%29"
    );
    expect(buildSupportMailto({}, 'help@x.test')).toBe('mailto:help@x.test');
    expect(buildSupportMailto({ subject: '', body: 'hi' }, 'help@x.test')).toBe('mailto:help@x.test?body=hi');
  });

  it('writes the web mail addresses form-encoded, keys in order', () => {
    expect(buildGmailComposeUrl({ subject: 'a b', body: 'x&y' }, 'help@x.test')).toBe(
      `${GMAIL_WEB_URL}/mail/?view=cm&fs=1&to=help%40x.test&su=a+b&body=x%26y`
    );
    expect(buildOutlookComposeUrl({ subject: 'a b' }, 'help@x.test')).toBe(
      `${OUTLOOK_WEB_URL}/mail/0/deeplink/compose?to=help%40x.test&subject=a+b`
    );
  });

  it.each([
    ['es-ES', 'es'],
    ['en-US', 'en']
  ])('the pages of the site follow the page language (%s)', (locale, lang) => {
    const links = productLinks(locale);
    expect(links.documentation).toBe(`${WEBSITE_URL}/${lang}/docs/`);
    expect(links.privacy).toBe(`${WEBSITE_URL}/${lang}/privacy-policy/`);
    expect(links.terms).toBe(`${WEBSITE_URL}/${lang}/terms/`);
    expect(links.license.startsWith(WEBSITE_URL)).toBe(true);
  });
});
