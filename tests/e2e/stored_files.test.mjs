// What the program writes stays what it can read back: values from a page are bounded, long ones
// are cut in the log, the temporaries of saves cut short by a kill are cleared at the next start,
// and an unusable instance lock never lets two instances share the data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, makeHome, waitFor } from './lib/app.mjs';

// Runs in the page, so a large value never has to cross the debugging connection.
const invoke = (name, argsExpression) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(name)}, ${argsExpression}).then(v => ({ ok: true, v }), e => ({ ok: false, e: String(e) }))`;

async function settingsReady(app) {
  await waitFor(async () => (await app.evaluate('settings', invoke('get_settings', '{}'), { timeout: 30000 })).ok, {
    timeout: 30000,
    what: 'the settings page',
  });
}

// Some 40 MB of refused values cross from the page to the back end: about 35 s of processor time
// across the page, its host and the main process in the unoptimised test build, which a machine
// at a load of 40 on 8 cores gives out over more than two minutes.
test('values beyond their bounds are refused, and what was kept is read back at the next start', { timeout: 360000 }, async () => {
  const home = makeHome();
  const app = await launch({ home });
  try {
    await settingsReady(app);
    const onboarded = await app.evaluate(
      'settings',
      `window.__TOVRANE__.invoke('get_settings', {}).then((s) => ${invoke('update_settings', '{ newSettings: { ...s, onboardingCompleted: true } }')})`,
    );
    assert.deepEqual(onboarded, { ok: true, v: null });

    const manyMicrophones = await app.evaluate(
      'settings',
      `window.__TOVRANE__.invoke('get_settings', {}).then((s) => ${invoke(
        'update_settings',
        '{ newSettings: { ...s, excludedMicrophones: Array.from({ length: 70000 }, (_, i) => "microphone " + i + " ".repeat(240)) } }',
      )})`,
    );
    assert.deepEqual(manyMicrophones, { ok: false, e: 'excludedMicrophones must have at most 256 entries' });

    // A locale is a language tag, whatever its length or what it hides.
    for (const locale of ['"e".repeat(5000000)', '"en-US\\u0000x"', '"en_US"']) {
      const refused = await app.evaluate('settings', invoke('set_locale', `{ locale: ${locale} }`));
      assert.deepEqual(refused, { ok: false, e: 'Locale must be a language tag such as "en-US"' }, locale);
    }
    const hugeTheme = await app.evaluate(
      'settings',
      `window.__TOVRANE__.invoke('get_settings', {}).then((s) => ${invoke('update_settings', '{ newSettings: { ...s, theme: "e".repeat(5000000) } }')})`,
    );
    assert.deepEqual(hugeTheme, { ok: false, e: 'theme must be at most 1024 bytes long' });

    const manyIds = await app.evaluate(
      'settings',
      invoke(
        'acknowledge_gamification_summary',
        '{ achievementIds: Array.from({ length: 300000 }, (_, i) => "achievement" + i + "x".repeat(40)), milestoneId: null, bestBreakStreak: 3 }',
      ),
    );
    assert.deepEqual(manyIds, { ok: false, e: 'At most 256 achievements can be marked as seen' });
    const oneId = await app.evaluate(
      'settings',
      invoke('acknowledge_gamification_summary', '{ achievementIds: ["firstBreak"], milestoneId: null, bestBreakStreak: 1 }'),
    );
    assert.deepEqual(oneId, { ok: true, v: null });

    // The refused theme was logged before it was refused, cut short.
    const applying = await app.waitForLog(
      (l) => l.fields.message === 'Applying settings update' && String(l.fields.theme).startsWith('eeee'),
    );
    assert.ok(applying.fields.theme.length < 4096, `a theme of ${applying.fields.theme.length} characters in the log`);
    assert.match(applying.fields.theme, /\(5000000 bytes in all\)$/);
    assert.ok(!app.logLines().some((l) => /\u0000|eeeeeeeeee/.test(String(l.fields.locale ?? ''))), 'a refused locale was logged');
  } finally {
    await app.stop();
  }
  for (const name of ['settings.json', 'statistics.json']) {
    assert.ok(fs.statSync(path.join(home.dataDir, name)).size < 1024 * 1024, name);
  }
  const statistics = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'statistics.json'), 'utf8'));
  assert.deepEqual(statistics.gamification.seenAchievementIds, ['firstBreak']);

  fs.rmSync(home.logsDir, { recursive: true, force: true });
  const again = await launch({ home });
  try {
    await again.waitForLog((l) => l.fields.message === 'Loaded settings from disk', { timeout: 30000 });
    await settingsReady(again);
    const settings = await again.evaluate('settings', invoke('get_settings', '{}'));
    assert.equal(settings.v.onboardingCompleted, true);
    assert.deepEqual(settings.v.excludedMicrophones, []);
    assert.equal(settings.v.locale, 'en-US');
    assert.ok(!again.logLines().some((l) => /unreadable at startup/.test(l.fields.message)));
  } finally {
    await again.stop();
  }
});

test('a start clears what killed saves of its own files left behind, and nothing else', { timeout: 60000 }, async () => {
  const home = makeHome();
  const gone = 2147483646; // no process has this id
  const live = process.pid; // the test runner: a save under way
  const dataFiles = {
    [`.settings.json.tmp-${gone}-0`]: '{"half": ',
    [`.settings.json.tmp-${gone}-7`]: '',
    [`.statistics.json.bak.tmp-${gone}-3`]: '{"breaks"',
    [`.settings.json.tmp-${live}-1`]: 'being written',
    [`.notes.txt.tmp-${gone}-0`]: 'not the program\'s',
  };
  for (const [name, text] of Object.entries(dataFiles)) fs.writeFileSync(path.join(home.dataDir, name), text);
  fs.mkdirSync(path.join(home.dataDir, 'backgrounds'));
  fs.writeFileSync(path.join(home.dataDir, 'backgrounds', `.custom.png.tmp-${gone}-2`), 'half a picture');
  fs.mkdirSync(home.configDir, { recursive: true });
  fs.writeFileSync(path.join(home.configDir, `..window-state.json.tmp-${gone}-0`), '{');

  const app = await launch({ home });
  try {
    const line = await app.waitForLog(
      (l) => l.fields.message === 'Removed temporary files of interrupted saves' && l.fields.dir === home.dataDir,
      { timeout: 30000 },
    );
    assert.deepEqual([...line.fields.files].sort(), [
      `.settings.json.tmp-${gone}-0`,
      `.settings.json.tmp-${gone}-7`,
      `.statistics.json.bak.tmp-${gone}-3`,
    ]);
    await app.waitForLog((l) => l.fields.message === 'Loaded application settings', { timeout: 30000 });
  } finally {
    await app.stop();
  }
  const left = fs.readdirSync(home.dataDir);
  for (const name of [`.settings.json.tmp-${gone}-0`, `.settings.json.tmp-${gone}-7`, `.statistics.json.bak.tmp-${gone}-3`]) {
    assert.ok(!left.includes(name), `${name} is gone`);
  }
  assert.equal(fs.readFileSync(path.join(home.dataDir, `.settings.json.tmp-${live}-1`), 'utf8'), 'being written');
  assert.equal(fs.readFileSync(path.join(home.dataDir, `.notes.txt.tmp-${gone}-0`), 'utf8'), "not the program's");
  assert.deepEqual(fs.readdirSync(path.join(home.dataDir, 'backgrounds')), []);
  assert.ok(!fs.readdirSync(home.configDir).some((n) => n.includes('.tmp-')), fs.readdirSync(home.configDir).join(','));
});

test('a link or a folder at the instance lock still keeps a second start out', { timeout: 120000 }, async () => {
  const cases = [
    { what: 'a link to a file elsewhere', put: (lock, outside) => fs.symlinkSync(outside, lock) },
    { what: 'a folder with a file in it', put: (lock) => fs.mkdirSync(lock) || fs.writeFileSync(path.join(lock, 'keep'), 'mine') },
  ];
  for (const c of cases) {
    const home = makeHome();
    const outside = path.join(home.home, 'elsewhere.txt');
    fs.writeFileSync(outside, "not the lock's");
    const lock = path.join(home.dataDir, 'instance.lock');
    c.put(lock, outside);
    const first = await launch({ home });
    try {
      await settingsReady(first);
      const second = await launch({ home });
      try {
        const { code } = await Promise.race([
          second.exited,
          new Promise((_, reject) => setTimeout(() => reject(new Error(`${c.what}: the second start runs on`)), 20000)),
        ]);
        assert.equal(code, 0, c.what);
      } finally {
        await second.stop();
      }
      assert.equal(first.child.exitCode, null, `${c.what}: the first still runs`);
    } finally {
      await first.stop();
    }
    assert.equal(fs.readFileSync(outside, 'utf8'), "not the lock's", c.what);
  }
});
