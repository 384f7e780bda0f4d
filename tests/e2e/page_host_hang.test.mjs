// A page host that stops answering (stopped with SIGSTOP, as a hung process is) during a break, as a
// break starts and across the end of a break: it is noticed within seconds, logged, ended with its
// windows and replaced; the break comes back with a running countdown, or is drawn by the main
// process while no page can show it; nothing of the stopped host stays on the screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { invoke, launch, pageHosts, settingsHome, sleep, waitFor } from './lib/app.mjs';
import { skipWithout } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows, geometry, screenSize } = xdo();

// The host is asked every second and may take 4 s to answer; the rest is room for a busy machine.
const LIMIT_MS = 12000;

const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};
// The break's overlays on screen: windows of the break that cover the screen (the light card has
// the same title, and a break falls back to it when no page answered in time).
const overlays = () => {
  const { width, height } = screenSize();
  return visibleWindows('Tovrane Break').filter((id) => {
    try {
      const g = geometry(id);
      return g.width === width && g.height === height;
    } catch {
      return false;  // gone while we looked
    }
  });
};
// Windows on screen that belong to the process.
const mappedWindowsOf = (pid) => xdotool('search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean);

const returningUser = {
  onboardingCompleted: true,
  idleDetectionEnabled: false,
  cursorBadgeEnabled: false,
  // At ten times the pace: a 12 s session and a 30 s break.
  workDurationMinutes: 2,
  shortBreakMinutes: 5,
  preBreakWarningSeconds: 60,
};

async function start(settings = {}) {
  const home = await settingsHome({ ...returningUser, ...settings });
  return launch({ home, env: { TOVRANE_TIME_SCALE: '10', TOVRANE_LOG: 'tovrane_lib=debug' } });
}

// Stops the one running host; the stop is undone by a SIGKILL in `release`.
function stopHost(app) {
  const hosts = pageHosts(app);
  assert.equal(hosts.length, 1, `page hosts: ${hosts}`);
  process.kill(hosts[0], 'SIGSTOP');
  return { pid: hosts[0], at: performance.now() };
}
function release(stopped) {
  if (stopped && alive(stopped.pid)) process.kill(stopped.pid, 'SIGKILL');
}

// The stopped host is noticed, logged and ended within the limit, and none of its windows stays
// mapped past it.
async function assertEndedInTime(app, stopped) {
  const said = await app.waitForLog((l) => msg(l) === 'The page host stopped answering; ending it' && l.fields.pid === stopped.pid, {
    timeout: LIMIT_MS + 5000,
  });
  assert.equal(said.level, 'ERROR');
  await waitFor(() => !alive(stopped.pid) && mappedWindowsOf(stopped.pid).length === 0, {
    what: 'the stopped host and its windows gone',
    timeout: LIMIT_MS + 5000,
  });
  const took = performance.now() - stopped.at;
  assert.ok(took < LIMIT_MS, `the stopped host's windows stayed ${Math.round(took)} ms`);
  // The end is written once the reaper has seen the process go, which on a busy machine may be a
  // moment after it has gone from /proc. Killed, as it says; or, when the reaper's word came later
  // than the main process waits for a killed host, written without how it ended (its process is
  // gone all the same: see above).
  const ended = await app.waitForLog((l) => msg(l) === 'Page host ended unexpectedly' && l.fields.pid === stopped.pid, {
    timeout: 10000,
  });
  if ('signal' in ended.fields || 'exit_code' in ended.fields) assert.equal(ended.fields.signal, 'SIGKILL');
}

// The overlay of a new host shows the break's countdown, and it runs.
async function assertCountdownRuns(app) {
  const read = () =>
    app.evaluate('/overlay', `document.querySelector('[data-testid="countdown"]')?.textContent ?? ''`, { timeout: 20000 });
  const first = await waitFor(async () => (await read()).match(/\d+:\d\d/) && read(), { what: 'the countdown', timeout: 20000 });
  await waitFor(async () => (await read()) !== first, { what: `the countdown to move from ${first}`, timeout: 5000 });
}

// The first log line after the `after` first ones that matches.
const waitForLogAfter = (app, after, pred, opts) =>
  waitFor(() => app.logLines().slice(after).find(pred), { what: 'log line', ...opts });

const acknowledged = (l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible';
const acknowledgedFor = (app, token, after = 0) =>
  app.logLines().slice(after).some((l) => acknowledged(l) && l.fields.token === token);
// The log line of the first break shown on screen.
const breakShown = (app) => app.waitForLog(acknowledged, { timeout: 60000 });
// A host other than the stopped one runs.
const newHost = (app, stopped, opts) => waitFor(() => pageHosts(app).some((p) => p !== stopped.pid), { what: 'a new page host', ...opts });

test('a page host stopped during a break is ended within seconds and the overlay comes back with its countdown running', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  // A break of two minutes here: the hang's notice, a new web engine's start and the countdown's
  // reading take most of a minute on a loaded machine, and the break must still be on at the end.
  const app = await start({ shortBreakMinutes: 20 });
  let stopped;
  try {
    const acked = await breakShown(app);
    await sleep(3000);
    const before = app.logLines().length;
    stopped = stopHost(app);
    await assertEndedInTime(app, stopped);

    // A new host shows the same break again, and its page says so.
    await newHost(app, stopped);
    await waitFor(() => visibleWindows('Tovrane Break').length === 1, { what: 'the overlay back', timeout: 15000 });
    await waitFor(() => acknowledgedFor(app, acked.fields.token, before), { what: 'the overlay acknowledged again', timeout: 15000 });
    await assertCountdownRuns(app);
    const timer = await invoke(app, '/overlay', 'get_timer_state');
    assert.equal(timer.state, 'shortBreak');
  } finally {
    release(stopped);
    await app.stop();
  }
});

test('a page host stopped as a break starts: the break reaches the screen within seconds, drawn by the main process or a new host', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  const app = await start();
  let stopped;
  try {
    await app.waitForLog((l) => msg(l) === 'Timer state changed' && l.fields.phase === 'ShortBreak', { timeout: 60000, interval: 20 });
    const before = app.logLines().length;
    stopped = stopHost(app);
    // The screen shows the break within the limit: the main process's own drawing, or the overlay
    // of a new host. Never only a stopped host's frozen window.
    const surface = await waitFor(
      () => {
        if (visibleWindows('Tovrane Break Stand-in').length > 0) return 'stand-in';
        const fresh = pageHosts(app).filter((p) => p !== stopped.pid);
        if (fresh.length && visibleWindows('Tovrane Break').some((w) => mappedWindowsOf(fresh[0]).includes(w))) return 'overlay';
        return null;
      },
      { what: 'the break on screen', timeout: LIMIT_MS, interval: 200 },
    );
    assert.ok(performance.now() - stopped.at < LIMIT_MS, `the break reached the screen as ${surface} too late`);
    await assertEndedInTime(app, stopped);

    // A fallback is recorded only once something could show it: the main process's drawing, or a
    // new host (the stopped one shows nothing).
    const lines = app.logLines().slice(before);
    const fellBack = lines.findIndex((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'fallback-notified');
    if (fellBack >= 0) {
      const drawn = lines.findIndex(
        (l) => msg(l) === "The break's windows are not on screen; the break is drawn without them" || msg(l) === 'Page host ready',
      );
      assert.ok(drawn >= 0 && drawn < fellBack, 'recorded as fallen back before anything could show it');
    }
    // In the end the new host's overlay shows the break (a light card the break fell back to while
    // no host answered goes once the overlay is seen), and the stand-in is gone.
    await waitFor(() => overlays().length === 1, { what: 'the overlay', timeout: 20000 });
    await assertCountdownRuns(app);
    await waitFor(() => visibleWindows('Tovrane Break Stand-in').length === 0, { what: 'the stand-in gone', timeout: 10000 });
  } finally {
    release(stopped);
    await app.stop();
  }
});

test('a page host stopped a moment before a break: the main process draws the break within its first second', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  const home = await settingsHome(returningUser);
  // The timer's every second in the log, to stop the host when the break is a moment away.
  const app = await launch({
    home,
    env: { TOVRANE_TIME_SCALE: '10', TOVRANE_LOG: 'tovrane_lib=debug,tovrane_lib::event_listeners=trace' },
  });
  let stopped;
  try {
    // Fifteen seconds of the schedule before the break, a second and a half here: the overlays wait
    // hidden in the host, which stops before it can show them and is not found hung before the
    // break starts.
    await app.waitForLog((l) => msg(l) === 'Timer tick' && l.fields.phase === 'Working' && l.fields.remaining_seconds <= 15, {
      timeout: 60000,
      interval: 20,
    });
    const before = app.logLines().length;
    stopped = stopHost(app);
    await waitForLogAfter(app, before, (l) => msg(l) === 'Timer state changed' && l.fields.phase === 'ShortBreak', { timeout: 20000 });
    // The program's own account: the break was drawn once its windows had been off the screen for
    // their second (give or take a look that came late), not the few seconds windows that were on
    // screen are given.
    const drawn = await waitForLogAfter(app, before, (l) => msg(l) === "The break's windows are not on screen; the break is drawn without them", {
      timeout: LIMIT_MS,
    });
    console.log(`drawn with the break's windows off the screen for ${drawn.fields.off_screen_ms} ms`);
    assert.ok(drawn.fields.off_screen_ms < 3000, `drawn after ${drawn.fields.off_screen_ms} ms off the screen`);
    await waitFor(() => visibleWindows('Tovrane Break Stand-in').length === 1, { what: 'the break drawn by the main process', timeout: 10000 });
    const lines = app.logLines().slice(before);
    const drawnAt = lines.findIndex((l) => msg(l) === msg(drawn));
    const fellBack = lines.findIndex((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'fallback-notified');
    assert.ok(fellBack > drawnAt, 'not recorded as fallen back once the break was drawn');

    // The stopped host is ended, a new one shows the overlay, and the drawn break goes.
    await assertEndedInTime(app, stopped);
    await waitFor(() => visibleWindows('Tovrane Break').length === 1, { what: 'the overlay', timeout: 20000 });
    await assertCountdownRuns(app);
    await waitFor(() => visibleWindows('Tovrane Break Stand-in').length === 0, { what: 'the stand-in gone', timeout: 10000 });
  } finally {
    release(stopped);
    await app.stop();
  }
});

test('a page host stopped across the end of a break leaves nothing on screen, and the work session goes on', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  // A 6 s break: it ends while the host is stopped, before the stop can be noticed.
  const app = await start({ shortBreakMinutes: 1 });
  let stopped;
  try {
    await breakShown(app);
    const before = app.logLines().length;
    stopped = stopHost(app);
    const working = await waitForLogAfter(app, before, (l) => msg(l) === 'Timer state changed' && l.fields.phase === 'Working', {
      timeout: 20000,
    });
    await assertEndedInTime(app, stopped);
    // Past the limit nothing of the break is on screen: not the frozen overlay, not a stand-in.
    await sleep(Math.max(0, LIMIT_MS - (performance.now() - stopped.at)));
    assert.deepEqual(visibleWindows('Tovrane Break'), []);
    assert.deepEqual(visibleWindows('Tovrane Break Stand-in'), []);
    await newHost(app, stopped, { timeout: 15000 });
    const timer = await invoke(app, '/settings', 'get_timer_state');
    if (timer.state !== 'working') {
      // On a busy machine the checks above can outlast the 12 s session: it then ran its whole
      // length, and the next break came on time, not early.
      const at = (l) => Date.parse(l.timestamp);
      const next = app.logLines().find((l) => msg(l) === 'Timer state changed' && at(l) > at(working));
      assert.ok(next, `the timer is ${timer.state} and logged no change after the work session began`);
      assert.ok(at(next) - at(working) >= 11000, `the work session ended after ${at(next) - at(working)} ms, in ${next.fields.phase}`);
    }
  } finally {
    release(stopped);
    await app.stop();
  }
});

