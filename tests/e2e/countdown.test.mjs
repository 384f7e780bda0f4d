// A break's countdown across the page host's death: the host is killed in the middle of a break.
// The main process draws the break as soon as it hears of the death, before it starts the next
// host, and from then on a window of ours covers the screen at every look until the new host's
// overlay is back; the countdown, read as the page draws it, never shows a second older than one
// it showed before, and shows the timer's own second (or the one before it, in flight) from the
// moment the new overlay's content is up.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import CDP from 'chrome-remote-interface';
import { launch, pageHosts, settingsHome, sleep, waitFor } from './lib/app.mjs';
import { PYTHON, skipWithout, startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { screenSize } = xdo();

const returningUser = {
  onboardingCompleted: true,
  idleDetectionEnabled: false,
  cursorBadgeEnabled: false,
  // At twice the pace: a 30 s session, a 60 s break with a second every half second.
  workDurationMinutes: 1,
  shortBreakMinutes: 2,
  preBreakNotificationEnabled: false,
};

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOTS || process.env.TOVRANE_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  // Not with import: its hold on the X server would stop the very drawing these pictures are of.
  startProcess(PYTHON, [path.join(import.meta.dirname, 'lib/screenshot.py'), path.join(dir, `countdown-${name}.png`)]);
}

// Which window of the break covers the whole screen at each look: the overlay ('Tovrane Break'),
// the main process's own drawing ('Tovrane Break Stand-in'), or none (null); `at` on the clock of
// performance.now().
function screenWatcher({ width, height }) {
  const script = path.join(import.meta.dirname, 'lib/screen_cover.py');
  const child = startProcess(PYTHON, [script, String(width), String(height), 'Tovrane Break Stand-in', 'Tovrane Break']);
  const looks = () =>
    child.output
      .split('\n')
      .filter((l) => /^\d/.test(l))
      .map((l) => {
        const space = l.indexOf(' ');
        const by = l.slice(space + 1);
        return { at: Number(l.slice(0, space)) - performance.timeOrigin, by: by === '-' ? null : by };
      });
  return { looks, stop: () => child.stop() };
}

// What the overlay page draws, and the timer's own second asked for through the same page just
// before and just after it is read: each answer takes what the machine gives it, and the page's
// second lies between the two when it is the timer's (or one before it, in flight).
const READ = `(async () => {
  const before = await window.__TOVRANE__.invoke('get_timer_state', {});
  const content = document.querySelector('[data-testid="overlay-content"]');
  const text = document.querySelector('[data-testid="countdown"]')?.textContent ?? '';
  const shown = content?.dataset.visible === 'true';
  const timer = await window.__TOVRANE__.invoke('get_timer_state', {});
  return { text, shown, remaining: timer.remainingSeconds, before: before.remainingSeconds, state: timer.state, stateBefore: before.state };
})()`;

async function sampleCountdown(app, samples, until) {
  while (!until()) {
    let client;
    try {
      const targets = await (await fetch(`http://127.0.0.1:${app.port}/json/list`)).json();
      const target = targets.find((t) => t.type === 'page' && t.url.includes('/overlay'));
      if (!target) throw new Error('no overlay page');
      client = await CDP({ host: '127.0.0.1', port: app.port, target });
      while (!until()) {
        const { result, exceptionDetails } = await client.Runtime.evaluate({ expression: READ, awaitPromise: true, returnByValue: true });
        if (exceptionDetails) throw new Error(exceptionDetails.text);
        samples.push({ at: performance.now(), ...result.value });
        await sleep(40);
      }
    } catch {
      // The host went, or its page is not there yet.
      await sleep(40);
    } finally {
      await client?.close().catch(() => {});
    }
  }
}

const seconds = (text) => {
  const m = /^(\d+):(\d\d)$/.exec(text.trim());
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
};

