// The tray icon as a StatusNotifierItem, the way most desktop panels show it: on a private session
// bus, Debian's status-notifier-watcher keeps the registrations and gtk-sni-tray-standalone, a real
// host, shows the items and draws their menus from com.canonical.dbusmenu. The program takes this
// path whenever a watcher runs as it starts. What the item exposes is read with busctl; the clicks
// are the user's, on the host's icon and in the host's menus.
//
// The host's menus are captured (imagemagick's import) into TOVRANE_SCREENSHOT_DIR, or else into the
// test command's TOVRANE_SCREENSHOTS, when either is set.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { launch, sleep, waitFor, settingsHome } from './lib/app.mjs';
import { skipWithout, startProcess } from './lib/processes.mjs';

const msg = (l) => l.fields.message;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const skip = skipWithout('dbus-daemon', 'status-notifier-watcher', 'gtk-sni-tray-standalone', 'busctl', 'xdotool');

const WATCHER = 'org.kde.StatusNotifierWatcher';
const ITEM = 'org.kde.StatusNotifierItem';
const MENU = 'com.canonical.dbusmenu';
const TOOLTIP = 'Tovrane - Break Timer';

// --- the session bus and the panel ---------------------------------------------------------------

async function sessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = await waitFor(() => daemon.output.split('\n')[0].trim() || null, { what: 'the session bus' });
  return { daemon, address, env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } };
}

// The answer as JSON; null for a method that answers nothing.
function busctl(bus, ...args) {
  const out = execFileSync('busctl', [`--address=${bus.address}`, '--json=short', ...args], { encoding: 'utf8' }).trim();
  return out ? JSON.parse(out) : null;
}

