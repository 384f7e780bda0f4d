// Updates end to end: a test build (TOVRANE_UPDATER_TEST_OVERRIDES) pointed at a loopback HTTPS
// server whose certificate authority and minisign key are made here. The back end checks on its
// own schedule from start-up, with or without any page, and brings the reminder up when it is
// due; the About card shows what it found and its install button downloads it with progress,
// the signature is checked, the executable is replaced in place and the program restarts
// into the new file. A badly signed package is refused and the program stays as it was.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';
import { skipWithout } from './lib/processes.mjs';
import { exe, launch, makeHome, settingsHome, sleep, tempDir, waitFor } from './lib/app.mjs';

const ONBOARDED = JSON.stringify({ onboardingCompleted: true });

function pki(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=TestCA', '-keyout', 'ca.key', '-out', 'ca.pem');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', 'ext.cnf', '-out', 'server.pem');
  execFileSync('minisign', ['-G', '-W', '-p', 'key.pub', '-s', 'key.sec'], { cwd: dir, stdio: 'ignore' });
  execFileSync('minisign', ['-G', '-W', '-p', 'other.pub', '-s', 'other.sec'], { cwd: dir, stdio: 'ignore' });
}

// Signed as releases are: the version the package is, in the signature's trusted comment.
function sign(dir, file, key = 'key', version = '99.0.0') {
  execFileSync('minisign', ['-S', '-s', `${key}.sec`, '-m', file, '-x', `${file}.minisig`, '-t', `file:package\tversion:${version}`], { cwd: dir, stdio: 'ignore' });
  return fs.readFileSync(path.join(dir, `${file}.minisig`)).toString('base64');
}

// The program's own instances among them, without their crash reporters.
function instancesOf(file) {
  return processesOf(file).filter((pid) => {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      // The crash reporter and the page host are roles of an instance, not instances.
      return !cmd.includes('--crash-reporter-server=') && !cmd.includes('--page-host=');
    } catch {
      return false;
    }
  });
}

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Processes whose executable is `file`, by pid.
function processesOf(file) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === file) pids.push(Number(entry));
    } catch {
      // gone or not ours
    }
  }
  return pids;
}

// With `stall`, the package's first bytes come and then nothing more, until the server ends.
async function serve(dir, { signature, version = '99.0.0', stall = false }) {
  const pkg = fs.readFileSync(path.join(dir, 'package'));
  const server = https.createServer(
    { key: fs.readFileSync(path.join(dir, 'server.key')), cert: fs.readFileSync(path.join(dir, 'server.pem')) },
    (req, res) => {
      const base = `https://127.0.0.1:${server.address().port}`;
      if (req.url === '/updates/latest.json') {
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify({ version, notes: 'e2e', pub_date: '2026-12-01T00:00:00Z', platforms: { 'linux-x86_64': { url: `${base}/pkg`, signature } } }));
      } else if (req.url === '/pkg') {
        res.setHeader('Content-Length', pkg.length);
        if (stall) res.write(pkg.subarray(0, 65536));
        else res.end(pkg);
      } else {
        res.statusCode = 404;
        res.end('missing');
      }
    }
  );
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server;
}

