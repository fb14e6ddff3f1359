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

  it('a focused button is no text field: space still pauses', () => {
    document.body.innerHTML = '<button id="b">x</button>';
    const t = withCurrent('active');
    press(' ', {}, document.getElementById('b')!);
    expect(T().tasks[t.id].status).toBe('paused');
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
