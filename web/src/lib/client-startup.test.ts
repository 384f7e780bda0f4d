import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const crash = vi.hoisted(() => ({ startCrashReporting: vi.fn(), dsn: '' }));
const analytics = vi.hoisted(() => ({ initAnalytics: vi.fn(async () => {}) }));

vi.mock('./crash-reporting', () => ({
  crashReportConfig: () => ({ dsn: crash.dsn, debug: false }),
  startCrashReporting: crash.startCrashReporting
}));
vi.mock('./analytics', () => analytics);

import { startClient } from './client-startup';
import { installMockBridge, removeMockBridge } from './testing/mock-bridge';

beforeEach(() => {
  crash.startCrashReporting.mockClear();
  analytics.initAnalytics.mockClear();
});

afterEach(() => removeMockBridge());

describe('client start-up', () => {
  it('sets up neither crash reporting nor analytics outside the shell', () => {
    crash.dsn = 'https://key@example.invalid/1';
    startClient();
    expect(crash.startCrashReporting).not.toHaveBeenCalled();
    expect(analytics.initAnalytics).not.toHaveBeenCalled();
  });

  it('starts crash reporting, then analytics, inside the shell', () => {
    crash.dsn = 'https://key@example.invalid/1';
    installMockBridge();
    startClient();
    expect(crash.startCrashReporting).toHaveBeenCalledTimes(1);
    expect(analytics.initAnalytics).toHaveBeenCalledTimes(1);
    expect(crash.startCrashReporting.mock.invocationCallOrder[0]).toBeLessThan(
      analytics.initAnalytics.mock.invocationCallOrder[0]
    );
  });
});
