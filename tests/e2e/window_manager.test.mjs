// The cards and the mini panel under a real X11 window manager (openbox), while the user types
// into a terminal: no card or panel takes the keyboard (the manager's active window and the X
// input focus stay on the terminal, and every typed line reaches it), the cards still take the
// pointer, and keys forced onto a card reach none of its buttons.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { invoke, launch, settingsHome, sleep, tempDir, waitFor } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';
import { activeWindow, startWindowManager, xprop } from './lib/window_manager.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows, geometry } = xdo();
// The X input focus, as a top-level window id.
const focusedWindow = () => Number(xdotool('getwindowfocus'));

// What a window tells the window manager about the keyboard.
function keyboardHints(id) {
  const text = xprop('-id', id, 'WM_HINTS', 'WM_PROTOCOLS', '_NET_WM_WINDOW_TYPE');
  return {
    input: /Client accepts input or input focus: True/.test(text),
    takeFocus: /WM_TAKE_FOCUS/.test(text),
    notification: /_NET_WM_WINDOW_TYPE_NOTIFICATION/.test(text),
  };
}

// A terminal that writes every line typed into it to a file, with the keyboard.
async function terminal() {
  const file = path.join(tempDir('tovrane-typed-'), 'typed.txt');
  fs.writeFileSync(file, '');
  const child = startProcess('xterm', ['-T', 'typing-here', '-geometry', '80x10+40+40', '-e', 'sh', '-c', 'exec cat > "$0"', file]);
  const id = Number(await waitFor(() => visibleWindows('typing-here')[0], { what: 'the terminal', timeout: 15000 }));
  await waitFor(() => activeWindow() === id || null, { what: 'the terminal active', timeout: 10000 }).catch(() => {
    xdotool('windowactivate', '--sync', String(id));
  });
  return { id, file, typed: () => fs.readFileSync(file, 'utf8'), stop: () => child.kill('SIGTERM') };
}

// Types a line into whatever has the keyboard.
function typeLine(text) {
  xdotool('type', '--delay', '20', text);
  xdotool('key', 'Return');
}

function assertTerminalKeepsTheKeyboard(term, while_) {
  assert.equal(activeWindow(), term.id, `the active window moved while ${while_}`);
  assert.equal(focusedWindow(), term.id, `the input focus moved while ${while_}`);
}

test('under openbox no card or panel takes the keyboard from the terminal being typed into', { timeout: 180000, skip: skipWithout('openbox', 'xterm', 'xprop') }, async () => {
  const wm = await startWindowManager();
  const term = await terminal();
  const home = await settingsHome({
    onboardingCompleted: true,
    idleDetectionEnabled: false,
    postureReminderEnabled: false,
    wellnessNudgesEnabled: false,
    cursorBadgeEnabled: false,
    miniPanelEnabled: true,
    workDurationMinutes: 2,
    shortBreakMinutes: 5,
    breakMode: 'light',
    lightBreakPosition: 'top-right',
    wellnessNudgePosition: 'bottom-right',
    wellnessNudgeAutoDismissSeconds: 60,
    preBreakNotificationEnabled: true,
    preBreakWarningSeconds: 115,
  });
  // At five times the pace the pre-break card shows from the first second for 23 s, then the
  // light break card for a minute.
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '5' } });
  let line = 0;
  const typeAndCheck = async (while_) => {
    line += 1;
    const text = `line ${line} typed while ${while_}`;
    typeLine(text);
    await waitFor(() => term.typed().includes(text), { what: `"${text}" in the terminal`, timeout: 10000 });
    assertTerminalKeepsTheKeyboard(term, while_);
  };
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });

    const panel = await waitFor(() => visibleWindows('Tovrane')[0], { what: 'the mini panel', timeout: 30000 });
    await typeAndCheck('the mini panel shows');
    assert.deepEqual(keyboardHints(panel), { input: false, takeFocus: false, notification: false });

    const prebreak = await waitFor(() => visibleWindows('Break Incoming')[0], { what: 'the pre-break card', timeout: 30000 });
    await sleep(500);
    await typeAndCheck('the pre-break card shows');
    assert.deepEqual(keyboardHints(prebreak), { input: false, takeFocus: false, notification: true });
    // The card sits in its corner: the window manager did not place it elsewhere.
    assert.equal(app.logLines().some((l) => msg(l) === 'The window system placed the window elsewhere than it was put'), false);

    // Keys forced onto the card (as a window manager that ignores its hints might) press none of
    // its buttons: the page never sees them.
    await app.evaluate('/prebreak', `(window.__keys = 0, addEventListener('keydown', () => window.__keys++, true), true)`);
    xdotool('windowfocus', '--sync', prebreak);
    xdotool('key', '--delay', '30', 'Tab', 'Return', 'Tab', 'space', 'Tab', 'Return');
    await sleep(500);
    assert.equal(await app.evaluate('/prebreak', 'window.__keys'), 0);
    assert.equal(await app.evaluate('/prebreak', 'document.activeElement === document.body'), true);
    assert.equal(app.logLines().some((l) => /postpone/i.test(msg(l)) || msg(l) === 'Skipping current phase'), false);
    xdotool('windowactivate', '--sync', String(term.id));
    await typeAndCheck('focus came back from the pre-break card');

    const light = await waitFor(() => visibleWindows('Tovrane Break')[0], { what: 'the light break card', timeout: 60000 });
    await waitFor(() => app.evaluate('/light-break', `Boolean(document.querySelector('[data-testid="light-card"].visible'))`), {
      what: 'the light break card drawn',
      timeout: 15000,
    });
    await typeAndCheck('the light break card shows');
    assert.deepEqual(keyboardHints(light), { input: false, takeFocus: false, notification: true });

    assert.equal((await invoke(app, '/settings', 'show_wellness_nudge_preview')).isPreview, true);
    const nudge = await waitFor(() => visibleWindows('Tovrane Wellness')[0], { what: 'the nudge card', timeout: 30000 });
    await waitFor(() => app.evaluate('/wellness-nudge', `Boolean(document.querySelector('[data-testid="nudge-card"].visible'))`), {
      what: 'the nudge card drawn',
      timeout: 15000,
    });
    await typeAndCheck('the nudge card shows');
    assert.deepEqual(keyboardHints(nudge), { input: false, takeFocus: false, notification: true });

    // The pointer still works a card: a click on the nudge's prompt opens it, and the keyboard
    // stays where it was.
    const box = await app.evaluate(
      '/wellness-nudge',
      `(() => { const r = document.querySelector('[data-testid="nudge-prompt"]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()`,
    );
    const g = geometry(nudge);
    xdotool('mousemove', '--sync', String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y)));
    xdotool('click', '1');
    await waitFor(
      () => app.evaluate('/wellness-nudge', `document.querySelector('[data-testid="nudge-prompt"]').getAttribute('aria-expanded') === 'true'`),
      { what: 'the nudge opened by a click', timeout: 10000 },
    );
    await typeAndCheck('the nudge card was clicked');
  } finally {
    await app.stop();
    term.stop();
    wm.kill('SIGTERM');
  }
});
