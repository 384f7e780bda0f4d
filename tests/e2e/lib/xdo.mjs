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
  const screenSize = () => {
    const [width, height] = xdotool('getdisplaygeometry').split(' ').map(Number);
    return { width, height };
  };
  return { xdotool, visibleWindows, geometry, screenSize };
}
