// The compositor sessions the Wayland tests run in: each one starts headless with Xwayland, the
// outputs it promises, a terminal (not on kwin) and Wayland-native input, and leaves nothing running when stopped.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { COMPOSITORS, startCompositor } from './lib/wayland.mjs';

function alive(pid) {
  try {
    return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
}

for (const kind of COMPOSITORS) {
  test(`a headless ${kind} session has Xwayland with two outputs and takes Wayland-native input`, { timeout: 120000 }, async () => {
    const session = await startCompositor(kind);
    let pids = [];
    try {
      const monitors = session.run('xrandr', ['--listmonitors']);
      assert.match(monitors, /^Monitors: 2$/m, monitors);
      pids = [session.compositor.pid];
      // foot cannot run on kwin's virtual outputs (see wayland.mjs).
      if (kind !== 'kwin') pids.push((await session.openTerminal()).pid);
      await session.typeKey();
      if (kind !== 'sway') await session.movePointer();
    } finally {
      await session.stop();
    }
    assert.deepEqual(pids.filter(alive), [], 'every process of the session ended');
  });
}
