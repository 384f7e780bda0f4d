// The set-up sequence end to end: a first start opens the onboarding wizard and leaves the
// timer alone; a start after onboarding runs the first work session and opens no wizard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, waitFor, settingsHome } from './lib/app.mjs';

const msg = (l) => l.fields.message;
const indexOf = (lines, message) => lines.findIndex((l) => msg(l) === message);

test('a first start logs its steps in order and opens the onboarding wizard', async () => {
  const app = await launch();
  try {
    await app.waitForLog((l) => msg(l) === 'Timer will start after onboarding completes', { timeout: 30000 });
    const lines = app.logLines().filter((l) => l.target === 'tovrane_lib');
    const order = [
      'Advanced customization startup result',
      'Loaded application settings',
      'Meeting detector initialized',
      'New user detected, showing onboarding window',
      'Timer will start after onboarding completes',
    ].map((m) => indexOf(lines, m));
    assert.ok(order.every((i) => i >= 0), `all present: ${order}`);
    assert.deepEqual([...order].sort((a, b) => a - b), order, 'in this order');

    const custom = lines[order[0]];
    assert.equal(custom.level, 'INFO');
    assert.equal(custom.fields.status, 'not_found');
    const loaded = lines[order[1]].fields;
    assert.deepEqual(
      [loaded.work_minutes, loaded.short_break_minutes, loaded.long_break_minutes, loaded.breaks_until_long,
        loaded.posture_enabled, loaded.posture_minutes, loaded.autostart_enabled],
      [25, 5, 15, 4, true, 10, false],
    );
    assert.equal(lines[order[2]].fields.enabled, false);

    // The wizard's page is loaded at the first-run route.
    const href = await app.evaluate('/onboarding', 'location.pathname + location.search', { timeout: 30000 });
    assert.equal(href, '/onboarding?source=first_run');
    // The timer does not run until onboarding finishes.
    assert.equal(app.logLines().some((l) => msg(l) === 'Starting working session'), false);
  } finally {
    await app.stop();
  }
});

test('a start after onboarding runs the first work session and opens no wizard', async () => {
  const home = await settingsHome({ onboardingCompleted: true });
  const app = await launch({ home });
  try {
    const started = await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    assert.equal(started.target, 'tovrane_lib::break_scheduler');
    assert.equal(started.fields.duration_seconds, 25 * 60);
    // The work session starts in set-up's next-to-last step; give a wrongly opened wizard time to show.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(app.logLines().some((l) => msg(l) === 'New user detected, showing onboarding window'), false);
    const pages = (await app.targets()).filter((t) => t.type === 'page').map((t) => t.url);
    assert.equal(pages.some((u) => u.includes('/onboarding')), false, pages.join(','));
  } finally {
    await app.stop();
  }
});

test('an advanced-customization work length wins over the setting while the settings line keeps the setting', async () => {
  const home = await settingsHome({ onboardingCompleted: true });
  fs.writeFileSync(
    path.join(home.dataDir, 'advanced-customization.json'),
    JSON.stringify({ schemaVersion: 1, timers: { workDurationMinutes: 50 } }),
  );
  const app = await launch({ home });
  try {
    const started = await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    assert.equal(started.fields.duration_seconds, 50 * 60);
    const lines = app.logLines();
    assert.equal(lines.find((l) => msg(l) === 'Loaded application settings').fields.work_minutes, 25);
    const custom = lines.find((l) => msg(l) === 'Advanced customization startup result');
    assert.equal(custom.fields.status, 'loaded');
    assert.equal(custom.fields.timer_override_count, 1);
  } finally {
    await app.stop();
  }
});

test('the settings window goes only to routes of our own pages', async () => {
  const home = await settingsHome({ onboardingCompleted: true });
  const app = await launch({ home });
  try {
    const call = (route) =>
      app.evaluate(
        'settings',
        `window.__TOVRANE__.invoke('show_settings_window_for_route', ${JSON.stringify({ route })})` +
          '.then(v => ({ ok: true, v }), e => ({ ok: false, e: String(e) }))',
        { timeout: 30000 },
      );
    const refused = await call('https://example.com/');
    assert.equal(refused.ok, false);
    assert.match(refused.e, /^Not a page route of the application: "https:\/\/example\.com\/"/);

    const accepted = await call('/settings?section=about');
    assert.deepEqual(accepted, { ok: true, v: null });
    await waitFor(
      async () => (await app.evaluate('settings', 'location.search')) === '?section=about',
      { what: 'the settings page at its section' },
    );
  } finally {
    await app.stop();
  }
});
