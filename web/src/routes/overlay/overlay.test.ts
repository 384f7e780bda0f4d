import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import {
  clearShowHooks,
  experience,
  installBreakBridge,
  setPageUrl,
  settingsWith,
  summaryWith,
  timerState,
  useLocale
} from '$lib/testing/break-fixtures';
import Overlay from './+page.svelte';

const REGULAR = '/overlay?surfaceToken=tok-1&surfaceRequestId=7';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeMockBridge();
  clearShowHooks();
  setPageUrl('/');
});

const contentVisible = () => screen.getByTestId('overlay-content').dataset.visible === 'true';

async function mount(url: string, bridge: MockBridge, locale: 'en-US' | 'es-ES' = 'en-US') {
  setPageUrl(url);
  await useLocale(locale);
  const view = render(Overlay);
  await vi.advanceTimersByTimeAsync(0);
  return { view, bridge };
}

describe('overlay show handshake', () => {
  it('activates with its surface identity, then acknowledges only after the fade has ended', async () => {
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    // Render tick and four animation frames bring the activation; the content then fades in.
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.callsTo('activate_overlay_window').map((c) => c.args)).toEqual([
      { windowLabel: 'overlay-0', surfaceToken: 'tok-1', surfaceRequestId: 7 }
    ]);
    expect(contentVisible()).toBe(true);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);

    await vi.advanceTimersByTimeAsync(400);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible').map((c) => c.args)).toEqual([
      { token: 'tok-1', requestId: 7 }
    ]);
    // Subscriptions come after the first show sequence.
    expect(bridge.listenerCount('timer-update')).toBe(1);
    expect(bridge.listenerCount('break-experience-updated')).toBe(1);
  });

  it.each([
    ['missing', '/overlay?surfaceToken=tok-1'],
    ['empty', '/overlay?surfaceToken=tok-1&surfaceRequestId='],
    ['zero', '/overlay?surfaceToken=tok-1&surfaceRequestId=0'],
    ['negative', '/overlay?surfaceToken=tok-1&surfaceRequestId=-3'],
    ['fractional', '/overlay?surfaceToken=tok-1&surfaceRequestId=1.5'],
    ['not a number', '/overlay?surfaceToken=tok-1&surfaceRequestId=abc'],
    ['beyond 2^53 - 1', '/overlay?surfaceToken=tok-1&surfaceRequestId=9007199254740992'],
    ['without a token', '/overlay?surfaceRequestId=7']
  ])('an id %s neither activates nor acknowledges, and keeps the content hidden', async (_case, url) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = installBreakBridge();
    await mount(url, bridge);
    // A late show signal from the back end changes nothing either.
    (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsTo('activate_overlay_window')).toHaveLength(0);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
    expect(contentVisible()).toBe(false);
    expect(warn).toHaveBeenCalledWith('[overlay] Missing regular break overlay surface identity');
  });

  it.each([
    ['answers false', () => false],
    ['fails', () => Promise.reject('Window not found')]
  ])('activation that %s leaves the content hidden and sends no acknowledgement', async (_case, answer) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = installBreakBridge();
    bridge.handle('activate_overlay_window', answer);
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(3000);
    expect(contentVisible()).toBe(false);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
  });

  it('once shown, its heading takes the focus so the break is read out; the countdown is a named timer', async () => {
    const bridge = installBreakBridge({ timer: { remainingSeconds: 240 } });
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(100);
    expect(contentVisible()).toBe(true);
    const heading = screen.getByRole('heading', { level: 1 });
    expect(document.activeElement).toBe(heading);
    expect(heading.textContent?.trim()).toBe('Take a Short Break');
    expect(screen.getByRole('timer', { name: 'Time left' }).textContent).toBe('04:00');
  });

  it('runs the show sequence at registration when the show script came first, and again after the reads', async () => {
    const bridge = installBreakBridge();
    (window as unknown as Record<string, unknown>).__tovranePendingShow = true;
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(2000);
    expect((window as unknown as Record<string, unknown>).__tovranePendingShow).toBe(false);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(2);
  });

  it('a page made in standby runs nothing of a break until it is handed its break, then shows for that break', async () => {
    const bridge = installBreakBridge();
    await mount('/overlay?standby=1&theme=ocean', bridge);
    const g = window as unknown as Record<string, unknown>;
    await vi.advanceTimersByTimeAsync(5000);
    for (const name of ['get_timer_state', 'get_settings', 'activate_overlay_window', 'acknowledge_active_break_surface_visible']) {
      expect(bridge.callsTo(name)).toHaveLength(0);
    }
    expect(g.__tovraneScheduleShow).toBeUndefined();
    expect(bridge.listenerCount('timer-update')).toBe(0);
    expect(contentVisible()).toBe(false);

    // What the back end runs at the break: the address in place, then the show signal.
    window.history.replaceState(window.history.state, '', '/overlay?theme=ocean&surfaceToken=short%3A3%3A300&surfaceRequestId=9');
    (g.__tovraneAdoptRoute as () => void)();
    if (typeof g.__tovraneScheduleShow === 'function') (g.__tovraneScheduleShow as () => void)();
    else g.__tovranePendingShow = true;
    // The picture cannot load here: the show waits its 1000 ms for it.
    await vi.advanceTimersByTimeAsync(2000);
    const activations = bridge.callsTo('activate_overlay_window').map((c) => c.args);
    expect(activations.length).toBeGreaterThan(0);
    for (const args of activations) {
      expect(args).toEqual({ windowLabel: 'overlay-0', surfaceToken: 'short:3:300', surfaceRequestId: 9 });
    }
    const acks = bridge.callsTo('acknowledge_active_break_surface_visible').map((c) => c.args);
    expect(acks.length).toBeGreaterThan(0);
    for (const args of acks) expect(args).toEqual({ token: 'short:3:300', requestId: 9 });
    expect(contentVisible()).toBe(true);
    expect(bridge.callsTo('get_timer_state')).toHaveLength(1);
    expect(bridge.listenerCount('timer-update')).toBe(1);
    expect(g.__tovraneAdoptRoute).toBeUndefined();
  });

  it.each([
    ['preview', '/overlay?preview=1'],
    ['clock-out', '/overlay?type=clockout&theme=clockout']
  ])('a %s window shows and activates itself by label alone and never acknowledges', async (_case, url) => {
    const bridge = installBreakBridge();
    bridge.handle('get_daily_work_progress', () => ({ workedSeconds: 3600, limitHours: 8 }));
    await mount(url, bridge);
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.callsTo('plugin:window|show').length).toBeGreaterThan(0);
    expect(bridge.callsTo('activate_overlay_window')[0].args).toEqual({ windowLabel: 'overlay-0' });
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
    expect(contentVisible()).toBe(true);
  });

  it('fades the content out when the document is hidden; only a show signal brings it back', async () => {
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(contentVisible()).toBe(true);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(contentVisible()).toBe(false);
    visibility.mockReturnValue('visible');
    (window as unknown as { __tovraneScheduleShow: () => void }).__tovraneScheduleShow();
    await vi.advanceTimersByTimeAsync(1000);
    expect(contentVisible()).toBe(true);
  });
});

