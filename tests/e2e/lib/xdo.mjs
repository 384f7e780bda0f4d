// The X server as xdotool sees it: windows by title, their geometry, the screen's size.
import { execFileSync } from 'node:child_process';

// Helpers bound to the display `display()` names when they run (a test may move to a server of
// its own); an xdotool call that matches nothing answers ''.
export function xdo(display = () => process.env.DISPLAY) {
  const xdotool = (...args) => {
    try {
      return execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display() } }).trim();
    } catch {
      return '';
    }
  };
  const visibleWindows = (title) => xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  const geometry = (id) => {
    const out = xdotool('getwindowgeometry', '--shell', id);
    const value = (k) => Number(out.match(new RegExp(`^${k}=(-?\\d+)`, 'm'))[1]);
    return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
  };
  // A server resetting as its last client left refuses connections for a moment: asked again
  // for up to 5 s rather than answered with no size.
  const screenSize = () => {
    for (let tries = 0; ; tries++) {
      const found = xdotool('getdisplaygeometry').match(/^(\d+) (\d+)$/);
      if (found) return { width: Number(found[1]), height: Number(found[2]) };
      if (tries >= 50) throw new Error(`xdotool could not read the size of the display ${display()}`);
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  };
  return { xdotool, visibleWindows, geometry, screenSize };
}
