#!/usr/bin/env node
// What Tovrane costs while a user lives with it: starts the real program under the current X
// display (run it through xvfb-run) with a throw-away home, brings it into each state below and
// measures the whole process tree. Prints one table per state with the median of several runs.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node scripts/footprint.mjs [--runs N] [--window S] [--settle S] [state...]
//
// States: a returning user idle with no window shown; the settings window open (and the time from
// the shortcut to the window and to its page); after the settings window was opened and closed,
// and after two full-screen breaks (one skipped, one ended), both once the page host has ended;
// the mini panel shown, which keeps the page host; the settings window open after its renderer was
// killed (and the time until its page answers again); and, measured while they are on screen, the
// pre-break warning, a full-screen break and a light break. The program runs without a DevTools
// port, as a user runs it: the states are reached through the global shortcuts and the timer, and
// read from the log file.
//
// PSS shares a library's pages among every process that maps it: with other programs that map the
// same executable or the web engine's libraries running, PSS reads low. The script says so when it
// sees such processes, and gives RSS beside PSS for each process.
//
// CPU is counted in CPU seconds of the whole process tree (user and system time of every process,
// so other programs on a busy machine do not count), also given as a share of one core over the
// window; wake-ups are the voluntary context switches of every thread of the tree (a thread that
// slept and was woken), per second, and switches_per_s adds the involuntary ones (a thread taken
// off a busy processor). CPU and wake-ups are split by process at the end of each state's table.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { exe, launch, makeHome, sleep } from '../tests/e2e/lib/app.mjs';
import { args, defaultSettings, extraEnv, logTime, median, msg, opt, returningUser, visible, waitForLog } from './bench-lib.mjs';

const RUNS = opt('--runs', 3);
// --threads: also split CPU and wake-ups by thread name (threads of the same name added up).
const THREADS = args.includes('--threads');
const WINDOW_S = opt('--window', 30);
const SETTLE_S = opt('--settle', 15);
const CLK_TCK = 100;

const closeWindowScript = path.resolve(import.meta.dirname, '../tests/e2e/lib/close_window.py');
const xdotool = (...a) => execFileSync('xdotool', a, { stdio: 'ignore' });
// The break surface and the shell's page lines are debug lines; everything else stays at the
// default level.
const LOG_FILTER = 'tovrane_lib=info,tovrane_lib::break_surface=debug,tovrane_lib::tray=info,tovrane_lib::shell=debug';

// --- the process tree ------------------------------------------------------------------------------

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

function readNumber(text, key) {
  const m = text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : 0;
}

function parentType(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
  const cmd = fs.readFileSync(`/proc/${ppid}/cmdline`, 'utf8').split('\0');
  return (cmd.find((a) => a.startsWith('--type=')) ?? '').slice('--type='.length);
}

// What a process of the tree is: the program, its crash reporter, or a web-engine helper.
function kind(pid, root) {
  if (pid === root) return 'main';
  const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  if (cmd.some((a) => a.startsWith('--crash-reporter-server='))) return 'crash-reporter';
  if (cmd.some((a) => a.startsWith('--page-host='))) return 'page-host';
  const type = cmd.find((a) => a.startsWith('--type='));
  if (!type) return path.basename(cmd[0] || '?');
  let t = type.slice('--type='.length);
  // Renderers are forked from the zygote and keep its command line.
  if (t === 'zygote' && parentType(pid) === 'zygote') t = 'renderer';
  const sub = cmd.find((a) => a.startsWith('--utility-sub-type='));
  return sub ? `${t}:${sub.split('.').pop()}` : t;
}

