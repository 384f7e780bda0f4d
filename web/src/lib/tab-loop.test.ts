import { fireEvent } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { modal } from './modal';
import { tabLoop } from './tab-loop';

let stop: () => void;

beforeEach(() => {
  stop = tabLoop();
});
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

// A page from HTML; `#id` finds its elements.
function page(html: string) {
  document.body.innerHTML = html;
  return (id: string) => document.getElementById(id) as HTMLElement;
}

// Presses Tab (or Shift+Tab) on the focused element: whether the browser was left to move the
// focus itself, and where the focus is after the page's handlers.
async function press(shiftKey = false) {
  const target = (document.activeElement as HTMLElement | null) ?? document.body;
  const browserMoves = await fireEvent.keyDown(target, { key: 'Tab', shiftKey });
  return { browserMoves, focused: document.activeElement?.id || document.activeElement?.tagName };
}

// Controls at both ends that Tab never stops on: the wrap goes past them.
const ENDS_THAT_ARE_NO_STOPS = `
  <button id="disabled-top" disabled>Disabled</button>
  <div hidden><button id="in-hidden">Hidden</button></div>
  <button id="first">First</button>
  <input id="middle" />
  <a id="last" href="#x">Last</a>
  <button id="out-of-order" tabindex="-1">Out of the order</button>
  <span style="display: none"><button id="not-shown">Not shown</button></span>
  <button id="invisible" style="visibility: hidden">Invisible</button>
  <div inert><button id="inert">Inert</button></div>
  <input id="hidden-input" type="hidden" />
  <fieldset disabled><input id="in-disabled-fieldset" /></fieldset>`;

describe('the Tab lap of a page', () => {
  it.each([
    ['Tab on the last control goes to the first', 'last', false, 'first'],
    ['Shift+Tab on the first control goes to the last', 'first', true, 'last']
  ] as const)('%s, past what Tab never stops on', async (_name, from, shiftKey, to) => {
    const el = page(ENDS_THAT_ARE_NO_STOPS);
    el(from).focus();
    expect(await press(shiftKey)).toEqual({ browserMoves: false, focused: to });
  });

  it.each([
    ['Tab', false, 'first'],
    ['Shift+Tab', true, 'middle']
  ] as const)('%s between controls is left to the browser', async (_name, shiftKey, from) => {
    const el = page(ENDS_THAT_ARE_NO_STOPS);
    el(from).focus();
    expect(await press(shiftKey)).toEqual({ browserMoves: true, focused: from });
  });

  it('a focused heading below the last control (a page that moved the focus there) wraps to the first', async () => {
    const el = page(`<button id="first">First</button><button id="last">Last</button><h1 id="heading" tabindex="-1">Step</h1>`);
    el('heading').focus();
    expect(await press()).toEqual({ browserMoves: false, focused: 'first' });
    el('heading').focus();
    expect(await press(true)).toEqual({ browserMoves: true, focused: 'heading' });
  });

  it('a focused heading above the first control wraps backwards to the last', async () => {
    const el = page(`<h1 id="heading" tabindex="-1">Break</h1><button id="first">First</button><button id="last">Last</button>`);
    el('heading').focus();
    expect(await press(true)).toEqual({ browserMoves: false, focused: 'last' });
  });

  it('a group of choices at the end stops on its checked choice only', async () => {
    const el = page(`
      <button id="first">First</button>
      <div role="radiogroup">
        <button id="a" role="radio" aria-checked="false" tabindex="-1">A</button>
        <button id="b" role="radio" aria-checked="true" tabindex="0">B</button>
        <button id="c" role="radio" aria-checked="false" tabindex="-1">C</button>
      </div>`);
    el('b').focus();
    expect(await press()).toEqual({ browserMoves: false, focused: 'first' });
    el('first').focus();
    expect(await press(true)).toEqual({ browserMoves: false, focused: 'b' });
  });

  it('a control that holds other controls is not the end while one of them follows', async () => {
    const el = page(`<button id="first">First</button><div id="card" tabindex="0"><button id="inner">Inner</button></div>`);
    el('card').focus();
    expect((await press()).browserMoves).toBe(true);
    el('inner').focus();
    expect(await press()).toEqual({ browserMoves: false, focused: 'first' });
  });

  it('a page with no control keeps the focus where it is, both ways', async () => {
    const el = page(`<h1 id="heading" tabindex="-1">Strict break</h1><button id="off" disabled>Off</button>`);
    el('heading').focus();
    expect(await press()).toEqual({ browserMoves: false, focused: 'heading' });
    expect(await press(true)).toEqual({ browserMoves: false, focused: 'heading' });
  });

  it('with nothing focused the browser starts the lap itself', async () => {
    page(`<button id="first">First</button><button id="last">Last</button>`);
    (document.activeElement as HTMLElement | null)?.blur();
    expect(await press()).toEqual({ browserMoves: true, focused: 'BODY' });
  });

  it('Ctrl+Tab and Alt+Tab are not its business', async () => {
    const el = page(`<button id="first">First</button><button id="last">Last</button>`);
    el('last').focus();
    expect(await fireEvent.keyDown(el('last'), { key: 'Tab', ctrlKey: true })).toBe(true);
    expect(await fireEvent.keyDown(el('last'), { key: 'Tab', altKey: true })).toBe(true);
    expect(document.activeElement).toBe(el('last'));
  });

  it('stops when asked', async () => {
    const el = page(`<button id="first">First</button><button id="last">Last</button>`);
    stop();
    el('last').focus();
    expect(await press()).toEqual({ browserMoves: true, focused: 'last' });
    stop = tabLoop();
  });

  it('an open dialog keeps its own lap: the page behind is never reached', async () => {
    const el = page(`<button id="behind">Behind</button><div id="dialog" role="dialog"><button id="ok">OK</button><button id="cancel">Cancel</button></div>`);
    const dialog = modal(el('dialog'));
    try {
      el('cancel').focus();
      expect(await press()).toEqual({ browserMoves: false, focused: 'ok' });
      expect(await press(true)).toEqual({ browserMoves: false, focused: 'cancel' });
    } finally {
      dialog.destroy();
    }
  });
});
