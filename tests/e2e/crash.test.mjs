// A native crash of the real executable reaches the crash-report service: the executable must
// have been built with a loopback crash-report address (cmake -DTOVRANE_SENTRY_DSN=
// http://<32 hex digits>@127.0.0.1:<port>/<project>); a stub listens there. Skipped for an
// executable built without one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { crashService, launch, loopbackCrashAddress, waitFor } from './lib/app.mjs';


// Header line, then per item a header line with "length", the payload and a line feed.
function parseEnvelope(buffer) {
  let at = buffer.indexOf(0x0a);
  if (at < 0) return null;
  const header = JSON.parse(buffer.subarray(0, at).toString());
  at += 1;
  const items = [];
  while (at < buffer.length) {
    const end = buffer.indexOf(0x0a, at);
    if (end < 0) break;
    const itemHeader = JSON.parse(buffer.subarray(at, end).toString());
    items.push({ header: itemHeader, payload: buffer.subarray(end + 1, end + 1 + itemHeader.length) });
    at = end + 1 + itemHeader.length;
    if (buffer[at] === 0x0a) at += 1;
  }
  return { header, items };
}

function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null; // gone
  }
}

// The crash-reporter process started by `parent`.
function findReporter(parent) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (ppid === parent && cmdline.includes('--crash-reporter-server=')) return Number(entry);
    } catch {
      // the process ended meanwhile
    }
  }
  return null;
}

test('a segmentation fault reaches the service as a fatal report with a minidump, and the reporter ends', async (t) => {
  const address = loopbackCrashAddress();
  if (!address) {
    t.skip('the executable was built without a loopback crash-report address');
    return;
  }
  const service = await crashService(address);
  const bodies = service.bodies;
  const app = await launch();
  try {
    await app.waitForLog(() => true, { timeout: 30000 });
    const reporter = await waitFor(() => findReporter(app.child.pid), { what: 'the crash reporter process' });

    process.kill(app.child.pid, 'SIGSEGV');
    const { signal } = await app.exited;
    assert.equal(signal, 'SIGSEGV');

    const crash = await waitFor(
      () =>
        bodies
          .map(parseEnvelope)
          .find((e) => e && e.items.some((i) => i.header.attachment_type === 'event.minidump')),
      { timeout: 30000, what: 'the crash report' },
    );
    const event = JSON.parse(crash.items.find((i) => i.header.type === 'event').payload.toString());
    assert.equal(event.level, 'fatal');
    assert.equal(event.release, 'tovrane@1.13.3');
    assert.equal(event.environment, 'production');
    assert.equal(typeof event.tags.distribution_channel, 'string');
    assert.equal(event.exception.values[0].type, 'SIGSEGV');
    const dump = crash.items.find((i) => i.header.attachment_type === 'event.minidump').payload;
    assert.equal(dump.subarray(0, 4).toString('latin1'), 'MDMP');

    // Gone, or a zombie waiting for whoever adopted it.
    await waitFor(() => ['Z', null].includes(processState(reporter)), { timeout: 30000, what: 'the reporter to end' });
  } finally {
    await app.stop();
    await service.close();
  }
});
