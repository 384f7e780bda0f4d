// The pages' commands end to end: a new user finishes onboarding from the wizard's own window and
// the first work session starts; a settings save from the settings window moves the running
// timer; a picture becomes the break background while a FIFO, a link and a huge file are refused;
// a page's crash report reaches the crash-report service through the back end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { crashService, launch, loopbackCrashAddress, waitFor, settingsHome } from './lib/app.mjs';

const msg = (l) => l.fields.message;
const call = (name, args = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)}).then(v => ({ ok: true, v }), e => ({ ok: false, e }))`;

// Waits until the page whose address contains `urlPart` has the shell's interface object.
async function pageReady(app, urlPart) {
  await waitFor(() => app.evaluate(urlPart, `typeof window.__TOVRANE__?.invoke === 'function'`, { timeout: 30000 }), {
    timeout: 30000,
    what: `the ${urlPart} page`,
  });
}

const CHOICES = {
  workDurationMinutes: 30,
  shortBreakMinutes: 6,
  longBreakMinutes: 20,
  breaksUntilLong: 3,
  breakDiscipline: 'balanced',
  postureReminderEnabled: true,
  soundEnabled: false,
  workingHours: {
    enabled: false,
    mode: 'simple',
    simple: { timeRange: { start: '09:00', end: '17:00' }, activeDays: ['monday', 'tuesday'] },
    advanced: { monday: null, tuesday: null, wednesday: null, thursday: null, friday: null, saturday: null, sunday: null },
  },
  locale: 'en-US',
  breakMode: 'fullscreen',
  lightBreakPosition: 'center',
  guidedBreaksEnabled: true,
  meetingDetectionEnabled: false,
  dailyWorkLimitEnabled: true,
  dailyWorkLimitHours: 7,
  miniPanelEnabled: false,
  wellnessNudgesEnabled: false,
};

test('a new user completes onboarding from the wizard window and the first work session starts', async () => {
  const app = await launch();
  try {
    await pageReady(app, '/onboarding');
    const route = await app.evaluate('/onboarding', 'location.pathname + location.search');
    assert.equal(route, '/onboarding?source=first_run');
    const onboarding = (expression) => app.evaluate('/onboarding', expression);

    assert.deepEqual(await onboarding(call('should_show_onboarding')), { ok: true, v: true });
    assert.deepEqual(await onboarding(call('mark_onboarding_window_ready', { route })), { ok: true, v: null });

    const refused = await onboarding(call('apply_onboarding_settings', { onboarding: { ...CHOICES, dailyWorkLimitHours: 0.5 } }));
    assert.deepEqual(refused, { ok: false, e: 'Daily work limit must be between 1 and 16 hours' });
    assert.deepEqual(await onboarding(call('apply_onboarding_settings', { onboarding: CHOICES })), { ok: true, v: null });
    assert.equal(app.logLines().some((l) => msg(l) === 'Starting working session'), false, 'the timer waits for the finish');

    // Finishing destroys the window this page lives in: its answer need not come back, and on a
    // busy machine the window can be gone before the evaluation's own answer is.
    await onboarding(`window.__TOVRANE__.invoke('finish_onboarding', { source: 'first_run' }); true`).catch((e) => {
      if (!/WebSocket connection closed|target navigated or closed/i.test(e.message)) throw e;
    });
    const started = await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 20000 });
    assert.equal(started.fields.duration_seconds, 30 * 60);
    await app.waitForLog((l) => msg(l) === 'Timer started after onboarding');
    await waitFor(async () => !(await app.targets()).some((t) => t.type === 'page' && t.url.includes('/onboarding')), {
      what: 'the wizard window to go',
    });

    const settings = JSON.parse(fs.readFileSync(path.join(app.home.dataDir, 'settings.json'), 'utf8'));
    assert.equal(settings.onboardingCompleted, true);
    assert.equal(settings.workDurationMinutes, 30);
    assert.equal(settings.breakDiscipline, 'balanced');
    await pageReady(app, 'settings');
    const timer = await app.evaluate('settings', call('get_timer_state'));
    assert.equal(timer.v.state, 'working');
    assert.equal(timer.v.totalSeconds, 30 * 60);
  } finally {
    await app.stop();
  }
});

test('a close request on the loaded wizard goes to its page and the window stays', async () => {
  const app = await launch();
  try {
    await pageReady(app, '/onboarding');
    const route = await app.evaluate('/onboarding', 'location.pathname + location.search');
    const asked = await app.evaluate(
      '/onboarding',
      `(async () => {
        let asked = false;
        await window.__TOVRANE__.listen('onboarding-close-requested', () => { asked = true; });
        await window.__TOVRANE__.invoke('mark_onboarding_window_ready', { route: ${JSON.stringify(route)} });
        await window.__TOVRANE__.invoke('plugin:window|close', {});
        for (let i = 0; i < 50 && !asked; i++) await new Promise((r) => setTimeout(r, 100));
        return asked;
      })()`,
    );
    assert.equal(asked, true);
    await new Promise((r) => setTimeout(r, 500));
    assert.ok((await app.targets()).some((t) => t.type === 'page' && t.url.includes('/onboarding')), 'the wizard stays');
    assert.equal(app.child.exitCode, null, 'the application runs on');
  } finally {
    await app.stop();
  }
});

test('a settings save from the settings window changes the work length and the running timer follows', async () => {
  const home = await settingsHome({ onboardingCompleted: true });
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    await pageReady(app, 'settings');
    const settings = (await app.evaluate('settings', call('get_settings'))).v;
    assert.equal(settings.workDurationMinutes, 25);

    const saved = await app.evaluate(
      'settings',
      call('update_settings', { newSettings: { ...settings, workDurationMinutes: 45 }, source: 'settings' }),
    );
    assert.deepEqual(saved, { ok: true, v: null });
    const timer = (await app.evaluate('settings', call('get_timer_state'))).v;
    assert.equal(timer.state, 'working');
    assert.equal(timer.totalSeconds, 45 * 60);
    assert.ok(timer.remainingSeconds > 25 * 60, `remaining ${timer.remainingSeconds}`);
    const file = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'settings.json'), 'utf8'));
    assert.equal(file.workDurationMinutes, 45);

    const refused = await app.evaluate(
      'settings',
      call('update_settings', { newSettings: { ...settings, workDurationMinutes: 0 } }),
    );
    assert.deepEqual(refused, { ok: false, e: 'Duration values must be greater than 0' });
    assert.equal((await app.evaluate('settings', call('get_timer_state'))).v.totalSeconds, 45 * 60);
  } finally {
    await app.stop();
  }
});

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

test('a picture becomes the break background; a FIFO, a link and a 100 MB file are refused', async () => {
  const home = await settingsHome({ onboardingCompleted: true });
  const pictures = path.join(home.home, 'Pictures');
  fs.mkdirSync(pictures);
  const picture = path.join(pictures, 'Beach.png');
  fs.writeFileSync(picture, PNG);
  const fifo = path.join(pictures, 'pipe.png');
  execFileSync('mkfifo', [fifo]);
  const link = path.join(pictures, 'link.png');
  fs.symlinkSync(picture, link);
  const huge = path.join(pictures, 'huge.png');
  fs.writeFileSync(huge, PNG);
  fs.truncateSync(huge, 100 * 1024 * 1024);

  const app = await launch({ home });
  try {
    await pageReady(app, 'settings');
    const imported = await app.evaluate('settings', call('import_custom_background', { sourcePath: picture }));
    const stored = path.join(home.dataDir, 'backgrounds', 'custom.png');
    assert.deepEqual(imported, { ok: true, v: stored });
    assert.deepEqual(fs.readFileSync(stored), PNG);
    const url = await app.evaluate('settings', call('get_custom_background_data_url', { sourcePath: stored }));
    assert.deepEqual(url, { ok: true, v: `data:image/png;base64,${PNG.toString('base64')}` });

    const refusals = [
      [fifo, 'Selected file is not a regular file'],
      [link, 'Selected file is a symbolic link; choose the picture itself'],
      [huge, 'Selected file is larger than 20 MB'],
    ];
    for (const [sourcePath, e] of refusals) {
      const started = performance.now();
      assert.deepEqual(await app.evaluate('settings', call('import_custom_background', { sourcePath })), { ok: false, e });
      assert.ok(performance.now() - started < 5000, `${sourcePath} answered at once`);
    }
    const outside = await app.evaluate('settings', call('get_custom_background_data_url', { sourcePath: picture }));
    assert.deepEqual(outside, { ok: false, e: 'Custom background path is outside app data' });
    assert.deepEqual(fs.readdirSync(path.join(home.dataDir, 'backgrounds')), ['custom.png']);
  } finally {
    await app.stop();
  }
});


// Runs `body` with the program started and its settings page ready, while a crash-report service
// listens on the address built into the executable; skips when the build has none.
async function withCrashService(t, body) {
  const address = loopbackCrashAddress();
  if (!address) {
    t.skip('the executable was built without a loopback crash-report address');
    return;
  }
  const service = await crashService(address);
  const texts = () => service.bodies.map((b) => b.toString());
  const home = await settingsHome({ onboardingCompleted: true });
  const app = await launch({ home });
  try {
    await pageReady(app, 'settings');
    await body({ app, address, texts });
  } finally {
    await app.stop();
    await service.close();
  }
}

test("a page's crash report reaches the crash-report service through the back end", async (t) => {
  await withCrashService(t, async ({ app, texts }) => {
    const envelope = `${JSON.stringify({ event_id: 'a'.repeat(32), sent_at: new Date().toISOString() })}\n` +
      `${JSON.stringify({ type: 'event', length: 25 })}\n{"message":"from a page"}\n`;
    const sent = await app.evaluate('settings', call('plugin:crash-report|envelope', { envelope }));
    assert.deepEqual(sent, { ok: true, v: null });
    await waitFor(() => texts().includes(envelope), { what: 'the page envelope at the service' });
    const crumb = await app.evaluate(
      'settings',
      call('plugin:crash-report|breadcrumb', { breadcrumb: { category: 'navigation', message: 'to /settings' } }),
    );
    assert.deepEqual(crumb, { ok: true, v: null });
  });
});

test('an error thrown in a page is reported with the crash-report address the back end was built with', { timeout: 120000 }, async (t) => {
  await withCrashService(t, async ({ app, address, texts }) => {
    // The page was handed the back end's address, not left without one.
    const diagnostics = await app.evaluate('settings', 'window.__TOVRANE__.diagnostics');
    assert.match(diagnostics.crashReportDsn, new RegExp(`^http://[0-9a-f]{32}@127\\.0\\.0\\.1:${address.port}/${address.project}$`));
    // The page tags its reports with the distribution channel once the back end has told it;
    // an answer to the same question asked after the page's own means the page has heard too.
    await app.evaluate('settings', `window.__TOVRANE__.invoke('get_analytics_metadata').then(() => new Promise((r) => setTimeout(r, 100))).then(() => true)`);
    await app.evaluate('settings', `setTimeout(() => { throw new Error('thrown in the settings page'); }, 0); true`);
    const report = await waitFor(() => texts().find((b) => b.includes('thrown in the settings page')), {
      timeout: 30000,
      what: "the page's own report at the service",
    });
    assert.match(report, /"distribution_channel":"[a-z]+"/);
  });
});