async function setUp(t, { badSignature = false, stall = false, prepare = () => {}, env: extraEnv = {}, home: givenHome } = {}) {
  const dir = tempDir('tovrane-e2e-update-');
  pki(dir);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const installed = path.join(bin, 'tovrane');
  fs.copyFileSync(exe, installed);
  fs.chmodSync(installed, 0o755);
  // The new version: the same program with a mark of its own at the end.
  fs.writeFileSync(path.join(dir, 'package'), Buffer.concat([fs.readFileSync(exe), Buffer.from(`\nnew version ${Date.now()}\n`)]));
  const signature = sign(dir, 'package', badSignature ? 'other' : 'key');
  const server = await serve(dir, { signature, stall });
  const env = {
    TOVRANE_TEST_UPDATER_ENDPOINT: `https://127.0.0.1:${server.address().port}/updates/latest.json`,
    TOVRANE_TEST_UPDATER_PUBKEY: fs.readFileSync(path.join(dir, 'key.pub')).toString('base64'),
    TOVRANE_TEST_UPDATER_CA_FILE: path.join(dir, 'ca.pem'),
  };
  const home = givenHome ?? makeHome({ files: { 'settings.json': ONBOARDED } });
  prepare({ home, bin });
  const app = await launch({ home, env: { ...env, ...extraEnv }, executable: installed });
  t.after(async () => {
    await app.stop();
    // The restarted program is not our child: end it by its own pid and process group.
    for (const pid of processesOf(installed)) {
      try {
        process.kill(-pid, 'SIGKILL');
      } catch {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
    }
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  });
  return { dir, installed, app, home };
}

const clickInstall = `(() => {
  const card = document.querySelector('[data-testid="updates-available"]');
  const button = card && card.querySelector('button');
  if (!button || button.disabled) return false;
  button.click();
  return true;
})()`;

// The web engine's processes among the descendants of `root` (they carry a "--type=" argument).
function webEngineProcesses(root) {
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === tree[i]) tree.push(Number(entry));
      } catch {
        // gone while we looked
      }
    }
  }
  return tree.filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').some((a) => a.startsWith('--type='));
    } catch {
      return false;
    }
  });
}

async function openAbout(app) {
  // The page is navigated by this call; its answer may not outlive the old document.
  await app
    .evaluate('settings', `window.__TOVRANE__.invoke('show_settings_window_for_route', { route: '/settings?section=about' })`, {
      timeout: 30000,
    })
    .catch(() => {});
  // The back end checks 5 s after start; the page shows what it found and offers the install.
  await waitFor(() => app.evaluate('settings', clickInstall), { timeout: 30000, what: 'the install button' });
}

test('a signed update is installed in place and the program restarts into it', async (t) => {
  const { dir, installed, app, home } = await setUp(t);
  const before = sha(installed);
  await openAbout(app);
  await app.exited;
  assert.equal(sha(installed), sha(path.join(dir, 'package')), 'the executable is the new version');
  assert.notEqual(sha(installed), before);
  const restarted = await waitFor(() => instancesOf(installed).filter((p) => p !== app.child.pid)[0], {
    timeout: 20000,
    what: 'the restarted program',
  });
  assert.ok(restarted > 0);
  // The new process starts up in the same home and writes its own start lines.
  await waitFor(() => app.logLines().filter((l) => l.fields?.message === 'Updater effective availability').length >= 2, {
    timeout: 30000,
    what: 'the second start',
  });
  const lines = app.logLines();
  const progress = lines.filter((l) => l.fields?.message === 'Download started');
  assert.equal(progress.length, 1);
  assert.equal(progress[0].fields.content_length, fs.statSync(path.join(dir, 'package')).size);
  assert.ok(lines.some((l) => l.fields?.message === 'Update installed successfully!'));
  // Nothing of the download is left in the data folder.
  const updates = path.join(home.dataDir, 'updates');
  assert.ok(!fs.existsSync(updates) || fs.readdirSync(updates).length === 0);
});

test('a package signed with another key is refused and nothing changes', async (t) => {
  const { installed, app, home } = await setUp(t, { badSignature: true });
  const before = sha(installed);
  await openAbout(app);
  await app.waitForLog((l) => l.fields?.message === 'Update installation failed', { timeout: 30000 });
  await sleep(1000);
  assert.equal(app.child.exitCode, null, 'the program keeps running');
  assert.equal(sha(installed), before);
  const updates = path.join(home.dataDir, 'updates');
  assert.ok(!fs.existsSync(updates) || fs.readdirSync(updates).length === 0);
  assert.deepEqual(instancesOf(installed), [app.child.pid]);
});

