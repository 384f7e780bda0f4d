import { afterEach, describe, expect, it, vi } from 'vitest';
import * as Sentry from '@sentry/svelte';
import { CRASH_REPORT_ENVELOPE, CRASH_REPORT_BREADCRUMB } from './backend-api';
import { reportUnexpectedError, startCrashReporting } from './crash-reporting';
import { installMockBridge, removeMockBridge } from './testing/mock-bridge';

afterEach(() => removeMockBridge());

describe('crash reporting through the real client', () => {
  it('hands an unexpected error to the back end as an envelope, tagged with the channel', async () => {
    const bridge = installMockBridge();
    bridge.handle('get_analytics_metadata', () => ({ distribution_channel: 'direct' }));
    bridge.handle(CRASH_REPORT_ENVELOPE, () => null);
    bridge.handle(CRASH_REPORT_BREADCRUMB, () => null);
    // The address comes from the shell, the one the back end's own reports go to.
    bridge.diagnostics = {
      crashReportDsn: 'https://0123456789abcdef0123456789abcdef@o1.ingest.example.invalid/1',
      analyticsKey: '',
      analyticsHost: ''
    };
    const log = vi.spyOn(console, 'log');

    startCrashReporting();
    expect(log.mock.calls.flat().join(' ')).not.toContain('Sentry DSN not configured');
    await vi.waitFor(() => expect(bridge.callsTo('get_analytics_metadata')).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 0)); // let the tag be set
    Sentry.addBreadcrumb({ category: 'test', message: 'before the error' });
    reportUnexpectedError(new Error('page exploded'));
    await Sentry.flush(2000);

    const envelopes = bridge.callsTo(CRASH_REPORT_ENVELOPE).map((c) => String(c.args.envelope));
    const report = envelopes.find((e) => e.includes('page exploded'));
    expect(report).toBeDefined();
    expect(report).toContain('"distribution_channel":"direct"');
    // Breadcrumbs live in the back end, not in the page's reports.
    expect(report).not.toContain('before the error');
    expect(bridge.callsTo(CRASH_REPORT_BREADCRUMB).some((c) => JSON.stringify(c.args).includes('before the error'))).toBe(true);
  });
});
