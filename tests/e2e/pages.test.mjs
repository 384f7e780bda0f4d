import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch, waitFor } from './lib/app.mjs';

// "/" is served from the executable's own pages; the settings window's view is moved there and
// its card read back once translations have loaded.
async function homeCardText(env) {
  const app = await launch({ env });
  try {
    await app.evaluate('tovrane://app/', `location.href = 'tovrane://app/'; true`, { timeout: 30000 });
    return await waitFor(
      async () => {
        const text = await app.evaluate('tovrane://app/', `document.querySelector('main p')?.textContent ?? ''`);
        return text && !text.startsWith('home.') ? text : null;
      },
      { what: 'home card text', timeout: 20000 },
    );
  } finally {
    await app.stop();
  }
}

test('"/" renders its card in English by default', async () => {
  assert.equal(await homeCardText({}), 'Tovrane is running in the background.');
});

test('"/" renders its card in Spanish when the locale is es-ES', async () => {
  const text = await homeCardText({ LANGUAGE: 'es_ES', LANG: 'es_ES.UTF-8' });
  const es = JSON.parse((await import('node:fs')).readFileSync(new URL('../../web/src/locales/es-ES.json', import.meta.url), 'utf8'));
  assert.equal(text, es['home.running']);
});
