import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TimerState, UnlistenFn } from './backend-api';
import {
  breakElapsedRatio,
  followBreak,
  initialBreakTimerState,
  isBreakPausedByActivity,
  readAndFollowTimer
} from './break-timer';
import { installMockBridge, removeMockBridge } from './testing/mock-bridge';

const state = (over: Partial<TimerState>): TimerState => ({ ...initialBreakTimerState(), ...over });

describe('break timer figures', () => {
  it('start as a break of unknown length, each page with a copy of its own', () => {
    const first = initialBreakTimerState();
    expect(breakElapsedRatio(first)).toBe(0);
    expect(isBreakPausedByActivity(first)).toBe(false);
    first.remainingSeconds = 9;
    expect(initialBreakTimerState().remainingSeconds).toBe(0);
  });

  it.each([
    ['a quarter gone', { totalSeconds: 300, remainingSeconds: 225 }, 0.25],
    ['not begun', { totalSeconds: 300, remainingSeconds: 300 }, 0],
    ['more left than the whole', { totalSeconds: 300, remainingSeconds: 400 }, 0],
    ['over', { totalSeconds: 300, remainingSeconds: 0 }, 1],
    ['unknown length', { totalSeconds: 0, remainingSeconds: 30 }, 0]
  ])('elapsed ratio: %s', (_name, over, expected) => {
    expect(breakElapsedRatio(state(over))).toBeCloseTo(expected);
  });

  it.each([
    ['short break held by activity', { state: 'shortBreak', isPaused: true, pauseReason: 'breakActivity' }, true],
    ['long break held by activity', { state: 'longBreak', isPaused: true, pauseReason: 'breakActivity' }, true],
    ['break paused by hand', { state: 'shortBreak', isPaused: true, pauseReason: 'manual' }, false],
    ['running break', { state: 'longBreak', isPaused: false, pauseReason: 'breakActivity' }, false],
    ['work session held by activity', { state: 'working', isPaused: true, pauseReason: 'breakActivity' }, false]
  ] as [string, Partial<TimerState>, boolean][])('paused by activity: %s', (_name, over, expected) => {
    expect(isBreakPausedByActivity(state(over))).toBe(expected);
  });
});

describe('followBreak', () => {
  afterEach(() => removeMockBridge());

  it('hands each event to its follower and stops all three', async () => {
    const bridge = installMockBridge();
    const seen: unknown[] = [];
    const unlisteners: UnlistenFn[] = [];
    await followBreak(unlisteners, {
      timer: (next) => seen.push(['timer', next.remainingSeconds]),
      experience: (next) => seen.push(['experience', next]),
      settings: (next) => seen.push(['settings', next.breakDiscipline])
    });
    bridge.emit('timer-update', state({ remainingSeconds: 42 }));
    bridge.emit('break-experience-updated', undefined);
    bridge.emit('settings-changed', { breakDiscipline: 'strict' });
    expect(seen).toEqual([
      ['timer', 42],
      ['experience', null],
      ['settings', 'strict']
    ]);
    for (const unlisten of unlisteners.splice(0)) unlisten();
    expect(['timer-update', 'break-experience-updated', 'settings-changed'].map((e) => bridge.listenerCount(e))).toEqual([0, 0, 0]);
  });

  it('leaves what it had started stoppable when a later subscription fails', async () => {
    const bridge = installMockBridge();
    bridge.failListen('settings-changed', 'gone');
    const unlisteners: UnlistenFn[] = [];
    const follow = { timer: () => {}, experience: () => {}, settings: () => {} };
    await expect(followBreak(unlisteners, follow)).rejects.toBeDefined();
    expect(unlisteners).toHaveLength(2);
    for (const unlisten of unlisteners.splice(0)) unlisten();
    expect(bridge.listenerCount('timer-update') + bridge.listenerCount('break-experience-updated')).toBe(0);
  });
});

describe('readAndFollowTimer', () => {
  afterEach(() => removeMockBridge());

  it('hears the timer from before its read, and never draws the read over a second heard after it', async () => {
    const bridge = installMockBridge();
    let answer: (value: TimerState) => void = () => {};
    let listeningWhenRead = -1;
    bridge.handle('get_timer_state', () => {
      listeningWhenRead = bridge.listenerCount('timer-update');
      return new Promise<TimerState>((resolve) => (answer = resolve));
    });
    const drawn: number[] = [];
    const unlisteners: UnlistenFn[] = [];
    const read = readAndFollowTimer(unlisteners, (next) => drawn.push(next.remainingSeconds));
    await vi.waitFor(() => expect(listeningWhenRead).toBe(1));
    // Sent before the answer: older than it, drawn and then drawn over.
    bridge.emit('timer-update', state({ remainingSeconds: 26 }));
    answer(state({ remainingSeconds: 25 }));
    await expect(read).resolves.toMatchObject({ remainingSeconds: 25 });
    // Sent after it: newer, and nothing draws the read again.
    bridge.emit('timer-update', state({ remainingSeconds: 24 }));
    expect(drawn).toEqual([26, 25, 24]);
    for (const unlisten of unlisteners.splice(0)) unlisten();
    expect(bridge.listenerCount('timer-update')).toBe(0);
  });
});
