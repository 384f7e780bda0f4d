import { describe, expect, it, vi } from 'vitest';
import { CRASH_REPORT_BREADCRUMB, CRASH_REPORT_ENVELOPE } from './backend-api';
import {
  createCrashReportBridge,
  isCommandChannelUrl,
  isExtensionError,
  sentryOptions
} from './crash-reporting';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('crash-report bridge', () => {
  it('hands envelopes to the back end and always reports them accepted', async () => {
    const call = vi.fn(async () => null);
    const bridge = createCrashReportBridge(call);
    await expect(bridge.sendEnvelope('{"event_id":"x"}\n{}')).resolves.toEqual({ statusCode: 200 });
    await bridge.sendEnvelope(new Uint8Array([123, 0, 255]));
    expect(call.mock.calls).toEqual([
      [CRASH_REPORT_ENVELOPE, { envelope: '{"event_id":"x"}\n{}' }],
      [CRASH_REPORT_ENVELOPE, { envelope: [123, 0, 255] }]
    ]);
  });

  it('goes quiet for the rest of the page after one failed hand-over', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const call = vi.fn(async () => Promise.reject('service not registered'));
    const bridge = createCrashReportBridge(call);
    await expect(bridge.sendEnvelope('first')).resolves.toEqual({ statusCode: 200 });
    await expect(bridge.sendEnvelope('second')).resolves.toEqual({ statusCode: 200 });
    expect(bridge.handleBreadcrumb({ category: 'ui.click', message: 'button' })).toBeNull();
    expect(call).toHaveBeenCalledTimes(1);
    expect(bridge.isOn()).toBe(false);
  });

  it('passes breadcrumbs on without keeping them, except calls on the command channel', async () => {
    const call = vi.fn(async () => null);
    const bridge = createCrashReportBridge(call);
    const crumb = { category: 'navigation', message: 'to /settings', level: 'info', data: { from: '/' } };
    expect(bridge.handleBreadcrumb(crumb)).toBeNull();
    expect(bridge.handleBreadcrumb({ category: 'fetch', data: { url: 'tovrane-ipc://localhost/get_settings' } })).toBeNull();
    expect(bridge.handleBreadcrumb({ category: 'xhr', data: { url: 'http://ipc.localhost/get_settings' } })).toBeNull();
    expect(call.mock.calls).toEqual([[CRASH_REPORT_BREADCRUMB, { breadcrumb: crumb }]]);
  });

  it('turns off when a breadcrumb cannot be handed over', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const call = vi.fn(async () => Promise.reject('nope'));
    const bridge = createCrashReportBridge(call);
    bridge.handleBreadcrumb({ category: 'console', message: 'x' });
    await flush();
    await bridge.sendEnvelope('late');
    expect(call).toHaveBeenCalledTimes(1);
  });
});

describe('report filters', () => {
  it.each([
    ['tovrane-ipc://localhost/x', true],
    ['http://ipc.localhost/x', true],
    ['https://ipc.localhost/x', true],
    ['tovrane://app/_app/version.json', false],
    ['https://example.org/', false],
    ['not a url', false],
    [undefined, false]
  ])('command channel address %s → %s', (url, expected) => {
    expect(isCommandChannelUrl(url)).toBe(expected);
  });

  it('drops reports raised inside a browser extension', () => {
    const fromExtension = {
      exception: { values: [{ stacktrace: { frames: [{ filename: 'app.js' }, { filename: 'chrome-extension://abc/x.js' }] } }] }
    };
    const ours = { exception: { values: [{ stacktrace: { frames: [{ filename: 'tovrane://app/_app/x.js' }] } }] } };
    expect(isExtensionError(fromExtension)).toBe(true);
    expect(isExtensionError(ours)).toBe(false);
    expect(isExtensionError({})).toBe(false);

    const options = sentryOptions({ dsn: 'https://k@example.invalid/1', debug: false }, createCrashReportBridge(vi.fn()));
    expect(options.beforeSend(fromExtension)).toBeNull();
    expect(options.beforeSend(ours)).toBe(ours);
  });

  it.each([
    [false, 0.2, 'production'],
    [true, 1.0, 'development']
  ])('debug=%s samples traces at %s in %s', (debug, rate, environment) => {
    const options = sentryOptions({ dsn: 'd', debug }, createCrashReportBridge(vi.fn()));
    expect(options).toMatchObject({
      tracesSampleRate: rate,
      environment,
      replaysSessionSampleRate: 0.1,
      replaysOnErrorSampleRate: 1.0,
      sendDefaultPii: false
    });
  });
});
