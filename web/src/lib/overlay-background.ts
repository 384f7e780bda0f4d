// Which picture fills the break overlay, and waiting for it before the window comes up.
import type { OverlayTheme } from './route-query';
import { OVERLAY_THEMES } from './route-query';

export const CLOCK_OUT_BACKGROUND =
  'url("/backgrounds/clock-out.jpg"), linear-gradient(135deg, #ff6b35 0%, #f7931e 25%, #ff4757 50%, #c44569 75%, #574b90 100%)';
export const FALLBACK_BACKGROUND = 'linear-gradient(135deg, #0F2027 0%, #203A43 50%, #2C5364 100%)';

export const THEME_IMAGES: Readonly<Record<string, string>> = {
  forest: '/backgrounds/forest.jpg',
  ocean: '/backgrounds/ocean.jpg',
  mountains: '/backgrounds/mountains.jpg',
  desert: '/backgrounds/desert.jpg',
  beach: '/backgrounds/beach.png',
  mountains2: '/backgrounds/mountains2.png',
  rainy: '/backgrounds/rainy.png',
  space: '/backgrounds/space.png'
};

export function isOverlayTheme(value: unknown): value is OverlayTheme {
  return typeof value === 'string' && (OVERLAY_THEMES as readonly string[]).includes(value);
}

/** The query's theme wins, then the settings' theme (whatever it holds), then "forest". */
export function resolveOverlayTheme(queryTheme: OverlayTheme | null, settingsTheme: string | null | undefined): string {
  if (queryTheme) return queryTheme;
  if (settingsTheme) return settingsTheme;
  return 'forest';
}

function cssUrl(url: string): string {
  // A quote, backslash or line break would end the CSS string early; as URL escapes they are inert.
  return `url("${url.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}

export function overlayBackground(theme: string, clockOut: boolean, customUrl: string | null): string {
  if (theme === 'clockout' || clockOut) return CLOCK_OUT_BACKGROUND;
  if (theme === 'custom' && customUrl) return cssUrl(customUrl);
  const image = Object.prototype.hasOwnProperty.call(THEME_IMAGES, theme) ? THEME_IMAGES[theme] : undefined;
  if (image) return cssUrl(image);
  return FALLBACK_BACKGROUND;
}

/** The address of the first `url(...)` of a CSS background value, or null for a plain gradient. */
export function firstImageUrl(background: string): string | null {
  const m = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)/.exec(background);
  if (!m) return null;
  return m[1] ?? m[2] ?? m[3] ?? '';
}

/** Resolves true once the image has loaded, false on an error or after `timeoutMs`. */
export function preloadImage(url: string, timeoutMs: number): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    const img = new Image();
    const finish = (ok: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      img.onload = null;
      img.onerror = null;
      resolve(ok);
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    img.onload = () => finish(true);
    img.onerror = () => finish(false);
    img.src = url;
  });
}

/**
 * Fetches and decodes a picture ahead of its use. Keep the returned element: while it lives, the
 * decoded picture stays at hand for the page that shows it later.
 */
export function warmImage(url: string): HTMLImageElement {
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  if (typeof img.decode === 'function') img.decode().catch(() => {});
  return img;
}

/** The shell's address for a local file (served only where the shell lets pages load files). */
export function localFileUrl(path: string): string {
  const normalised = path.replace(/\\/g, '/');
  const withRoot = normalised.startsWith('/') ? normalised : `/${normalised}`;
  return `file://${withRoot.split('/').map(encodeURIComponent).join('/')}`;
}
