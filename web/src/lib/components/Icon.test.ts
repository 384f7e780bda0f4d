import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import Icon from './Icon.svelte';
import { ICONS } from './icons';

const NAMES = [
  'settings', 'timer', 'user', 'bell', 'volume', 'keyboard', 'video', 'palette', 'chart', 'key',
  'bug', 'refresh', 'mic', 'camera', 'lightbulb', 'play', 'pause', 'coffee', 'flame', 'check',
  'clock', 'trending', 'zap', 'swords', 'posture', 'star', 'sprout', 'warning', 'info', 'globe',
  'shield', 'file-text', 'mail', 'external-link', 'feather', 'wifi-off', 'scale', 'dice-5', 'water',
  'download'
];

const drawing = (name: string, props: Record<string, unknown> = {}) => {
  const { container, unmount } = render(Icon, { name, ...props });
  const svg = container.querySelector('svg')!;
  const html = svg.innerHTML;
  unmount();
  return { svg, html };
};

describe('Icon', () => {
  it('knows exactly the 40 names, each with a glyph of its own', () => {
    expect(Object.keys(ICONS).sort()).toEqual([...NAMES].sort());
    const glyphs = new Set(NAMES.map((name) => drawing(name).html));
    expect(glyphs.size).toBe(40);
  });

  it('draws the gear for an unknown name', () => {
    expect(drawing('no-such-icon').html).toBe(drawing('settings').html);
  });

  it('applies size, stroke width and class', () => {
    const { svg } = drawing('bell');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('stroke-width')).toBe('2');
    const custom = drawing('bell', { size: 32, strokeWidth: 1.5, class: 'text-rose-500' }).svg;
    expect(custom.getAttribute('width')).toBe('32');
    expect(custom.getAttribute('height')).toBe('32');
    expect(custom.getAttribute('stroke-width')).toBe('1.5');
    expect(custom.getAttribute('class')).toContain('text-rose-500');
  });
});
