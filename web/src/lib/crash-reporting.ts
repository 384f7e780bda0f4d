// Crash and error reports of the pages. The page never sends a report itself: every finished
// envelope and every breadcrumb is handed to the back end through the shell's crash-report bridge,
// and the back end sends them with its own reports.
import * as Sentry from '@sentry/svelte';
import {
  CRASH_REPORT_BREADCRUMB,
  CRASH_REPORT_ENVELOPE,
  getAnalyticsMetadata,
  invoke,
  shellDiagnostics
} from './backend-api';

export interface CrashReportConfig {
  dsn: string;
  debug: boolean;
}

/** The crash-report address the shell gives this page (the back end's own), and the build mode. */
export function crashReportConfig(): CrashReportConfig {
  return { dsn: shellDiagnostics().crashReportDsn, debug: Boolean(import.meta.env.DEV) };
}

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export interface BridgeBreadcrumb {
  category?: string;
  message?: string;
  level?: string;
  data?: Record<string, unknown>;
  timestamp?: number;
  [key: string]: unknown;
}

/**
 * True for addresses of the shell's own command channel. Handing a breadcrumb for such a call to
 * the bridge would itself be such a call, so these are never passed on.
 */
export function isCommandChannelUrl(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'tovrane-ipc:') return true;
  return (parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname === 'ipc.localhost';
}

/**
 * The bridge's two hand-overs. The first failure switches the bridge off for the rest of the
 * page's life: a back end that cannot take reports should not be asked again for every error.
 */
export function createCrashReportBridge(call: Invoke) {
  let on = true;

  function turnOff(what: string, err: unknown) {
    if (on) console.warn(`Crash-report bridge failed to hand over ${what}; page crash reporting is off:`, err);
    on = false;
  }

  /** Hands one finished envelope to the back end; the send always counts as accepted. */
  async function sendEnvelope(body: string | Uint8Array): Promise<{ statusCode: number }> {
    if (on) {
      // Text envelopes travel as they are; binary ones (replays, attachments) as their byte values.
      const envelope = typeof body === 'string' ? body : Array.from(body);
      try {
        await call(CRASH_REPORT_ENVELOPE, { envelope });
      } catch (err) {
        turnOff('an envelope', err);
      }
    }
    return { statusCode: 200 };
  }

  /** Hands a breadcrumb to the back end, which keeps it; the page always drops it (returns null). */
  function handleBreadcrumb(breadcrumb: BridgeBreadcrumb): null {
    if (!on) return null;
    if (isCommandChannelUrl(breadcrumb.data?.url)) return null;
    call(CRASH_REPORT_BREADCRUMB, { breadcrumb }).catch((err) => turnOff('a breadcrumb', err));
    return null;
  }

  return { sendEnvelope, handleBreadcrumb, isOn: () => on };
}

interface StackFrameLike {
  filename?: string;
}
interface EventLike {
  exception?: { values?: { stacktrace?: { frames?: StackFrameLike[] } }[] };
}

/** Reports raised inside a browser extension are not ours. */
export function isExtensionError(event: EventLike): boolean {
  const frames = event.exception?.values?.[0]?.stacktrace?.frames ?? [];
  return frames.some((frame) => (frame.filename ?? '').includes('extension://'));
}

export function sentryOptions(config: CrashReportConfig, bridge: ReturnType<typeof createCrashReportBridge>) {
  return {
    dsn: config.dsn,
    transport: (options: Parameters<typeof Sentry.createTransport>[0]) =>
      Sentry.createTransport(options, (request) => bridge.sendEnvelope(request.body)),
    beforeBreadcrumb: (breadcrumb: BridgeBreadcrumb) => bridge.handleBreadcrumb(breadcrumb),
    integrations: [
      Sentry.replayIntegration({ maskAllText: true, blockAllMedia: true }),
      Sentry.browserTracingIntegration()
    ],
    tracesSampleRate: config.debug ? 1.0 : 0.2,
    replaysSessionSampleRate: 0.1,
    replaysOnErrorSampleRate: 1.0,
    environment: config.debug ? 'development' : 'production',
    sendDefaultPii: false,
    beforeSend: <E extends EventLike>(event: E) => (isExtensionError(event) ? null : event)
  };
}

let started = false;

/** Starts crash reporting when the shell gave this page a crash-report address. */
export function startCrashReporting(config: CrashReportConfig = crashReportConfig()): void {
  if (!config.dsn) {
    console.log('Sentry DSN not configured, error tracking disabled');
    return;
  }
  if (started) return;
  started = true;
  const bridge = createCrashReportBridge((name, args) => invoke(name, args));
  Sentry.init(sentryOptions(config, bridge) as unknown as Parameters<typeof Sentry.init>[0]);
  getAnalyticsMetadata()
    .then((metadata) => Sentry.setTag('distribution_channel', metadata.distribution_channel))
    .catch((err) => {
      console.warn('Failed to set Sentry distribution_channel tag:', err);
      Sentry.setTag('distribution_channel', 'unknown');
    });
}

/** Passes an unexpected error on to crash reporting (a no-op when it is off). */
export function reportUnexpectedError(error: unknown): void {
  if (started) Sentry.captureException(error);
}

/**
 * Reports a handled failure. Commands reject with plain texts; those are wrapped in an Error
 * carrying the text so the report has a message and a stack.
 */
export function captureError(error: unknown, tags?: Record<string, string>): void {
  if (!started) return;
  let wrapped: Error;
  if (error instanceof Error) wrapped = error;
  else if (typeof error === 'string') wrapped = new Error(error);
  else {
    let text: string;
    try {
      text = JSON.stringify(error) ?? String(error);
    } catch {
      text = String(error);
    }
    wrapped = new Error(text);
  }
  Sentry.captureException(wrapped, tags ? { tags } : undefined);
}

export interface PageBreadcrumb {
  category: string;
  message: string;
  level: 'info' | 'warning' | 'error';
  data?: Record<string, unknown>;
}

/** Leaves a breadcrumb for the next report; the bridge hands it to the back end. */
export function addPageBreadcrumb(breadcrumb: PageBreadcrumb): void {
  if (!started) return;
  Sentry.addBreadcrumb(breadcrumb);
}
