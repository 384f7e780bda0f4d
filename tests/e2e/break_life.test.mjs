// Break life end to end: a returning user's one-minute work session and one-minute break reach
// the pages second by second, play the break-start sound on a private sound server and leave one
// completed break and the day's work in "statistics.json"; a meeting that begins and ends is
// announced by two desktop notifications on a private session bus.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, sleep, tempDir, waitFor, settingsHome } from './lib/app.mjs';
import { skipWithout, startProcess as start } from './lib/processes.mjs';

const msg = (l) => l.fields.message;

// A private PulseAudio server with a null sink to play on and a null source to record from.
async function privatePulse() {
  const dir = tempDir('tovrane-pulse-');
  const runtime = path.join(dir, 'rt');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const socket = path.join(dir, 'native');
  fs.writeFileSync(
    path.join(dir, 'server.pa'),
    `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1\n` +
      'load-module module-null-sink sink_name=tovrane_test_out\n' +
      'load-module module-null-source source_name=tovrane_test_mic description=Test_Microphone\n',
  );
  const server = `unix:${socket}`;
  const daemon = start(
    'pulseaudio',
    ['-n', '--daemonize=no', '--use-pid-file=no', '--exit-idle-time=-1', '--disallow-exit', '--disable-shm=yes', '-F',
      path.join(dir, 'server.pa')],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime, PULSE_STATE_PATH: dir } },
  );
  await waitFor(() => {
    try {
      return execFileSync('pactl', [`--server=${server}`, 'info'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
        .includes('Server Name');
    } catch {
      return false;
    }
  }, { timeout: 10000, what: 'private PulseAudio server' });
  return { server, daemon };
}

// A private session bus with a real notification server on it, and a monitor of what is sent
// to that server.
async function privateSessionBus() {
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = (await waitFor(() => bus.output.split('\n')[0].trim(), { timeout: 10000, what: 'bus address' })).trim();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  start('/usr/lib/notification-daemon/notification-daemon', [], { env });
  const monitor = start('dbus-monitor', ['--address', address, "interface='org.freedesktop.Notifications',member='Notify'"]);
  await waitFor(() => {
    try {
      return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.Notifications'], { env, encoding: 'utf8' })
        .includes('boolean true');
    } catch {
      return false;
    }
  }, { timeout: 10000, what: 'notification server on the private bus' });
  return { address, monitor };
}

function statistics(home) {
  return JSON.parse(fs.readFileSync(path.join(home.dataDir, 'statistics.json'), 'utf8'));
}

const changedTo = (phase) => (l) => msg(l) === 'Timer state changed' && l.fields.phase === phase;

test('a one-minute session and a one-minute break: updates every second, the sound, one completed break', {
  timeout: 240000,
  skip: skipWithout('pulseaudio', 'pactl'),
}, async () => {
  const pulse = await privatePulse();
  const streams = start('pactl', [`--server=${pulse.server}`, 'subscribe']);
  const home = await settingsHome({
    onboardingCompleted: true,
    workDurationMinutes: 1,
    shortBreakMinutes: 1,
    miniPanelEnabled: true,
    soundEnabled: true,
    soundPrebreak: 'none',
    // Nobody moves the mouse on this X server: idle detection would pause the timer after 30 s.
    idleDetectionEnabled: false,
  });
  const app = await launch({
    home,
    env: { PULSE_SERVER: pulse.server, TOVRANE_LOG: 'info,tovrane_lib::sound=debug' },
  });
  try {
    await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
    // A page hears "timer-update" once a second with the countdown.
    await app.evaluate(
      '/mini-panel',
      `window.__updates = [];
       window.__TOVRANE__.listen('timer-update', (p) => window.__updates.push([performance.now(), p.state, p.remainingSeconds]))
         .then(() => true)`,
      { timeout: 30000 },
    );
    await sleep(6000);
    const updates = await app.evaluate('/mini-panel', 'window.__updates');
    const working = updates.filter((u) => u[1] === 'working');
    assert.ok(working.length >= 5, `updates in 6 s: ${JSON.stringify(updates)}`);
    // One update per second: each one a second on from the last. A single delivery can come late on
    // a busy machine, which shortens the next gap, so the seconds are judged over the whole run.
    let seconds = 0;
    for (let i = 1; i < working.length; i++) {
      const gap = working[i][0] - working[i - 1][0];
      const step = working[i - 1][2] - working[i][2];
      // A pre-break signal and its state arrive together.
      assert.ok(step === 0 ? gap < 300 : step === 1 && gap > 250 && gap < 1750, `update ${i}: ${JSON.stringify(working)}`);
      seconds += step;
    }
    const span = working.at(-1)[0] - working[0][0];
    assert.ok(span > seconds * 1000 - 700 && span < seconds * 1000 + 700, `${seconds} s in ${span} ms: ${JSON.stringify(working)}`);

    // The break starts with its sound on the sound server.
    await app.waitForLog(changedTo('ShortBreak'), { timeout: 90000 });
    const played = await app.waitForLog((l) => msg(l) === 'Played system sound' && l.fields.sound_id === 'chime', {
      timeout: 10000,
    });
    assert.equal(played.fields.system_sound, 'complete');
    await waitFor(() => streams.output.includes("'new' on sink-input"), { timeout: 10000, what: 'a playing stream' });

    // The break runs out: one completed short break and the first session's minute of work.
    await waitFor(() => {
      const lines = app.logLines();
      const breakAt = lines.findIndex(changedTo('ShortBreak'));
      return breakAt >= 0 && lines.slice(breakAt).some(changedTo('Working'));
    }, { timeout: 90000, what: 'the end of the break' });
    const stats = await waitFor(() => {
      const s = statistics(home);
      return s.breaks.history.length > 0 && s.activeSession ? s : null;
    }, { timeout: 10000, what: 'a recorded break and the next session' });
    assert.equal(stats.breaks.history.length, 1);
    assert.equal(stats.breaks.history[0].breakType, 'short');
    assert.equal(stats.breaks.history[0].outcome, 'completed');
    assert.equal(stats.breaks.currentStreak, 1);
    assert.equal(stats.dailyWork.length, 1);
    const worked = stats.dailyWork[0].totalSeconds;
    assert.ok(worked >= 55 && worked <= 62, `work seconds of the first session: ${worked}`);
  } finally {
    await app.stop();
    await streams.stop();
    await pulse.daemon.stop();
  }
});

test('a meeting that begins and ends gives two desktop notifications', {
  timeout: 60000,
  skip: skipWithout('pulseaudio', 'pactl', 'parecord', 'dbus-daemon', 'dbus-monitor', 'dbus-send',
    '/usr/lib/notification-daemon/notification-daemon'),
}, async () => {
  const pulse = await privatePulse();
  const bus = await privateSessionBus();
  const home = await settingsHome({ onboardingCompleted: true, meetingDetectionEnabled: true });
  // The detector looks every ten seconds of the schedule: every second at ten times the pace.
  const app = await launch({
    home,
    env: { PULSE_SERVER: pulse.server, DBUS_SESSION_BUS_ADDRESS: bus.address, TOVRANE_TIME_SCALE: '10' },
  });
  let recorder;
  try {
    await app.waitForLog((l) => msg(l) === 'Meeting detector initialized' && l.fields.enabled === true, { timeout: 30000 });
    recorder = start('parecord', [`--server=${pulse.server}`, '--device=tovrane_test_mic', '--raw', '/dev/null']);
    await waitFor(() => bus.monitor.output.includes('"Meeting Detected"'), { timeout: 10000, what: 'the meeting notification' });
    assert.ok(bus.monitor.output.includes('"Break reminders will be suppressed during your meeting"'));
    await recorder.stop();
    await waitFor(() => bus.monitor.output.includes('"Meeting Ended"'), { timeout: 10000, what: 'the meeting-ended notification' });
    assert.ok(bus.monitor.output.includes('"Break reminders are active again"'));
    const sent = app.logLines().filter((l) => msg(l) === 'Meeting state notification sent').map((l) => l.fields.state);
    assert.deepEqual(sent, ['Entered', 'Exited']);
    assert.equal(app.logLines().some((l) => msg(l) === 'Failed to show meeting notification'), false);
  } finally {
    if (recorder) await recorder.stop();
    await app.stop();
  }
});
