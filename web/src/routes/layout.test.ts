import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, expect, it } from 'vitest';
import { installMockBridge, removeMockBridge } from '$lib/testing/mock-bridge';
import Layout from './+layout.svelte';

afterEach(() => removeMockBridge());

// Every window's page sits in the layout: its Tab order comes round at both ends.
it('the layout gives every page the Tab lap that comes round', async () => {
  const bridge = installMockBridge();
  bridge.handle('get_locale', () => 'en-US');
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  const children = createRawSnippet(() => ({ render: () => '<div><button id="first">First</button><button id="last">Last</button></div>' }));
  const view = render(Layout, { children });
  // The page is out of sight, and has no Tab stop, until its texts are in.
  await waitFor(() => expect(screen.getByTestId('texts-gate').dataset.shown).toBe('true'));
  const last = document.getElementById('last')!;
  last.focus();
  expect(await fireEvent.keyDown(last, { key: 'Tab' })).toBe(false);
  expect(document.activeElement?.id).toBe('first');
  view.unmount();
  last.focus();
  expect(await fireEvent.keyDown(last, { key: 'Tab' })).toBe(true);
});
