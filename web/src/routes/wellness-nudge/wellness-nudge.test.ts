import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { installMockBridge, removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { clearShowHooks, useLocale } from '$lib/testing/break-fixtures';
import type { WellnessNudgePayload } from '$lib/backend-api';
import Nudge from './+page.svelte';

const payload = (over: Partial<WellnessNudgePayload> = {}): WellnessNudgePayload => ({
  id: 'vision_far_focus',
  category: 'vision',
  titleKey: 'wellness-nudge-title-vision-far-focus',
  bodyKey: 'wellness-nudge-body-vision-far-focus',
  detailKey: 'wellness-nudge-detail-vision-far-focus',
  autoDismissSeconds: 15,
  selectionNonce: 3,
  isPreview: false,
  ...over
});

let bridge: MockBridge;

beforeEach(async () => {
  vi.useFakeTimers();
  bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('expand_wellness_nudge', () => null);
  bridge.handle('dismiss_wellness_nudge', () => null);
  await useLocale('en-US');
});
afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
  clearShowHooks();
});

async function mount(p: WellnessNudgePayload | null) {
  bridge.handle('get_active_wellness_nudge', () => p);
  render(Nudge);
  await vi.advanceTimersByTimeAsync(0);
}

const dismissals = () => bridge.callsTo('dismiss_wellness_nudge').map((c) => c.args);

describe('wellness nudge card', () => {
  it('dismisses itself after its seconds, counted from mount, with the fade first', async () => {
    await mount(payload());
    expect(screen.getByText('Look far away')).toBeInTheDocument();
    expect(screen.getByText('Vision')).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(dismissals()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 179);
    expect(dismissals()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(dismissals()).toEqual([{ reason: 'auto', secondsVisible: 15, expanded: false }]);
  });

  it('in a faster run its seconds pass at the pace the back end hands over', async () => {
    bridge.timeScale = 20;
    await mount(payload());
    await vi.advanceTimersByTimeAsync(749);
    expect(dismissals()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1 + 180);
    // 930 ms on the clock, the fade included, are 18.6 s of the schedule.
    expect(dismissals()).toEqual([{ reason: 'auto', secondsVisible: 19, expanded: false }]);
  });

  it('the close button dismisses at once as "manual" with the rounded seconds since mount', async () => {
    await mount(payload());
    await vi.advanceTimersByTimeAsync(3400);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await vi.advanceTimersByTimeAsync(180);
    expect(dismissals()).toEqual([{ reason: 'manual', secondsVisible: 4, expanded: false }]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(dismissals()).toHaveLength(1);
  });

  it('expansion holds the card, is reported once, and each collapse restarts the full time', async () => {
    await mount(payload());
    const prompt = screen.getByTestId('nudge-prompt');
    await vi.advanceTimersByTimeAsync(2000);
    await fireEvent.click(prompt);
    expect(prompt).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByTestId('nudge-detail').textContent).toBe('Relax your face and blink slowly before returning.');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(dismissals()).toEqual([]);
    await fireEvent.click(prompt);
    await vi.advanceTimersByTimeAsync(10_000);
    await fireEvent.click(prompt);
    await fireEvent.click(prompt);
    await vi.advanceTimersByTimeAsync(14_000);
    expect(dismissals()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1200);
    expect(bridge.callsTo('expand_wellness_nudge').map((c) => c.args)).toEqual([{ secondsVisible: 2 }]);
    expect(dismissals()).toEqual([{ reason: 'auto', secondsVisible: 87, expanded: false }]);
  });

  it('a payload without detail still counts as expanded', async () => {
    await mount(payload({ detailKey: null }));
    await fireEvent.click(screen.getByTestId('nudge-prompt'));
    expect(screen.queryByTestId('nudge-detail')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await vi.advanceTimersByTimeAsync(200);
    expect(dismissals()).toEqual([{ reason: 'manual', secondsVisible: 0, expanded: true }]);
    expect(bridge.callsTo('expand_wellness_nudge')).toHaveLength(1);
  });

  it.each([
    ['no active nudge', () => null],
    ['a failed read', () => Promise.reject('App state unavailable')]
  ])('with %s the card stays empty and never dismisses itself', async (_case, answer) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handle('get_active_wellness_nudge', answer);
    render(Nudge);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(screen.queryByRole('button')).toBeNull();
    expect(dismissals()).toEqual([]);
  });

  it('fades in only on its show signal, also one that came before mount', async () => {
    (window as unknown as Record<string, unknown>).__tovraneWellnessPendingShow = true;
    await mount(payload());
    await vi.advanceTimersByTimeAsync(100);
    expect(screen.getByTestId('nudge-card')).toHaveClass('visible');
    expect((window as unknown as Record<string, unknown>).__tovraneWellnessPendingShow).toBe(false);
  });
});
