// What a screen reader and a large scale make of the program: with the accessibility bus on, the
// settings window reads as its named controls (not an empty document), and the main process's own
// windows are named in the interface language; at 200 % the settings window and the wizard keep
// inside the screen; the desktop's "reduce animations" reaches the pages.
//
// The windows at 200 % are also captured in TOVRANE_SCREENSHOTS (the test command's picture
// folder) or TOVRANE_SCREENSHOT_DIR when one is set, as scale-200-<window>.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { invoke, launch, makeHome, pageHosts, settingsHome, showSettings, waitFor } from './lib/app.mjs';
import { accessibilityBus, accessibilitySkip, namedControls, nodes, readWindow } from './lib/accessibility.mjs';
import { skipWithout } from './lib/processes.mjs';
import { xdo } from './lib/xdo.mjs';

const msg = (l) => l.fields.message;
const { visibleWindows, geometry, screenSize } = xdo();
const call = (command, args = {}) =>
  `window.__TOVRANE__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }))`;
const webText = JSON.parse(fs.readFileSync(new URL('../../web/src/locales/en-US.json', import.meta.url), 'utf8'));
// A message of the back end's catalogue.
function catalogueText(locale, id) {
  const text = fs.readFileSync(new URL(`../../app/i18n/${locale}/core.ftl`, import.meta.url), 'utf8');
  return text.split('\n').find((l) => l.startsWith(`${id} = `)).slice(id.length + 3);
}

test('with the accessibility bus on, the settings window reads as its named controls', { skip: accessibilitySkip, timeout: 240000 }, async () => {
  const bus = await accessibilityBus();
  const home = await settingsHome({ onboardingCompleted: true });
  const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await showSettings(app);
    const [host] = await waitFor(() => (pageHosts(app).length ? pageHosts(app) : null), { what: 'the page host' });
    const window = await readWindow(bus, host, 'Tovrane Settings', (w) => namedControls(w).length >= 5, 'named controls in the settings window');
    const documents = [...nodes(window)].filter(({ node }) => node.role === 'document web');
    assert.ok(documents.length >= 1, 'the page is a web document');
    const names = new Set([...nodes(documents[0].node)].map(({ node }) => node.name));
    // Words of the page itself, as its English texts have them.
    for (const key of ['settings.title', 'settings.autostart.title', 'settings.onboarding.repeat.button']) {
      assert.ok(names.has(webText[key]), `"${webText[key]}" (${key}) is read; read: ${JSON.stringify([...names].filter(Boolean).slice(0, 60))}`);
    }
    const controls = namedControls(documents[0].node);
    assert.ok(controls.length >= 5, `named controls: ${JSON.stringify(controls.map((c) => `${c.role}: ${c.name}`))}`);
  } finally {
    await app.stop();
  }
});

test('the main process\'s own windows are named in the interface language', { skip: accessibilitySkip, timeout: 240000 }, async () => {
  const bus = await accessibilityBus();
  const home = await settingsHome({ onboardingCompleted: true, locale: 'es-ES', postureFlashDurationMs: 10000 });
  const app = await launch({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    await waitFor(async () => (await app.evaluate('settings', call('get_settings'), { timeout: 30000 })).ok, { what: 'the settings page', timeout: 60000 });
    assert.equal(await invoke(app, '/settings', 'show_posture_flash'), null);
    const name = catalogueText('es-ES', 'tray-label-posture');
    // Read from the main process, which draws the flash itself.
    await readWindow(bus, app.child.pid, name, () => true, `the posture flash named "${name}"`);
  } finally {
    await app.stop();
  }
});

function screenshot(name) {
  const dir = process.env.TOVRANE_SCREENSHOTS || process.env.TOVRANE_SCREENSHOT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    execFileSync('import', ['-silent', '-window', 'root', path.join(dir, `scale-200-${name}.png`)]);
  } catch (e) {
    console.log(`screenshot ${name} not taken: ${e.message}`);
  }
}

