// What a screen reader is told about the on/off and one-of-several controls. Qt WebEngine 6.4
// gives AT-SPI a check box (checked / not checked) and a radio button (checked / not checked) their
// state both ways, while role="switch" and aria-pressed reach it as push buttons silent when off:
// these controls must be check boxes and radios.
import { fireEvent, render, screen } from '@testing-library/svelte';
import Bell from '@lucide/svelte/icons/bell';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import BreakModeChoice from '$lib/components/onboarding/BreakModeChoice.svelte';
import ToggleOption from '$lib/components/onboarding/ToggleOption.svelte';
import Switch from '$lib/components/settings/Switch.svelte';
import { useLocale } from '$lib/testing/break-fixtures';

beforeEach(() => useLocale('en-US'));

describe('switches', () => {
  it.each([true, false])('a settings switch is a named check box, checked=%s, that asks for the change', async (checked) => {
    const onToggle = vi.fn();
    render(Switch, { checked, label: 'Mini panel', onToggle });
    const box = screen.getByRole('checkbox', { name: 'Mini panel' }) as HTMLInputElement;
    expect(screen.queryByRole('switch')).toBeNull();
    expect(box.checked).toBe(checked);
    await fireEvent.click(box);
    expect(onToggle).toHaveBeenCalledTimes(1);
    // Controlled: the box shows what the owner says, not what the click did.
    expect(box.checked).toBe(checked);
  });

  it('a disabled switch asks for nothing', async () => {
    const onToggle = vi.fn();
    render(Switch, { checked: false, label: 'Mini panel', disabled: true, onToggle });
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Mini panel' }));
    expect(onToggle).not.toHaveBeenCalled();
  });

  it("a wizard option is a check box named by its title, described by its text, and the whole card toggles it", async () => {
    render(ToggleOption, { checked: false, title: 'Mini panel', description: 'Keep a small panel', icon: Bell, testid: 'toggle-x' });
    const box = screen.getByRole('checkbox', { name: 'Mini panel' }) as HTMLInputElement;
    expect(box).toHaveAccessibleDescription('Keep a small panel');
    expect(box.checked).toBe(false);
    await fireEvent.click(screen.getByText('Keep a small panel'));
    expect(box.checked).toBe(true);
    await fireEvent.click(box);
    expect(box.checked).toBe(false);
  });
});

describe('one-of-several choices', () => {
  function mount() {
    render(BreakModeChoice, { breakMode: 'fullscreen', lightBreakPosition: 'bottomRight' });
    return () => screen.getAllByRole('radio').filter((r) => r.closest('[data-testid="position-picker"]') === null);
  }

  it('are radios in a named group, each saying whether it is checked, with one Tab stop', async () => {
    const radios = mount();
    expect(screen.getAllByRole('radiogroup')[0]).toHaveAccessibleName('Break style');
    expect(radios().map((r) => r.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    await Promise.resolve();
    expect(radios().map((r) => r.tabIndex)).toEqual([0, -1]);
  });

  it.each([
    ['ArrowRight', 1],
    ['ArrowDown', 1],
    ['ArrowLeft', 1],
    ['End', 1],
    ['Home', 0]
  ])('%s moves to a choice and picks it', async (key, index) => {
    const radios = mount();
    radios()[0].focus();
    await fireEvent.keyDown(radios()[0], { key });
    expect(document.activeElement).toBe(radios()[index]);
    expect(radios()[index].getAttribute('aria-checked')).toBe('true');
    await new Promise((r) => setTimeout(r, 0));
    expect(radios()[index].tabIndex).toBe(0);
  });
});