test('a termination signal during a download removes its folder and installs nothing', async (t) => {
  const { installed, app, home } = await setUp(t, { stall: true });
  const before = sha(installed);
  await openAbout(app);
  const updates = path.join(home.dataDir, 'updates');
  await waitFor(() => fs.existsSync(updates) && fs.readdirSync(updates).some((n) => n.startsWith('download-')), {
    timeout: 30000,
    what: 'the download folder',
  });
  app.child.kill('SIGTERM');
  let timer;
  const { code } = await Promise.race([
    app.exited,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('the program did not exit')), 30000);
    }),
  ]).finally(() => clearTimeout(timer));
  assert.equal(code, 0);
  assert.deepEqual(fs.readdirSync(updates), [], 'the download folder outlived the quit');
  assert.equal(sha(installed), before);
});

test('what an interrupted update left behind is removed at the next start', async (t) => {
  let left;
  const { app } = await setUp(t, {
    prepare: ({ home, bin }) => {
      // A download cut off by a kill or a quit, and a copy that never reached its rename.
      const download = path.join(home.dataDir, 'updates', 'download-Ab12Cd');
      fs.mkdirSync(download, { recursive: true });
      fs.writeFileSync(path.join(download, 'package'), Buffer.alloc(1 << 20, 1));
      const copy = path.join(bin, '.tovrane.update-Xy34Zw');
      fs.writeFileSync(copy, Buffer.alloc(1 << 20, 2));
      const other = path.join(bin, 'notes.txt');
      fs.writeFileSync(other, 'kept');
      left = { download, copy, other };
    },
  });
  await app.waitForLog((l) => l.fields?.message === 'Updater effective availability', { timeout: 30000 });
  await waitFor(() => !fs.existsSync(left.download) && !fs.existsSync(left.copy), { what: 'the leftovers to go' });
  assert.equal(fs.readFileSync(left.other, 'utf8'), 'kept');
});

test('the update check runs on its schedule from start-up, with no window shown and no DevTools port', { timeout: 120000 }, async (t) => {
  // As a user runs it: no DevTools port, so no page exists until a window is shown.
  // A settings file the program wrote itself, so that what the check finds is kept there.
  const { app, home } = await setUp(t, {
    home: await settingsHome({ onboardingCompleted: true }),
    env: { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_TIME_SCALE: '10' },
  });
  const started = await app.waitForLog((l) => l.fields?.message === 'Updater effective availability', { timeout: 30000 });
  const found = await app.waitForLog((l) => l.fields?.message === 'Update available!', { timeout: 20000 });
  assert.equal(found.fields.version, '99.0.0');
  // 5 s after start at ten times the pace: well within the first few seconds.
  assert.ok(Date.parse(found.timestamp) - Date.parse(started.timestamp) < 5000, 'the first check comes early');
  // What it found is kept for the reminder, with no page to keep it.
  await waitFor(() => {
    const settings = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'settings.json'), 'utf8'));
    return settings.updateReminderLatestSeenVersion === '99.0.0' && settings.updateReminderPendingSince;
  }, { what: 'the pending update in the settings' });
  assert.deepEqual(webEngineProcesses(app.child.pid), [], 'no page was made for the check');
});

test('a due update reminder opens the settings window on its own, with no DevTools port', { timeout: 120000, skip: skipWithout('xdotool') }, async (t) => {
  // An update first seen eight days ago and never reminded of: the next check brings it up.
  const eightDaysAgo = new Date(Date.now() - 8 * 86_400_000).toISOString();
  const home = await settingsHome({
    onboardingCompleted: true,
    updateReminderPendingSince: eightDaysAgo,
    updateReminderLatestSeenVersion: '99.0.0',
  });
  const { app } = await setUp(t, { home, env: { QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_TIME_SCALE: '10' } });
  const shown = await app.waitForLog((l) => l.fields?.message === 'Showing the update reminder', { timeout: 30000 });
  assert.equal(shown.fields.source, 'periodic_check');
  const visible = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tovrane Settings$'], { encoding: 'utf8' }).trim();
  await waitFor(visible, { timeout: 30000, what: 'the settings window' });
  // The page stamps the reminder as shown, so the back end does not ask again today.
  await waitFor(() => JSON.parse(fs.readFileSync(path.join(home.dataDir, 'settings.json'), 'utf8')).updateReminderLastPromptedAt, {
    timeout: 30000,
    what: 'the reminder stamped as shown',
  });
});
