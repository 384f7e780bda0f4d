// Every page as the user sees it, in both languages, in the real program: the pictures go to
// TOVRANE_SCREENSHOTS (the test command puts them in the build folder, outside the repository) so
// a person can look at them; without it they go to a temporary folder that is removed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import CDP from 'chrome-remote-interface';
import { launch, tempDir, waitFor, settingsHome } from './lib/app.mjs';
import { skipWithout } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows, geometry } = xdo();
const shots = process.env.TOVRANE_SCREENSHOTS || tempDir('tovrane-shots-');
fs.mkdirSync(shots, { recursive: true });
after(() => {
  if (!process.env.TOVRANE_SCREENSHOTS) fs.rmSync(shots, { recursive: true, force: true });
});

const LANGUAGES = [
  { locale: 'en-US', file: 'en-US.json', env: 'C.UTF-8' },
  { locale: 'es-ES', file: 'es-ES.json', env: 'es_ES.UTF-8' },
];
const strings = (file) =>
  JSON.parse(fs.readFileSync(new URL(`../../web/src/locales/${file}`, import.meta.url), 'utf8'));

const call = (command, args = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`;

async function withPage(app, urlPart, fn) {
  const target = await waitFor(async () => (await app.targets()).find((t) => t.type === 'page' && t.url.includes(urlPart)), {
    what: `page ${urlPart}`,
    timeout: 60000,
  });
  const client = await CDP({ host: '127.0.0.1', port: app.port, target });
  try {
    return await fn(client);
  } finally {
    await client.close();
  }
}

async function evaluate(client, expression) {
  const { result, exceptionDetails } = await client.Runtime.evaluate({ expression, awaitPromise: true, returnByValue: true });
  if (exceptionDetails) throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
  return result.value;
}

// Texts that are keys rather than words mean a missing translation.
async function untranslated(client) {
  return evaluate(
    client,
    `[...document.body.querySelectorAll('*')].flatMap((e) => [...e.childNodes])
      .filter((n) => n.nodeType === 3).map((n) => n.textContent.trim())
      .filter((t) => /^[a-z]+(\\.[a-zA-Z0-9_-]+){1,}$/.test(t))`,
  );
}

// Pages start their dictionary without waiting for it, so keys show for a moment; the picture is
// taken once words have replaced them, the fonts are in and two frames have been drawn. Keys that
// stay are missing translations.
async function picture(client, name) {
  await settleTexts(client, name);
  const { data } = await client.Page.captureScreenshot({ format: 'png' });
  const file = path.join(shots, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(data, 'base64'));
  return file;
}

async function settleTexts(client, name) {
  let left = [];
  await waitFor(async () => (left = await untranslated(client)).length === 0, { what: `translated texts in ${name}`, timeout: 10000 }).catch(
    () => assert.fail(`untranslated text in ${name}: ${left.join(', ')}`),
  );
  await evaluate(client, 'document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))');
}

// An overlay page fades its content in once it is shown, and its lines rise after: pictured before
// that ends (a loaded machine draws it slowly) it shows a faint title. Ready once the content
// says it is shown, is fully opaque and nothing in it moves but what never stops.
async function overlayFullyShown(client, what) {
  await waitFor(
    () =>
      evaluate(
        client,
        `(() => {
          const content = document.querySelector('[data-testid="overlay-content"]');
          if (content?.dataset.visible !== 'true' || getComputedStyle(content).opacity !== '1') return false;
          return content.getAnimations({ subtree: true })
            .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity);
        })()`,
      ),
    { what, timeout: 20000 },
  );
}

// A settings section taller than the window: its first screen, then each further screen of the
// scrolled content, so that nothing of it goes unseen.
async function sectionPictures(client, name) {
  await picture(client, name);
  const content = `document.querySelector('[data-testid="settings-content"]')`;
  for (let screen = 2; screen <= 4; screen += 1) {
    const moved = await evaluate(
      client,
      `(() => { const c = ${content}; const before = c.scrollTop; c.scrollTop = before + c.clientHeight - 80; return c.scrollTop > before; })()`,
    );
    if (!moved) break;
    await picture(client, `${name}-${screen}`);
  }
  await evaluate(client, `${content}.scrollTop = 0`);
}

// This week's breaks, with more on the first day than its dots can show, and worked hours on
// the days before today.
function statisticsFile() {
  const now = new Date();
  const history = [];
  const dailyWork = [];
  const days = [
    { back: 3, completed: 8, skipped: 1, hours: 6.5 },
    { back: 2, completed: 3, skipped: 2, hours: 4 },
    { back: 1, completed: 5, skipped: 0, hours: 7.25 },
  ];
  for (const day of days) {
    const start = new Date(now.getFullYear(), now.getMonth(), now.getDate() - day.back, 9);
    for (let i = 0; i < day.completed + day.skipped; i += 1) {
      history.push({
        timestamp: new Date(start.getTime() + i * 40 * 60000).toISOString(),
        breakType: i % 4 === 3 ? 'long' : 'short',
        outcome: i < day.completed ? 'completed' : 'skipped',
      });
    }
    const date = `${start.getFullYear()}-${String(start.getMonth() + 1).padStart(2, '0')}-${String(start.getDate()).padStart(2, '0')}`;
    dailyWork.push({ date, sessions: [], totalSeconds: Math.round(day.hours * 3600) });
  }
  const seen = ['firstBreak', 'onFire', 'weekWarrior', 'marathon', 'perfectDay'];
  return JSON.stringify({
    breaks: { history, currentStreak: 5, longestStreak: 8 },
    dailyWork,
    gamification: { initialized: true, earnedAchievementIds: ['firstBreak', 'onFire'], seenAchievementIds: seen, acknowledgedBestStreak: 8 },
  });
}

for (const lang of LANGUAGES) {
  test(`${lang.locale}: the settings sections, the mini panel, the pre-break toast, the break preview and the break overlay`, { timeout: 300000 }, async () => {
    const table = strings(lang.file);
    // At the real pace the pre-break toast shows from the start of a ten-minute session and no
    // break comes by itself while the pages are looked at, however long that takes on a small
    // machine; the break is asked for once they are done. It lasts nine minutes, so that its
    // countdown's texts keep one digit of minutes and compare as text.
    const home = await settingsHome({
      onboardingCompleted: true,
      locale: lang.locale,
      miniPanelEnabled: true,
      workDurationMinutes: 10,
      preBreakWarningSeconds: 600,
      shortBreakMinutes: 9,
      cursorBadgeEnabled: false,
      idleDetectionEnabled: false,
      wellnessNudgesEnabled: true,
      shortcutsEnabled: true,
    }, { 'statistics.json': statisticsFile() });
    const app = await launch({ home });
    try {
      await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
      await withPage(app, '/prebreak', async (page) => {
        await waitFor(() => evaluate(page, `!!document.querySelector('[data-testid="prebreak-toast"]')`), { what: 'the toast' });
        await picture(page, `prebreak-${lang.locale}`);
      });

      await withPage(app, '/settings', async (page) => {
        await waitFor(() => evaluate(page, `!!window.__TOVRANE__ && !!document.querySelector('[data-testid="nav-general"]')`), {
          what: 'the settings page',
        });
        await evaluate(page, call('show_settings_window'));
        const sections = await evaluate(page, `[...document.querySelectorAll('[data-testid^="nav-"]')].map((e) => e.dataset.testid.slice(4))`);
        assert.ok(sections.includes('timers') && sections.includes('about'), sections.join(','));
        for (const section of sections) {
          await evaluate(page, `document.querySelector('[data-testid="nav-${section}"]').click()`);
          const title = table[`settings.nav.${section}`];
          await waitFor(
            () => evaluate(page, `document.querySelector('[data-testid="section-title"]')?.textContent.trim() === ${JSON.stringify(title)}`),
            { what: `the ${section} section titled ${title}` },
          );
          await sectionPictures(page, `settings-${section}-${lang.locale}`);
        }
        // The other tabs of the Timers section.
        await evaluate(page, `document.querySelector('[data-testid="nav-timers"]').click()`);
        for (const tab of ['discipline', 'idle', 'dailylimit']) {
          await evaluate(page, `document.getElementById('timers-tab-${tab}').click()`);
          await waitFor(() => evaluate(page, `document.getElementById('timers-tab-${tab}').getAttribute('aria-selected') === 'true'`), {
            what: `the ${tab} tab`,
          });
          await picture(page, `settings-timers-${tab}-${lang.locale}`);
        }
        // The Timers tabs keep to one line in both languages.
        const tabHeights = await evaluate(page, `[...document.querySelectorAll('[role="tab"]')].map((t) => t.getBoundingClientRect().height)`);
        assert.ok(tabHeights.every((h) => h === tabHeights[0] && h < 40), JSON.stringify(tabHeights));
        await evaluate(page, `document.getElementById('timers-tab-durations').click()`);
        // The break screen as the Appearance section previews it.
        await evaluate(page, call('show_break_overlay_preview'));
      });

      await withPage(app, '/overlay?preview=1', async (page) => {
        await waitFor(() => evaluate(page, `document.querySelector('[data-testid="overlay-content"]')?.dataset.visible === 'true'`), {
          what: 'the preview content',
          timeout: 20000,
        });
        // It shows the user's nine-minute short break and the buttons of their discipline.
        assert.equal(await evaluate(page, `document.querySelector('[data-testid="countdown"]').textContent.trim()`), '09:00');
        const buttons = await evaluate(page, `[...document.querySelectorAll('[data-testid="overlay-controls"] button')].length`);
        assert.equal(buttons, 4);
        await overlayFullyShown(page, 'the preview fully shown');
        await picture(page, `overlay-preview-${lang.locale}`);
        await evaluate(page, call('hide_break_overlay_preview'));
      });

      await withPage(app, '/mini-panel', async (page) => {
        await waitFor(() => evaluate(page, `!!document.querySelector('[data-testid="gamification-chip"]')`), { what: 'the mini panel' });
        // Everything it holds fits its 120 x 130 window: no row below the bottom, no text cut.
        const fit = await evaluate(
          page,
          `(() => { const p = document.querySelector('[data-testid="mini-panel"]').getBoundingClientRect();
             const cut = [...document.querySelectorAll('.chip .value')].filter((v) => v.scrollWidth > v.clientWidth + 1 || v.getBoundingClientRect().width < 4).length;
             return { bottom: p.bottom, height: innerHeight, cut }; })()`,
        );
        assert.ok(fit.bottom <= fit.height && fit.cut === 0, JSON.stringify(fit));
        await picture(page, `mini-panel-${lang.locale}`);
      });

      await withPage(app, '/settings', async (page) => {
        assert.equal(await evaluate(page, call('take_full_break')), true);
      });
      await withPage(app, '/overlay?theme=', async (page) => {
        await waitFor(() => evaluate(page, `document.querySelector('[data-testid="overlay-content"]')?.dataset.visible === 'true'`), {
          what: 'the overlay content',
          timeout: 30000,
        });
        // The countdown runs: two readings a little apart differ.
        const read = () => evaluate(page, `document.querySelector('[data-testid="countdown"]').textContent.trim()`);
        const first = await read();
        assert.match(first, /^\d+:\d\d$/);
        const later = await waitFor(async () => {
          const now = await read();
          return now !== first ? now : null;
        }, { what: 'the countdown to move', timeout: 5000 });
        assert.ok(later < first, `${later} after ${first}`);
        await overlayFullyShown(page, 'the overlay fully shown');
        await picture(page, `overlay-${lang.locale}`);
      });
    } finally {
      await app.stop();
    }
  });

  test(`${lang.locale}: every step of the first-run wizard, on both tracks`, { timeout: 180000 }, async () => {
    const app = await launch({ env: { LANG: lang.env, LANGUAGE: '', LC_ALL: '' } });
    try {
      await withPage(app, '/onboarding', async (page) => {
        // The first start: keys that stand in for texts not yet loaded are never in sight.
        const early = await evaluate(
          page,
          `new Promise((resolve) => {
            const seen = [];
            const look = () => {
              const gate = document.querySelector('[data-testid="texts-gate"]');
              const keys = [...(document.body?.querySelectorAll('h1, h2, p, button, span') ?? [])].map((e) => e.textContent.trim())
                .filter((t) => /^[a-z]+(\\.[a-zA-Z0-9_-]+){1,}$/.test(t));
              if (keys.length && gate && getComputedStyle(gate).visibility !== 'hidden') seen.push(keys[0]);
              if (gate && gate.dataset.shown === 'true') resolve(seen); else requestAnimationFrame(look);
            };
            look();
          })`,
        );
        assert.deepEqual(early, []);
        await waitFor(() => evaluate(page, `!!document.querySelector('button')`), { what: 'the wizard' });
        const table = strings(lang.file);
        const forward = [table['onboarding.welcome.letsStart'], table['onboarding.nav.next']];
        for (let step = 1; step <= 6; step += 1) {
          await picture(page, `onboarding-${step}-${lang.locale}`);
          const quick = await evaluate(page, `(() => { const q = document.querySelector('[data-testid="track-quick"]'); if (q) q.click(); return !!q; })()`);
          if (quick) await new Promise((r) => setTimeout(r, 150));
          const moved = await evaluate(
            page,
            `(() => { const b = [...document.querySelectorAll('button')].find((x) => ${JSON.stringify(forward)}.includes(x.textContent.trim())); if (b) b.click(); return !!b; })()`,
          );
          if (!moved) break;
          await new Promise((r) => setTimeout(r, 300));
        }
        // Back to the start and through the custom track, with the custom rhythm's sliders.
        const back = table['onboarding.nav.back'];
        for (let i = 0; i < 4; i += 1) {
          await evaluate(page, `[...document.querySelectorAll('button')].find((x) => x.textContent.trim() === ${JSON.stringify(back)})?.click()`);
          await new Promise((r) => setTimeout(r, 200));
        }
        await evaluate(page, `document.querySelector('[data-testid="track-custom"]').click()`);
        for (let step = 2; step <= 8; step += 1) {
          await evaluate(page, `[...document.querySelectorAll('button')].find((x) => ${JSON.stringify(forward)}.includes(x.textContent.trim()))?.click()`);
          await new Promise((r) => setTimeout(r, 300));
          await evaluate(page, `document.querySelector('[data-testid="preset-custom"]')?.click()`);
          await new Promise((r) => setTimeout(r, 150));
          await picture(page, `onboarding-custom-${step}-${lang.locale}`);
        }
      });
    } finally {
      await app.stop();
    }
  });
}

test('the work length changed with the keyboard in the Timers section reaches the file and the running timer', { timeout: 120000 }, async () => {
  const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: false });
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await withPage(app, '/settings', async (page) => {
      await waitFor(() => evaluate(page, `!!window.__TOVRANE__ && !!document.querySelector('[data-testid="nav-timers"]')`), {
        what: 'the settings page',
      });
      await evaluate(page, call('show_settings_window'));
      await evaluate(
        page,
        `window.__updates = []; window.__TOVRANE__.listen('timer-update', (p) => window.__updates.push(p)); true`,
      );
      await evaluate(page, `document.querySelector('[data-testid="nav-timers"]').click()`);
      const slider = `document.querySelector('[data-testid="workDurationMinutes"]')`;
      await waitFor(() => evaluate(page, `!!${slider}`), { what: 'the work length slider' });
      assert.equal(await evaluate(page, `${slider}.value`), '25');
      await evaluate(page, `${slider}.focus()`);
      for (let i = 0; i < 5; i += 1) {
        await page.Input.dispatchKeyEvent({ type: 'keyDown', key: 'ArrowRight', code: 'ArrowRight', windowsVirtualKeyCode: 39 });
        await page.Input.dispatchKeyEvent({ type: 'keyUp', key: 'ArrowRight', code: 'ArrowRight', windowsVirtualKeyCode: 39 });
      }
      assert.equal(await evaluate(page, `${slider}.value`), '30');

      const file = path.join(home.dataDir, 'settings.json');
      await waitFor(() => JSON.parse(fs.readFileSync(file, 'utf8')).workDurationMinutes === 30, {
        what: 'the saved work length',
        timeout: 15000,
      });
      const update = await waitFor(
        () => evaluate(page, `window.__updates.find((u) => u.totalSeconds === 30 * 60) ?? null`),
        { what: 'a timer-update with the new length', timeout: 10000 },
      );
      assert.equal(update.state, 'working');
      assert.ok(update.remainingSeconds > 25 * 60, JSON.stringify(update));
    });
  } finally {
    await app.stop();
  }
});

// A text field's edit menu is the shell's own, drawn by the toolkit: it speaks the page's
// language, not the toolkit's English. The open menu is captured as settings-<language>-edit-menu.png.
for (const { locale } of LANGUAGES) {
  test(`${locale}: a text field's edit menu in the settings window`, { timeout: 120000, skip: skipWithout('xdotool', 'import') }, async () => {
    const home = await settingsHome({ onboardingCompleted: true, locale, postureReminderEnabled: true });
    const app = await launch({ home });
    try {
      await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
      await withPage(app, '/settings', async (page) => {
        await waitFor(() => evaluate(page, `!!window.__TOVRANE__ && !!document.querySelector('[data-testid="nav-timers"]')`), {
          what: 'the settings page',
        });
        await evaluate(page, call('show_settings_window'));
        await evaluate(page, `document.querySelector('[data-testid="nav-posture"]').click()`);
        const field = `document.querySelector('[data-testid="postureReminderMinutes"]')`;
        await waitFor(() => evaluate(page, `!!${field}`), { what: 'the posture interval field' });
        assert.equal(await evaluate(page, 'document.documentElement.lang'), locale);
        await evaluate(page, `${field}.scrollIntoView({ block: 'center' }); true`);
        const rect = await evaluate(page, `(() => { const r = ${field}.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`);
        const id = await waitFor(() => visibleWindows('Tovrane Settings')[0], { what: 'the settings window', timeout: 15000 });
        const g = geometry(id);
        const shown = () => xdotool('search', '--onlyvisible', '--class', 'tovrane').split('\n').filter(Boolean).length;
        const before = shown();
        xdotool('mousemove', String(Math.round(g.x + rect.x)), String(Math.round(g.y + rect.y)));
        await new Promise((r) => setTimeout(r, 200));
        xdotool('click', '3');
        await waitFor(() => shown() > before, { what: 'the edit menu', timeout: 10000 });
        await new Promise((r) => setTimeout(r, 300));
        try {
          execFileSync('import', ['-silent', '-window', 'root', path.join(shots, `settings-${locale}-edit-menu.png`)]);
        } catch (e) {
          console.log(`edit menu picture not taken: ${e.message}`);
        }
        xdotool('key', 'Escape');
      });
    } finally {
      await app.stop();
    }
  });
}
