/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Crash-report address of the pages; empty turns crash reporting off. */
  readonly VITE_SENTRY_DSN?: string;
  /** Product-analytics project key; empty turns analytics off. */
  readonly VITE_POSTHOG_KEY?: string;
  /** Product-analytics ingestion host. */
  readonly VITE_POSTHOG_HOST?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
