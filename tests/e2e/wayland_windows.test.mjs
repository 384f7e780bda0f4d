// The program's windows in real Wayland sessions (mutter, kwin, sway; headless, two outputs, the
// program on Xwayland), while the user types into a terminal with the compositor's own keyboard:
// no card takes the keyboard (every key typed reaches the terminal), the cards sit in their
// corners, the break overlays cover both outputs and count as shown only then, the cursor badge
// is not left where it cannot follow the pointer, and on kwin the shortcuts reach the program
// through kglobalaccel.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { invoke, settingsHome, sleep, waitFor } from './lib/app.mjs';
import { COMPOSITORS, startCompositor, typingTerminal } from './lib/wayland.mjs';

const msg = (l) => l.fields.message;

// Keys typed with the compositor's keyboard reach the terminal. On sway each typing is a virtual
// keyboard of its own, whose first key is now and then lost on its way even to a window that
// has the keyboard: there three keys go at once. Elsewhere one key goes, a few times over if need
// be; while a card holds the keyboard every one of them goes elsewhere.
async function keyReachesTerminal(session, term, while_) {
  for (let attempt = 0; attempt < 4; attempt++) {
    const before = term.typed();
    if (session.kind === 'sway') session.run('wtype', ['aaa']);
    else await session.typeKey();
    const reached = await waitFor(() => term.typed() > before, { timeout: 1000, interval: 50 }).catch(() => false);
    if (reached) return;
  }
  throw new Error(`no key typed while ${while_} reached the terminal: the keyboard was taken from it`);
}

