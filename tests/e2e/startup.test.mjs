import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch } from './lib/app.mjs';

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
