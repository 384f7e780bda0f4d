import { afterEach, describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { installMockBridge, removeMockBridge } from '$lib/testing/mock-bridge';
import { setupI18n } from '$lib/i18n';
import Home from './+page.svelte';

afterEach(() => {
  removeMockBridge();
});

describe('placeholder page', () => {
  it.each([
    ['en-US', 'Tovrane is running in the background.'],
    ['es-ES', 'Tovrane se está ejecutando en segundo plano.']
  ])('shows its card in %s', async (locale, running) => {
    const bridge = installMockBridge();
    bridge.handle('get_locale', () => locale);
    bridge.handle('get_reminder_copy_overrides', () => ({}));
    render(Home);
    void setupI18n();
    expect(screen.getByRole('heading', { name: 'Tovrane' })).toBeInTheDocument();
    expect(await screen.findByText(running)).toBeInTheDocument();
  });
});