test('a page host killed during a break: the screen stays covered and the countdown never goes back nor lags', {
  timeout: 180000,
  skip: skipWithout('xdotool'),
}, async () => {
  const home = await settingsHome(returningUser);
  // A desktop of one colour under everything, so that a picture shows where it shows through.
  const { width, height } = screenSize();
  const desktop = startProcess('xmessage', ['-bg', '#3a7d44', '-fg', '#3a7d44', '-geometry', `${width}x${height}+0+0`, '-buttons', '', ' ']);
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '2', TOVRANE_LOG: 'tovrane_lib=debug' } });
  let done = false;
  const samples = [];
  const coverage = [];
  try {
    await app.waitForLog(
      (l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible',
      { timeout: 90000 },
    );
    const sampler = sampleCountdown(app, samples, () => done);
    await waitFor(() => samples.some((s) => s.shown && seconds(s.text) !== null), { what: 'the countdown read', timeout: 20000 });
    await sleep(1500);

    // The screen, sampled as often as the X server answers, from before the kill until the new
    // host's overlay has shown its countdown for a while.
    const watcher = screenWatcher({ width, height });
    await waitFor(() => watcher.looks().length >= 3, { what: 'the first looks at the screen', timeout: 20000 });
    await sleep(1500);
    const [host] = pageHosts(app);
    assert.ok(host, 'no page host');
    const before = app.logLines().length;
    const killedAt = performance.now();
    const killedWall = Date.now();
    process.kill(host, 'SIGKILL');
    screenshot('0-killed');
    for (const [name, ms] of [['1-100ms', 100], ['2-400ms', 400], ['3-800ms', 800], ['4-1500ms', 1500], ['5-3000ms', 3000]]) {
      await sleep(Math.max(0, killedAt + ms - performance.now()));
      screenshot(name);
    }
    await waitFor(() => app.logLines().slice(before).some((l) => msg(l) === 'Page host ready'), { what: 'a new host', timeout: 20000 });
    await waitFor(() => samples.some((s) => s.at > killedAt && s.shown && seconds(s.text) !== null), {
      what: "the new overlay's countdown",
      timeout: 20000,
    });
    await sleep(3000);
    // A new web engine starting takes most of a busy machine: the page may answer only a few
    // times in those seconds, so the new countdown is read until there is enough to judge.
    const drawnAfterKill = () =>
      samples.filter((s) => s.at > killedAt && s.shown && s.state === 'shortBreak' && seconds(s.text) !== null).length;
    await waitFor(() => drawnAfterKill() > 5, { what: 'six readings of the new countdown', timeout: 30000 });
    screenshot('6-after');
    done = true;
    await Promise.all([sampler, watcher.stop()]);
    coverage.push(...watcher.looks());

    const drawn = samples.filter((s) => s.shown && s.state === 'shortBreak' && s.stateBefore === 'shortBreak' && seconds(s.text) !== null);
    const after = drawn.filter((s) => s.at > killedAt);
    assert.ok(drawn.length > 10 && after.length > 5, `too few samples: ${drawn.length}, ${after.length} after the kill`);
    // Never back to a second already shown, before the kill or after it.
    for (let i = 1; i < drawn.length; i++) {
      assert.ok(
        seconds(drawn[i].text) <= seconds(drawn[i - 1].text),
        `${drawn[i].text} drawn after ${drawn[i - 1].text} (${Math.round(drawn[i].at - killedAt)} ms after the kill)`,
      );
    }
    // From the first sample the new page's content shows, its second is the timer's, or the one
    // just before it still on its way.
    for (const s of after) {
      assert.ok(
        seconds(s.text) >= s.remaining && seconds(s.text) <= s.before + 1,
        `${s.text} drawn while the timer had between ${s.before} and ${s.remaining} s left (${Math.round(s.at - killedAt)} ms after the kill)`,
      );
    }
    // The main process drew the break as soon as it learnt of the death, before it even
    // started the next host; from then on something of the break covered the screen at every look.
    const lines = app.logLines().slice(before);
    const drawnAt = lines.findIndex((l) => msg(l) === "The break's windows are not on screen; the break is drawn without them");
    const startedAt = lines.findIndex((l) => msg(l) === 'Page host started');
    assert.ok(drawnAt >= 0 && startedAt >= 0 && drawnAt < startedAt, 'the break was not drawn by the main process before the next host started');
    const looks = (from, to) => coverage.filter((c) => c.at >= from && c.at < to);
    assert.ok(looks(-Infinity, killedAt - 200).length >= 2, 'too few looks at the screen before the kill');
    assert.ok(looks(-Infinity, killedAt - 200).every((c) => c.by === 'Tovrane Break'), 'the overlay did not cover the screen before the kill');
    const standIn = coverage.findIndex((c) => c.at > killedAt && c.by === 'Tovrane Break Stand-in');
    assert.ok(standIn >= 0, 'the main process never drew the break');
    const since = Math.round(coverage[standIn].at - killedAt);
    // The X server drops a killed client's windows as its connections close, the channel to the
    // main process with them: until then the killed host's overlay still covers the screen, and
    // only until the main process has heard of it may the desktop show. A host of many threads
    // and much memory takes a while to die once killed: seconds on a loaded machine (3.2 s
    // measured at a load of 30), in which no program can know of it.
    const dropped = coverage.find((c) => c.at > killedAt && c.by !== 'Tovrane Break');
    const bare = Math.round(coverage[standIn].at - dropped.at);
    const closed = lines.find((l) => msg(l) === "The page host's channel closed");
    // The program's own word of when it heard and drew, against what the looks saw: apart, they
    // tell the program's time from the look's.
    const account =
      `on screen ${since} ms after the kill; the killed host's overlay left it at ${Math.round(dropped.at - killedAt)} ms; ` +
      `the program logged its channel's end at ${closed ? Date.parse(closed.timestamp) - killedWall : '-'} ms ` +
      `and its drawing at ${Date.parse(lines[drawnAt].timestamp) - killedWall} ms; ` +
      `${coverage.filter((c) => c.at > killedAt && c.at <= coverage[standIn].at).length} looks in between`;
    console.log(`the main process's drawing: ${account}`);
    assert.ok(bare < 3000, `the desktop showed for ${bare} ms before the break was drawn (${account})`);
    const rest = coverage.slice(standIn);
    assert.ok(rest.length >= 5, `only ${rest.length} looks at the screen while the host was replaced`);
    const gaps = rest.filter((c) => !c.by).map((c) => Math.round(c.at - killedAt));
    assert.deepEqual(gaps, [], 'the desktop showed through at these times after the kill (ms) while the host was replaced');
    assert.equal(rest.at(-1).by, 'Tovrane Break', "the new host's overlay is not back");
  } finally {
    done = true;
    await app.stop();
    await desktop.stop();
  }
});
