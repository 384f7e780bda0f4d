// Every process a test starts, ended when the test ends, passed, failed or timed out.
//
// Each process started here carries a mark in its environment naming the test (or the file, for
// one started outside a test). Children and grandchildren inherit it, also those that leave the
// process tree (a daemonised server, the program's renderers, a reporter in a group of its own),
// so ending a test's processes means ending every process whose environment holds its mark.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach } from 'node:test';

const MARK = 'TOVRANE_E2E_OWNER';
const fileMark = `${process.pid}`;
let testCount = 0;
let currentMark = fileMark;

// The test command names the tests that were running when a stage runs out of time: each file's
// process keeps its running test in a file of its own in that folder.
const currentFile = process.env.TOVRANE_E2E_CURRENT ? path.join(process.env.TOVRANE_E2E_CURRENT, `${process.pid}`) : null;
function recordCurrent(text) {
  if (!currentFile) return;
  try {
    fs.writeFileSync(currentFile, `${text}\n`);
  } catch {
    // Only a help for the message of a stage that hung.
  }
}

beforeEach((t) => {
  testCount += 1;
  currentMark = `${process.pid}.${testCount}`;
  recordCurrent(`${path.basename(process.argv[1] ?? '')}: ${t.name}`);
});

afterEach(() => {
  const mark = currentMark;
  currentMark = fileMark;
  endMarked((m) => m === mark);
});

// Whatever is left when the file's process ends (one started in a `before` hook, at the file's
// top level, or by a test the runner gave up on) goes with it.
process.on('exit', () => {
  endMarked((m) => m === fileMark || m.startsWith(`${fileMark}.`));
  // A file ended by a signal (its stage ran out of time) leaves the name of the test it was in.
  if (currentFile && !interrupted) fs.rmSync(currentFile, { force: true });
});
let interrupted = false;
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.once(signal, () => {
    interrupted = true;
    process.exit(code);
  });
}

function markOf(pid) {
  try {
    const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
    const entry = env.split('\0').find((e) => e.startsWith(`${MARK}=`));
    return entry ? entry.slice(MARK.length + 1) : null;
  } catch {
    return null;
  }
}

// The processes whose mark matches, this one left out.
function findMarked(matches) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    const mark = markOf(entry);
    if (mark !== null && matches(mark)) found.push(Number(entry));
  }
  return found;
}

// The processes that the running test started and that still run, its children's children
// included.
export function testProcesses() {
  const mark = currentMark;
  return findMarked((m) => m === mark);
}

// Synchronous, so that it also runs from the process's exit handler.
export function endMarked(matches) {
  for (let round = 0; round < 3; round++) {
    const found = findMarked(matches);
    if (found.length === 0) return;
    for (const pid of found) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
    // A process that was forking when it was killed may leave a child the first sweep missed.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
  }
}

// `spawn` with the mark; `child.output` collects its standard output when it is piped, and
// `child.stop()` ends it politely first (SIGTERM, then SIGKILL after five seconds). A process
// that several tests of a file share (`shared: true`) lives until the file's process ends.
export function startProcess(command, args = [], { shared = false, ...options } = {}) {
  const env = { ...(options.env ?? process.env), [MARK]: shared ? fileMark : currentMark };
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options, env });
  child.output = '';
  child.stdout?.on('data', (d) => (child.output += d));
  child.stderr?.on('data', () => {});
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    // A program that cannot be started is an error event, not an exception.
    child.on('error', (error) => resolve({ code: null, signal: null, error }));
  });
  child.exited = exited;
  child.stop = async (grace = 5000) => {
    if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return exited;
    child.kill('SIGTERM');
    const hard = setTimeout(() => child.kill('SIGKILL'), grace);
    const result = await exited;
    clearTimeout(hard);
    return result;
  };
  return child;
}

// Debian's own interpreter, for the tests' Python helpers: the python3 first on the PATH can be a
// version manager's shim, a shell script that costs seconds of a busy machine before each look.
export const PYTHON = '/usr/bin/python3';

// Programs on the PATH, or files named by their path (a driver, a program outside the PATH),
// that are not installed, for a test's skip condition.
export function missingPrograms(...names) {
  const dirs = (process.env.PATH || '').split(':').filter(Boolean);
  return names.filter((name) => {
    if (name.includes('/')) return !fs.existsSync(name);
    return !dirs.some((d) => isExecutable(path.join(d, name)));
  });
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// A skip reason naming what is missing, or false.
export function skipWithout(...names) {
  const missing = missingPrograms(...names);
  return missing.length > 0 ? `not installed: ${missing.join(', ')}` : false;
}

// An X server on a display number of its own choosing (-displayfd), once it has said it is ready:
// `{ server, display }`. `args` go to Xvfb too (say, -terminate).
export async function startXvfb({ args = [], shared = false } = {}) {
  const server = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', ...args], {
    shared,
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb named no display within 20 s')), 20000);
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    server.exited.then(({ code, error }) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended before naming a display (${error?.message ?? `status ${code}`})`));
    });
  });
  server.stdio[3].destroy();
  return { server, display: `:${number}` };
}

// With TOVRANE_E2E_OWN_DISPLAY=1 each test file gets an X server of its own, so that files can run
// side by side without their windows, pointer and focus meeting on one screen. The server lives
// as long as the file's process.
async function ownDisplay() {
  const { server, display } = await startXvfb({ shared: true });
  // The server keeps running for the file; node must not wait for it to end.
  server.unref();
  process.env.DISPLAY = display;
}

if (process.env.TOVRANE_E2E_OWN_DISPLAY === '1') await ownDisplay();
