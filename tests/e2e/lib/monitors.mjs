// A second X server with two monitors, for the tests that place windows on more than one.
// Xvfb has one monitor only. An X server with the dummy video driver has several RandR outputs:
// here a 1280 x 1024 monitor at the origin and, right of it, the primary 1920 x 1080 one, so the
// primary monitor does not start at 0,0.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep, tempDir, waitFor } from './app.mjs';
import { skipWithout, startProcess } from './processes.mjs';

const DUMMY_DRIVER = '/usr/lib/xorg/modules/drivers/dummy_drv.so';
export const twoMonitorsSkip = skipWithout('Xorg', 'xrandr', DUMMY_DRIVER);

export async function startTwoMonitorServer() {
  const dir = tempDir('tovrane-xorg-');
  fs.writeFileSync(
    path.join(dir, 'xorg.conf'),
    [
      'Section "Device"\n  Identifier "dummy"\n  Driver "dummy"\n  VideoRam 256000\nEndSection',
      'Section "Monitor"\n  Identifier "m0"\n  HorizSync 5.0 - 1000.0\n  VertRefresh 5.0 - 200.0\nEndSection',
      'Section "Screen"\n  Identifier "s0"\n  Device "dummy"\n  Monitor "m0"\n  DefaultDepth 24\n' +
        '  SubSection "Display"\n    Depth 24\n    Virtual 3200 1440\n  EndSubSection\nEndSection',
    ].join('\n'),
  );
  let number = 70 + Math.floor(Math.random() * 200);
  while (fs.existsSync(`/tmp/.X11-unix/X${number}`) || fs.existsSync(`/tmp/.X${number}-lock`)) number++;
  const server = startProcess(
    'Xorg',
    [`:${number}`, '-config', path.join(dir, 'xorg.conf'), '-logfile', path.join(dir, 'log'), '-noreset', '-nolisten', 'tcp'],
    { stdio: 'ignore' },
  );
  await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${number}`), { what: 'the X server', timeout: 15000 });
  const xrandr = (...args) => execFileSync('xrandr', args, { env: { ...process.env, DISPLAY: `:${number}` } });
  await sleep(300);
  xrandr('--addmode', 'DUMMY1', '1280x1024');
  // In one request: the screen grows to hold both before either monitor moves.
  xrandr('--fb', '3200x1080', '--output', 'DUMMY0', '--mode', '1920x1080', '--pos', '1280x0', '--primary',
    '--output', 'DUMMY1', '--mode', '1280x1024', '--pos', '0x0');
  return {
    display: `:${number}`,
    async stop() {
      await server.stop();
    },
  };
}
