#!/usr/bin/env node
// How long a full-screen break takes to reach the user: starts the real program under the current
// X display (run it through xvfb-run) with a throw-away home, lets it run several short work
// sessions and skips each break once its overlay has said it is visible. For every break it prints
// the time from the scheduler's break start to the overlay window mapped on the X server and to
// the overlay page's acknowledgement, with the steps between them from the log; then the medians.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node scripts/break-ack.mjs [--breaks N] [--prebreak] [--trace] [--shot DIR] [--env NAME=VALUE]
//
// Without --prebreak the break comes without its countdown (the windows are prepared a little
// before it); with it, the countdown shows for the default time before each break. --trace prints
// each break's log lines (TRACE_FROM ms before its start, 300 by default). The program
// runs without a DevTools port, as a user runs it. A test build started with
// --env TOVRANE_TIME_SCALE=10 gets there ten times sooner; the figures are for the shipped build.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { exe, launch, makeHome, sleep } from '../tests/e2e/lib/app.mjs';
import { args, defaultSettings, extraEnv, logTime, median, msg, opt, returningUser, visible, waitForLog } from './bench-lib.mjs';

const BREAKS = opt('--breaks', 5);
const PREBREAK = args.includes('--prebreak');
const TRACE = args.includes('--trace');
// --shot DIR: a picture of the screen 1 s after each acknowledgement, to compare how breaks look.
const SHOT_DIR = args.includes('--shot') ? args[args.indexOf('--shot') + 1] : null;
const LOG_FILTER = 'tovrane_lib=info,tovrane_lib::break_surface=debug,tovrane_lib::shell=debug,tovrane_lib::webview=debug';

// A settings file of this build's own making, for a returning user whose sessions last a minute.
async function settingsFile() {
  await defaultSettings();
  return returningUser({
    workDurationMinutes: 1,
    shortBreakMinutes: 5,
    longBreakMinutes: 5,
    preBreakNotificationEnabled: PREBREAK,
    breakMode: 'fullscreen',
  });
}

// The steps of one break, in ms from its start, as the log shows them.
const STEPS = [
  ['overlay show asked', (l) => msg(l) === 'Showing break overlay windows'],
  ['page made', (l) => (msg(l) === 'Page created' || msg(l) === 'Released page restored') && l.fields.label === 'overlay-0'],
  ['page reached back end', (l) => msg(l) === 'Page reached the back end' && l.fields.label === 'overlay-0'],
];


console.log(`break to acknowledgement of ${exe}`);
console.log(`${BREAKS} breaks, ${PREBREAK ? 'with' : 'without'} the countdown`);
for (const [k, v] of Object.entries(extraEnv)) console.log(`with ${k}=${v}`);
const settings = await settingsFile();
const home = makeHome({ files: { 'settings.json': JSON.stringify(settings, null, 2) } });
const app = await launch({ home, env: { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: LOG_FILTER, ...extraEnv } });
const rows = [];
try {
  await waitForLog(app, (l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'skip_break', 30000, 'the shortcuts');
  for (let n = 0; n < BREAKS; n++) {
    const start = await waitForLog(app, (l) => msg(l) === 'Starting break period', 150000, `break ${n + 1}`, n);
    const t0 = logTime(start);
    let mapped;
    const until = Date.now() + 10000;
    while (!mapped && Date.now() < until) {
      if (visible('^Tovrane Break$')) mapped = Date.now() - t0;
      else await sleep(5);
    }
    const ack = await waitForLog(
      app,
      (l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible' && logTime(l) >= t0,
      20000,
      `the acknowledgement of break ${n + 1}`,
    );
    const row = { break: n + 1, mapped, ack: logTime(ack) - t0 };
    const lines = app.logLines().filter((l) => logTime(l) >= t0 - (TRACE ? Number(process.env.TRACE_FROM ?? 300) : 0) && logTime(l) <= logTime(ack) + (TRACE ? 100 : 0));
    for (const [name, pred] of STEPS) {
      const found = lines.find(pred);
      if (found) row[name] = logTime(found) - t0;
    }
    if (TRACE) {
      for (const l of lines) console.log(`    ${String(logTime(l) - t0).padStart(6)} ${msg(l)} ${JSON.stringify({ ...l.fields, message: undefined })}`);
    }
    rows.push(row);
    if (SHOT_DIR) {
      await sleep(1000);
      fs.mkdirSync(SHOT_DIR, { recursive: true });
      execFileSync('import', ['-window', 'root', path.join(SHOT_DIR, `break-${n + 1}.png`)]);
    }
    console.log(JSON.stringify(row));
    await sleep(300);
    execFileSync('xdotool', ['key', 'ctrl+shift+s']);
    await waitForLog(app, (l) => msg(l) === 'Starting working session', 10000, `work after break ${n + 1}`, n + 1);
  }
} finally {
  await app.stop();
}
console.log(`\nmedians of ${rows.length} breaks (ms from the break start)`);
for (const key of ['overlay show asked', 'page made', 'page reached back end', 'mapped', 'ack']) {
  const m = median(rows.map((r) => r[key]));
  if (m !== undefined) console.log(`  ${key.padEnd(24)} ${String(m).padStart(6)}   [${rows.map((r) => r[key] ?? '-').join(', ')}]`);
}
