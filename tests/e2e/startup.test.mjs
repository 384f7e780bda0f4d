import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch } from './lib/app.mjs';
import { skipWithout, startXvfb } from './lib/processes.mjs';

test('a first start writes the daily JSON log with exactly the four keys', async () => {
  const app = await launch();
  try {
    const line = await app.waitForLog((l) => l.level === 'INFO', { timeout: 30000 });
    assert.deepEqual(Object.keys(line), ['timestamp', 'level', 'fields', 'target']);
    assert.match(line.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$/);
    assert.equal(typeof line.fields.message, 'string');
    const day = line.timestamp.slice(0, 10);
    const files = (await import('node:fs')).readdirSync(app.home.logsDir);
    assert.ok(files.includes(`app_tovrane_tovrane.log.${day}`), files.join(','));
  } finally {
    await app.stop();
  }
});

test('a second launch ends at once and leaves the first running', async () => {
  const first = await launch();
  try {
    await first.waitForLog(() => true, { timeout: 30000 });
    const second = await launch({ home: first.home });
    const { code } = await Promise.race([
      second.exited,
      new Promise((_, rej) => setTimeout(() => rej(new Error('second instance kept running')), 20000)),
    ]);
    assert.equal(code, 0);
    assert.equal(first.child.exitCode, null);
  } finally {
    await first.stop();
  }
});

// An X server resets when its last client leaves and refuses connections while it does; one started
// with -terminate ends instead. Started on a fresh one that has no other client (no pointer nudge
// before), the program must never leave it without a client while the toolkit connects.
test('first starts on an X server that has no other client all come up', { skip: skipWithout('Xvfb'), timeout: 300000 }, async () => {
  const outcomes = [];
  for (const args of [[], ['-terminate']]) {
    for (let start = 1; start <= 3; start++) {
      const { server, display } = await startXvfb({ args });
      try {
        const app = await launch({ env: { DISPLAY: display, QT_QPA_PLATFORM: undefined }, nudge: false });
        try {
          const outcome = await Promise.race([
            app
              .waitForLog((l) => l.fields.message === 'Timer will start after onboarding completes', { timeout: 60000 })
              .then(() => 'started'),
            app.exited.then(({ code, signal }) => `ended (${signal ?? code}): ${app.stderr.trim().split('\n').pop() ?? ''}`),
          ]);
          outcomes.push(`Xvfb ${args.join(' ')} start ${start}: ${outcome}`);
        } finally {
          await app.stop();
        }
      } finally {
        await server.stop();
      }
    }
  }
  assert.deepEqual(
    outcomes.filter((o) => !o.endsWith(': started')),
    [],
    outcomes.join('\n'),
  );
});
