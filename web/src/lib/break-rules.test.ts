import { describe, expect, it } from 'vitest';
import { isStaleBreakActionError } from './break-action-errors';
import { calculateGuidedStepScrollTop } from './guided-break-scroll';
import { activeGuidedStepIndex, getGuidedBreakContent, glowDriftAt } from './guided-breaks';
import { isStalePrebreakPostponeError } from './prebreak-postpone-action';

describe('break action rules', () => {
  it.each([
    ['Can only snooze while on a break', true],
    [new Error('Can only snooze while on a break'), true],
    [{ message: 'Can only snooze while on a break' }, true],
    ['Can only snooze while on a break.', false],
    [null, false],
    [{ message: 42 }, false]
  ])('snooze error %o is stale: %s', (error, stale) => {
    expect(isStaleBreakActionError(error)).toBe(stale);
  });

  it.each([
    ['Can only postpone during working state', true],
    [{ message: 'Can only postpone during working state' }, true],
    ['Can only snooze while on a break', false]
  ])('postpone error %o is stale: %s', (error, stale) => {
    expect(isStalePrebreakPostponeError(error)).toBe(stale);
  });
});

describe('guided break steps', () => {
  it.each([
    [0, 0],
    [0.33, 0],
    [1 / 3, 1],
    [0.5, 1],
    [2 / 3, 2],
    [1, 2],
    [1.4, 2],
    [Number.NaN, 0]
  ])('ratio %f highlights step index %i of three', (ratio, index) => {
    expect(activeGuidedStepIndex(3, ratio)).toBe(index);
  });

  it('knows the eight catalogue ids and nothing else', () => {
    expect(getGuidedBreakContent('spine_reset_90')?.stepKeys).toEqual([
      'guided-break-content-spine-reset-step-1',
      'guided-break-content-spine-reset-step-2',
      'guided-break-content-spine-reset-step-3'
    ]);
    expect(getGuidedBreakContent('spine_reset_91')).toBeUndefined();
    expect(getGuidedBreakContent('')).toBeUndefined();
  });

  it.each([
    [{ listHeight: 200, contentHeight: 600, stepHeight: 60, stepOffsetTop: 300 }, 230],
    [{ listHeight: 200, contentHeight: 600, stepHeight: 60, stepOffsetTop: 20 }, 0],
    [{ listHeight: 200, contentHeight: 600, stepHeight: 60, stepOffsetTop: 560 }, 400],
    [{ listHeight: 300, contentHeight: 180, stepHeight: 60, stepOffsetTop: 120 }, 0]
  ])('centres a step within what can scroll: %o → %i', (metrics, top) => {
    expect(calculateGuidedStepScrollTop(metrics)).toBe(top);
  });
});

describe('guided card glow drift', () => {
  // Out to 16 px right, 10 px down and 6 % larger at mid-loop, back at 8 s; eased at both ends.
  it.each([
    [0, 0, 0, 1],
    [4000, 16, 10, 1.06],
    [8000, 0, 0, 1],
    [12000, 16, 10, 1.06],
    [2000, 8, 5, 1.03],
    [6000, 8, 5, 1.03]
  ])('at %i ms it stands at (%f, %f) scaled %f', (ms, x, y, scale) => {
    const d = glowDriftAt(ms);
    expect(d.x).toBeCloseTo(x, 5);
    expect(d.y).toBeCloseTo(y, 5);
    expect(d.scale).toBeCloseTo(scale, 5);
  });

  it('moves little from one second to the next, least at the turns', () => {
    const step = (ms: number) => Math.abs(glowDriftAt(ms + 1000).x - glowDriftAt(ms).x);
    for (let ms = 0; ms < 8000; ms += 250) expect(step(ms)).toBeLessThanOrEqual(6);
    expect(step(3500)).toBeLessThan(step(1500));
  });
});
