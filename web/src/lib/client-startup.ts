// Runs in every window before the page's own code: crash reporting first, then analytics, both
// only inside the shell (a page opened in an ordinary browser reports nothing).
import { isInsideShell } from './backend-api';
import { crashReportConfig, startCrashReporting } from './crash-reporting';
import { initAnalytics } from './analytics';

export function startClient(): void {
  const insideShell = isInsideShell();
  const crashConfig = crashReportConfig();
  if (!crashConfig.dsn) {
    startCrashReporting(crashConfig); // only logs that reporting is off
  } else if (insideShell) {
    startCrashReporting(crashConfig);
  }
  if (insideShell) {
    initAnalytics().catch((err) => console.warn('Failed to initialize analytics:', err));
  }
}
