// What a screen reader makes of the program, read over a private accessibility bus as one reads
// it: the settings window's section buttons are named and its switches are check boxes whose
// state follows them; the wizard's heading and controls are named; the pre-break and light-break
// cards, which take no focus, are announced as a desktop notification is, in the interface
// language, and are never activated or focused; the break overlay's heading takes the focus and
// its countdown is readable.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { launch, makeHome, pageHosts, settingsHome, showSettings, waitFor } from './lib/app.mjs';
import { accessibilityBus, accessibilitySkip, namedControls, nodes, readWindow } from './lib/accessibility.mjs';

const msg = (l) => l.fields.message;
const webText = (locale) => JSON.parse(fs.readFileSync(new URL(`../../web/src/locales/${locale}.json`, import.meta.url), 'utf8'));
// Every process of the program that may hold a window: the main process and its page host, which
// may have been started again since it was last looked for.
const programPids = (app) => () => [app.child.pid, ...pageHosts(app)];
// A window of the program as the reader reads it; a failure says how the program was doing.
async function programWindow(bus, app, name, ready, what) {
  try {
    return await readWindow(bus, programPids(app), name, ready, what);
  } catch (e) {
    const ended = app.child.exitCode ?? app.child.signalCode;
    e.message += `; the program ${ended === null ? `runs with page hosts ${JSON.stringify(pageHosts(app))}` : `ended (${ended})`}`;
    e.message += `; last logged: ${app.logLines().at(-1)?.fields?.message}`;
    throw e;
  }
}
const find = (tree, pred) => [...nodes(tree)].map(({ node }) => node).filter(pred);
// What the reader heard, for a failure's message.
const said = (events) => JSON.stringify(events.map((e) => `${e.type}(${e.detail1}) ${e.role} "${e.name}" in "${e.window}"`));
// The first card of the program's own processes that a screen reader heard shown, as a desktop
// notification is; what it heard instead is in the failure.
function cardAnnounced(reader, pids, timeout) {
  return waitFor(
    () =>
      reader.heard().find(
        (e) => e.type === 'object:state-changed:showing' && e.detail1 === 1 && e.role === 'notification' && pids().includes(e.pid),
      ),
    { what: 'the card announced', timeout },
  ).catch((e) => {
    e.message += `; heard: ${said(reader.heard())}`;
    throw e;
  });
}
const EVENTS = ['object:state-changed:showing', 'object:state-changed:focused', 'window:activate'];

test('the settings window: named section buttons, and a switch read as a check box whose state follows it', { skip: accessibilitySkip, timeout: 240000 }, async () => {
  const text = webText('en-US');
  const bus = await accessibilityBus();
  const home = await settingsHome({ onboardingCompleted: true, miniPanelEnabled: false });
  const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await showSettings(app);
    const sections = ['settings.nav.general', 'settings.nav.timers', 'settings.nav.sound', 'settings.nav.about'].map((k) => text[k]);
    const switchName = text['settings.miniPanel.title'];
    const theSwitch = (window) => find(window, (n) => n.name === switchName && n.role !== 'label' && n.role !== 'static');
    const read = (checked, what) =>
      programWindow(
        bus,
        app,
        'Tovrane Settings',
        (w) => theSwitch(w).some((n) => n.role === 'check box' && n.states.includes('checked') === checked),
        what,
      );

    const window = await read(false, 'the mini panel switch, off');
    const buttons = find(window, (n) => n.role === 'push button').map((n) => n.name);
    for (const name of sections) assert.ok(buttons.includes(name), `the section button "${name}" is read; buttons: ${JSON.stringify(buttons)}`);
    assert.deepEqual(theSwitch(window).map((n) => n.role), ['check box'], 'the switch is one check box');

    // Switched on and off again from the page: the reader reads each state.
    const toggle = `(() => { const box = document.querySelector(${JSON.stringify(`input[aria-label="${switchName}"]`)}); box.click(); return true; })()`;
    await app.evaluate('settings', toggle);
    await read(true, 'the mini panel switch, on');
    await app.evaluate('settings', toggle);
    await read(false, 'the mini panel switch, off again');
  } finally {
    await app.stop();
  }
});

