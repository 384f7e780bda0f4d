import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { installMockBridge, removeMockBridge } from '$lib/testing/mock-bridge';
import { useLocale } from '$lib/testing/break-fixtures';
import type { BreakRecord } from '$lib/backend-api';
import TrendGraph from './TrendGraph.svelte';

afterEach(() => removeMockBridge());

const records = (outcomes: string) =>
  [...outcomes].map(
    (o, i): BreakRecord => ({
      timestamp: `2024-05-01T10:${String(i).padStart(2, '0')}:00Z`,
      breakType: 'short',
      outcome: o === 'c' ? 'completed' : 'skipped'
    })
  );

async function draw(outcomes: string, streak = 0, size = { width: 600, height: 200 }) {
  const bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('get_recent_breaks', () => records(outcomes));
  bridge.handle('get_statistics', () => ({ breaks: { history: [], currentStreak: streak, longestStreak: 0 } }));
  await useLocale('en-US');
  const view = render(TrendGraph, { maxPoints: 10, ...size });
  await screen.findByText(/./, { selector: '.title' });
  const dots = [...view.container.querySelectorAll('circle[data-score]')].map((c) => ({
    score: Number(c.getAttribute('data-score')),
    outcome: c.getAttribute('data-outcome'),
    cx: Number(c.getAttribute('cx')),
    cy: Number(c.getAttribute('cy')),
    r: Number(c.getAttribute('r'))
  }));
  const line = view.container.querySelector('path.line');
  return { bridge, view, dots, line };
}

describe('break trend graph', () => {
  it('asks for the last maxPoints breaks and plots a running score', async () => {
    const { bridge, dots, line } = await draw('ccsccscs', 2);
    expect(bridge.callsTo('get_recent_breaks').map((c) => c.args)).toEqual([{ count: 10 }]);
    expect(dots.map((d) => d.score)).toEqual([1, 2, 1, 2, 3, 2, 3, 2]);
    expect(dots.map((d) => d.outcome)).toEqual([
      'completed', 'completed', 'skipped', 'completed', 'completed', 'skipped', 'completed', 'skipped'
    ]);
    // Plot area 500 × 130 from (40, 30); scores span 0..3.
    expect(dots[0].cx).toBe(40);
    expect(dots[7].cx).toBe(540);
    expect(dots[4].cy).toBe(30);
    expect(dots[2].cy).toBeCloseTo(30 + 130 - (1 / 3) * 130);
    expect(dots.map((d) => d.r)).toEqual([5, 5, 5, 5, 5, 5, 5, 8]);
    expect(line?.getAttribute('data-color')).toBe('#4ade80');
    expect(screen.getByText('Keep it up!')).toBeInTheDocument();
  });

  it.each([
    ['alternating from a skip: first −1, last 0, so green', 'scscscscsc', [-1, 0, -1, 0, -1, 0, -1, 0, -1, 0], '#4ade80'],
    ['three skips: red', 'sss', [-1, -2, -3], '#f87171'],
    ['back where it began: yellow', 'csc', [1, 0, 1], '#fbbf24']
  ])('%s', async (_case, outcomes, scores, colour) => {
    const { dots, line } = await draw(outcomes);
    expect(dots.map((d) => d.score)).toEqual(scores);
    expect(line?.getAttribute('data-color')).toBe(colour);
  });

  it('one completed break is a large dot at the top-left and strokes nothing', async () => {
    const { dots, line } = await draw('c', 1);
    expect(dots).toEqual([{ score: 1, outcome: 'completed', cx: 40, cy: 30, r: 8 }]);
    expect(line?.getAttribute('d')).toBe('M 40 30');
    expect(screen.getByText('Great start!')).toBeInTheDocument();
  });

  it('no history shows the no-data text and the streak-0 titles, and no badge', async () => {
    const { dots, line } = await draw('', 0);
    expect(dots).toEqual([]);
    expect(line).toBeNull();
    expect(screen.getByText('Complete breaks to see your trend')).toBeInTheDocument();
    expect(screen.getByText('Take this break to begin')).toBeInTheDocument();
    expect(screen.queryByTestId('trend-streak')).toBeNull();
  });

  it('a failed load leaves an empty graph', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installMockBridge();
    bridge.handle('get_reminder_copy_overrides', () => ({}));
    bridge.handle('get_recent_breaks', () => Promise.reject('statistics unavailable'));
    bridge.handle('get_statistics', () => ({ breaks: { currentStreak: 9 } }));
    await useLocale('en-US');
    render(TrendGraph, {});
    expect(await screen.findByText('Complete breaks to see your trend')).toBeInTheDocument();
    expect(screen.getByText('Start your wellness streak!')).toBeInTheDocument();
  });

  it.each([
    [3, 'Keep it up!'],
    [4, "You're on a roll!"],
    [8, 'Amazing streak!']
  ])('streak %i reads "%s" and shows its badge', async (streak, title) => {
    await draw('cc', streak);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByTestId('trend-streak').textContent?.trim()).toBe(String(streak));
  });

  it('redraws the plot area when the size changes after creation', async () => {
    const { view, dots } = await draw('cs', 1, { width: 350, height: 100 });
    expect(dots[1].cx).toBe(290);
    await view.rerender({ maxPoints: 10, width: 500, height: 160 });
    const last = view.container.querySelectorAll('circle[data-score]')[1];
    expect(Number(last.getAttribute('cx'))).toBe(440);
  });

  // The overlay turns the last point's 2-second pulse with its countdown: only that point swells.
  it('swells the last point, and only it, while told to', async () => {
    const { view } = await draw('ccs');
    const swollen = () => [...view.container.querySelectorAll('g.pulse.swell circle[data-score]')].length;
    expect(swollen()).toBe(0);
    await view.rerender({ maxPoints: 10, width: 600, height: 200, swell: true });
    expect(swollen()).toBe(1);
    expect(view.container.querySelector('[data-testid="trend-last-point"]')?.classList.contains('swell')).toBe(true);
    await view.rerender({ maxPoints: 10, width: 600, height: 200, swell: false });
    expect(swollen()).toBe(0);
  });
});