const hasOwner = (bus, name) =>
  busctl(bus, 'call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'NameHasOwner', 's', name).data[0];

function hostWindow() {
  try {
    return xdotool('search', '--onlyvisible', '--class', 'gtk-sni-tray-standalone').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A panel: the watcher first, then the host along the top edge, from the left (the mini panel
// keeps the bottom right).
async function startPanel(bus) {
  const watcher = startProcess('status-notifier-watcher', [], { env: bus.env, stdio: 'ignore' });
  await waitFor(() => hasOwner(bus, WATCHER), { timeout: 10000, what: 'the StatusNotifierWatcher on the bus' });
  const host = startProcess('gtk-sni-tray-standalone', ['--top', '--beginning', '--size', '30'], { env: bus.env, stdio: 'ignore' });
  await waitFor(() => busctl(bus, 'get-property', WATCHER, '/StatusNotifierWatcher', WATCHER, 'IsStatusNotifierHostRegistered').data,
    { timeout: 15000, what: 'the host registered with the watcher' });
  const window = await waitFor(() => hostWindow()[0], { timeout: 15000, what: 'the host window' });
  return {
    window,
    async stop() {
      await host.stop();
      await watcher.stop();
    },
  };
}

// The item whose connection belongs to the program: "service" or "service/path" as registered.
function registeredItem(bus, app) {
  let entries;
  try {
    entries = busctl(bus, 'get-property', WATCHER, '/StatusNotifierWatcher', WATCHER, 'RegisteredStatusNotifierItems').data;
  } catch {
    return null;
  }
  for (const entry of entries) {
    const slash = entry.indexOf('/');
    const service = slash < 0 ? entry : entry.slice(0, slash);
    const objectPath = slash < 0 ? '/StatusNotifierItem' : entry.slice(slash);
    // A watcher can still list a registration whose name has just left the bus.
    let pid;
    try {
      pid = busctl(bus, 'call', 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
        'GetConnectionUnixProcessID', 's', service).data[0];
    } catch {
      continue;
    }
    if (pid === app.child.pid) return { service, path: objectPath };
  }
  return null;
}

const property = (bus, item, name) => busctl(bus, 'get-property', item.service, item.path, ITEM, name).data;

function properties(bus, item) {
  const tooltip = property(bus, item, 'ToolTip');
  return {
    id: property(bus, item, 'Id'),
    title: property(bus, item, 'Title'),
    status: property(bus, item, 'Status'),
    category: property(bus, item, 'Category'),
    tooltip: { title: tooltip[2], description: tooltip[3] },
    menu: property(bus, item, 'Menu'),
  };
}

// The icon's pixels at every size offered, as one text to compare.
const iconPixels = (bus, item) => JSON.stringify(property(bus, item, 'IconPixmap'));

// The exported menu as the host reads it: one entry a line, "-" for a separator, "~" before a
// disabled entry, "  " before the entries of a submenu; running times and durations as MM:SS and
// Hh Mm, so that a line reads the same from one second to the next.
function menuLines(bus, item, menuPath) {
  const [, root] = busctl(bus, 'call', item.service, menuPath, MENU, 'GetLayout', 'iias', '--', '0', '-1', '0').data;
  const ids = {};
  const lines = [];
  const walk = (children, depth) => {
    for (const { data: [id, props, sub] } of children) {
      if (props.visible && props.visible.data === false) continue;
      const label = props.label?.data ?? '';
      const enabled = props.enabled ? props.enabled.data : true;
      const text = props.type?.data === 'separator'
        ? '-'
        : `${enabled ? '' : '~'}${label.replace(/\d+:\d\d/g, 'MM:SS').replace(/\d+h \d+m/g, 'Hh Mm')}`;
      lines.push(`${'  '.repeat(depth)}${text}`);
      if (text !== '-') ids[label] = id;
      walk(sub, depth + 1);
    }
  };
  walk(root[2], 0);
  return { lines, ids };
}

// --- the program and the user --------------------------------------------------------------------

async function startWithPanel(settings, { env = {} } = {}) {
  const bus = await sessionBus();
  const panel = await startPanel(bus);
  const home = await settingsHome({
    onboardingCompleted: true,
    // Nobody moves the mouse on this X server: idle detection would pause the timer.
    idleDetectionEnabled: false,
    ...settings,
  });
  const app = await launch({
    home,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, TOVRANE_LOG: 'info,tovrane_lib::tray=trace,tovrane_lib::shell=debug', ...env },
  });
  await app.waitForLog((l) => msg(l) === 'System tray initialized', { timeout: 30000 });
  await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 30000 });
  const item = await waitFor(() => registeredItem(bus, app), { timeout: 15000, what: 'the item registered with the watcher' });
  return { bus, panel, app, item, menuPath: property(bus, item, 'Menu') };
}

function geometry(window) {
  const out = xdotool('getwindowgeometry', '--shell', window);
  const g = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

function windowsOf(className) {
  try {
    return xdotool('search', '--onlyvisible', '--class', className).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOT_DIR || process.env.TOVRANE_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('import', ['-window', 'root', path.join(dir, name)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

const keys = async (...names) => {
  for (const k of names) {
    xdotool('key', k);
    await sleep(200);
  }
};

// A click on the program's icon, the first in the host; `drawnBy` is the window class of the menu
// that opens: the host draws the menu of a right click from the exported menu, and a left click
// activates the item, whose menu the program then opens itself.
async function clickIcon(panel, button, drawnBy = 'gtk-sni-tray-standalone') {
  const g = geometry(panel.window);
  const x = g.x + Math.floor(g.height / 2);
  const y = g.y + Math.floor(g.height / 2);
  // In from elsewhere: the icon hears the pointer enter, also after a menu that lay over it closed.
  xdotool('mousemove', '960', '540');
  await sleep(100);
  xdotool('mousemove', String(x), String(y));
  await sleep(300);
  // A menu is a new window, taller than the tooltip that may come and go as the pointer rests.
  const before = new Set(windowsOf(drawnBy));
  xdotool('click', String(button));
  const menu = await waitFor(() => windowsOf(drawnBy).find((w) => !before.has(w) && geometry(w).height >= 100),
    { timeout: 10000, what: `the menu of a click with button ${button}` });
  // The menu takes the keyboard once it is mapped.
  await sleep(400);
  // Escape for every menu level open; the next click reaches the icon again.
  return async (levels = 1) => {
    for (let i = 0; i < levels; i++) await keys('Escape');
    await waitFor(() => !windowsOf(drawnBy).includes(menu), { what: 'the menu closed' });
  };
}

async function quitFromHostMenu(panel, app) {
  await clickIcon(panel, 3);
  // Going up from the top wraps round to the last entry, Quit.
  await keys('Up', 'Return');
  const { code, signal } = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  const started = app.logLines().filter((l) => msg(l) === 'Shutdown sequence started');
  assert.equal(started.length, 1);
  assert.equal(started[0].fields.source, 'tray_quit');
}

const invoke = (app, command, args) =>
  app.evaluate('settings', `window.__TOVRANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(() => true)`,
    { timeout: 30000 });

// The menu of the Parts with the live texts; `head` are the status lines.
const menuWith = (head, { pauseSlot, noInterruptions, update, settings, quit }) => [
  ...head,
  '-',
  ...pauseSlot,
  noInterruptions,
  '-',
  ...(update ? [update] : []),
  settings,
  '-',
  quit,
];
const PAUSE_EN = ['Pause', '  Indefinitely', '  30 minutes', '  1 hour', '  2 hours', '  4 hours', '  -', '  Rest of day'];
const PAUSE_ES = ['Pausar', '  Indefinidamente', '  30 minutos', '  1 hora', '  2 horas', '  4 horas', '  -', '  Resto del día'];
const HEAD_EN = ['~Short break MM:SS', '~Long break MM:SS', '~Posture reminder MM:SS', '~Worked today Hh Mm',
  'Streak: 0 · Best: 0 · Week: 0%'];

// --- the tests -----------------------------------------------------------------------------------

test('the item registers with the watcher and shows the menu of the Parts; Pause > 30 minutes in the host pauses; Quit ends with 0',
  { skip, timeout: 240000 }, async () => {
    const { bus, panel, app, item, menuPath } = await startWithPanel({ locale: 'en-US', dailyWorkLimitEnabled: false });
    try {
      assert.deepEqual(properties(bus, item), {
        // Qt names the item after the application; the program sets no title of its own.
        id: 'Tovrane',
        title: 'Tovrane',
        status: 'Active',
        category: 'ApplicationStatus',
        tooltip: { title: TOOLTIP, description: '' },
        menu: menuPath,
      });
      const icon = iconPixels(bus, item);
      const sizes = property(bus, item, 'IconPixmap').map(([w, h, bytes]) => [w, h, bytes.length]);
      assert.ok(sizes.length > 0 && sizes.every(([w, h, n]) => w === h && n === w * h * 4), JSON.stringify(sizes));

      const working = await waitFor(() => {
        const m = menuLines(bus, item, menuPath);
        return m.lines[0] === '~Short break MM:SS' ? m : null;
      }, { what: 'the live status lines' });
      assert.deepEqual(working.lines, menuWith(HEAD_EN, {
        pauseSlot: PAUSE_EN, noInterruptions: 'Enable No Interruptions', settings: 'Settings', quit: 'Quit',
      }));

      // A left click activates the item; the program opens the same menu at the pointer.
      const closeOwnMenu = await clickIcon(panel, 1, 'tovrane');
      screenshot('tray-sni-left-click-en.png');
      await closeOwnMenu();

      // The host's own menu, from a right click: Pause > 30 minutes with the keyboard. The first
      // entry that can be chosen is the streak summary, the next the pause submenu.
      await clickIcon(panel, 3);
      screenshot('tray-sni-menu-en.png');
      await keys('Down', 'Down', 'Right');
      screenshot('tray-sni-pause-submenu-en.png');
      await keys('Down', 'Return');
      const pausing = await app.waitForLog((l) => msg(l) === 'Pausing timer with timed auto-resume', { timeout: 10000 });
      assert.equal(pausing.fields.duration_secs, 1800);
      await app.waitForLog((l) => msg(l) === 'Pausing timer' && l.fields.pause_reason === 'Manual');
      const clicked = app.logLines().filter((l) => msg(l) === 'Tray menu action invoked').map((l) => l.fields.menu_item);
      assert.deepEqual(clicked, ['pause-30min']);

      // The exported menu changes in place: Resume in the pause submenu's slot.
      const paused = await waitFor(() => {
        const m = menuLines(bus, item, menuPath);
        return m.lines.includes('Resume') ? m : null;
      }, { what: 'Resume in the exported menu' });
      assert.deepEqual(paused.lines, menuWith(HEAD_EN, {
        pauseSlot: ['Resume'], noInterruptions: 'Enable No Interruptions', settings: 'Settings', quit: 'Quit',
      }));
      // The same entries, not a menu built again: a host keeps what it shows.
      for (const label of ['Enable No Interruptions', 'Settings', 'Quit']) assert.equal(paused.ids[label], working.ids[label], label);
      // Neither the tooltip nor the icon tells the state.
      assert.equal(property(bus, item, 'ToolTip')[2], TOOLTIP);
      assert.equal(iconPixels(bus, item), icon);

      await quitFromHostMenu(panel, app);
    } finally {
      await app.stop();
      await panel.stop();
    }
  });

test('in Spanish the item speaks Spanish, follows a change of language and shows the update entry',
  { skip, timeout: 240000 }, async () => {
    // An updater pointed at a closed port: the update entry is there to be shown, and the page's
    // own check fails without telling the tray anything.
    const { bus, panel, app, item, menuPath } = await startWithPanel({ locale: 'es-ES', dailyWorkLimitEnabled: true }, {
      env: { TOVRANE_TEST_UPDATER_ENDPOINT: 'https://127.0.0.1:9/updates/latest.json', TOVRANE_TEST_UPDATER_PUBKEY: 'none' },
    });
    try {
      const icon = iconPixels(bus, item);
      const spanish = await waitFor(() => {
        const m = menuLines(bus, item, menuPath);
        return m.lines[0] === '~Descanso corto MM:SS' ? m : null;
      }, { what: 'the live status lines in Spanish' });
      const headEs = ['~Descanso corto MM:SS', '~Descanso largo MM:SS', '~Recordatorio de postura MM:SS',
        '~Trabajado hoy Hh Mm', '~Fin de jornada Hh Mm', 'Racha: 0 · Mejor: 0 · Semana: 0%'];
      assert.deepEqual(spanish.lines, menuWith(headEs, {
        pauseSlot: PAUSE_ES, noInterruptions: 'Activar Sin Interrupciones', settings: 'Ajustes', quit: 'Salir',
      }));
      const closeSpanishMenu = await clickIcon(panel, 3);
      screenshot('tray-sni-menu-es.png');
      await keys('Down', 'Down', 'Right');
      screenshot('tray-sni-pause-submenu-es.png');
      await closeSpanishMenu(2);

      // No Interruptions from the host's menu: the entry after the pause submenu.
      await clickIcon(panel, 3);
      await keys('Down', 'Down', 'Down', 'Return');
      await app.waitForLog((l) => msg(l) === 'No Interruptions Mode toggled from tray' && l.fields.enabled === true);
      await waitFor(() => menuLines(bus, item, menuPath).lines.includes('Desactivar Sin Interrupciones'),
        { what: 'the disable entry in the exported menu' });

      await invoke(app, 'set_update_available', { available: true, version: '9.9.9' });
      const update = await waitFor(() => {
        const m = menuLines(bus, item, menuPath);
        return m.lines.includes('Actualización Disponible 9.9.9') ? m : null;
      }, { what: 'the update entry' });
      assert.deepEqual(update.lines, menuWith(headEs, {
        pauseSlot: PAUSE_ES, noInterruptions: 'Desactivar Sin Interrupciones', update: 'Actualización Disponible 9.9.9',
        settings: 'Ajustes', quit: 'Salir',
      }));

      // The language changes: every entry in English at once, the update entry too.
      await invoke(app, 'set_locale', { locale: 'en-US' });
      const english = await waitFor(() => {
        const m = menuLines(bus, item, menuPath);
        return m.lines[0] === '~Short break MM:SS' && m.lines.includes('Quit') ? m : null;
      }, { what: 'the exported menu in English' });
      assert.deepEqual(english.lines, menuWith([...HEAD_EN.slice(0, 4), '~Clock out Hh Mm', HEAD_EN[4]], {
        pauseSlot: PAUSE_EN, noInterruptions: 'Disable No Interruptions', update: 'Update Available 9.9.9',
        settings: 'Settings', quit: 'Quit',
      }));
      const closeEnglishMenu = await clickIcon(panel, 3);
      screenshot('tray-sni-menu-after-language-change.png');
      await closeEnglishMenu();

      await invoke(app, 'set_update_available', { available: false, version: null });
      await waitFor(() => !menuLines(bus, item, menuPath).lines.some((l) => l.startsWith('Update Available')),
        { what: 'the update entry gone' });
      // In every language and mode the tooltip and the icon stay what they are.
      assert.equal(property(bus, item, 'ToolTip')[2], TOOLTIP);
      assert.equal(iconPixels(bus, item), icon);
    } finally {
      await app.stop();
      await panel.stop();
    }
  });

test('a panel restart: the new watcher gets the item again without a restart of the program', { skip, timeout: 240000 }, async () => {
  const started = await startWithPanel({ locale: 'en-US', dailyWorkLimitEnabled: false });
  const { bus, app, item, menuPath } = started;
  let panel = started.panel;
  try {
    const before = menuLines(bus, item, menuPath).lines;
    await panel.stop();
    await waitFor(() => !hasOwner(bus, WATCHER), { what: 'the watcher gone' });
    panel = await startPanel(bus);
    // The program registers again until the new watcher lists it, each time under a new name: the
    // item is read once it has stopped.
    await app.waitForLog((l) => msg(l) === 'Tray icon registered with a new StatusNotifierWatcher');
    const again = await waitFor(() => registeredItem(bus, app), { timeout: 15000, what: 'the item registered with the new watcher' });
    assert.equal(app.logLines().filter((l) => msg(l) === 'System tray initialized').length, 1);
    assert.equal(properties(bus, again).tooltip.title, TOOLTIP);
    const menuAgain = property(bus, again, 'Menu');
    assert.deepEqual(menuLines(bus, again, menuAgain).lines, before);
    // The new host shows the icon and its menu works.
    const closeMenu = await clickIcon(panel, 3);
    screenshot('tray-sni-menu-after-panel-restart.png');
    await closeMenu();
    await quitFromHostMenu(panel, app);
  } finally {
    await app.stop();
    await panel.stop();
  }
});

// A break that No Interruptions holds back, with the user at the mouse: the break stands still for
// their activity, and the menu keeps offering the pause (nobody paused anything to resume), which
// works from the host's submenu.
test('a break held back while the user works: the menu keeps Pause, and Pause > 30 minutes pauses', { skip, timeout: 240000 }, async () => {
  const { bus, panel, app, item, menuPath } = await startWithPanel(
    { locale: 'en-US', dailyWorkLimitEnabled: false, idleDetectionEnabled: true, workDurationMinutes: 1, shortBreakMinutes: 5 },
    { env: { TOVRANE_TIME_SCALE: '5' } },
  );
  // The user at the mouse, in the middle of the screen, away from the panel: a process of its own,
  // so that it keeps moving whatever the test is waiting for.
  xdotool('mousemove', '960', '540');
  // The break stands still only while the last input is under two seconds old, in schedule time:
  // 0.4 s at five times the speed; a move every 50 ms keeps well inside that.
  const moves = Array.from({ length: 40 }, (_, i) => `mousemove_relative -- ${i % 2 ? -1 : 1} 0 sleep 0.05`).join(' ');
  const jiggle = startProcess('sh', ['-c', `while :; do xdotool ${moves}; done`], { stdio: 'ignore' });
  try {
    const { ids } = menuLines(bus, item, menuPath);
    // No Interruptions as the host would ask for it.
    busctl(bus, 'call', item.service, menuPath, MENU, 'Event', 'isvu', String(ids['Enable No Interruptions']), 'clicked', 's', '', '0');
    await app.waitForLog((l) => msg(l) === 'No Interruptions Mode toggled from tray' && l.fields.enabled === true);

    await app.waitForLog((l) => msg(l) === 'Suppressing break overlay' && l.fields.no_interruptions === true, { timeout: 60000 });
    await app.waitForLog((l) => msg(l) === 'Pausing timer' && l.fields.pause_reason === 'BreakActivity', { timeout: 20000 });
    // A refresh that read the standing break: the one that setting the mode again makes before it
    // answers (a standing break sends no timer updates that would make one).
    assert.equal(await invoke(app, 'set_no_interruptions_mode', { enabled: true }), true);
    const held = menuLines(bus, item, menuPath).lines;
    const standing = await app.evaluate('settings', `window.__TOVRANE__.invoke('get_timer_state', {})`, { timeout: 30000 });
    assert.deepEqual([standing.state, standing.isPaused, standing.pauseReason], ['shortBreak', true, 'breakActivity']);
    assert.ok(held.includes('Pause') && !held.includes('Resume'), held.join('\n'));
    await jiggle.stop();

    await clickIcon(panel, 3);
    screenshot('tray-sni-menu-held-back-break.png');
    await keys('Down', 'Down', 'Right', 'Down', 'Return');
    const pausing = await app.waitForLog((l) => msg(l) === 'Pausing timer with timed auto-resume', { timeout: 10000 });
    // Half an hour of schedule time: six minutes at five times the speed.
    assert.equal(pausing.fields.duration_secs, 360);
    await app.waitForLog((l) => msg(l) === 'Pausing timer' && l.fields.pause_reason === 'Manual');
    await waitFor(() => menuLines(bus, item, menuPath).lines.includes('Resume'), { what: 'Resume after the user paused' });
  } finally {
    await jiggle.stop();
    await app.stop();
    await panel.stop();
  }
});
