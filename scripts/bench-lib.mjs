// What the benchmarks that run the real program share: their options, the log's lines, the X
// server's windows and a settings file of the program's own making.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, makeHome, sleep } from '../tests/e2e/lib/app.mjs';

export const args = process.argv.slice(2);

export const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};

// --env NAME=VALUE (repeatable) adds to the program's environment, to compare settings.
export const extraEnv = {};
args.forEach((a, i) => {
  if (a === '--env' && args[i + 1]?.includes('=')) {
    const [k, ...v] = args[i + 1].split('=');
    extraEnv[k] = v.join('=');
  }
});

export const msg = (l) => l.fields?.message;
export const logTime = (l) => Date.parse(l.timestamp);

export async function waitForLog(app, pred, timeout, what, after = 0) {
  const end = Date.now() + timeout;
  for (;;) {
    const found = app.logLines().filter(pred);
    if (found.length > after) return found[after];
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// Whether a window of this title is mapped on the X server.
export function visible(title) {
  try {
    const found = execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'], // a window gone while searched is no error of ours
    });
    return found.trim() !== '';
  } catch {
    return false; // no window matched
  }
}

// The settings file the program writes on a first start, read once.
let defaults;
export async function defaultSettings() {
  if (defaults) return defaults;
  const home = makeHome();
  const first = await launch({ home, env: { QTWEBENGINE_REMOTE_DEBUGGING: null, ...extraEnv } });
  try {
    await waitForLog(first, (l) => msg(l) === 'Timer will start after onboarding completes', 30000, 'the first start');
  } finally {
    await first.stop();
  }
  defaults = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'settings.json'), 'utf8'));
  return defaults;
}

// A returning user with the program's own defaults (read by defaultSettings() first). Nobody
// touches the benchmarks' X server: without the idle pause the timer keeps running, as it does for
// a user at work.
export function returningUser(extra = {}) {
  if (!defaults) throw new Error('returningUser() needs defaultSettings() first');
  return {
    ...defaults,
    onboardingCompleted: true,
    miniPanelEnabled: false,
    autostartEnabled: false,
    idleDetectionEnabled: false,
    cursorBadgeEnabled: false,
    shortcutsEnabled: true,
    ...extra,
  };
}

export const median = (xs) => {
  const s = xs.filter((x) => x !== undefined).sort((a, b) => a - b);
  if (!s.length) return undefined;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
