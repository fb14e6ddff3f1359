import { windowOps } from "../host";
import { useUIStore } from "../stores/ui";
import { ChevronDownIcon, GearIcon } from "./icons";
import { ListSwitcher } from "./ListSwitcher";

const roundButton =
  "flex size-6 cursor-pointer items-center justify-center rounded-full text-text-muted transition-colors hover:bg-surface-hover";

export function Header() {
  const setOverlay = useUIStore((s) => s.setOverlay);
  const toggleDisplayMode = useUIStore((s) => s.toggleDisplayMode);
  return (
    <header data-drag-region className="group/header relative flex items-center justify-between select-none">
      <button
        type="button"
        title="Minimize"
        aria-label="Minimize"
        data-focus-return="hide"
        onClick={() => {
          windowOps.hide().catch(() => {});
        }}
        className="group/hide absolute -top-1 left-2.5 z-10 flex h-4 w-5 cursor-pointer items-center justify-center opacity-0 transition-opacity group-hover/header:opacity-100 focus-visible:opacity-100"
      >
        <span className="block h-[1.5px] w-[10px] rounded-full bg-text-muted opacity-40 transition-opacity group-hover/hide:opacity-70" />
      </button>
      <ListSwitcher />
      <div className="flex items-center gap-1">
        <button
          type="button"
          title="Settings"
          aria-label="Settings"
          data-focus-return="settings"
          onClick={() => setOverlay("settings")}
          className={roundButton}
        >
          <GearIcon size={13} />
        </button>
        <button
          type="button"
          title="Minimize (Cmd+M)"
          aria-label="Minimize (Cmd+M)"
          onClick={() => toggleDisplayMode()}
          className={roundButton}
        >
          <ChevronDownIcon size={12} />
        </button>
      </div>
    </header>
  );
}