// Memory, CPU ticks and context switches of every process (and thread) of the tree.
function sample(root) {
  let pss = 0;
  let rss = 0;
  let ticks = 0;
  let switches = 0;
  let all = 0;
  const parts = {};
  const rssParts = {};
  const cpu = {};
  const wakes = {};
  const threadCpu = {};
  const threadWakes = {};
  const pids = tree(root);
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const p = readNumber(rollup, 'Pss') * 1024;
      pss += p;
      rss += readNumber(rollup, 'Rss') * 1024;
      const k = kind(pid, root);
      parts[k] = (parts[k] ?? 0) + p;
      rssParts[k] = (rssParts[k] ?? 0) + readNumber(rollup, 'Rss') * 1024;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const t = Number(f[11]) + Number(f[12]);
      ticks += t;
      // Per process id: a process that starts or ends within the window counts from zero.
      cpu[`${k} ${pid}`] = t;
      let w = 0;
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
          const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
          // A thread that blocks and is woken again counts a voluntary switch; one that the kernel
          // takes off a busy processor counts an involuntary one, which is the machine's load, not ours.
          const tw = readNumber(status, 'voluntary_ctxt_switches');
          w += tw;
          all += tw + readNumber(status, 'nonvoluntary_ctxt_switches');
          if (THREADS) {
            const ts = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
            const name = ts.slice(ts.indexOf('(') + 1, ts.lastIndexOf(')')).replace(/[0-9]+$/, 'N');
            const tf = ts.slice(ts.lastIndexOf(')') + 2).split(' ');
            threadCpu[`${k}/${name} ${tid}`] = Number(tf[11]) + Number(tf[12]);
            threadWakes[`${k}/${name} ${tid}`] = tw;
          }
        } catch {
          // The thread ended while we looked.
        }
      }
      switches += w;
      wakes[`${k} ${pid}`] = w;
    } catch {
      // The process ended while we looked.
    }
  }
  return { processes: pids.length, pss, rss, ticks, switches, all, parts, rssParts, cpu, wakes, threadCpu, threadWakes };
}

// Processes outside the tree of `root` that map the program's executable or a web-engine
// library: with them about, PSS reads lower than the program alone would cost.
function sharers(root) {
  const ours = new Set(tree(root));
  let exeId = null;
  try {
    const st = fs.statSync(exe);
    exeId = `${st.dev}:${st.ino}`;
  } catch {
    // no executable to compare
  }
  const found = { executable: 0, webEngine: 0 };
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || ours.has(Number(entry))) continue;
    let maps;
    try {
      maps = fs.readFileSync(`/proc/${entry}/maps`, 'utf8');
    } catch {
      continue;
    }
    if (/libQt6WebEngineCore/.test(maps)) found.webEngine += 1;
    if (exeId) {
      try {
        const st = fs.statSync(`/proc/${entry}/exe`);
        if (`${st.dev}:${st.ino}` === exeId) found.executable += 1;
      } catch {
        // not ours to read
      }
    }
  }
  return found;
}

// --- the states --------------------------------------------------------------------------------------

const shortcutsReady = (app) =>
  waitForLog(app, (l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', 30000, 'the shortcuts');

const overlayVisible = () => visible('^Tovrane Break$');

// The n-th break: from the scheduler's start to the overlay window mapped on the X server, and
// to the overlay page's acknowledgement that it shows.
async function breakTimes(app, n) {
  const start = await waitForLog(app, (l) => msg(l) === 'Starting break period', 150000, `break ${n + 1}`, n);
  let mapped;
  const end = Date.now() + 10000;
  while (!mapped && Date.now() < end) {
    if (overlayVisible()) mapped = Date.now();
    else await sleep(10);
  }
  const ack = await waitForLog(
    app,
    (l) =>
      msg(l) === 'Active break surface intent status changed' &&
      l.fields.status === 'acknowledged-visible' &&
      logTime(l) >= logTime(start),
    20000,
    `the acknowledgement of break ${n + 1}`,
  );
  return { window: mapped ? mapped - logTime(start) : undefined, ack: logTime(ack) - logTime(start) };
}

// Waits until the page host has ended (asked to, with no window on screen), `after` ends in.
const hostEnded = (app, after = 0) =>
  waitForLog(app, (l) => msg(l) === 'Page host ended', 60000, 'the page host to end', after);

const windowVisible = (title) => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    })
      .trim()
      .split('\n')
      .filter(Boolean)[0];
  } catch {
    return undefined;
  }
};

