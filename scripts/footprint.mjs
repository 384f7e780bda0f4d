#!/usr/bin/env node
// What Tovrane costs while a user lives with it: starts the real program under the current X
// display (run it through xvfb-run) with a throw-away home, brings it into each state below and
// measures the whole process tree. Prints one table per state with the median of several runs.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node scripts/footprint.mjs [--runs N] [--window S]
//
// States: a returning user idle with no window shown; the settings window open; after a
// full-screen break has been shown and concealed; the mini panel shown.
import fs from 'node:fs';
import os from 'node:os';
import { launch, makeHome, sleep } from '../tests/e2e/lib/app.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const RUNS = opt('--runs', 3);
const WINDOW_S = opt('--window', 30);
const SETTLE_S = opt('--settle', 15);
const CLK_TCK = 100;
const PAGE = 4096;

function returningUser(extra = {}) {
  return JSON.stringify({ onboardingCompleted: true, miniPanelEnabled: false, autostartEnabled: false, ...extra });
}

function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return out;
}

function tree(root) {
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

function readNumber(file, key) {
  const m = fs.readFileSync(file, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : 0;
}

// Memory, CPU ticks and context switches of every process (and thread) of the tree.
function sample(root) {
  let pss = 0;
  let rss = 0;
  let ticks = 0;
  let switches = 0;
  const pids = tree(root);
  for (const pid of pids) {
    try {
      pss += readNumber(`/proc/${pid}/smaps_rollup`, 'Pss') * 1024;
      rss += readNumber(`/proc/${pid}/smaps_rollup`, 'Rss') * 1024;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const status = `/proc/${pid}/task/${tid}/status`;
        switches += readNumber(status, 'voluntary_ctxt_switches') + readNumber(status, 'nonvoluntary_ctxt_switches');
      }
    } catch {
      // The process ended while we looked.
    }
  }
  return { processes: pids.length, pss, rss, ticks, switches };
}

const call = (name, a = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(a)}).then(v => ({ ok: true, v }), e => ({ ok: false, e: String(e) }))`;

const logTime = (line) => Date.parse(line.timestamp);

const STATES = {
  idle: {
    title: 'returning user, idle, no window shown',
    files: () => ({ 'settings.json': returningUser() }),
    debug: false,
    async enter() {},
  },
  settings: {
    title: 'settings window open',
    files: () => ({ 'settings.json': returningUser() }),
    debug: true,
    async enter(app) {
      const r = await app.evaluate('settings', call('show_settings_window'));
      if (!r.ok) throw new Error(`show_settings_window: ${r.e}`);
    },
  },
  break: {
    title: 'after a full-screen break shown and concealed',
    files: () => ({ 'settings.json': returningUser() }),
    debug: true,
    async enter(app, result) {
      const r = await app.evaluate('settings', call('take_full_break'));
      if (!r.ok) throw new Error(`take_full_break: ${r.e}`);
      const ack = await app.waitForLog((l) => /acknowledg/i.test(l.fields?.message ?? '') && /accept|visible/i.test(l.fields?.message ?? ''), {
        timeout: 10000,
      }).catch(() => null);
      const start = app.logLines().find((l) => /take.full.break|Showing break overlay|break surface request/i.test(l.fields?.message ?? ''));
      if (ack && start) result.break_to_ack_ms = logTime(ack) - logTime(start);
      await sleep(1000);
      const s = await app.evaluate('settings', call('skip_break'));
      if (!s.ok) throw new Error(`skip_break: ${s.e}`);
    },
  },
  'mini-panel': {
    title: 'mini panel shown',
    files: () => ({ 'settings.json': returningUser({ miniPanelEnabled: true }) }),
    debug: false,
    async enter() {},
  },
};

async function measure(key) {
  const state = STATES[key];
  const home = makeHome({ files: state.files() });
  const started = Date.now();
  const app = await launch({ home, env: state.debug ? {} : { QTWEBENGINE_REMOTE_DEBUGGING: '' } });
  const result = {};
  try {
    const ready = await app.waitForLog((l) => l.fields?.message === 'Meeting detector initialized', { timeout: 30000, interval: 5 });
    result.start_to_ready_ms = logTime(ready) - started;
    await state.enter(app, result);
    await sleep(SETTLE_S * 1000);
    const a = sample(app.child.pid);
    const t0 = Date.now();
    await sleep(WINDOW_S * 1000);
    const b = sample(app.child.pid);
    const seconds = (Date.now() - t0) / 1000;
    result.processes = b.processes;
    result.pss_mib = b.pss / 1048576;
    result.rss_mib = b.rss / 1048576;
    result.cpu_s_per_30s = ((b.ticks - a.ticks) / CLK_TCK) * (30 / seconds);
    result.wakeups_per_s = (b.switches - a.switches) / seconds;
  } finally {
    await app.stop();
  }
  return result;
}

const median = (xs) => {
  const s = xs.filter((x) => x !== undefined).sort((a, b) => a - b);
  if (!s.length) return undefined;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const wanted = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && args[i - 1].startsWith('--')));
const keys = wanted.length ? wanted : Object.keys(STATES);
console.log(`footprint: ${RUNS} runs per state, ${SETTLE_S} s settle, ${WINDOW_S} s window, ${os.cpus().length} cores`);
console.log(`load before: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
const fields = ['processes', 'pss_mib', 'rss_mib', 'cpu_s_per_30s', 'wakeups_per_s', 'start_to_ready_ms', 'break_to_ack_ms'];
for (const key of keys) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    try {
      runs.push(await measure(key));
    } catch (e) {
      console.log(`  ${key} run ${i + 1} failed: ${e.message}`);
    }
  }
  console.log(`\n${STATES[key].title} (${runs.length} runs, medians)`);
  for (const f of fields) {
    const m = median(runs.map((r) => r[f]));
    if (m !== undefined) console.log(`  ${f.padEnd(18)} ${Number.isInteger(m) ? m : m.toFixed(2)}`);
  }
}
console.log(`\nload after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
// Folders made by makeHome go when this process exits (see tests/e2e/lib/app.mjs).
