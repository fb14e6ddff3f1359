import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { TimerMode } from './types';

export interface TimerState {
  /** Counts seconds while something runs; only there to make clocks redraw. */
  tick: number;
  timerMode: TimerMode;
  incrementTick(): void;
  toggleTimerMode(): void;
  setTimerMode(mode: TimerMode): void;
}

export type TimerStore = UseBoundStore<StoreApi<TimerState>>;

export function createTimerStore(): TimerStore {
  return create<TimerState>()((set) => ({
    tick: 0,
    timerMode: 'countdown',
    incrementTick: () => set((s) => ({ tick: s.tick + 1 })),
    toggleTimerMode: () => set((s) => ({ timerMode: s.timerMode === 'countdown' ? 'countup' : 'countdown' })),
    setTimerMode: (timerMode) => set({ timerMode }),
  }));
}

/** The running page's timer store. */
export const useTimerStore: TimerStore = createTimerStore();