// The shortcut opens the settings window: the times to its window on the screen and to its page
// reaching the back end.
async function openSettings(app, result) {
  await shortcutsReady(app);
  const pressed = Date.now();
  xdotool('key', 'ctrl+shift+r');
  let mapped;
  while (!mapped && Date.now() - pressed < 20000) {
    if (windowVisible('Tovrane Settings')) mapped = Date.now();
    else await sleep(10);
  }
  const page = await waitForLog(app, (l) => msg(l) === 'Page reached the back end' && l.fields.label === 'settings', 20000, 'the settings page');
  result.shortcut_to_window_ms = mapped ? mapped - pressed : undefined;
  result.shortcut_to_page_ms = logTime(page) - pressed;
}

const STATES = {
  idle: {
    title: 'returning user, idle, no window shown',
    settings: () => returningUser(),
    async enter() {},
  },
  settings: {
    title: 'settings window open',
    settings: () => returningUser(),
    async enter(app, result) {
      await openSettings(app, result);
    },
  },
  'settings-closed': {
    title: 'after the settings window was opened and closed, once the page host has ended',
    settings: () => returningUser(),
    async enter(app, result) {
      await openSettings(app, result);
      execFileSync('python3', [closeWindowScript, windowVisible('Tovrane Settings')]);
      await waitForLog(app, (l) => msg(l) === 'Settings window hidden successfully', 10000, 'the settings window hidden');
      await hostEnded(app);
    },
  },
  'renderer-killed': {
    title: 'settings window open, its renderer killed, measured once its page answers again',
    settings: () => returningUser(),
    async enter(app, result) {
      await openSettings(app, result);
      const renderer = tree(app.child.pid).find((pid) => {
        try {
          return kind(pid, app.child.pid) === 'renderer';
        } catch {
          return false;
        }
      });
      if (!renderer) throw new Error('no renderer to kill');
      const killed = Date.now();
      process.kill(renderer, 'SIGKILL');
      const back = await waitForLog(
        app,
        (l) => msg(l) === 'Page reached the back end' && l.fields.label === 'settings' && logTime(l) >= killed,
        30000,
        'the settings page again',
      );
      result.renderer_killed_to_page_ms = logTime(back) - killed;
      if (!app.logLines().some((l) => msg(l) === 'A page renderer ended unexpectedly')) {
        throw new Error("the renderer's end was not logged");
      }
    },
  },
  break: {
    title: 'after full-screen breaks (one skipped, one ended), timer paused, once the page host has ended',
    settings: () => returningUser({ workDurationMinutes: 1, shortBreakMinutes: 1, preBreakNotificationEnabled: true }),
    async enter(app, result) {
      await shortcutsReady(app);
      const first = await breakTimes(app, 0);
      result.break_to_window_ms = first.window;
      result.break_to_ack_ms = first.ack;
      result.breaks_to_ack_ms = [first.ack];
      await sleep(1000);
      xdotool('key', 'ctrl+shift+s');
      await waitForLog(app, (l) => msg(l) === 'Starting working session', 10000, 'work after the skip', 1);
      // The second break: the page host, ended after the first, is started again by the countdown.
      const again = await breakTimes(app, 1);
      result.again_break_to_window_ms = again.window;
      result.again_break_to_ack_ms = again.ack;
      result.breaks_to_ack_ms.push(again.ack);
      await waitForLog(app, (l) => msg(l) === 'Starting working session', 90000, 'work after the second break', 2);
      // No third break within the measuring window.
      await sleep(500);
      xdotool('key', 'ctrl+shift+p');
      await waitForLog(app, (l) => msg(l) === 'Pausing timer', 10000, 'the pause');
      await hostEnded(app, 1);
    },
  },
  'mini-panel': {
    title: 'mini panel shown (it keeps the page host)',
    settings: () => returningUser({ miniPanelEnabled: true }),
    async enter() {},
  },
  // The pre-break warning of a two-minute session: on screen from 30 s in for 90 s.
  prebreak: {
    title: 'pre-break warning shown',
    settings: () => returningUser({ workDurationMinutes: 2, preBreakNotificationEnabled: true, preBreakWarningSeconds: 90 }),
    settle: 3,
    maxWindow: 60,
    async enter() {
      await waitForWindow('^Break Incoming$', 60000);
    },
  },
  // A three-minute full-screen break, measured once its overlay has shown itself.
  'full-break': {
    title: 'full-screen break shown',
    settings: () =>
      returningUser({ workDurationMinutes: 1, shortBreakMinutes: 3, preBreakNotificationEnabled: false, breakMode: 'fullscreen' }),
    settle: 5,
    maxWindow: 150,
    async enter(app) {
      await breakTimes(app, 0);
    },
  },
  'light-break': {
    title: 'light break card shown',
    settings: () =>
      returningUser({ workDurationMinutes: 1, shortBreakMinutes: 3, preBreakNotificationEnabled: false, breakMode: 'light' }),
    settle: 5,
    maxWindow: 150,
    async enter(app) {
      await waitForLog(app, (l) => msg(l) === 'Starting break period', 150000, 'the break');
      await waitForWindow('^Tovrane Break$', 10000);
    },
  },
};

