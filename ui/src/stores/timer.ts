import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { TimerMode } from './types';

export interface TimerState {
  /** Counts seconds while something runs; only there to make clocks redraw. */
  tick: number;
  timerMode: TimerMode;
  /** A break runs on the current task. Never saved. */
  isOnBreak: boolean;
  incrementTick(): void;
  toggleTimerMode(): void;
  setTimerMode(mode: TimerMode): void;
  setOnBreak(onBreak: boolean): void;
}

export type TimerStore = UseBoundStore<StoreApi<TimerState>>;

export function createTimerStore(): TimerStore {
  return create<TimerState>()((set, get) => ({
    tick: 0,
    timerMode: 'countdown',
    isOnBreak: false,
    incrementTick: () => set((s) => ({ tick: s.tick + 1 })),
    toggleTimerMode: () => set((s) => ({ timerMode: s.timerMode === 'countdown' ? 'countup' : 'countdown' })),
    setTimerMode: (timerMode) => set({ timerMode }),
    setOnBreak: (isOnBreak) => {
      if (get().isOnBreak !== isOnBreak) set({ isOnBreak });
    },
  }));
}

/** The running page's timer store. */
export const useTimerStore: TimerStore = createTimerStore();
