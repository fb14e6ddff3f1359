import { useEffect } from "react";
import { installDragRegions, listen, windowOps } from "./host";
import { FULL_WINDOW_SIZE, MINI_WINDOW_SIZE } from "./stores/constants";
import { useSettingsStore } from "./stores/settings";
import { useUIStore } from "./stores/ui";
import {
  useBreakNudge,
  useCheckIn,
  useDayRollover,
  useExternalStateChanges,
  useKeyboardShortcuts,
  useStatePersistence,
  useThemeAndAccent,
  useTickTimer,
  useUpdateCheck,
} from "./behaviours";
import { DragHandle } from "./components/DragHandle";
import { FullLayout } from "./components/FullLayout";
import { LiveRegion } from "./components/LiveRegion";
import { MiniBar } from "./components/MiniBar";
import { ModalPrompt } from "./components/Modals";

export default function App() {
  // Background behaviours, in their fixed order.
  useTickTimer();
  useKeyboardShortcuts();
  useDayRollover();
  useStatePersistence();
  useBreakNudge();
  useCheckIn();
  useThemeAndAccent();
  useUpdateCheck();
  useExternalStateChanges();

  const displayMode = useUIStore((s) => s.displayMode);
  const windowOpacity = useSettingsStore((s) => s.settings?.windowOpacity);

  useEffect(() => {
    const size = displayMode === "mini" ? MINI_WINDOW_SIZE : FULL_WINDOW_SIZE;
    // A refused resize leaves the window as it was; the mode stays switched.
    windowOps.setSize(size.width, size.height).catch(() => {});
  }, [displayMode]);

  useEffect(() => {
    const ui = () => useUIStore.getState();
    const subs = [
      listen("show-weekly-summary", () => {
        ui().setDisplayMode("full");
        ui().setOverlay("weekly-summary");
      }),
      listen("show-settings", () => {
        ui().setDisplayMode("full");
        ui().setOverlay("settings");
      }),
    ];
    return () => {
      for (const sub of subs) sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (windowOpacity === undefined || windowOpacity === null) return;
    document.documentElement.style.opacity = String(windowOpacity);
  }, [windowOpacity]);

  useEffect(() => installDragRegions(), []);

  return (
    <div className="relative h-full">
      {displayMode === "full" && <DragHandle />}
      {displayMode === "full" ? <FullLayout /> : <MiniBar />}
      <ModalPrompt />
      <LiveRegion />
    </div>
  );
}
