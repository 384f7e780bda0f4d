// Waits that line page changes up with what the web view has actually painted.
import { tick } from 'svelte';

export function nextAnimationFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 16);
  });
}

/** A render tick, then two animation frames: the state set before is on screen afterwards. */
export async function renderedAndPainted(): Promise<void> {
  await tick();
  await nextAnimationFrame();
  await nextAnimationFrame();
}

export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}