test('the wizard: its heading and controls are named', { skip: accessibilitySkip, timeout: 240000 }, async () => {
  const text = webText('en-US');
  const bus = await accessibilityBus();
  const app = await launch({ home: makeHome(), env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await app.waitForLog((l) => msg(l) === 'Timer will start after onboarding completes', { timeout: 60000 });
    const title = text['onboarding.welcome.title'];
    const window = await programWindow(
      bus,
      app,
      'Welcome to Tovrane',
      (w) => find(w, (n) => n.role === 'heading' && n.name === title).length > 0 && namedControls(w).length >= 2,
      'the wizard with its heading and named controls',
    );
    // Every control is named: a screen reader says what each one does.
    const controls = find(window, (n) => n.role === 'push button' || n.role === 'check box' || n.role === 'radio button');
    const unnamed = controls.filter((n) => n.name.trim() === '');
    assert.deepEqual(unnamed, [], `unnamed controls among ${JSON.stringify(controls.map((c) => `${c.role}: ${c.name}`))}`);
  } finally {
    await app.stop();
  }
});

for (const locale of ['en-US', 'es-ES']) {
  test(`${locale}: the pre-break card is announced as a notification and never takes the focus; the overlay's heading does, and its countdown is read`, { skip: accessibilitySkip, timeout: 240000 }, async () => {
    const text = webText(locale);
    const announcement = text['prebreak.messageWithKind'].replace('{kind}', text['prebreak.badge.short']);
    const heading = text['overlay.shortBreakTitle'];
    const bus = await accessibilityBus();
    const home = await settingsHome({
      onboardingCompleted: true,
      locale,
      idleDetectionEnabled: false,
      cursorBadgeEnabled: false,
      miniPanelEnabled: false,
      postureReminderEnabled: false,
      wellnessNudgesEnabled: false,
      workDurationMinutes: 2,
      shortBreakMinutes: 5,
      preBreakNotificationEnabled: true,
      preBreakWarningSeconds: 115,
    });
    // Listening before the program starts, as a screen reader of the session does.
    const reader = await bus.listen(EVENTS);
    // At five times the pace the card shows from the session's first second for 23 s (time for
    // the pages to come up on a busy machine), then the break starts.
    const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TOVRANE_TIME_SCALE: '5' } });
    try {
      await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 60000 });
      const pids = programPids(app);
      const heard = await cardAnnounced(reader, pids, 60000);
      assert.equal(heard.name, announcement, `the card's own words, in ${locale}`);

      // The break: its overlay's heading takes the focus, which is what a reader reads out.
      await app.waitForLog((l) => msg(l) === 'Starting break period', { timeout: 60000 });
      const focused = await waitFor(
        () =>
          reader.heard().find(
            (e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.window === 'Tovrane Break' && e.name !== '',
          ),
        { what: 'a named object of the overlay focused', timeout: 60000 },
      ).catch((e) => {
        e.message += `; heard: ${said(reader.heard())}`;
        throw e;
      });
      assert.deepEqual([focused.role, focused.name], ['heading', heading]);

      // Whatever the card did from its first moment to the break's, it never took the focus.
      const onCard = reader
        .heard()
        .filter((e) => e.window === 'Break Incoming' && (e.type === 'window:activate' || (e.type === 'object:state-changed:focused' && e.detail1 === 1)));
      assert.deepEqual(onCard, [], `the card was activated or focused: ${said(onCard)}`);

      // The countdown reads as the time left.
      const overlay = await programWindow(
        bus,
        app,
        'Tovrane Break',
        (w) => find(w, (n) => n.role === 'heading' && n.name === heading).length > 0,
        'the overlay read',
      );
      const timeLeft = text['overlay.timeLeft'];
      const countdown = find(overlay, (n) => n.role === 'timer' || n.name === timeLeft);
      assert.ok(countdown.length > 0, `a countdown named "${timeLeft}": ${JSON.stringify(find(overlay, () => true).map((n) => `${n.role}: ${n.name}`))}`);
      const time = find(countdown[0], (n) => /^\d\d:\d\d$/.test(n.name));
      assert.ok(time.length > 0, `the time left is read: ${JSON.stringify(countdown[0])}`);
    } finally {
      await app.stop();
      await reader.stop();
    }
  });
}

test('the light break card is announced as a notification and never takes the focus', { skip: accessibilitySkip, timeout: 240000 }, async () => {
  const text = webText('en-US');
  const bus = await accessibilityBus();
  const home = await settingsHome({
    onboardingCompleted: true,
    breakMode: 'light',
    idleDetectionEnabled: false,
    cursorBadgeEnabled: false,
    miniPanelEnabled: false,
    postureReminderEnabled: false,
    wellnessNudgesEnabled: false,
    preBreakNotificationEnabled: false,
    workDurationMinutes: 2,
    shortBreakMinutes: 2,
  });
  const reader = await bus.listen(EVENTS);
  // At ten times the pace: 12 s of work, then the card for the 12 s of its break.
  const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TOVRANE_TIME_SCALE: '10' } });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting break period', { timeout: 60000 });
    const pids = programPids(app);
    const heard = await cardAnnounced(reader, pids, 30000);
    assert.equal(heard.name, text['overlay.shortBreakTitle']);
    // The card's whole life: until the work comes back.
    await app.waitForLog((l) => msg(l) === 'Starting working session' && l.fields.breaks_completed >= 1, { timeout: 60000 });
    const onCard = reader
      .heard()
      .filter((e) => e.window === 'Tovrane Break' && (e.type === 'window:activate' || (e.type === 'object:state-changed:focused' && e.detail1 === 1)));
    assert.deepEqual(onCard, [], `the card was activated or focused: ${said(onCard)}`);
  } finally {
    await app.stop();
    await reader.stop();
  }
});
