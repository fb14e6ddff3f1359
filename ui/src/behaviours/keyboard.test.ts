import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStores, isOnBreak, type AppStores } from '../stores';
import { task, taskMap } from '../test/fixtures';
import type { Task } from '../stores/types';
import { startKeyboardShortcuts } from './keyboard';

let s: AppStores;
let stop: () => void;
const T = () => s.tasks.getState();
const current = () => T().getActiveTask();

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  s = createAppStores();
  stop = startKeyboardShortcuts(s);
});
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

function withCurrent(status: Task['status'] = 'active') {
  const t = task({ status, segments: status === 'active' ? [{ start: 0, end: null }] : [{ start: 0, end: 5 }] });
  T().hydrate(taskMap(t), {}, T().currentDate);
  return t;
}

describe('overlay and display keys', () => {
  it('Escape closes an open overlay and does nothing otherwise', () => {
    s.ui.getState().setOverlay('weekly-summary');
    press('Escape');
    expect(s.ui.getState().activeOverlay).toBe('none');
    press('Escape');
    expect(s.ui.getState().activeOverlay).toBe('none');
  });

  it.each([
    ['Meta', { metaKey: true }],
    ['Ctrl', { ctrlKey: true }],
  ])('%s+M toggles the display mode and prevents the default', (_n, mod) => {
    const e = press('m', mod);
    expect(e.defaultPrevented).toBe(true);
    expect(s.ui.getState().displayMode).toBe('mini');
    press('m', mod);
    expect(s.ui.getState().displayMode).toBe('full');
  });

  it.each([
    ['Meta+Shift+w', 'w', { metaKey: true, shiftKey: true }],
    ['Ctrl+Shift+W', 'W', { ctrlKey: true, shiftKey: true }],
  ])('%s opens the weekly summary without changing the display mode', (_n, key, mod) => {
    s.ui.getState().toggleDisplayMode();
    const e = press(key, mod);
    expect(e.defaultPrevented).toBe(true);
    expect(s.ui.getState()).toMatchObject({ activeOverlay: 'weekly-summary', displayMode: 'mini' });
  });

  it('plain m does nothing', () => {
    const e = press('m');
    expect(e.defaultPrevented).toBe(false);
    expect(s.ui.getState().displayMode).toBe('full');
  });
});

describe('task keys', () => {
  it.each<[string, string, Task['status'], KeyboardEventInit]>([
    ['space pauses a running task', ' ', 'paused', {}],
    ['Enter completes', 'Enter', 'completed', {}],
    ['s skips', 's', 'pending', {}],
    ['Meta+s skips too', 's', 'pending', { metaKey: true }],
    ['b starts a break', 'b', 'paused', {}],
  ])('%s', (_n, key, status, init) => {
    const t = withCurrent('active');
    const e = press(key, init);
    expect(e.defaultPrevented).toBe(true);
    expect(T().tasks[t.id].status).toBe(status);
  });

  it('space resumes a paused task, and auto-repeat toggles again', () => {
    const t = withCurrent('paused');
    press(' ');
    expect(T().tasks[t.id].status).toBe('active');
    press(' ', { repeat: true });
    expect(T().tasks[t.id].status).toBe('paused');
  });

  it('b sets the break flag; during the break only b or space act, and end it', () => {
    const t = withCurrent('active');
    press('b');
    expect(isOnBreak(s.tasks.getState())).toBe(true);
    press('Enter');
    press('s');
    expect(T().tasks[t.id].status).toBe('paused');
    expect(press('x').defaultPrevented).toBe(false);
    press(' ');
    expect(T().tasks[t.id].status).toBe('active');
    expect(T().tasks[t.id].breakSegments.at(-1)!.end).not.toBeNull();
    expect(isOnBreak(s.tasks.getState())).toBe(false);
  });

  it.each(['S', 'B'])('capital %s does nothing', (key) => {
    const t = withCurrent('active');
    expect(press(key, { shiftKey: true }).defaultPrevented).toBe(false);
    expect(T().tasks[t.id]).toMatchObject({ status: 'active' });
  });

  it('without a current task the keys do nothing', () => {
    T().addTask('pending');
    for (const k of [' ', 'Enter', 's', 'b']) expect(press(k).defaultPrevented).toBe(false);
    expect(Object.values(T().tasks)[0].status).toBe('pending');
  });

  it('task keys act while an overlay is open', () => {
    const t = withCurrent('active');
    s.ui.getState().setOverlay('settings');
    press('Enter');
    expect(T().tasks[t.id].status).toBe('completed');
  });

  it.each([
    ['a text field', '<input id="f" type="text">'],
    ['a slider', '<input id="f" type="range">'],
    ['a text area', '<textarea id="f"></textarea>'],
  ])('keys typed into %s belong to it, Escape included', (_n, html) => {
    document.body.innerHTML = html;
    const field = document.getElementById('f')!;
    const t = withCurrent('active');
    s.ui.getState().setOverlay('settings');
    for (const k of [' ', 's', 'b', 'Enter', 'Escape']) expect(press(k, {}, field).defaultPrevented).toBe(false);
    expect(press('m', { metaKey: true }, field).defaultPrevented).toBe(false);
    expect(T().tasks[t.id].status).toBe('active');
    expect(s.ui.getState()).toMatchObject({ activeOverlay: 'settings', displayMode: 'full' });
  });


  it('acts on the current task whatever list is shown', () => {
    const t = task({ status: 'active', listId: 'backlog', segments: [{ start: 0, end: null }] });
    T().hydrate(taskMap(t), {}, T().currentDate);
    T().setActiveList('today');
    press('Enter');
    expect(current()).toBeUndefined();
    expect(T().tasks[t.id].status).toBe('completed');
  });

  it('stops listening when stopped', () => {
    const t = withCurrent('active');
    stop();
    press('Enter');
    expect(T().tasks[t.id].status).toBe('active');
    stop = () => {};
  });
});

