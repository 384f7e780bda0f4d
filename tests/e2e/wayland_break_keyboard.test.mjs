// A full-screen break takes the keyboard in real Wayland sessions (mutter, kwin, sway; headless,
// the program on Xwayland): keys typed steadily into a terminal with the compositor's own keyboard
// stop reaching the terminal once the break's overlay is on the screen, and reach the overlay.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import CDP from 'chrome-remote-interface';
import { settingsHome, waitFor } from './lib/app.mjs';
import { COMPOSITORS, startCompositor, typingTerminal } from './lib/wayland.mjs';

const msg = (l) => l.fields.message;

// Evaluates an expression in every overlay page; their answers, in no particular order.
async function inOverlays(app, expression) {
  const targets = (await app.targets()).filter((t) => t.type === 'page' && new URL(t.url).pathname === '/overlay');
  const answers = [];
  for (const target of targets) {
    const client = await CDP({ host: '127.0.0.1', port: app.port, target });
    try {
      const { result } = await client.Runtime.evaluate({ expression, returnByValue: true });
      answers.push(result.value);
    } finally {
      await client.close();
    }
  }
  return answers;
}

// Counts the keys each overlay page gets from now on.
const countKeys = `(() => {
  if (window.__keysSeen === undefined) {
    window.__keysSeen = 0;
    window.addEventListener('keydown', () => window.__keysSeen++, true);
  }
  return true;
})()`;

for (const kind of COMPOSITORS) {
  test(`${kind}: the break overlay takes the keyboard from the terminal being typed into`, { timeout: 150000 }, async () => {
    const session = await startCompositor(kind);
    let app;
    let typist;
    try {
      const home = await settingsHome(
        {
          onboardingCompleted: true,
          idleDetectionEnabled: false,
          postureReminderEnabled: false,
          wellnessNudgesEnabled: false,
          cursorBadgeEnabled: false,
          miniPanelEnabled: false,
          preBreakNotificationEnabled: false,
          workDurationMinutes: 2,
          shortBreakMinutes: 5,
        },
        {},
        { session, timeout: 60000 },
      );
      const term = await typingTerminal(session);
      typist = session.typeSteadily(100);
      const started = term.typed();
      await waitFor(() => term.typed() >= started + 5, { what: 'steady keys reaching the terminal', timeout: 15000 });

      // At ten times the pace the break comes after 12 s of work and lasts 30 s.
      app = await session.launch({ home, env: { TOVRANE_TIME_SCALE: '10', TOVRANE_LOG: 'tovrane_lib=debug' } });
      await app.waitForLog((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible', {
        timeout: 90000,
      });
      const atAcknowledgement = term.typed();
      await waitFor(async () => (await inOverlays(app, countKeys)).length > 0, { what: 'the overlay pages', timeout: 10000 });
      let seen = 0;
      await waitFor(
        async () => {
          seen = (await inOverlays(app, 'window.__keysSeen ?? 0')).reduce((a, b) => a + b, 0);
          return seen >= 10;
        },
        { timeout: 15000, interval: 250 },
      ).catch(() => {});
      const leaked = term.typed() - atAcknowledgement;
      const asked = app.logLines().filter((l) => msg(l) === 'Window asked for the keyboard' || msg(l) === 'The keyboard could not be grabbed for the window');
      assert.ok(seen >= 10 && leaked === 0, `${leaked} keys reached the terminal and ${seen} the overlay after the acknowledgement; the windows asked: ${JSON.stringify(asked.map((l) => l.fields))}`);
    } finally {
      await typist?.stop();
      await app?.stop();
      await session.stop();
    }
  });
}
