// Global-shortcut texts as the back end accepts them ("CmdOrCtrl+Shift+P": modifiers first, then
// one key, joined by "+"), made from key presses and shown to the user.

export type ShortcutPlatform = 'mac' | 'win' | 'linux';

export type ShortcutField =
  | 'shortcutPauseResume'
  | 'shortcutSkipBreak'
  | 'shortcutOpenSettings'
  | 'shortcutNoInterruptions';

export interface ShortcutAction {
  field: ShortcutField;
  defaultShortcut: string | null;
  titleKey: string;
  descriptionKey: string;
}

export const SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  {
    field: 'shortcutPauseResume',
    defaultShortcut: 'CmdOrCtrl+Shift+P',
    titleKey: 'settings.shortcuts.pauseResume',
    descriptionKey: 'settings.shortcuts.pauseResumeDesc'
  },
  {
    field: 'shortcutSkipBreak',
    defaultShortcut: 'CmdOrCtrl+Shift+S',
    titleKey: 'settings.shortcuts.skipBreak',
    descriptionKey: 'settings.shortcuts.skipBreakDesc'
  },
  {
    field: 'shortcutOpenSettings',
    defaultShortcut: 'CmdOrCtrl+Shift+R',
    titleKey: 'settings.shortcuts.openSettings',
    descriptionKey: 'settings.shortcuts.openSettingsDesc'
  },
  {
    field: 'shortcutNoInterruptions',
    defaultShortcut: null,
    titleKey: 'settings.shortcuts.noInterruptions',
    descriptionKey: 'settings.shortcuts.noInterruptionsDesc'
  }
];

const MODIFIER_ORDER = ['CmdOrCtrl', 'Cmd', 'Command', 'Ctrl', 'Control', 'Alt', 'Option', 'Shift', 'Super'];

/** The platform whose key names the recorder uses, from the browser's user-agent text. */
export function detectShortcutPlatform(userAgent: string): ShortcutPlatform {
  if (userAgent.includes('Mac')) return 'mac';
  if (userAgent.includes('Win')) return 'win';
  return 'linux';
}

/** The parts of a key event the recorder reads. */
export interface ShortcutKeyEvent {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  getModifierState?(key: string): boolean;
}

function keyName(event: ShortcutKeyEvent): string | null {
  const code = event.code ?? '';
  let m = /^Key([A-Za-z])$/.exec(code);
  if (m) return m[1].toUpperCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (code.startsWith('Arrow') && code.length > 'Arrow'.length) return code.slice('Arrow'.length);
  const key = event.key ?? '';
  if (key === '') return null;
  if (key.length === 1) return key === ' ' ? 'Space' : key.toUpperCase();
  return key;
}

function held(event: ShortcutKeyEvent, flag: boolean, name: string): boolean {
  if (flag) return true;
  try {
    return event.getModifierState?.(name) === true;
  } catch {
    return false;
  }
}

/** The shortcut text for a key press, or null while only modifiers (or no modifier) are held. */
export function shortcutFromEvent(event: ShortcutKeyEvent, platform: ShortcutPlatform = 'mac'): string | null {
  const key = keyName(event);
  const modifiers: string[] = [];
  if (held(event, event.metaKey, 'Meta')) modifiers.push('CmdOrCtrl');
  if (held(event, event.ctrlKey, 'Control')) modifiers.push('Ctrl');
  if (held(event, event.altKey, 'Alt')) modifiers.push(platform === 'mac' ? 'Option' : 'Alt');
  if (held(event, event.shiftKey, 'Shift')) modifiers.push('Shift');

  if (key === null || key === 'Meta' || key === 'Control' || key === 'Shift' || key === 'Alt') return null;
  if (modifiers.length === 0) return null;
  modifiers.sort((a, b) => MODIFIER_ORDER.indexOf(a) - MODIFIER_ORDER.indexOf(b));
  return [...modifiers, key].join('+');
}

function displayPart(part: string, platform: ShortcutPlatform, shiftName: string): string {
  switch (part) {
    case 'CmdOrCtrl':
      return platform === 'mac' ? '⌘' : 'Ctrl';
    case 'Super':
      return platform === 'mac' ? '⌘' : 'Super';
    case 'Cmd':
    case 'Command':
      return '⌘';
    case 'Ctrl':
    case 'Control':
      return 'Ctrl';
    case 'Alt':
      return 'Alt';
    case 'Option':
      return '⌥';
    case 'Shift':
      return shiftName;
  }
  if (/^Key.$/.test(part)) return part.slice(3).toUpperCase();
  if (/^Digit.$/.test(part)) return part.slice(5);
  return part;
}

