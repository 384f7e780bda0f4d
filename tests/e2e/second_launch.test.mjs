// A second launch while the program runs. With a tray icon the user reaches the program through
// it and the second launch just ends; on a desktop with no notification area (GNOME without its
// AppIndicator extension, a bare compositor) the second launch is the only way back to it, and
// brings the settings window forward.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, test } from 'node:test';
import { launch, settingsHome, sleep, waitFor } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';

const msg = (l) => l.fields.message;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const settingsShown = () => {
  try {
    return xdotool('search', '--onlyvisible', '--name', '^Tovrane Settings$').split('\n').filter(Boolean).length > 0;
  } catch {
    return false;
  }
};
const knocked = (l) => msg(l) === 'Launched again with no tray icon to reach the program by; showing the settings window';

// A session bus of its own, without a StatusNotifierWatcher: the tray is the X server's or none.
async function sessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  return waitFor(() => daemon.output.split('\n')[0].trim() || null, { what: 'the session bus' });
}

let trayHost = null;
after(async () => trayHost?.stop());

for (const withTray of [false, true]) {
  test(`a second launch ${withTray ? 'with a tray icon just ends' : 'with no notification area shows the settings window'}`, {
    timeout: 120000,
    skip: skipWithout('xdotool', 'dbus-daemon', ...(withTray ? ['trayer'] : [])),
  }, async () => {
    if (withTray) {
      trayHost ??= startProcess('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'request', '--height', '32'], {
        stdio: 'ignore',
        shared: true,
      });
    }
    const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: false, miniPanelEnabled: false });
    const bus = await sessionBus();
    const first = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus } });
    let second;
    try {
      await first.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
      await first.waitForLog(
        (l) => msg(l) === (withTray ? 'System tray initialized' : 'Failed to initialize system tray on startup'),
        { timeout: 30000 },
      );
      assert.equal(settingsShown(), false, 'the settings window starts hidden');

      second = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus } });
      const { code } = await Promise.race([second.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
      assert.equal(code, 0, 'the second launch ends by itself');
      if (withTray) {
        // Long enough for a window the page host would show.
        await sleep(3000);
        assert.equal(settingsShown(), false);
        assert.equal(first.logLines().filter(knocked).length, 0);
      } else {
        await first.waitForLog(knocked, { timeout: 15000 });
        await waitFor(settingsShown, { timeout: 30000, what: 'the settings window on screen' });
      }
      assert.equal(first.child.exitCode, null, 'the first instance still runs');
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
}
