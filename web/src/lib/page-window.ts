// The page's own window, as the shell's window service sees it. Every operation acts on the
// calling window (the shell knows which one); the label is needed only where a command names it.
import { invoke } from './backend-api';

export interface PageWindow {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  close(): Promise<void>;
}

const WEBVIEW_LABEL = 'plugin:webview|label';
const WINDOW_LABEL = 'plugin:window|label';

async function labelFrom(command: string): Promise<string | null> {
  try {
    const label = await invoke<unknown>(command, {});
    return typeof label === 'string' && label !== '' ? label : null;
  } catch {
    return null;
  }
}

function handle(label: string): PageWindow {
  return {
    label,
    show: () => invoke<void>('plugin:window|show', {}),
    hide: () => invoke<void>('plugin:window|hide', {}),
    close: () => invoke<void>('plugin:window|close', {})
  };
}

/**
 * The web-view window first, the plain window second; `null` when the shell offers neither,
 * which pages must tolerate. `prefix` is the page's console prefix, e.g. "[overlay]".
 */
export async function getPageWindow(prefix: string): Promise<PageWindow | null> {
  const fromWebview = await labelFrom(WEBVIEW_LABEL);
  if (fromWebview) return handle(fromWebview);
  console.debug(`${prefix} webviewWindow API unavailable`);
  const fromWindow = await labelFrom(WINDOW_LABEL);
  if (fromWindow) return handle(fromWindow);
  console.debug(`${prefix} window API unavailable`);
  return null;
}

/**
 * Has a screen reader read `text` out from the calling window, as it reads a desktop
 * notification. For the notification cards (pre-break, light break), which take no focus: the
 * web engine passes their live regions on to no screen reader. Any other window is refused.
 */
export function announceWindow(text: string): Promise<void> {
  return invoke<void>('plugin:window|announce', { text });
}