// The window inside the screen, and its page inside the window: nothing the page lays out for
// the user to reach (its buttons) lies past the window's edge without the page scrolling to it.
async function assertFits(app, title, page) {
  const id = await waitFor(() => visibleWindows(title)[0], { what: `the window "${title}"` });
  const screen = screenSize();
  // Once the page has laid itself out at the window's size.
  const g = await waitFor(async () => {
    const now = geometry(id);
    const inner = await app.evaluate(page, '({ w: innerWidth, h: innerHeight, dpr: devicePixelRatio })');
    return Math.abs(inner.w * inner.dpr - now.width) <= 2 && Math.abs(inner.h * inner.dpr - now.height) <= 2 ? now : null;
  }, { what: `the page of "${title}" at its window's size` });
  // Drawn, with its controls, before it is judged (and captured).
  await waitFor(() => app.evaluate(page, `[...document.querySelectorAll('button')].some((b) => b.innerText.trim() !== '') &&
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`), { what: `the page of "${title}" drawn` });
  const where = `${title} at ${JSON.stringify(g)} on a ${screen.width}x${screen.height} screen`;
  assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height, where);
  const unreachable = await app.evaluate(page, `(() => {
    const out = [];
    for (const b of document.querySelectorAll('button, [role=button], a[href], input, select')) {
      const r = b.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      // Past the right or bottom edge of a page that cannot scroll there.
      const root = document.scrollingElement;
      let scroller = b.parentElement;
      while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /(auto|scroll)/.test(getComputedStyle(scroller).overflowY))) scroller = scroller.parentElement;
      const scrolls = scroller || (root.scrollHeight > root.clientHeight ? root : null);
      if ((r.bottom > innerHeight + 1 && !scrolls) || r.right > innerWidth + 1) out.push((b.innerText || b.getAttribute('aria-label') || b.tagName).trim().slice(0, 40));
    }
    return out;
  })()`);
  assert.deepEqual(unreachable, [], `${where}: controls out of reach`);
  return g;
}

test('at 200 % the wizard and the settings window keep inside the screen', { skip: skipWithout('xdotool', 'import'), timeout: 240000 }, async () => {
  const app = await launch({ home: makeHome(), env: { QT_SCALE_FACTOR: '2' } });
  try {
    // A first run opens the wizard.
    await app.waitForLog((l) => msg(l) === 'Timer will start after onboarding completes', { timeout: 60000 });
    await assertFits(app, 'Welcome to Tovrane', '/onboarding');
    screenshot('wizard');
    await showSettings(app);
    await assertFits(app, 'Tovrane Settings', 'settings');
    screenshot('settings');
  } finally {
    await app.stop();
  }
});

test('the desktop asking for less motion reaches the pages', { timeout: 240000 }, async () => {
  const cases = [
    { what: 'nothing asks', files: {}, env: {}, reduce: false },
    { what: 'GTK with animations off', files: { 'gtk-3.0/settings.ini': '[Settings]\ngtk-enable-animations=0\n' }, env: {}, reduce: true },
    { what: 'KDE at instant animations', files: { kdeglobals: '[KDE]\nAnimationDurationFactor=0\n' }, env: { XDG_CURRENT_DESKTOP: 'KDE' }, reduce: true },
  ];
  for (const c of cases) {
    const home = makeHome();
    for (const [name, text] of Object.entries(c.files)) {
      const file = path.join(home.home, '.config', name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, text);
    }
    const app = await launch({ home, env: { XDG_CURRENT_DESKTOP: null, TOVRANE_LOG: 'info,tovrane_lib::shell=debug', ...c.env } });
    try {
      const reduce = await waitFor(
        async () => app.evaluate('settings', `({ v: matchMedia('(prefers-reduced-motion: reduce)').matches })`, { timeout: 30000 }),
        { what: `the settings page (${c.what})`, timeout: 60000 },
      );
      assert.equal(reduce.v, c.reduce, c.what);
      const started = await app.waitForLog((l) => msg(l) === 'Web engine started');
      assert.equal(started.fields.reduced_motion, c.reduce, c.what);
    } finally {
      await app.stop();
    }
  }
});
