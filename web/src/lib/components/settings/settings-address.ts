// The settings window's address: the section it shows and, once, the update reminder's request.
import { replaceState } from '$app/navigation';

export function currentSettingsQuery(): URLSearchParams {
  return typeof window === 'undefined' ? new URLSearchParams() : new URLSearchParams(window.location.search);
}

/** Replaces the address without a new history entry, a scroll or a change of focus. */
export function replaceSettingsAddress(path: string): void {
  if (typeof window === 'undefined') return;
  const url = new URL(path, window.location.href);
  try {
    replaceState(url, {});
  } catch {
    // Before the router runs (and in page tests) the browser's own history does the same.
    window.history.replaceState(window.history.state, '', url);
  }
}

export function sectionAddress(section: string): string {
  return `/settings?section=${encodeURIComponent(section)}`;
}
