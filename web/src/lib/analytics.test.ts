import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createAnalytics,
  DEFAULT_POSTHOG_HOST,
  shellAnalyticsConfig,
  type AnalyticsClient,
  type AnalyticsConfig
} from './analytics';
import { installMockBridge, removeMockBridge } from './testing/mock-bridge';

const CONFIG: AnalyticsConfig = { key: 'phc_test', host: 'http://127.0.0.1:9', debug: false };

const METADATA = {
  app_version: '1.13.3',
  os: 'linux',
  arch: 'x86_64',
  platform: 'qt',
  distribution_channel: 'direct'
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeClient() {
  return {
    init: vi.fn(),
    identify: vi.fn(),
    capture: vi.fn()
  } satisfies AnalyticsClient;
}

describe('page analytics', () => {
  it('queues events tracked before start-up ends and sends them with the real metadata, in order', async () => {
    const client = fakeClient();
    const metadata = deferred<Record<string, unknown>>();
    const analytics = createAnalytics(CONFIG, client, {
      getAnalyticsMetadata: () => metadata.promise,
      getAnalyticsId: async () => 'a'.repeat(64)
    });

    const init = analytics.initAnalytics();
    analytics.trackFrontendEvent('onboarding_opened', { source: 'first_run' });
    analytics.trackFrontendEvent('onboarding_step_viewed');
    expect(client.capture).not.toHaveBeenCalled();

    metadata.resolve(METADATA);
    await init;

    expect(client.init).toHaveBeenCalledWith('phc_test', {
      api_host: 'http://127.0.0.1:9',
      persistence: 'memory',
      autocapture: false,
      capture_pageview: false,
      disable_session_recording: true
    });
    expect(client.identify).toHaveBeenCalledWith('a'.repeat(64));
    expect(client.capture.mock.calls.map((c) => c[0])).toEqual(['onboarding_opened', 'onboarding_step_viewed']);
    expect(client.capture.mock.calls[0][1]).toEqual({
      source: 'first_run',
      debug_build: false,
      environment: 'release',
      ...METADATA
    });
  });

  it('lets the metadata win over properties of the same name', async () => {
    const client = fakeClient();
    const analytics = createAnalytics(CONFIG, client, {
      getAnalyticsMetadata: async () => METADATA,
      getAnalyticsId: async () => 'id'
    });
    await analytics.initAnalytics();
    analytics.trackFrontendEvent('stats_reset', { platform: 'web', os: 'mine', count: 2 });
    expect(client.capture).toHaveBeenCalledWith('stats_reset', expect.objectContaining({ platform: 'qt', os: 'linux', count: 2 }));
  });

  it('starts once, whoever asks', async () => {
    const client = fakeClient();
    const getAnalyticsId = vi.fn(async () => 'id');
    const analytics = createAnalytics(CONFIG, client, { getAnalyticsMetadata: async () => METADATA, getAnalyticsId });
    const [a, b] = [analytics.initAnalytics(), analytics.initAnalytics()];
    expect(a).toBe(b);
    await a;
    await analytics.initAnalytics();
    expect(client.init).toHaveBeenCalledTimes(1);
    expect(getAnalyticsId).toHaveBeenCalledTimes(1);
  });

  it('degrades instead of stopping when metadata and id cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const client = fakeClient();
    const analytics = createAnalytics({ ...CONFIG, debug: true }, client, {
      getAnalyticsMetadata: async () => Promise.reject('state not managed'),
      getAnalyticsId: async () => Promise.reject('no id')
    });
    await analytics.initAnalytics();
    analytics.trackFrontendEvent('onboarding_error');
    expect(client.identify).not.toHaveBeenCalled();
    expect(client.capture).toHaveBeenCalledWith('onboarding_error', {
      debug_build: true,
      environment: 'debug',
      platform: 'qt',
      app_version: 'unknown',
      os: 'unknown',
      arch: 'unknown',
      distribution_channel: 'unknown'
    });
    expect(warn).toHaveBeenCalledWith('Failed to load analytics base metadata:', 'state not managed');
  });

  it('neither sends nor queues anything without a key', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const client = fakeClient();
    const backend = { getAnalyticsMetadata: vi.fn(), getAnalyticsId: vi.fn() };
    const analytics = createAnalytics({ ...CONFIG, key: '' }, client, backend);
    analytics.trackFrontendEvent('stats_reset');
    await analytics.initAnalytics();
    analytics.trackFrontendEvent('stats_reset');
    expect(client.init).not.toHaveBeenCalled();
    expect(client.capture).not.toHaveBeenCalled();
    expect(backend.getAnalyticsMetadata).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('PostHog key not configured, analytics disabled');
  });
});

describe('the analytics project', () => {
  afterEach(() => removeMockBridge());

  it('is the one the shell hands over, the back end\'s own', () => {
    const bridge = installMockBridge();
    bridge.diagnostics = { crashReportDsn: '', analyticsKey: 'phc_from_build', analyticsHost: 'https://eu.example' };
    expect(shellAnalyticsConfig()).toMatchObject({ key: 'phc_from_build', host: 'https://eu.example' });
    bridge.diagnostics = { crashReportDsn: '', analyticsKey: 'phc_from_build', analyticsHost: '' };
    expect(shellAnalyticsConfig().host).toBe(DEFAULT_POSTHOG_HOST);
  });

  it('is off outside the shell', () => {
    expect(shellAnalyticsConfig().key).toBe('');
  });
});
