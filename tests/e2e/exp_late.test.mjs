import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { launch, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';
const msg = (l) => l.fields.message;
const { visibleWindows, geometry, screenSize } = xdo();
const shot = (n) => execFileSync('import', ['-silent', '-window', 'root', `/tmp/uxshots/${n}.png`]);
test('late compositor', { timeout: 200000 }, async () => {
  const home = await settingsHome({ onboardingCompleted: true, idleDetectionEnabled: false, postureReminderEnabled: false,
    wellnessNudgesEnabled: false, cursorBadgeEnabled: false, workDurationMinutes: 2, shortBreakMinutes: 5, breakMode: 'light',
    lightBreakPosition: 'top-left', preBreakNotificationEnabled: true, preBreakWarningSeconds: 115 });
  const bg = startProcess('xmessage', ['-bg', '#3a6ea5', '-fg', '#3a6ea5', '-geometry', '1920x1080+0+0', '-buttons', '', ' ']);
  const app = await launch({ home, env: { TOVRANE_TIME_SCALE: '5', QTWEBENGINE_REMOTE_DEBUGGING: null, TOVRANE_LOG: 'debug' } });
  let comp;
  try {
    await waitFor(() => visibleWindows('Break Incoming')[0], { timeout: 30000, what: 'toast' });
    await sleep(1500);
    shot('late-1-bare-toast');
    comp = startProcess('xcompmgr', []);
    await sleep(2500);
    shot('late-2-comp-toast');
    await waitFor(() => visibleWindows('Tovrane Break')[0], { timeout: 60000, what: 'light' });
    await sleep(2000);
    shot('late-3-comp-light');
    comp.kill('SIGTERM'); comp = null;
    await sleep(2500);
    shot('late-4-gone-light');
    console.log(app.logLines().filter((l) => /ompositing|shape/.test(msg(l))).map((l) => msg(l) + ' ' + JSON.stringify(l.fields.label)).join('\n'));
  } finally {
    comp?.kill('SIGTERM');
    await app.stop();
    bg.kill('SIGTERM');
  }
});
