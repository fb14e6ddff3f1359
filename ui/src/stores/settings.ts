import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { defaultSettings } from './constants';
import type { AppSettings, CheckInSettings, PomodoroSettings } from './types';

export interface SettingsState {
  settings: AppSettings;
  setCelebrations(enabled: boolean): void;
  setLaunchAtLogin(enabled: boolean): void;
  setAccentColor(color: string): void;
  setWindowOpacity(opacity: number): void;
  setTheme(theme: string): void;
  setExportPath(path: string): void;
  updatePomodoro(changes: Partial<PomodoroSettings>): void;
  updateCheckIn(changes: Partial<CheckInSettings>): void;
  /** Replaces the settings whole with a read document's value; nothing is merged. */
  hydrate(settings: AppSettings): void;
}

export type SettingsStore = UseBoundStore<StoreApi<SettingsState>>;

export function createSettingsStore(): SettingsStore {
  return create<SettingsState>()((set, get) => {
    // Every setter stores a new object: a copy with one key replaced, so
    // keys the page does not know keep their value and place.
    const put = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
      set({ settings: { ...get().settings, [key]: value } });
    return {
      settings: defaultSettings(),
      setCelebrations: (v) => put('celebrationsEnabled', v),
      setLaunchAtLogin: (v) => put('launchAtLogin', v),
      setAccentColor: (v) => put('accentColor', v),
      setWindowOpacity: (v) => put('windowOpacity', v),
      setTheme: (v) => put('theme', v),
      setExportPath: (v) => put('markdownExportPath', v),
      updatePomodoro: (changes) => put('pomodoro', { ...get().settings.pomodoro, ...changes }),
      updateCheckIn: (changes) => put('checkIn', { ...get().settings.checkIn, ...changes }),
      hydrate: (settings) => set({ settings }),
    };
  });
}

/** The running page's settings store. */
export const useSettingsStore: SettingsStore = createSettingsStore();
