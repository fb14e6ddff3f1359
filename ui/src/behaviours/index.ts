// The page's background behaviours as hooks. The page root calls them at
// every render in this fixed order, so at mount they start in this order:
//
//   1. useTickTimer             the 1 s tick while a task is current or a break runs
//   2. useKeyboardShortcuts     Escape, Meta+M, Meta+Shift+W, space/Enter/s/b
//   3. useDayRollover           export and carry-over at the change of day
//   4. useStatePersistence      load once, save 2 s after the last change
//   5. useBreakNudge            the break prompt (when enabled in the settings)
//   6. useCheckIn               the check-in prompt (when enabled in the settings)
//   7. useThemeAndAccent        data-theme and the accent colours on <html>
//   8. useUpdateCheck           once per page: download, install, offer restart
//   9. useExternalStateChanges  take in the state file after an outside change
//
// `useBackgroundBehaviours` calls all nine in that order. Every hook takes
// the stores to work on (the page's own by default) so tests can pass
// fresh ones.
import { useEffect } from 'react';
import { appStores, type AppStores } from '../stores';
import { startTickTimer } from './tick';
import { startKeyboardShortcuts } from './keyboard';
import { startDayRollover } from './rollover';
import { startExternalStateChanges, startStatePersistence } from '../sync';
import { startBreakNudge, startCheckIn } from './prompts';
import { startThemeAndAccent } from './theme';
import { runUpdateCheck } from './update';

export const useTickTimer = (stores: AppStores = appStores) => useEffect(() => startTickTimer(stores), [stores]);
export const useKeyboardShortcuts = (stores: AppStores = appStores) =>
  useEffect(() => startKeyboardShortcuts(stores), [stores]);
export const useDayRollover = (stores: AppStores = appStores) => useEffect(() => startDayRollover(stores), [stores]);
export const useStatePersistence = (stores: AppStores = appStores) =>
  useEffect(() => startStatePersistence(stores), [stores]);
export const useBreakNudge = (stores: AppStores = appStores) => useEffect(() => startBreakNudge(stores), [stores]);
export const useCheckIn = (stores: AppStores = appStores) => useEffect(() => startCheckIn(stores), [stores]);
export const useThemeAndAccent = (stores: AppStores = appStores) =>
  useEffect(() => startThemeAndAccent(stores), [stores]);
export const useUpdateCheck = (stores: AppStores = appStores) =>
  useEffect(() => {
    void runUpdateCheck(stores);
  }, [stores]);
export const useExternalStateChanges = (stores: AppStores = appStores) =>
  useEffect(() => startExternalStateChanges(stores), [stores]);

export function useBackgroundBehaviours(stores: AppStores = appStores): void {
  useTickTimer(stores);
  useKeyboardShortcuts(stores);
  useDayRollover(stores);
  useStatePersistence(stores);
  useBreakNudge(stores);
  useCheckIn(stores);
  useThemeAndAccent(stores);
  useUpdateCheck(stores);
  useExternalStateChanges(stores);
}

export { restartApp } from './update';
export { handleShortcut } from './keyboard';