// Every kind of element the focus can rest on, and whether it acts on Enter
// and Space itself. Those that do keep both keys; the others leave them to
// the current task, as the page body does.
const FOCUSED: [string, string, boolean][] = [
  ['a button', '<button id="f">x</button>', true],
  ['a link', '<a id="f" href="#x">x</a>', true],
  ['a switch', '<button id="f" role="switch" aria-checked="false"></button>', true],
  ['a radio swatch', '<button id="f" role="radio" aria-checked="false"></button>', true],
  ['a menu item', '<div role="menu"><button id="f" role="menuitem">x</button></div>', true],
  ['a checkbox role', '<div id="f" role="checkbox" tabindex="0"></div>', true],
  ['a slider role', '<div id="f" role="slider" tabindex="0"></div>', true],
  ['a list entry (option)', '<div role="listbox"><div id="f" role="option" tabindex="0">x</div></div>', true],
  ['a tab', '<div id="f" role="tab" tabindex="0">x</div>', true],
  ['a select', '<select id="f"><option>a</option></select>', true],
  ['a summary', '<details><summary id="f">x</summary></details>', true],
  ['an editable area', '<div id="f" contenteditable="true"></div>', true],
  ['a task row', '<div role="list"><div id="f" role="listitem" tabindex="0">x</div></div>', false],
  ["a card's own area", '<section id="f" aria-label="Current task" tabindex="-1"></section>', false],
  ['a dialog panel', '<div id="f" role="dialog" tabindex="-1"></div>', false],
  ['a plain element', '<div id="f" tabindex="0"></div>', false],
  ['an anchor without address', '<a id="f" tabindex="0">x</a>', false],
];

describe('Enter and Space belong to the focused control', () => {
  it.each(FOCUSED.flatMap(([name, html, owns]) => [
    [name, 'Enter', html, owns, 'completed'] as const,
    [name, ' ', html, owns, 'paused'] as const,
  ]))('on %s, key %j', (_n, key, html, owns, acted) => {
    document.body.innerHTML = html;
    const t = withCurrent('active');
    const e = press(key, {}, document.getElementById('f')!);
    expect(e.defaultPrevented).toBe(!owns);
    expect(T().tasks[t.id].status).toBe(owns ? 'active' : acted);
  });

  it('on the page body both keys drive the current task', () => {
    const t = withCurrent('active');
    press(' ');
    expect(T().tasks[t.id].status).toBe('paused');
    press('Enter');
    expect(T().tasks[t.id].status).toBe('completed');
  });

  it.each(FOCUSED.filter(([, , owns]) => owns).map(([name, html]) => [name, html] as const))(
    'on %s the letters, Escape and the Ctrl keys still act',
    (_n, html) => {
      document.body.innerHTML = html;
      const f = document.getElementById('f')!;
      const t = withCurrent('active');
      press('b', {}, f);
      expect(isOnBreak(T())).toBe(true);
      press('b', {}, f);
      press('s', {}, f);
      expect(T().tasks[t.id].status).toBe('pending');
      s.ui.getState().setOverlay('settings');
      press('Escape', {}, f);
      expect(s.ui.getState().activeOverlay).toBe('none');
      press('m', { ctrlKey: true }, f);
      expect(s.ui.getState().displayMode).toBe('mini');
    },
  );

  it('during a break Space on a focused button is the button\'s; on the page it ends the break', () => {
    document.body.innerHTML = '<button id="f">x</button>';
    const t = withCurrent('active');
    press('b');
    press(' ', {}, document.getElementById('f')!);
    expect(isOnBreak(T())).toBe(true);
    press(' ');
    expect(isOnBreak(T())).toBe(false);
    expect(T().tasks[t.id].status).toBe('active');
  });

  it('a key a view already acted on is left alone', () => {
    const t = withCurrent('active');
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    e.preventDefault();
    document.body.dispatchEvent(e);
    expect(T().tasks[t.id].status).toBe('active');
  });
});
