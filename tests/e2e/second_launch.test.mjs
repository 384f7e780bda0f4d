// A second launch while the program runs. With a tray icon the user reaches the program through
// it and the second launch just ends; on a desktop with no notification area (GNOME without its
// AppIndicator extension, a bare compositor) the second launch is the only way back to it, and
// brings the settings window forward.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { APP_ID, launch, settingsHome, sleep, waitFor } from './lib/app.mjs';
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

// The socket a second launch knocks on is a runtime file: in the runtime folder (the test's
// XDG_RUNTIME_DIR is its home), in a folder of the program's own that only the user may enter,
// gone when the program ends, and never in the data folder, where an older build's is cleared.
test('the instance socket lives in the runtime folder and goes with the instance', { timeout: 180000, skip: skipWithout('python3') }, async () => {
  const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: false, miniPanelEnabled: false });
  const own = path.join(home.home, APP_ID);
  const sockets = () => (fs.existsSync(own) ? fs.readdirSync(own).filter((n) => /^instance-[0-9a-f]{16}\.sock$/.test(n)) : []);
  // A socket file nobody listens on, as a killed instance or an older build leaves behind.
  const staleSocket = (file) =>
    execFileSync('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', file]);
  const olderBuilds = path.join(home.dataDir, 'instance.sock');
  staleSocket(olderBuilds);

  const first = await launch({ home });
  let name;
  try {
    await first.waitForLog((l) => l.fields.message === 'Starting working session', { timeout: 60000 });
    [name] = await waitFor(() => (sockets().length === 1 ? sockets() : null), { what: 'the socket in the runtime folder' });
    assert.equal(fs.statSync(own).mode & 0o777, 0o700);
    assert.ok(fs.lstatSync(path.join(own, name)).isSocket());
    assert.ok(!fs.existsSync(olderBuilds), "the older build's socket stays in the data folder");
  } finally {
    // Time enough to end by itself on a busy machine: a kill would leave the socket behind.
    const { code, signal } = await first.child.stop(60000);
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
  }
  assert.deepEqual(sockets(), [], 'the socket outlived the instance');
  assert.ok(!fs.readdirSync(home.dataDir).some((n) => n.endsWith('.sock')));

  // One killed leaves its socket; it holds up neither the next start nor that one's second launch.
  staleSocket(path.join(own, name));
  const next = await launch({ home });
  let second;
  try {
    await next.waitForLog((l) => l.fields.message === 'Starting working session', { timeout: 60000 });
    second = await launch({ home });
    const { code } = await Promise.race([second.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
    assert.equal(code, 0, 'the second launch ends by itself');
    assert.equal(next.child.exitCode, null, 'the running instance still runs');
    assert.ok(!next.logLines().some((l) => l.fields.message === 'A second launch cannot reach this instance'));
  } finally {
    await second?.stop();
    await next.stop();
  }
});
