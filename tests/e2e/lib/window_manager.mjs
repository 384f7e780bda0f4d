// A real X11 window manager (openbox) on the test's display, and what it says about the keyboard.
import { execFileSync } from 'node:child_process';
import { waitFor } from './app.mjs';
import { startProcess } from './processes.mjs';

export const xprop = (...args) => execFileSync('xprop', args, { encoding: 'utf8' });

// The window manager's active window, as a top-level window id (0 for none).
export function activeWindow() {
  const m = /window id # (0x[0-9a-f]+)/.exec(xprop('-root', '_NET_ACTIVE_WINDOW'));
  return m ? Number.parseInt(m[1], 16) : 0;
}

// Openbox, once it manages the screen; it ends with the test that started it. One started while
// the X server resets (its last client has just left, as a file's first client can find it) cannot
// connect and ends at once: it is started again.
export async function startWindowManager() {
  for (let attempt = 1; ; attempt++) {
    const wm = startProcess('openbox', ['--sm-disable']);
    let said = '';
    wm.stderr.on('data', (d) => (said += d));
    // A loaded machine can take a while to start it.
    const ended = () => wm.exitCode !== null || wm.signalCode !== null;
    const outcome = await waitFor(() => (ended() ? 'ended' : /window id #/.test(xprop('-root', '_NET_SUPPORTING_WM_CHECK')) && 'running'), {
      what: 'openbox',
      timeout: 40000,
    });
    if (outcome === 'running') return wm;
    await wm.exited;
    if (attempt === 3) throw new Error(`openbox ended (${wm.exitCode ?? wm.signalCode}): ${said.trim()}`);
  }
}