/**
 * "Ctrl + Shift + P" for "CmdOrCtrl+Shift+P" off the mac; "—" for no shortcut. The Shift key
 * goes by the name the page's language gives it ("Mayús" on a Spanish keyboard).
 */
export function formatShortcutForDisplay(
  shortcut: string | null | undefined,
  platform: ShortcutPlatform = 'mac',
  shiftName = 'Shift'
): string {
  if (!shortcut) return '—';
  return shortcut
    .split('+')
    .map((part) => displayPart(part.trim(), platform, shiftName))
    .join(' + ');
}

// Modifier spellings the back end accepts, by the key they stand for. "CmdOrCtrl" is the Command
// key on the mac and Ctrl everywhere else.
const MODIFIER_KEYS: Record<string, 'ctrl' | 'alt' | 'shift' | 'super' | 'cmdorctrl'> = {
  cmdorctrl: 'cmdorctrl',
  commandorcontrol: 'cmdorctrl',
  cmdorcontrol: 'cmdorctrl',
  commandorctrl: 'cmdorctrl',
  ctrl: 'ctrl',
  control: 'ctrl',
  shift: 'shift',
  alt: 'alt',
  option: 'alt',
  super: 'super',
  cmd: 'super',
  command: 'super',
  meta: 'super'
};

// Other spellings of one key.
const KEY_ALIASES: Record<string, string> = {
  return: 'enter',
  esc: 'escape',
  del: 'delete',
  arrowup: 'up',
  arrowdown: 'down',
  arrowleft: 'left',
  arrowright: 'right',
  plus: '+',
  minus: '-',
  equal: '=',
  comma: ',',
  period: '.',
  slash: '/',
  backslash: '\\',
  semicolon: ';',
  quote: "'",
  backquote: '`',
  bracketleft: '[',
  bracketright: ']',
  volumeup: 'audiovolumeup',
  volumedown: 'audiovolumedown',
  volumemute: 'audiovolumemute'
};

function keyOf(token: string): string {
  const lower = token.toLowerCase();
  let m = /^key([a-z])$/.exec(lower);
  if (m) return m[1];
  m = /^digit([0-9])$/.exec(lower);
  if (m) return m[1];
  m = /^num([0-9])$/.exec(lower);
  if (m) return `numpad${m[1]}`;
  return KEY_ALIASES[lower] ?? lower;
}

/**
 * The keys a shortcut text names, written one way: "CmdOrCtrl+Shift+P" and "shift + ctrl + p"
 * give the same combination off the mac. Null for a text that names no single key.
 */
export function shortcutCombination(shortcut: string, platform: ShortcutPlatform = 'linux'): string | null {
  let text = shortcut.trim();
  let plusKey = false;
  if (text.length >= 2 && text.endsWith('++')) {
    plusKey = true;
    text = text.slice(0, -2);
  }
  const tokens = text.split('+').map((t) => t.trim());
  if (plusKey) tokens.push('+');
  const modifiers = new Set<string>();
  let key: string | null = null;
  for (const token of tokens) {
    if (token === '') return null;
    const modifier = MODIFIER_KEYS[token.toLowerCase()];
    if (modifier) {
      modifiers.add(modifier === 'cmdorctrl' ? (platform === 'mac' ? 'super' : 'ctrl') : modifier);
      continue;
    }
    if (key !== null) return null;
    key = keyOf(token);
  }
  if (key === null) return null;
  return [...['ctrl', 'alt', 'shift', 'super'].filter((m) => modifiers.has(m)), key].join('+');
}

function defaultPlatform(): ShortcutPlatform {
  return typeof navigator === 'undefined' ? 'linux' : detectShortcutPlatform(navigator.userAgent);
}

/**
 * For each action whose shortcut another action shares, the first such other action in table
 * order. Shortcuts are shared when they name the same keys, however they are written.
 */
export function findShortcutConflicts(
  values: Record<ShortcutField, string | null | undefined>,
  platform: ShortcutPlatform = defaultPlatform()
): Partial<Record<ShortcutField, ShortcutField>> {
  const same = (text: string) => shortcutCombination(text, platform) ?? `text:${text}`;
  const conflicts: Partial<Record<ShortcutField, ShortcutField>> = {};
  for (const action of SHORTCUT_ACTIONS) {
    const text = values[action.field];
    if (!text) continue;
    const combination = same(text);
    const other = SHORTCUT_ACTIONS.find((o) => {
      const otherText = values[o.field];
      return o.field !== action.field && !!otherText && same(otherText) === combination;
    });
    if (other) conflicts[action.field] = other.field;
  }
  return conflicts;
}