async function waitForWindow(name, timeout) {
  const end = Date.now() + timeout;
  while (!visible(name)) {
    if (Date.now() > end) throw new Error(`timed out waiting for the window ${name}`);
    await sleep(20);
  }
}

async function measure(key) {
  const state = STATES[key];
  const home = makeHome({ files: { 'settings.json': JSON.stringify(state.settings(), null, 2) } });
  const started = Date.now();
  const app = await launch({ home, env: { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: LOG_FILTER, ...extraEnv } });
  const result = {};
  try {
    const ready = await waitForLog(app, (l) => msg(l) === 'Meeting detector initialized', 30000, 'the end of set-up');
    result.start_to_ready_ms = logTime(ready) - started;
    await state.enter(app, result);
    await sleep((state.settle ?? SETTLE_S) * 1000);
    const a = sample(app.child.pid);
    const t0 = Date.now();
    // States that last a limited time are measured within it.
    await sleep(Math.min(WINDOW_S, state.maxWindow ?? Infinity) * 1000);
    const b = sample(app.child.pid);
    const seconds = (Date.now() - t0) / 1000;
    result.processes = b.processes;
    result.pss_mib = b.pss / 1048576;
    result.rss_mib = b.rss / 1048576;
    result.cpu_s_per_30s = ((b.ticks - a.ticks) / CLK_TCK) * (30 / seconds);
    result.cpu_pct_of_core = ((b.ticks - a.ticks) / CLK_TCK / seconds) * 100;
    result.wakeups_per_s = (b.switches - a.switches) / seconds;
    result.switches_per_s = (b.all - a.all) / seconds;
    // Where the time and the wake-ups go, by kind of process (% of a core, wake-ups per second).
    const byKind = (after, before, scale) => {
      const out = {};
      for (const [key, v] of Object.entries(after)) {
        const k = key.slice(0, key.lastIndexOf(' '));
        out[k] = (out[k] ?? 0) + (v - (before[key] ?? 0)) * scale;
      }
      return Object.entries(out)
        .filter(([, v]) => v >= 0.05)
        .sort((x, y) => y[1] - x[1])
        .map(([k, v]) => `${k} ${v.toFixed(1)}`)
        .join(', ');
    };
    result.cpu_parts = byKind(b.cpu, a.cpu, 100 / CLK_TCK / seconds);
    result.wake_parts = byKind(b.wakes, a.wakes, 1 / seconds);
    if (THREADS) {
      result.thread_cpu = byKind(b.threadCpu, a.threadCpu, 100 / CLK_TCK / seconds);
      result.thread_wakes = byKind(b.threadWakes, a.threadWakes, 1 / seconds);
    }
    result.parts = Object.entries(b.parts)
      .map(([k, v]) => `${k} ${(v / 1048576).toFixed(0)}/${(b.rssParts[k] / 1048576).toFixed(0)}`)
      .join(', ');
    result.sharers = sharers(app.child.pid);
    if (app.child.exitCode !== null) throw new Error(`the program exited (${app.child.exitCode})`);
  } finally {
    await app.stop();
  }
  return result;
}


