import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { DisplayMode, Overlay } from './types';

export interface UiState {
  activeOverlay: Overlay;
  displayMode: DisplayMode;
  deleteTargetId: string | null;
  completedCollapsed: boolean;
  setOverlay(overlay: Overlay): void;
  clearOverlay(): void;
  setDisplayMode(mode: DisplayMode): void;
  toggleDisplayMode(): void;
  setDeleteTarget(id: string | null): void;
  toggleCompletedCollapsed(): void;
}

export type UiStore = UseBoundStore<StoreApi<UiState>>;

/** A fresh UI store; never saved, so every page starts from these values. */
export function createUiStore(): UiStore {
  return create<UiState>()((set) => ({
    activeOverlay: 'none',
    displayMode: 'full',
    deleteTargetId: null,
    completedCollapsed: true,
    setOverlay: (activeOverlay) => set({ activeOverlay }),
    clearOverlay: () => set({ activeOverlay: 'none' }),
    setDisplayMode: (displayMode) => set({ displayMode }),
    toggleDisplayMode: () => set((s) => ({ displayMode: s.displayMode === 'full' ? 'mini' : 'full' })),
    setDeleteTarget: (deleteTargetId) => set({ deleteTargetId }),
    toggleCompletedCollapsed: () => set((s) => ({ completedCollapsed: !s.completedCollapsed })),
  }));
}

/** The running page's UI store. */
export const useUIStore: UiStore = createUiStore();
