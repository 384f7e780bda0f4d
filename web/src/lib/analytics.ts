// Product analytics of the pages. Events go under the back end's anonymous id and carry the same
// standard properties as the back end's own events, so both sides of one user line up.
import posthog from 'posthog-js';
import { getAnalyticsId, getAnalyticsMetadata, shellDiagnostics } from './backend-api';

export type EventProperties = Record<string, unknown>;

/** The platform word of the back end's analytics metadata: it names the desktop shell. */
export const PLATFORM_WORD = 'qt';

export const DEFAULT_POSTHOG_HOST = 'https://us.i.posthog.com';

export interface AnalyticsConfig {
  key: string;
  host: string;
  debug: boolean;
}

/** The subset of the analytics client the pages use. */
export interface AnalyticsClient {
  init(key: string, options: Record<string, unknown>): unknown;
  identify(distinctId: string): void;
  capture(event: string, properties: EventProperties): unknown;
}

export interface AnalyticsBackend {
  getAnalyticsMetadata(): Promise<Record<string, unknown>>;
  getAnalyticsId(): Promise<string>;
}

/** The analytics project the shell gives this page: the back end's own, so both sides line up. */
export function shellAnalyticsConfig(): AnalyticsConfig {
  const given = shellDiagnostics();
  return {
    key: given.analyticsKey,
    host: given.analyticsHost || DEFAULT_POSTHOG_HOST,
    debug: Boolean(import.meta.env.DEV)
  };
}

const METADATA_FIELDS = ['app_version', 'os', 'arch', 'platform', 'distribution_channel'] as const;

export function createAnalytics(
  config: AnalyticsConfig,
  client: AnalyticsClient,
  backend: AnalyticsBackend
) {
  let initialised = false;
  let initialisation: Promise<void> | null = null;
  let queue: { event: string; properties: EventProperties }[] = [];
  const baseMetadata: EventProperties = {
    debug_build: config.debug,
    environment: config.debug ? 'debug' : 'release',
    platform: PLATFORM_WORD,
    app_version: 'unknown',
    os: 'unknown',
    arch: 'unknown',
    distribution_channel: 'unknown'
  };

  function send(event: string, properties: EventProperties) {
    try {
      client.capture(event, { ...properties, ...baseMetadata });
    } catch (err) {
      console.warn('Failed to capture analytics event:', err);
    }
  }

  async function run(): Promise<void> {
    client.init(config.key, {
      api_host: config.host,
      persistence: 'memory',
      autocapture: false,
      capture_pageview: false,
      disable_session_recording: true
    });

    try {
      const metadata = await backend.getAnalyticsMetadata();
      for (const field of METADATA_FIELDS) {
        if (metadata && metadata[field] !== undefined && metadata[field] !== null) {
          baseMetadata[field] = metadata[field];
        }
      }
    } catch (err) {
      console.warn('Failed to load analytics base metadata:', err);
    }

    try {
      const id = await backend.getAnalyticsId();
      client.identify(id);
    } catch (err) {
      console.warn('Failed to load analytics id; events keep the client id:', err);
    }

    initialised = true;
    const pending = queue;
    queue = [];
    for (const { event, properties } of pending) send(event, properties);
  }

  function initAnalytics(): Promise<void> {
    if (!config.key) {
      console.log('PostHog key not configured, analytics disabled');
      return Promise.resolve();
    }
    if (!initialisation) initialisation = run();
    return initialisation;
  }

  function trackFrontendEvent(event: string, properties: EventProperties = {}): void {
    if (!config.key) return;
    if (!initialised) {
      queue.push({ event, properties });
      return;
    }
    send(event, properties);
  }

  return { initAnalytics, trackFrontendEvent };
}

const analytics = createAnalytics(shellAnalyticsConfig(), posthog as unknown as AnalyticsClient, {
  getAnalyticsMetadata: () => getAnalyticsMetadata() as unknown as Promise<Record<string, unknown>>,
  getAnalyticsId
});

/** Starts the analytics client once; every call shares the one initialisation. */
export const initAnalytics = analytics.initAnalytics;

/** Records one event; never fails and never waits. */
export const trackFrontendEvent = analytics.trackFrontendEvent;
