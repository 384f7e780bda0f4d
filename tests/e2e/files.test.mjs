// What a start leaves in the data directory: the default settings and statistics files, and a
// statistics file recovered from its backup with the damaged bytes kept aside.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, waitFor } from './lib/app.mjs';

const DEFAULT_STATISTICS = {
  breaks: { history: [], currentStreak: 0, longestStreak: 0 },
  dailyWork: [],
  gamification: { initialized: false, earnedAchievementIds: [], seenAchievementIds: [], acknowledgedBestStreak: 0 },
};

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

test('an empty data directory gets the default settings and statistics files', async () => {
  const app = await launch();
  try {
    const line = await app.waitForLog((l) => l.fields.message === 'Advanced customization startup result', { timeout: 30000 });
    assert.equal(line.target, 'tovrane_lib');
    assert.equal(line.fields.status, 'not_found');
    for (const key of ['code', 'schema_version', 'bytes_read', 'timer_override_count', 'copy_override_count']) {
      assert.ok(key in line.fields, `field ${key}`);
    }
    const settingsFile = path.join(app.home.dataDir, 'settings.json');
    const statisticsFile = path.join(app.home.dataDir, 'statistics.json');
    await waitFor(() => fs.existsSync(settingsFile) && fs.existsSync(statisticsFile), { what: 'both files' });
    const settings = readJson(settingsFile);
    assert.equal(Object.keys(settings).length, 55);
    assert.equal(settings.workDurationMinutes, 25);
    assert.equal(settings.onboardingCompleted, false);
    assert.deepEqual(readJson(statisticsFile), DEFAULT_STATISTICS);
  } finally {
    await app.stop();
  }
});

test('a damaged statistics file is recovered from its backup and kept aside byte for byte', async () => {
  const backup = structuredClone(DEFAULT_STATISTICS);
  backup.breaks.currentStreak = 3;
  backup.breaks.longestStreak = 7;
  const damaged = '{"breaks": {"history": [tru';
  const home = makeHome({
    files: { 'statistics.json': damaged, 'statistics.json.bak': JSON.stringify(backup, null, 2) },
  });
  const app = await launch({ home });
  try {
    await app.waitForLog((l) => l.fields.message === 'Loaded application settings', { timeout: 30000 });
    const primary = path.join(home.dataDir, 'statistics.json');
    await waitFor(() => readJson(primary).breaks.longestStreak === 7, { what: 'recovered primary' });
    const corrupt = fs.readdirSync(home.dataDir).filter((f) => f.startsWith('statistics.json.corrupt-'));
    assert.equal(corrupt.length, 1, fs.readdirSync(home.dataDir).join(','));
    assert.equal(fs.readFileSync(path.join(home.dataDir, corrupt[0]), 'utf8'), damaged);
    assert.equal(readJson(primary).breaks.currentStreak, 3);
  } finally {
    await app.stop();
  }
});