describe('overlay break actions', () => {
  it.each([
    ['relaxed', ['Postpone 1 min', 'Postpone 5 min', 'Skip Break »'], false],
    ['balanced', ['Postpone 1 min', 'Postpone 5 min'], false],
    ['strict', [], true]
  ] as const)('%s discipline offers exactly its actions', async (discipline, buttons, strictBadge) => {
    const bridge = installBreakBridge({ settings: { breakDiscipline: discipline } });
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    const controls = screen.getByTestId('overlay-controls');
    const labels = [...controls.querySelectorAll('button')].map((b) => b.textContent?.trim());
    expect(labels).toEqual(buttons);
    expect(controls.textContent?.includes('Strict Mode')).toBe(strictBadge);
  });

  it.each([
    ['Postpone 1 min', 'snooze_break', { seconds: 60 }],
    ['Postpone 5 min', 'snooze_break', { seconds: 300 }],
    ['Skip Break »', 'skip_active_break', {}]
  ])('"%s" sends %s %o during a break', async (label, command, args) => {
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click(screen.getByRole('button', { name: label }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo(command).map((c) => c.args)).toEqual([args]);
  });

  it('follows a discipline saved during the break', async () => {
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    bridge.emit('settings-changed', settingsWith({ breakDiscipline: 'strict' }));
    await vi.advanceTimersByTimeAsync(0);
    const controls = screen.getByTestId('overlay-controls');
    expect(controls.querySelectorAll('button')).toHaveLength(0);
    expect(controls.textContent).toContain('Strict Mode');
  });

  it('allows one action at a time', async () => {
    const bridge = installBreakBridge();
    let finish: () => void = () => {};
    bridge.handle('snooze_break', () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    const skip = screen.getByRole('button', { name: 'Skip Break »' });
    await fireEvent.click(screen.getByRole('button', { name: 'Postpone 1 min' }));
    expect(skip).toBeDisabled();
    await fireEvent.click(skip);
    expect(bridge.callsTo('skip_active_break')).toHaveLength(0);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(skip).not.toBeDisabled();
  });

  it('disables the actions once a "timer-update" says the break has ended', async () => {
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    bridge.emit('timer-update', timerState({ state: 'working', remainingSeconds: 1500 }));
    await vi.advanceTimersByTimeAsync(0);
    const skip = screen.getByRole('button', { name: 'Skip Break »' });
    expect(skip).toBeDisabled();
  });

  it.each([
    ['a stale refusal hides the overlay', 'Can only snooze while on a break', 1, false],
    ['any other failure is reported and the overlay stays', 'Snooze not allowed in current discipline mode', 0, true]
  ])('a failed postpone: %s', async (_case, failure, hides, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBreakBridge();
    bridge.handle('snooze_break', () => Promise.reject(failure));
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click(screen.getByRole('button', { name: 'Postpone 5 min' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo('hide_active_break_overlay')).toHaveLength(hides);
    expect(error.mock.calls.some((c) => c[0] === '[overlay] Failed to snooze break')).toBe(logged);
  });

  it('a preview looks like the break: its length, an exercise, the discipline\'s buttons; every button closes it', async () => {
    const bridge = installBreakBridge({ settings: { shortBreakMinutes: 7, breakDiscipline: 'balanced', guidedBreakCategories: ['vision'] } });
    await mount('/overlay?preview=1', bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('preview-note').textContent).toContain('Break Overlay Preview');
    expect(screen.getByRole('heading', { level: 1 }).textContent?.trim()).toBe('Take a Short Break');
    expect(screen.getByTestId('countdown').textContent).toBe('07:00');
    expect(screen.getByTestId('guided-card').textContent).toContain('Give your eyes a real focal break');
    expect(screen.getByTestId('gamification-chip')).toBeInTheDocument();
    const controls = screen.getByTestId('overlay-controls');
    expect([...controls.querySelectorAll('button')].map((b) => b.textContent?.trim())).toEqual([
      'Postpone 1 min',
      'Postpone 5 min',
      'Close Preview'
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'Postpone 5 min' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Close Preview' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo('hide_break_overlay_preview')).toHaveLength(2);
    // It stands for no break: no timer read, no break action, nothing acknowledged.
    expect(bridge.callsTo('get_timer_state')).toHaveLength(0);
    expect(bridge.callsTo('snooze_break')).toHaveLength(0);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
  });

  it('a preview without guided breaks shows the trend graph', async () => {
    const bridge = installBreakBridge({ settings: { guidedBreaksEnabled: false } });
    await mount('/overlay?preview=1', bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.queryByTestId('guided-card')).toBeNull();
    expect(screen.getByTestId('trend-graph')).toBeInTheDocument();
  });
});

describe('overlay countdown and content', () => {
  it('counts down from "timer-update" and switches to the long-break texts in Spanish', async () => {
    const bridge = installBreakBridge({ timer: { remainingSeconds: 3600, totalSeconds: 3600 } });
    await mount(REGULAR, bridge, 'es-ES');
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('countdown').textContent).toBe('60:00');
    expect(screen.getByRole('heading', { level: 1 }).textContent?.trim()).toBe('Toma un descanso corto');
    bridge.emit('timer-update', timerState({ state: 'longBreak', remainingSeconds: 299, totalSeconds: 900 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByTestId('countdown').textContent).toBe('04:59');
    expect(screen.getByRole('heading', { level: 1 }).textContent?.trim()).toBe('Toma un descanso largo');
    expect((screen.getByTestId('progress-fill') as HTMLElement).style.width).toMatch(/^66\.77/);
  });

  it('runs its countdown from the timer read: a second heard while the other reads and the show wait is drawn at once', async () => {
    const bridge = installBreakBridge({ timer: { remainingSeconds: 300, totalSeconds: 300 } });
    let releaseSettings: () => void = () => {};
    bridge.handle('get_settings', () => new Promise((resolve) => (releaseSettings = () => resolve(settingsWith()))));
    await mount(REGULAR, bridge);
    const countdown = () => screen.getByTestId('countdown').textContent;
    expect(countdown()).toBe('05:00');
    // The timer runs on while the settings are still being read: the read is not drawn over it.
    bridge.emit('timer-update', timerState({ remainingSeconds: 299, totalSeconds: 300 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('04:59');
    releaseSettings();
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('04:59');
    // And while the show sequence runs, before the page acknowledges.
    bridge.emit('timer-update', timerState({ remainingSeconds: 298, totalSeconds: 300 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(countdown()).toBe('04:58');
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.callsTo('acknowledge_active_break_surface_visible')).toHaveLength(1);
    expect(countdown()).toBe('04:58');
    expect(bridge.callsTo('get_timer_state')).toHaveLength(1);
    expect(bridge.listenerCount('timer-update')).toBe(1);
  });

  it('shows the time of day as the page language writes it, not as the system does', async () => {
    vi.setSystemTime(new Date(2025, 9, 27, 17, 36));
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge, 'es-ES');
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('current-time').textContent).toBe('17:36');
    await useLocale('en-US');
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('current-time').textContent).toBe('05:36 PM');
  });

  it('cycles the guided experience only when allowed, and falls back to the graph on null', async () => {
    const bridge = installBreakBridge({ experience: experience() });
    bridge.handle('cycle_break_experience', () => null);
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('guided-card')).toBeInTheDocument();
    await fireEvent.click(screen.getByRole('button', { name: /Change suggestion/ }));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsTo('cycle_break_experience')).toHaveLength(1);
    expect(screen.queryByTestId('guided-card')).toBeNull();
    expect(screen.getByTestId('trend-graph')).toBeInTheDocument();
  });

  it.each([
    ['switch off', { guidedBreaksAllowSuggestionsSwitch: false }, ['a', 'b']],
    ['one candidate', {}, ['a']]
  ])('no change button with the %s', async (_case, settings, candidateIds) => {
    const bridge = installBreakBridge({ settings, experience: experience({ candidateIds }) });
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('guided-card')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Change suggestion/ })).toBeNull();
  });

  it('acknowledges a milestone once, 6 s after it was shown, and drops the banner', async () => {
    const bridge = installBreakBridge({
      summary: { milestoneReached: 'onFire', newlyUnlockedAchievementIds: ['onFire'], bestBreakStreak: 5 }
    });
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('milestone-banner')).toBeInTheDocument();
    await vi.advanceTimersByTimeAsync(4900);
    expect(bridge.callsTo('acknowledge_gamification_summary')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: ['onFire'], milestoneId: 'onFire', bestBreakStreak: 5 }
    ]);
    expect(screen.queryByTestId('milestone-banner')).toBeNull();
  });

  it('only the newest milestone key is acknowledged when it changes within the 6 s', async () => {
    const bridge = installBreakBridge({ summary: { milestoneReached: 'bestStreak', bestBreakStreak: 5 } });
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(2000);
    bridge.handle('get_gamification_summary', () => summaryWith({ milestoneReached: 'bestStreak', bestBreakStreak: 6 }));
    bridge.emit('timer-update', timerState({ breaksCompleted: 3 }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsTo('acknowledge_gamification_summary').map((c) => c.args)).toEqual([
      { achievementIds: [], milestoneId: 'bestStreak', bestBreakStreak: 6 }
    ]);
  });

  it.each([
    [3599, '59m'],
    [3600, '1h 0m']
  ])('the clock-out screen shows %i s worked as %s and closes with dismiss_daily_limit', async (worked, text) => {
    const bridge = installBreakBridge();
    bridge.handle('get_daily_work_progress', () => ({ workedSeconds: worked, limitHours: 8, limitEnabled: true }));
    await mount('/overlay?type=clockout&theme=clockout', bridge);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByTestId('worked-today').textContent).toBe(text);
    expect(screen.getByTestId('daily-limit').textContent).toBe('8h');
    expect(screen.getByTestId('overlay-background').style.backgroundImage).toContain('/backgrounds/clock-out.jpg');
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(bridge.callsTo('dismiss_daily_limit')).toHaveLength(1);
  });

  it('a failed start read shows the content at once and subscribes to nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installBreakBridge();
    bridge.handle('get_timer_state', () => Promise.reject('state unavailable'));
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(0);
    expect(contentVisible()).toBe(true);
    expect(bridge.listenerCount('timer-update')).toBe(0);
  });
});