test('while no page host can show a break, the main process draws it until a host shows it again', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  // A 60 s break, long enough for hosts to fail in a row and one to come back.
  const app = await start({ shortBreakMinutes: 10 });
  const stopped = new Set();
  let stopping = true;
  let stopper;
  try {
    await breakShown(app);
    const before = app.logLines().length;
    // From now on every page host is stopped as soon as it is there: none can show anything.
    stopper = (async () => {
      while (stopping) {
        for (const pid of pageHosts(app)) {
          if (stopped.has(pid)) continue;
          process.kill(pid, 'SIGSTOP');
          stopped.add(pid);
        }
        await sleep(20);
      }
    })();
    const at = performance.now();
    await waitFor(() => visibleWindows('Tovrane Break Stand-in').length === 1, {
      what: 'the break drawn by the main process',
      timeout: LIMIT_MS + 5000,
    });
    assert.ok(performance.now() - at < LIMIT_MS, 'the break was off the screen too long');
    const said = await waitForLogAfter(app, before, (l) => msg(l) === "The break's windows are not on screen; the break is drawn without them");
    assert.equal(said.level, 'WARN');
    // The stopped host's frozen overlay is gone past the limit (the hosts after it are stopped
    // before they can map a window).
    await sleep(Math.max(0, LIMIT_MS - (performance.now() - at)));
    const [first] = stopped;
    assert.ok(!alive(first), 'the first stopped host is still there');
    assert.deepEqual(visibleWindows('Tovrane Break'), []);
    assert.equal(visibleWindows('Tovrane Break Stand-in').length, 1, 'the drawn break stays while no host shows it');

    // Hosts may live again: the next one shows the overlay, and the drawn break goes.
    stopping = false;
    await stopper;
    for (const pid of stopped) if (alive(pid)) process.kill(pid, 'SIGKILL');
    await waitFor(() => visibleWindows('Tovrane Break Stand-in').length === 0, { what: 'the drawn break gone', timeout: 30000 });
    await waitFor(() => visibleWindows('Tovrane Break').length === 1, { what: 'the overlay back', timeout: 15000 });
    await assertCountdownRuns(app);
  } finally {
    stopping = false;
    await stopper;
    for (const pid of stopped) if (alive(pid)) process.kill(pid, 'SIGKILL');
    await app.stop();
  }
});
