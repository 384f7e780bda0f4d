// A desktop with a bottom panel, as a new user has it: a window manager (openbox) that keeps the
// panel's strip out of the work area, and a system tray (trayer, XEmbed) docked at the right end
// of that strip, where the program's icon goes. The mini panel and the wellness nudge stay inside
// the work area and clear of each other, so the icon in the panel is never covered. Run as a user
// runs it: no DevTools port.
//
// The desktop is captured (imagemagick's import) into TOVRANE_SCREENSHOT_DIR, or else into the
// test command's TOVRANE_SCREENSHOTS, when either is set, as desktop-bottom-panel.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { xdotool, visibleWindows, geometry, screenSize } = xdo();
const PANEL_HEIGHT = 32;

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOT_DIR || process.env.TOVRANE_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('import', ['-silent', '-window', 'root', path.join(dir, name)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

// The work area the window manager announces: [x, y, width, height], or null before it does.
function workArea() {
  try {
    const out = execFileSync('xprop', ['-root', '_NET_WORKAREA'], { encoding: 'utf8' });
    const numbers = out.split('=')[1]?.split(',').map((n) => Number(n.trim()));
    return numbers?.length >= 4 && numbers.every(Number.isFinite) ? numbers.slice(0, 4) : null;
  } catch {
    return null;
  }
}

const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const inside = (w, [x, y, width, height]) => w.x >= x && w.y >= y && w.x + w.width <= x + width && w.y + w.height <= y + height;

async function sessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = await waitFor(() => daemon.output.split('\n')[0].trim() || null, { what: 'the session bus' });
  return { daemon, address };
}

test('with a bottom panel the mini panel and the nudge stay in the work area, clear of the tray icon and of each other', {
  timeout: 180000,
  skip: skipWithout('openbox', 'trayer', 'xprop', 'xdotool', 'dbus-daemon', 'import'),
}, async () => {
  const { height } = screenSize();
  const started = [];
  let app;
  try {
    started.push(startProcess('openbox', [], { stdio: 'ignore' }));
    // The tray at the right end of a strip along the bottom edge, kept out of the work area.
    await waitFor(() => workArea(), { what: 'the window manager running', timeout: 15000 });
    started.push(startProcess('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height',
      String(PANEL_HEIGHT), '--SetDockType', 'true', '--SetPartialStrut', 'true', '--expand', 'true', '--transparent', 'false',
      '--tint', '0x000000'], { stdio: 'ignore' }));
    const area = await waitFor(() => {
      const a = workArea();
      return a && a[3] === height - PANEL_HEIGHT ? a : null;
    }, { what: 'the work area without the bottom panel', timeout: 15000 });
    const tray = await waitFor(() => xdotool('search', '--onlyvisible', '--class', 'trayer').split('\n')[0] || null, {
      what: 'the system tray window',
      timeout: 10000,
    });

    const home = await settingsHome({
      onboardingCompleted: true,
      miniPanelEnabled: true,
      idleDetectionEnabled: false,
      postureReminderEnabled: false,
      // The nudge in its default corner, after a minute of work (6 s at ten times the pace).
      wellnessNudgesEnabled: true,
      wellnessNudgeFrequencyMinutes: 1,
      wellnessNudgeAutoDismissSeconds: 60,
      wellnessNudgePosition: 'bottom-right',
    });
    // Each run has a session bus of its own without a StatusNotifierWatcher: the icon goes to the XEmbed tray.
    const bus = await sessionBus();
    started.push(bus.daemon);
    app = await launch({
      home,
      env: { TOVRANE_TIME_SCALE: '10', QTWEBENGINE_REMOTE_DEBUGGING: null, DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    await app.waitForLog((l) => msg(l) === 'System tray initialized', { timeout: 30000 });

    // The icon docked: the tray has grown to hold it, in the bottom strip.
    const icon = await waitFor(() => {
      const g = geometry(tray);
      return g.width >= 16 ? g : null;
    }, { what: 'the icon in the tray', timeout: 15000 });
    assert.ok(icon.y >= height - PANEL_HEIGHT - 1, `the tray in the bottom strip: ${JSON.stringify(icon)}`);

    const panelId = await waitFor(() => (visibleWindows('Tovrane').length === 1 ? visibleWindows('Tovrane')[0] : null), {
      what: 'the mini panel',
      timeout: 30000,
    });
    // Past its placement and the follow-up a moment later.
    await sleep(1000);
    const panel = geometry(panelId);
    assert.deepEqual([panel.width, panel.height], [120, 130]);
    assert.ok(inside(panel, area), `the panel ${JSON.stringify(panel)} inside the work area ${area}`);
    assert.ok(!overlap(panel, icon), `the panel ${JSON.stringify(panel)} clear of the tray ${JSON.stringify(icon)}`);
    // Still in the bottom-right corner, the cards' 24 px in from the work area's edges.
    assert.equal(panel.x + panel.width, area[0] + area[2] - 24, JSON.stringify(panel));

    const nudgeId = await waitFor(() => visibleWindows('Tovrane Wellness')[0], { what: 'the nudge', timeout: 30000, interval: 250 });
    await sleep(1000);
    const nudge = geometry(nudgeId);
    assert.ok(inside(nudge, area), `the nudge ${JSON.stringify(nudge)} inside the work area ${area}`);
    assert.ok(!overlap(nudge, panel), `the nudge ${JSON.stringify(nudge)} clear of the panel ${JSON.stringify(panel)}`);
    // Neither moved to make room: the panel was already clear of the nudge's corner.
    assert.deepEqual(geometry(panelId), panel);
    assert.deepEqual([nudge.x + nudge.width, nudge.y + nudge.height], [area[0] + area[2] - 24, area[1] + area[3] - 24]);
    screenshot('desktop-bottom-panel.png');

    // A click on the icon reaches the icon: its menu opens.
    const before = xdotool('search', '--onlyvisible', '--class', 'tovrane').split('\n').filter(Boolean).length;
    xdotool('mousemove', String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)));
    await sleep(200);
    xdotool('click', '1');
    await waitFor(() => xdotool('search', '--onlyvisible', '--class', 'tovrane').split('\n').filter(Boolean).length > before, {
      what: 'the tray menu',
      timeout: 10000,
    });
    await sleep(300);
    screenshot('desktop-bottom-panel-menu.png');
    xdotool('key', 'Escape');
  } finally {
    await app?.stop();
    for (const child of started.reverse()) await child.stop();
  }
});
