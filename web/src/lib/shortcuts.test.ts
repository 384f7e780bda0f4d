import { describe, expect, it } from 'vitest';
import {
  detectShortcutPlatform,
  findShortcutConflicts,
  formatShortcutForDisplay,
  shortcutCombination,
  shortcutFromEvent,
  type ShortcutKeyEvent
} from './shortcuts';

const press = (key: string, code: string, mods: Partial<ShortcutKeyEvent> = {}): ShortcutKeyEvent => ({
  key,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods
});

describe('shortcutFromEvent', () => {
  it.each([
    ['Ctrl+Shift+K', press('K', 'KeyK', { ctrlKey: true, shiftKey: true }), 'win', 'Ctrl+Shift+K'],
    ['Windows key, Alt and 5', press('5', 'Digit5', { metaKey: true, altKey: true }), 'win', 'CmdOrCtrl+Alt+5'],
    ['Alt on the mac is Option', press('å', 'KeyA', { altKey: true }), 'mac', 'Option+A'],
    ['the physical key wins over the typed character', press('Ö', 'KeyP', { shiftKey: true, ctrlKey: true }), 'linux', 'Ctrl+Shift+P'],
    ['arrows by their code', press('ArrowLeft', 'ArrowLeft', { ctrlKey: true }), 'linux', 'Ctrl+Left'],
    ['a named key is kept', press('F5', 'F5', { shiftKey: true }), 'linux', 'Shift+F5'],
    ['space', press(' ', 'Space', { ctrlKey: true }), 'linux', 'Ctrl+Space'],
    ['a punctuation key by its value', press('-', 'Minus', { ctrlKey: true }), 'linux', 'Ctrl+-'],
    ['modifiers in canonical order', press('x', 'KeyX', { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), 'linux', 'CmdOrCtrl+Ctrl+Alt+Shift+X'],
    ['a modifier reported only by getModifierState', { ...press('k', 'KeyK'), getModifierState: (m: string) => m === 'Control' }, 'linux', 'Ctrl+K']
  ] as const)('%s', (_name, event, platform, expected) => {
    expect(shortcutFromEvent(event, platform)).toBe(expected);
  });

  it.each([
    ['a bare letter', press('k', 'KeyK')],
    ['Shift alone', press('Shift', 'ShiftLeft', { shiftKey: true })],
    ['Control alone', press('Control', 'ControlLeft', { ctrlKey: true })],
    ['an empty key', press('', '', { ctrlKey: true })]
  ])('%s records nothing', (_name, event) => {
    expect(shortcutFromEvent(event, 'linux')).toBeNull();
  });
});

describe('formatShortcutForDisplay', () => {
  it.each([
    ['CmdOrCtrl+Shift+P', 'win', 'Ctrl + Shift + P'],
    ['CmdOrCtrl+Shift+P', 'mac', '⌘ + Shift + P'],
    ['Super+Option+KeyA', 'linux', 'Super + ⌥ + A'],
    ['Command + Digit7', 'linux', '⌘ + 7'],
    ['Control+Alt+F5', 'linux', 'Ctrl + Alt + F5'],
    [null, 'linux', '—'],
    ['', 'win', '—']
  ] as const)('%s on %s reads %s', (shortcut, platform, expected) => {
    expect(formatShortcutForDisplay(shortcut, platform)).toBe(expected);
  });

  it('names the Shift key as the page language does', () => {
    expect(formatShortcutForDisplay('CmdOrCtrl+Shift+P', 'linux', 'Mayús')).toBe('Ctrl + Mayús + P');
  });
});

describe('detectShortcutPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'win'],
    ['Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2', 'linux']
  ])('%s', (agent, platform) => {
    expect(detectShortcutPlatform(agent)).toBe(platform);
  });
});

describe('findShortcutConflicts', () => {
  it('names, for each of a shared pair, the other action; empty shortcuts never conflict', () => {
    expect(
      findShortcutConflicts({
        shortcutPauseResume: 'Ctrl+K',
        shortcutSkipBreak: null,
        shortcutOpenSettings: 'Ctrl+K',
        shortcutNoInterruptions: null
      })
    ).toEqual({ shortcutPauseResume: 'shortcutOpenSettings', shortcutOpenSettings: 'shortcutPauseResume' });
    expect(
      findShortcutConflicts({
        shortcutPauseResume: 'A+B',
        shortcutSkipBreak: 'A+B',
        shortcutOpenSettings: 'A+B',
        shortcutNoInterruptions: ''
      })
    ).toEqual({
      shortcutPauseResume: 'shortcutSkipBreak',
      shortcutSkipBreak: 'shortcutPauseResume',
      shortcutOpenSettings: 'shortcutPauseResume'
    });
  });

  it('one key combination written two ways is shared', () => {
    expect(
      findShortcutConflicts(
        {
          shortcutPauseResume: 'CmdOrCtrl+Shift+P',
          shortcutSkipBreak: 'Ctrl+Shift+P',
          shortcutOpenSettings: 'shift + alt + keyq',
          shortcutNoInterruptions: 'Option+Shift+Q'
        },
        'linux'
      )
    ).toEqual({
      shortcutPauseResume: 'shortcutSkipBreak',
      shortcutSkipBreak: 'shortcutPauseResume',
      shortcutOpenSettings: 'shortcutNoInterruptions',
      shortcutNoInterruptions: 'shortcutOpenSettings'
    });
    // On the mac CmdOrCtrl is the Command key, not Ctrl.
    expect(
      findShortcutConflicts(
        {
          shortcutPauseResume: 'CmdOrCtrl+Shift+P',
          shortcutSkipBreak: 'Ctrl+Shift+P',
          shortcutOpenSettings: 'Cmd+Shift+P',
          shortcutNoInterruptions: null
        },
        'mac'
      )
    ).toEqual({ shortcutPauseResume: 'shortcutOpenSettings', shortcutOpenSettings: 'shortcutPauseResume' });
  });
});

describe('shortcutCombination', () => {
  it.each([
    ['CmdOrCtrl+Shift+P', 'linux', 'ctrl+shift+p'],
    ['Shift+Control+p', 'win', 'ctrl+shift+p'],
    ['CmdOrCtrl+Shift+P', 'mac', 'shift+super+p'],
    [' Alt + Digit5 ', 'linux', 'alt+5'],
    ['Ctrl++', 'linux', 'ctrl++'],
    ['Ctrl+Plus', 'linux', 'ctrl++'],
    ['Ctrl+Return', 'linux', 'ctrl+enter'],
    ['Ctrl+Shift', 'linux', null],
    ['Ctrl+A+B', 'linux', null],
    ['Ctrl++A', 'linux', null]
  ] as const)('%s on %s', (text, platform, expected) => {
    expect(shortcutCombination(text, platform)).toBe(expected);
  });
});
