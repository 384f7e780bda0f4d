import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import type { AppSettings, WorkingHoursConfig } from '$lib/backend-api';
import { installMockBridge, removeMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { setPageUrl, settingsWith, useLocale } from '$lib/testing/break-fixtures';
import Onboarding from './+page.svelte';
import StepTimers from '$lib/components/onboarding/StepTimers.svelte';

// Whole flows through many steps; slow machines need more than the default.
vi.setConfig({ testTimeout: 20_000 });

const events = vi.hoisted(() => [] as { event: string; properties: Record<string, unknown> }[]);
vi.mock('$lib/analytics', () => ({
  trackFrontendEvent: (event: string, properties: Record<string, unknown> = {}) => events.push({ event, properties }),
  initAnalytics: () => Promise.resolve()
}));

const WORKWEEK = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'];
const NO_ADVANCED = { monday: null, tuesday: null, wednesday: null, thursday: null, friday: null, saturday: null, sunday: null };

function installWizardBridge(settings: Partial<AppSettings> = {}): MockBridge {
  const bridge = installMockBridge();
  bridge.handle('get_reminder_copy_overrides', () => ({}));
  bridge.handle('get_settings', () => settingsWith(settings));
  for (const name of ['mark_onboarding_window_ready', 'apply_onboarding_settings', 'finish_onboarding', 'show_settings_window_for_route']) {
    bridge.handle(name, () => null);
  }
  bridge.handle('request_meeting_detection_permissions', () => ({ cameraGranted: true, microphoneGranted: true }));
  return bridge;
}

async function mount(bridge: MockBridge, url = '/onboarding?source=first_run') {
  setPageUrl(url);
  await useLocale('en-US');
  render(Onboarding);
  await settle();
  return bridge;
}

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

const click = async (name: string | RegExp) => {
  await fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
const choose = async (name: string | RegExp) => {
  await fireEvent.click(screen.getByRole('radio', { name }));
  await settle();
};
const byTestId = async (id: string) => {
  await fireEvent.click(screen.getByTestId(id));
  await settle();
};
const step = () => screen.getByTestId('onboarding').dataset.step;
const commandNames = (bridge: MockBridge) =>
  bridge.calls.map((c) => c.name).filter((n) => !['get_reminder_copy_overrides'].includes(n));
const ofEvent = (name: string) => events.filter((e) => e.event === name).map((e) => e.properties);

const defaultRecord = {
  workDurationMinutes: 25,
  shortBreakMinutes: 5,
  longBreakMinutes: 15,
  breaksUntilLong: 4,
  breakDiscipline: 'relaxed',
  postureReminderEnabled: true,
  soundEnabled: true,
  workingHours: {
    enabled: false,
    mode: 'simple',
    simple: { timeRange: { start: '09:00', end: '18:00' }, activeDays: WORKWEEK },
    advanced: NO_ADVANCED
  },
  locale: 'en-US',
  breakMode: 'fullscreen',
  lightBreakPosition: 'center',
  guidedBreaksEnabled: true,
  meetingDetectionEnabled: false,
  dailyWorkLimitEnabled: true,
  dailyWorkLimitHours: 8,
  miniPanelEnabled: false,
  wellnessNudgesEnabled: false
};

beforeEach(() => {
  events.length = 0;
});
afterEach(() => {
  removeMockBridge();
  setPageUrl('/');
});

describe('keyboard', () => {
  it('each step change puts the focus on the new step\'s heading, the last one too (where Start replaces Next)', async () => {
    await mount(installWizardBridge());
    await byTestId('track-custom');
    const headings: string[] = [];
    for (let i = 0; i < 7; i++) {
      await click('Next');
      const focused = document.activeElement as HTMLElement;
      expect(focused.tagName).toBe('H1');
      headings.push(focused.textContent?.trim() ?? '');
    }
    expect(step()).toBe('ready');
    expect(new Set(headings).size).toBe(7);
    await click('Back');
    expect(document.activeElement?.tagName).toBe('H1');
  });

  it('the leave dialog takes the focus, closes on Escape wherever the focus is, and gives the focus back', async () => {
    const bridge = await mount(installWizardBridge());
    const next = screen.getByRole('button', { name: 'Next' });
    next.focus();
    bridge.emit('onboarding-close-requested', null);
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(dialog.contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(next);
  });
});

describe('first run', () => {
  it('quick track: choices go to the back end, then onboarding ends', async () => {
    const bridge = await mount(installWizardBridge());
    expect(bridge.callsTo('mark_onboarding_window_ready').map((c) => c.args)).toEqual([{ route: '/onboarding?source=first_run' }]);
    expect(step()).toBe('welcome');
    await click('Next');
    expect(step()).toBe('quickSetup');
    await byTestId('preset-deepwork');
    await byTestId('mode-light');
    await choose('Top left');
    await byTestId('toggle-miniPanelEnabled');
    await click('Next');
    expect(step()).toBe('ready');
    const summary = screen.getByTestId('ready-summary');
    expect(within(summary).getByText('Deep work')).toBeInTheDocument();
    expect(within(summary).getByText('Light break')).toBeInTheDocument();
    expect(within(summary).getByText('Daily limit (8 h)')).toBeInTheDocument();
    expect(summary.querySelector('[data-item="miniPanel"]')?.getAttribute('data-on')).toBe('true');
    await click('Start using Tovrane');

    expect(commandNames(bridge)).toEqual(['mark_onboarding_window_ready', 'apply_onboarding_settings', 'finish_onboarding']);
    expect(bridge.callsTo('apply_onboarding_settings')[0].args).toEqual({
      onboarding: {
        ...defaultRecord,
        workDurationMinutes: 50,
        shortBreakMinutes: 10,
        longBreakMinutes: 30,
        breaksUntilLong: 3,
        breakMode: 'light',
        lightBreakPosition: 'top-left',
        miniPanelEnabled: true
      }
    });
    expect(bridge.callsTo('finish_onboarding')[0].args).toEqual({ source: 'first_run' });
    expect(ofEvent('onboarding_completed')).toHaveLength(1);
    expect(ofEvent('onboarding_completed')[0]).toMatchObject({ source: 'first_run', is_repeat: false, track: 'quick', step_id: 'ready', step_index: 3, total_steps: 3, timer_preset: 'deepwork' });
  });

  it('closing the window and confirming skips with the untouched first-run values', async () => {
    const bridge = await mount(installWizardBridge());
    bridge.emit('onboarding-close-requested', null);
    await settle();
    expect(screen.getByText('Leave setup?')).toBeInTheDocument();
    await click('Leave setup');
    expect(bridge.callsTo('apply_onboarding_settings')[0].args).toEqual({ onboarding: defaultRecord });
    expect(bridge.callsTo('finish_onboarding')[0].args).toEqual({ source: 'first_run' });
    expect(ofEvent('onboarding_skipped')).toHaveLength(1);
    expect(ofEvent('onboarding_completed')).toHaveLength(0);
    expect(bridge.callsTo('show_settings_window_for_route')).toHaveLength(0);
  });

  it('the dialog\'s cancel only closes it', async () => {
    const bridge = await mount(installWizardBridge());
    bridge.emit('onboarding-close-requested', null);
    await settle();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Keep going' })[1]);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsTo('apply_onboarding_settings')).toHaveLength(0);
  });

  it('custom track: every step edits the record; switching back to quick keeps the edits', async () => {
    const bridge = await mount(installWizardBridge());
    await byTestId('track-custom');
    await click('Next');
    expect(step()).toBe('timers');
    await byTestId('preset-custom');
    await fireEvent.input(screen.getByRole('slider', { name: 'Work' }), { target: { value: '40' } });
    await click('Next');
    expect(step()).toBe('breakExperience');
    await byTestId('toggle-guidedBreaksEnabled');
    await click('Next');
    expect(step()).toBe('smartPauses');
    await fireEvent.input(screen.getByRole('slider', { name: 'Hours per day' }), { target: { value: '7.5' } });
    expect(screen.getByTestId('range-daily').textContent).toContain('7.5h');
    await byTestId('toggle-meetingDetectionEnabled');
    await click('Next');
    await byTestId('discipline-strict');
    await click('Next');
    await byTestId('toggle-wellnessNudgesEnabled');
    await click('Next');
    expect(step()).toBe('schedule');
    await byTestId('schedule-working');
    const [from, to] = screen.getByTestId('working-hours').querySelectorAll('input');
    await fireEvent.input(from, { target: { value: '20:00' } });
    await fireEvent.input(to, { target: { value: '04:00' } });
    // Back to the start and over to the quick track: the edits stay.
    for (let i = 0; i < 6; i++) await click('Back');
    expect(step()).toBe('welcome');
    await byTestId('track-quick');
    await click('Next');
    await click('Next');
    expect(within(screen.getByTestId('ready-summary')).getByText('40/5/15')).toBeInTheDocument();
    await click('Start using Tovrane');

    expect(commandNames(bridge)).toEqual([
      'mark_onboarding_window_ready',
      'request_meeting_detection_permissions',
      'apply_onboarding_settings',
      'finish_onboarding'
    ]);
    expect(bridge.callsTo('apply_onboarding_settings')[0].args).toEqual({
      onboarding: {
        ...defaultRecord,
        workDurationMinutes: 40,
        guidedBreaksEnabled: false,
        dailyWorkLimitHours: 7.5,
        meetingDetectionEnabled: true,
        breakDiscipline: 'strict',
        wellnessNudgesEnabled: true,
        workingHours: { ...defaultRecord.workingHours, enabled: true, simple: { timeRange: { start: '20:00', end: '04:00' }, activeDays: WORKWEEK } }
      }
    });
  });

  it('a refused apply leaves the wizard on its last step; finishing can be tried again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installWizardBridge();
    bridge.handle('apply_onboarding_settings', () => Promise.reject('Invalid working hours'));
    await mount(bridge);
    await click('Next');
    await click('Next');
    await click('Start using Tovrane');
    expect(step()).toBe('ready');
    expect(bridge.callsTo('finish_onboarding')).toHaveLength(0);
    expect(ofEvent('onboarding_error')).toEqual([
      expect.objectContaining({ action: 'finish', error_type: 'string', step_id: 'ready' })
    ]);
    expect(error).toHaveBeenCalledWith('Failed to finish onboarding:', 'Invalid working hours');
    expect(screen.getByRole('button', { name: 'Start using Tovrane' })).not.toBeDisabled();
    bridge.handle('apply_onboarding_settings', () => null);
    await click('Start using Tovrane');
    expect(bridge.callsTo('finish_onboarding')).toHaveLength(1);
  });

  it('choosing Español switches the wizard at once and applies es-ES', async () => {
    const bridge = await mount(installWizardBridge());
    await choose(/Español/);
    expect(await screen.findByRole('button', { name: 'Siguiente' })).toBeInTheDocument();
    expect(screen.getByText('Te damos la bienvenida a Tovrane')).toBeInTheDocument();
    await click('Siguiente');
    await click('Siguiente');
    await fireEvent.click(screen.getByRole('button', { name: 'Empezar a usar Tovrane' }));
    await settle();
    expect((bridge.callsTo('apply_onboarding_settings')[0].args.onboarding as { locale: string }).locale).toBe('es-ES');
    await useLocale('en-US');
  });

  it('sends the opening, each step once per move, the track and every changed option', async () => {
    await mount(installWizardBridge());
    expect(ofEvent('onboarding_opened')).toHaveLength(1);
    expect(ofEvent('onboarding_opened')[0]).toMatchObject({ source: 'first_run', step_id: 'welcome', step_index: 1, total_steps: 3, locale: 'en-US', schedule_mode: 'always' });
    await byTestId('track-custom');
    expect(ofEvent('onboarding_track_selected')).toEqual([expect.objectContaining({ selected_track: 'custom', total_steps: 8 })]);
    await click('Next');
    await click('Back');
    await click('Next');
    expect(ofEvent('onboarding_step_viewed').map((e) => `${e.step_id}/${e.total_steps}`)).toEqual([
      'welcome/3',
      'welcome/8',
      'timers/8',
      'welcome/8',
      'timers/8'
    ]);
    events.length = 0;
    await byTestId('preset-sprints');
    expect(ofEvent('onboarding_option_changed').map((e) => [e.option_name, e.option_value])).toEqual([
      ['timer_preset', 'sprints'],
      ['work_duration_minutes', 15],
      ['short_break_minutes', 3],
      ['long_break_minutes', 10]
    ]);
  });

  it('without a ready window the wizard works but reports nothing', async () => {
    const bridge = installWizardBridge();
    bridge.handle('mark_onboarding_window_ready', () => Promise.reject('no window'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await mount(bridge);
    await byTestId('track-custom');
    await click('Next');
    expect(step()).toBe('timers');
    expect(events).toEqual([]);
  });
});

describe('repeat tour', () => {
  const advanced: WorkingHoursConfig = {
    enabled: true,
    mode: 'advanced',
    simple: { timeRange: { start: '08:00', end: '16:00' }, activeDays: ['tuesday', 'thursday'] },
    advanced: { ...NO_ADVANCED, tuesday: { start: '07:00', end: '13:00' } }
  };

  it.each([
    ['only repeat=1', '/onboarding?repeat=1'],
    ['source=settings_repeat', '/onboarding?source=settings_repeat&repeat=1']
  ])('%s opens the custom track on the stored settings and returns to settings', async (_name, url) => {
    const bridge = await mount(
      installWizardBridge({ workDurationMinutes: 120, shortBreakMinutes: 5, longBreakMinutes: 15, breaksUntilLong: 4, workingHours: advanced, locale: 'en-US' }),
      url
    );
    expect(bridge.callsTo('get_settings')).toHaveLength(1);
    expect(screen.getAllByTestId('wizard-progress')[0].children).toHaveLength(8);
    await click('Next');
    expect(screen.getByTestId('preset-custom').getAttribute('aria-checked')).toBe('true');
    // 120 minutes lies beyond the slider; it is shown at the end but kept.
    expect(screen.getByTestId('range-work').textContent).toContain('120m');
    for (let i = 0; i < 6; i++) await click('Next');
    expect(step()).toBe('ready');
    await click('Start using Tovrane');

    const record = bridge.callsTo('apply_onboarding_settings')[0].args.onboarding as Record<string, unknown>;
    expect(record.workDurationMinutes).toBe(120);
    expect(record.workingHours).toEqual(advanced);
    expect(bridge.callsTo('finish_onboarding')[0].args).toEqual({ source: 'settings_repeat' });
    expect(bridge.callsTo('show_settings_window_for_route').map((c) => c.args)).toEqual([{ route: '/settings' }]);
    expect(ofEvent('onboarding_opened')[0]).toMatchObject({ is_repeat: true, track: 'custom', work_duration_minutes: 120 });
  });

  it('confirming the close stops the tour without applying anything', async () => {
    const bridge = await mount(installWizardBridge(), '/onboarding?repeat=1');
    bridge.emit('onboarding-close-requested', null);
    await settle();
    expect(screen.getByText('Stop the tour?')).toBeInTheDocument();
    await click('Stop tour');
    expect(bridge.callsTo('apply_onboarding_settings')).toHaveLength(0);
    expect(bridge.callsTo('finish_onboarding')).toHaveLength(0);
    expect(bridge.callsTo('show_settings_window_for_route').map((c) => c.args)).toEqual([{ route: '/settings' }]);
    expect(ofEvent('onboarding_cancelled')).toHaveLength(1);
  });

  it('starts from the first-run values when the settings cannot be read', async () => {
    const bridge = installWizardBridge();
    bridge.handle('get_settings', () => Promise.reject('Settings unavailable'));
    await mount(bridge, '/onboarding?repeat=1');
    expect(ofEvent('onboarding_error')).toEqual([expect.objectContaining({ action: 'preload_settings', error_type: 'string' })]);
    expect(screen.getAllByTestId('wizard-progress')[0].children).toHaveLength(8);
  });
});

describe('custom rhythm sliders', () => {
  it('span the same ranges as the settings window, a minute at a time', async () => {
    await useLocale('en-US');
    render(StepTimers, {
      props: { timerPreset: 'custom', workDuration: 25, shortBreakDuration: 5, longBreakDuration: 15, breaksUntilLong: 4 }
    });
    const range = (id: string) => {
      const input = within(screen.getByTestId(id)).getByRole('slider') as HTMLInputElement;
      return [input.min, input.max, input.step];
    };
    expect(range('range-work')).toEqual(['1', '90', '1']);
    expect(range('range-short')).toEqual(['1', '30', '1']);
    expect(range('range-long')).toEqual(['1', '60', '1']);
    expect(range('range-cycles')).toEqual(['2', '10', '1']);
  });
});
