// The command line of the application role: --help and --version are answered, and what the
// program does not take is refused, at once and without a display, before anything is written.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { exe, homeEnv, tempDir } from './lib/app.mjs';
import { startProcess } from './lib/processes.mjs';

// Runs the program with no display at all; a start that went past the command line would end
// with 101 (no display) or, given one, keep running: either way not what is asked here.
function run(args) {
  const home = tempDir('tovrane-e2e-cli-');
  const env = homeEnv({ home });
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return new Promise((resolve) => {
    const child = startProcess(exe, args, { env });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.exited.then(({ code, signal }) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout: child.output, stderr, written: fs.readdirSync(home).map((f) => path.join(home, f)) });
    });
  });
}

test('--help and --version are answered, anything else refused with 2, and nothing is written', async () => {
  const cases = [
    { args: ['--version'], code: 0, stdout: /^tovrane \d+\.\d+\.\d+\n$/, stderr: /^$/ },
    { args: ['--minimized', '--help'], code: 0, stdout: /^Usage: tovrane \[OPTION\]\.\.\.\n(.*\n)*  --minimized /, stderr: /^$/ },
    { args: ['--no-such-option'], code: 2, stdout: /^$/, stderr: /^tovrane: unknown option '--no-such-option'\nTry 'tovrane --help'/ },
    { args: ['-platform'], code: 2, stdout: /^$/, stderr: /^tovrane: option '-platform' needs a value\n/ },
    { args: ['notes.txt'], code: 2, stdout: /^$/, stderr: /^tovrane: unexpected argument 'notes.txt'/ },
  ];
  for (const c of cases) {
    const r = await run(c.args);
    const what = `${c.args.join(' ')}: ${JSON.stringify(r)}`;
    assert.equal(r.code, c.code, what);
    assert.match(r.stdout, c.stdout, what);
    assert.match(r.stderr, c.stderr, what);
    assert.deepEqual(r.written, [], what);
  }
});