// X11 windows of the session by exact title: { id, x, y, width, height } of each visible one.
function windows(session, title) {
  let ids = '';
  try {
    ids = session.run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  } catch {
    return [];
  }
  return ids
    .split('\n')
    .filter(Boolean)
    .map((id) => {
      const out = session.run('xdotool', ['getwindowgeometry', '--shell', id]);
      const value = (k) => Number(out.match(new RegExp(`^${k}=(-?\\d+)`, 'm'))[1]);
      return { id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
    });
}

// The session's monitors as Xwayland has them: [{ x, y, width, height }], in xrandr's order.
function monitors(session) {
  return session
    .run('xrandr', ['--listmonitors'])
    .split('\n')
    .map((l) => /(\d+)\/-?\d+x(\d+)\/-?\d+\+(-?\d+)\+(-?\d+)/.exec(l))
    .filter(Boolean)
    .map(([, w, h, x, y]) => ({ x: Number(x), y: Number(y), width: Number(w), height: Number(h) }));
}

const on = (rect, m) => rect.x >= m.x && rect.y >= m.y && rect.x + rect.width <= m.x + m.width && rect.y + rect.height <= m.y + m.height;

for (const kind of COMPOSITORS) {
  test(`${kind}: no card takes the keyboard, cards sit in their corners, overlays cover both outputs, the badge never sticks`, { timeout: 240000 }, async () => {
    const session = await startCompositor(kind);
    let app;
    try {
      const term = await typingTerminal(session);
      const screens = monitors(session);
      assert.equal(screens.length, 2, JSON.stringify(screens));
      const home = await settingsHome(
        {
          onboardingCompleted: true,
          idleDetectionEnabled: false,
          postureReminderEnabled: false,
          wellnessNudgesEnabled: false,
          cursorBadgeEnabled: true,
          miniPanelEnabled: true,
          workDurationMinutes: 2,
          shortBreakMinutes: 5,
          breakMode: 'light',
          lightBreakPosition: 'top-right',
          wellnessNudgePosition: 'bottom-left',
          wellnessNudgeAutoDismissSeconds: 60,
          preBreakNotificationEnabled: true,
          preBreakWarningSeconds: 115,
        },
        {},
        { session, timeout: 60000 },
      );
      // At five times the pace the pre-break card shows from the first second for 23 s, then the
      // light break card for a minute.
      app = await session.launch({ home, env: { TOVRANE_TIME_SCALE: '5', TOVRANE_LOG: 'tovrane_lib=debug' } });
      await app.waitForLog((l) => msg(l) === 'Starting working session', { timeout: 60000 });

      const cardIn = async (title, page, selector) => {
        const [w] = await waitFor(() => {
          const found = windows(session, title);
          return found.length ? found : null;
        }, { what: `the window ${title}`, timeout: 60000, interval: 200 });
        await waitFor(() => app.evaluate(page, `Boolean(document.querySelector(${JSON.stringify(selector)}))`), { what: `the card of ${page}`, timeout: 20000 });
        return w;
      };

      // The mini panel maps first, and the keyboard stays with the terminal.
      const [panel] = await waitFor(() => {
        const found = windows(session, 'Tovrane');
        return found.length ? found : null;
      }, { what: 'the mini panel', timeout: 60000, interval: 200 });
      await keyReachesTerminal(session, term, 'the mini panel shows');

      const prebreak = await cardIn('Break Incoming', '/prebreak', '[data-testid="prebreak-toast"]');
      await keyReachesTerminal(session, term, 'the pre-break card shows');
      // Top-right corner of a monitor, not centred.
      assert.ok(screens.some((m) => on(prebreak, m) && m.x + m.width - (prebreak.x + prebreak.width) < 40 && prebreak.y - m.y < 40), `pre-break card at ${JSON.stringify(prebreak)} on ${JSON.stringify(screens)}`);

      // The cursor badge is up with the pre-break card. Over a Wayland terminal the program cannot
      // see the pointer: the badge is not shown, and the log says why once. Over an X11 one (kwin)
      // it can: the badge is next to the pointer and follows it.
      await app.waitForLog((l) => msg(l) === 'Cursor badge started');
      await sleep(500);
      if (kind === 'kwin') {
        const pointer = () => {
          const out = session.run('xdotool', ['getmouselocation', '--shell']);
          return { x: Number(/^X=(\d+)/m.exec(out)[1]), y: Number(/^Y=(\d+)/m.exec(out)[1]) };
        };
        const beside = () => {
          const [badge] = windows(session, 'Tovrane Badge');
          const p = pointer();
          return badge && Math.abs(badge.x - p.x) < 40 && Math.abs(badge.y - p.y) < 40 ? { badge, p } : null;
        };
        const first = await waitFor(beside, { what: 'the badge beside the pointer', timeout: 5000 });
        // A few small moves: Xwayland may take the first to learn where the pointer really is.
        let followed = null;
        for (let move = 0; move < 4 && !followed; move++) {
          await session.movePointer();
          followed = await waitFor(() => {
            const now = beside();
            return now && now.p.x !== first.p.x && now.badge.x !== first.badge.x ? now : null;
          }, { timeout: 1500 }).catch(() => null);
        }
        assert.ok(followed, `the badge stayed at ${JSON.stringify(first.badge)} while the pointer moved on from ${JSON.stringify(first.p)}: ${JSON.stringify({ badge: windows(session, 'Tovrane Badge'), pointer: session.run('xdotool', ['getmouselocation']) })}`);
      } else {
        assert.deepEqual(windows(session, 'Tovrane Badge'), []);
        assert.equal(app.logLines().filter((l) => /cursor badge is hidden while the pointer is outside X11 windows/.test(msg(l))).length, 1);
      }

      assert.equal((await invoke(app, '/settings', 'show_wellness_nudge_preview')).isPreview, true);
      const nudge = await cardIn('Tovrane Wellness', '/wellness-nudge', '[data-testid="nudge-card"].visible');
      await keyReachesTerminal(session, term, 'the nudge card shows');
      assert.ok(screens.some((m) => on(nudge, m) && nudge.x - m.x < 40 && m.y + m.height - (nudge.y + nudge.height) < 40), `nudge card at ${JSON.stringify(nudge)} on ${JSON.stringify(screens)}`);

      const light = await cardIn('Tovrane Break', '/light-break', '[data-testid="light-card"].visible');
      await keyReachesTerminal(session, term, 'the light break card shows');
      assert.ok(screens.some((m) => on(light, m) && m.x + m.width - (light.x + light.width) < 40 && light.y - m.y < 40), `light card at ${JSON.stringify(light)} on ${JSON.stringify(screens)}`);
      const misplaced = app.logLines().filter((l) => msg(l) === 'The window system placed the window elsewhere than it was put');
      assert.deepEqual(misplaced, []);

      // Where the window manager does not manage the panel (sway), the panel moves itself with the
      // pointer that drags it.
      if (kind === 'sway') {
        const xdotool = (...args) => session.run('xdotool', args);
        const [x, y] = [panel.x + 20, panel.y + 12];
        xdotool('mousemove', String(x), String(y));
        await sleep(300);
        xdotool('mousedown', '1');
        for (let step = 1; step <= 10; step++) {
          xdotool('mousemove', String(x - step * 20), String(y - step * 10));
          await sleep(60);
        }
        await sleep(300);
        xdotool('mouseup', '1');
        const [moved] = await waitFor(() => {
          const [now] = windows(session, 'Tovrane');
          return now && now.x === panel.x - 200 && now.y === panel.y - 100 ? [now] : null;
        }, { what: `the panel dragged 200 px left and 100 up from ${JSON.stringify(panel)}`, timeout: 5000 }).catch(() => windows(session, 'Tovrane'));
        assert.deepEqual([moved.x, moved.y], [panel.x - 200, panel.y - 100]);
        await keyReachesTerminal(session, term, 'the panel was dragged');
      }

      // Neither mutter 43 nor sway has a shortcut service: the settings page is told the shortcuts
      // reach X11 windows only. kwin has kglobalaccel (on its bus even with its shortcuts off).
      assert.equal(await invoke(app, '/settings', 'get_global_shortcut_reach'), kind === 'kwin' ? 'everywhere' : 'x11-windows');

      // The full break from the card: one overlay on each output, counted as shown.
      // Clicked once the evaluation has answered: the card goes with the click.
      await app.evaluate('/light-break', `(setTimeout(() => document.querySelector('button.primary').click(), 50), true)`);
      const overlays = await waitFor(() => {
        const found = windows(session, 'Tovrane Break').filter((w) => w.width >= 1000);
        return found.length === 2 ? found : null;
      }, { what: 'two overlays', timeout: 30000, interval: 200 });
      await app.waitForLog((l) => msg(l) === 'Active break surface intent status changed' && l.fields.status === 'acknowledged-visible', { timeout: 30000 });
      for (const m of screens) {
        assert.ok(overlays.some((o) => o.x === m.x && o.y === m.y && o.width === m.width && o.height === m.height), `no overlay covers ${JSON.stringify(m)}: ${JSON.stringify(overlays)}`);
      }
      assert.equal(app.logLines().some((l) => /not on its monitor|placed the window elsewhere/.test(msg(l))), false);
    } finally {
      await app?.stop();
      await session.stop();
    }
  });
}

test('kwin: the shortcuts go through kglobalaccel and reach the program whatever has the keyboard', { timeout: 180000 }, async () => {
  const session = await startCompositor('kwin', { globalShortcuts: true });
  let app;
  try {
    const home = await settingsHome({ onboardingCompleted: true, shortcutsEnabled: true, miniPanelEnabled: false }, {}, {
      session,
      timeout: 60000,
    });
    app = await session.launch({ home, env: { TOVRANE_LOG: 'tovrane_lib=debug' } });
    await app.waitForLog((l) => msg(l) === 'Registered global shortcut' && l.fields.action === 'open_settings', { timeout: 60000 });
    assert.ok(app.logLines().some((l) => msg(l) === 'Global shortcuts go through kglobalaccel'));
    assert.deepEqual(
      app.logLines().filter((l) => msg(l) === 'Registered global shortcut').map((l) => l.fields.action),
      ['pause_resume', 'skip_break', 'open_settings'],
    );
    assert.equal(await invoke(app, '/settings', 'get_global_shortcut_reach'), 'everywhere');
    // Ctrl+Shift+R from the compositor's own keyboard, with none of the program's windows shown.
    await session.pressChord([29, 42, 19]);
    await app.waitForLog((l) => msg(l) === 'Settings window successfully shown after being hidden', { timeout: 15000 });
    assert.equal(app.logLines().filter((l) => msg(l) === 'Global shortcut triggered').map((l) => l.fields.action).join(), 'open_settings');
  } finally {
    await app?.stop();
    await session.stop();
  }
});
