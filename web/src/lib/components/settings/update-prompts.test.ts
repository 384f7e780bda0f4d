import { describe, expect, it } from 'vitest';
import { UpdatePrompts } from './update-prompts.svelte';

describe('install progress', () => {
  it.each([
    [{ downloaded: 500_000, total: 2_000_000 }, 25],
    [{ downloaded: 1_999_999, total: 2_000_000 }, 100],
    [{ downloaded: 500_000, total: null }, 50],
    [null, 0]
  ])('%o fills the bar to %s percent', (progress, percent) => {
    const prompts = new UpdatePrompts();
    prompts.progress = progress;
    expect(prompts.progressPercent).toBe(percent);
  });
});
