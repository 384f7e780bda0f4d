// @vitest-environment node
import { render } from 'svelte/server';
import { afterEach, expect, it, vi } from 'vitest';
import Overlay from './+page.svelte';

afterEach(() => {
  vi.useRealTimers();
});

// The page is prerendered when the pages are built: what it renders there must not depend on
// the build's time of day, or two builds of the same sources differ.
it('prerenders the same page whatever the time of the build', () => {
  vi.useFakeTimers({ now: new Date(2026, 0, 5, 9, 41) });
  const morning = render(Overlay).body;
  vi.setSystemTime(new Date(2026, 0, 5, 17, 5));
  const evening = render(Overlay).body;
  expect(evening).toBe(morning);
  expect(morning).toContain('data-testid="current-time"');
});