describe('overlay background', () => {
  it.each([
    ['/overlay?theme=ocean', 'forest', '/backgrounds/ocean.jpg'],
    ['/overlay?theme=lava', 'desert', '/backgrounds/desert.jpg'],
    ['/overlay', 'random', 'linear-gradient'],
    ['/overlay?theme=custom', 'forest', 'linear-gradient']
  ])('%s with settings theme %s draws %s', async (url, theme, expected) => {
    const bridge = installBreakBridge({ settings: { theme } });
    await mount(url + (url.includes('?') ? '&' : '?') + 'surfaceToken=t&surfaceRequestId=1', bridge);
    await vi.advanceTimersByTimeAsync(1500);
    const bg = screen.getByTestId('overlay-background').style.backgroundImage;
    expect(bg).toContain(expected);
  });

  it('falls back to the data URL of the back end when the file URL does not load', async () => {
    const bridge = installBreakBridge({ settings: { theme: 'custom', customBackgroundPath: '/data/backgrounds/custom.png' } });
    bridge.handle('get_custom_background_data_url', (args) =>
      args.sourcePath === '/data/backgrounds/custom.png' ? 'data:image/png;base64,AAAA' : Promise.reject('x')
    );
    await mount('/overlay?theme=custom&surfaceToken=t&surfaceRequestId=1', bridge);
    await vi.advanceTimersByTimeAsync(2500);
    expect(bridge.callsTo('get_custom_background_data_url').map((c) => c.args)).toEqual([
      { sourcePath: '/data/backgrounds/custom.png' }
    ]);
    expect(screen.getByTestId('overlay-background').style.backgroundImage).toContain('data:image/png;base64,AAAA');
  });
});

describe('overlay clock', () => {
  // The clock shows minutes: it turns with the minute, and a timer update reads it again.
  it('turns when the minute does, and follows a clock set between two minutes', async () => {
    vi.setSystemTime(new Date(2024, 4, 1, 9, 41, 30));
    const bridge = installBreakBridge();
    await mount(REGULAR, bridge);
    await vi.advanceTimersByTimeAsync(600);
    const clock = () => screen.getByTestId('current-time').textContent ?? '';
    expect(clock()).toMatch(/09:41/);
    await vi.advanceTimersByTimeAsync(28_000);
    expect(clock()).toMatch(/09:41/);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(clock()).toMatch(/09:42/);
    vi.setSystemTime(new Date(2024, 4, 1, 13, 5, 10));
    bridge.emit('timer-update', timerState({ remainingSeconds: 200 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(clock()).toMatch(/01:05|13:05/);
  });
});

