import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { textsReady } from '$lib/i18n';
import TextsGate from './TextsGate.svelte';

const child = createRawSnippet(() => ({ render: () => '<h1>onboarding.welcome.title</h1>' }));

beforeEach(() => {
  vi.useFakeTimers();
  textsReady.set(false);
});
afterEach(() => vi.useRealTimers());

describe('TextsGate', () => {
  it('keeps the page out of sight until its texts are in', async () => {
    render(TextsGate, { props: { children: child } });
    const gate = screen.getByTestId('texts-gate');
    // Laid out and running, but not seen.
    expect(screen.getByRole('heading', { hidden: true })).toBeInTheDocument();
    expect(gate.style.visibility).toBe('hidden');
    textsReady.set(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(gate.style.visibility).toBe('');
    expect(gate.dataset.shown).toBe('true');
  });

  it('shows the page after its wait when the texts never come', async () => {
    render(TextsGate, { props: { children: child, waitMs: 1500 } });
    const gate = screen.getByTestId('texts-gate');
    await vi.advanceTimersByTimeAsync(1499);
    expect(gate.style.visibility).toBe('hidden');
    await vi.advanceTimersByTimeAsync(1);
    expect(gate.style.visibility).toBe('');
  });
});
