#!/usr/bin/env node
// Whether the program keeps its pace on a busy machine: runs the test build (it takes a time scale)
// for a while as a returning user whose work sessions and breaks come and go on their own, then
// reads its log. For every break it says whether its page acknowledged it on screen and how long it
// lasted against its length; for every work period the same; and how many page hosts were ended as
// hung, ended unexpectedly or started. Load the machine beside it (a build, other web engines) to
// see what a busy machine does to the program.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node scripts/soak.mjs [--minutes 10] [--scale 10]
//       [--work MIN] [--short MIN] [--long MIN] [--every N] [--tolerance S] [--env NAME=VALUE]
//
// Exits 1 when a host nobody stopped was ended as hung, a break went unacknowledged, or a break or
// work period missed its length by more than the tolerance (2 s by default).
import { execFileSync } from 'node:child_process';
import { exe, launch, makeHome, sleep } from '../tests/e2e/lib/app.mjs';
import { defaultSettings, extraEnv, logTime, msg, opt, returningUser } from './bench-lib.mjs';

const MINUTES = opt('--minutes', 10);
const SCALE = opt('--scale', 10);
const TOLERANCE_MS = opt('--tolerance', 2) * 1000;
const LOG_FILTER = 'tovrane_lib=info,tovrane_lib::shell=debug,tovrane_lib::break_surface=debug';

const env = { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_TIME_SCALE: String(SCALE), TOVRANE_LOG: LOG_FILTER, ...extraEnv };
await defaultSettings();
const settings = returningUser({
  workDurationMinutes: opt('--work', 3),
  shortBreakMinutes: opt('--short', 1),
  longBreakMinutes: opt('--long', 2),
  breaksUntilLong: opt('--every', 3),
  postureReminderEnabled: false,
  breakMode: 'fullscreen',
});
const home = makeHome({ files: { 'settings.json': JSON.stringify(settings, null, 2) } });
console.log(`soak of ${exe}: ${MINUTES} min at time scale ${SCALE}`);
for (const [k, v] of Object.entries(extraEnv)) console.log(`with ${k}=${v}`);
let load = '';
try {
  load = execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).trim();
} catch {}
console.log(`load at the start: ${load}`);

const app = await launch({ home, env: { ...env, TOVRANE_TIME_SCALE: String(SCALE) } });
const loads = [];
try {
  const until = Date.now() + MINUTES * 60_000;
  while (Date.now() < until) {
    await sleep(5000);
    try {
      loads.push(Number(execFileSync('cat', ['/proc/loadavg'], { encoding: 'utf8' }).split(' ')[0]));
    } catch {}
  }
} finally {
  await app.stop();
}

const lines = app.logLines();
// The periods, in order: each starts with its line and ends where the next one starts.
const starts = lines.filter((l) => msg(l) === 'Starting break period' || msg(l) === 'Starting working session');
const rows = [];
for (let i = 0; i + 1 < starts.length; i++) {
  const l = starts[i];
  const kind = msg(l) === 'Starting break period' ? `${l.fields.break_type} break` : 'work';
  const expected = (l.fields.duration_seconds * 1000) / SCALE;
  const lasted = logTime(starts[i + 1]) - logTime(l);
  const row = { kind, expected, lasted, off: lasted - expected };
  if (kind !== 'work') {
    row.acknowledged = lines.some(
      (x) =>
        msg(x) === 'Active break surface intent status changed' &&
        x.fields.status === 'acknowledged-visible' &&
        logTime(x) >= logTime(l) &&
        logTime(x) <= logTime(starts[i + 1]),
    );
  }
  rows.push(row);
}
const count = (text) => lines.filter((l) => msg(l) === text).length;
const hung = count('The page host stopped answering; ending it');
const unexpected = count('Page host ended unexpectedly');
const started = count('Page host ready');
const gaps = count('Scheduler detected wall-clock gap; preserving timer state and skipping catch-up tick');
const late = lines.filter((l) => /page host is (slow|late)/i.test(msg(l) ?? '')).length;
const standIns = lines.filter((l) => /stand-in/i.test(msg(l) ?? '')).length;

for (const r of rows) {
  const ack = r.acknowledged === undefined ? '' : r.acknowledged ? ' acknowledged' : ' NOT ACKNOWLEDGED';
  console.log(`${r.kind.padEnd(12)} ${String(r.expected).padStart(6)} ms, lasted ${String(r.lasted).padStart(6)} ms (${r.off >= 0 ? '+' : ''}${r.off})${ack}`);
}
const breaks = rows.filter((r) => r.kind !== 'work');
const work = rows.filter((r) => r.kind === 'work');
const worst = (rs) => rs.reduce((m, r) => Math.max(m, Math.abs(r.off)), 0);
const loadRange = loads.length ? `${Math.min(...loads)} to ${Math.max(...loads)}` : 'unknown';
console.log('');
console.log(`load (1 min) during the soak: ${loadRange}`);
console.log(`breaks: ${breaks.length}, acknowledged ${breaks.filter((r) => r.acknowledged).length}, worst off by ${worst(breaks)} ms`);
console.log(`work periods: ${work.length}, worst off by ${worst(work)} ms`);
console.log(`page hosts ready: ${started}; ended as hung: ${hung}; ended unexpectedly: ${unexpected}; late but kept: ${late}`);
console.log(`stand-in lines: ${standIns}; wall-clock gaps: ${gaps}`);
const ok = hung === 0 && breaks.every((r) => r.acknowledged) && worst(rows) <= TOLERANCE_MS && breaks.length > 0;
console.log(ok ? 'soak: held' : 'soak: FAILED');
process.exit(ok ? 0 : 1);