const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const VALUED = new Set(['--runs', '--window', '--settle', '--env']);
const wanted = args.filter((a, i) => !a.startsWith('--') && !(i > 0 && VALUED.has(args[i - 1])));
const keys = wanted.length ? wanted : Object.keys(STATES);
for (const k of keys) if (!STATES[k]) throw new Error(`no state ${k}; states: ${Object.keys(STATES).join(', ')}`);
console.log(`footprint of ${exe}`);
{
  const before = sharers(process.pid);
  console.log(
    `other processes mapping this executable: ${before.executable}, a web-engine library: ${before.webEngine}` +
      (before.executable || before.webEngine ? ' (PSS will read low)' : ' (alone)'),
  );
}
console.log(`${RUNS} runs per state, ${SETTLE_S} s settle, ${WINDOW_S} s window, ${os.cpus().length} cores`);
for (const [k, v] of Object.entries(extraEnv)) console.log(`with ${k}=${v}`);
await defaultSettings();
const fields = [
  'processes',
  'pss_mib',
  'rss_mib',
  'cpu_s_per_30s',
  'cpu_pct_of_core',
  'wakeups_per_s',
  'switches_per_s',
  'start_to_ready_ms',
  'shortcut_to_window_ms',
  'shortcut_to_page_ms',
  'renderer_killed_to_page_ms',
  'break_to_window_ms',
  'break_to_ack_ms',
  'again_break_to_window_ms',
  'again_break_to_ack_ms',
];
for (const key of keys) {
  const runs = [];
  const loadBefore = load();
  for (let i = 0; i < RUNS; i++) {
    try {
      runs.push(await measure(key));
    } catch (e) {
      console.log(`  ${key} run ${i + 1} failed: ${e.message}`);
    }
  }
  console.log(`\n${STATES[key].title} (${runs.length} runs, medians; load ${loadBefore} -> ${load()})`);
  for (const f of fields) {
    const m = median(runs.map((r) => r[f]));
    const all = runs.map((r) => r[f]).filter((x) => x !== undefined).map((x) => (Number.isInteger(x) ? x : x.toFixed(1)));
    if (m !== undefined) console.log(`  ${f.padEnd(22)} ${(Number.isInteger(m) ? String(m) : m.toFixed(2)).padStart(8)}   [${all.join(', ')}]`);
  }
  // Every break of every run: break start to the overlay's acknowledgement.
  const acks = runs.flatMap((r) => r.breaks_to_ack_ms ?? []);
  if (acks.length) {
    console.log(`  ${'every break to ack'.padEnd(22)} ${String(median(acks)).padStart(8)}   [${acks.join(', ')}] (median of ${acks.length})`);
  }
  // The run whose PSS is the median, process by process (PSS/RSS MiB).
  const byPss = [...runs].sort((a, b) => a.pss_mib - b.pss_mib);
  if (byPss.length) console.log(`  ${'by process PSS/RSS'.padEnd(22)} ${byPss[(byPss.length - 1) >> 1].parts}`);
  const shared = runs.map((r) => r.sharers).filter(Boolean);
  const most = (f) => Math.max(0, ...shared.map((x) => x[f]));
  if (most('executable') || most('webEngine')) {
    console.log(
      `  note: while measuring, up to ${most('executable')} other processes mapped this executable and up to ` +
        `${most('webEngine')} a web-engine library; PSS reads lower than the program alone would cost, RSS does not.`,
    );
  }
  // The run whose CPU is the median, process by process.
  const byCpu = [...runs].sort((a, b) => a.cpu_pct_of_core - b.cpu_pct_of_core);
  if (byCpu.length) {
    const mid = byCpu[(byCpu.length - 1) >> 1];
    console.log(`  ${'cpu % by process'.padEnd(22)} ${mid.cpu_parts}`);
    console.log(`  ${'wake-ups/s by process'.padEnd(22)} ${mid.wake_parts}`);
    if (THREADS) {
      console.log(`  ${'cpu % by thread'.padEnd(22)} ${mid.thread_cpu}`);
      console.log(`  ${'wake-ups/s by thread'.padEnd(22)} ${mid.thread_wakes}`);
    }
  }
}
// Folders made by makeHome go when this process exits (see tests/e2e/lib/app.mjs).
