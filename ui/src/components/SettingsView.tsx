import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useDialogFocus } from "./a11y";
import { autostart, invoke } from "../host";
import { useSettingsStore } from "../stores/settings";
import { useUIStore } from "../stores/ui";
import { cn } from "./cn";
import { ToggleSwitch } from "./ToggleSwitch";

export const ACCENT_SWATCHES = [
  { value: "amber", bg: "#f59e0b" },
  { value: "green", bg: "#22c55e" },
  { value: "blue", bg: "#3b82f6" },
  { value: "coral", bg: "#f87171" },
] as const;

export const AGENT_HOSTS = [
  { id: "claude", label: "Claude Code", subtitle: "Let Claude access your tasks" },
  { id: "codex", label: "Codex", subtitle: "Let Codex access your tasks" },
] as const;

export function ViewHeader({ title }: { title: string }) {
  const clearOverlay = useUIStore((s) => s.clearOverlay);
  return (
    <div className="flex items-center justify-between px-2 pt-3 pb-1">
      <button
        type="button"
        onClick={() => clearOverlay()}
        className="cursor-pointer text-xs text-accent transition-colors hover:text-accent-hover"
      >
        Done
      </button>
      <h1 className="text-xs font-medium text-text-primary">{title}</h1>
      <div className="w-8" />
    </div>
  );
}

function SettingsRow({ label, subtitle, children }: { label: string; subtitle?: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 border-b border-border py-3 last:border-b-0">
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-xs font-medium text-text-primary">{label}</span>
        {subtitle !== undefined && <span className="mt-0.5 text-[11px] text-text-muted">{subtitle}</span>}
      </div>
      <div className="flex shrink-0 items-center">{children}</div>
    </div>
  );
}

type AgentMap = Record<string, boolean>;

export function SettingsView() {
  const settings = useSettingsStore((s) => s.settings);
  const setAccentColor = useSettingsStore((s) => s.setAccentColor);
  const setWindowOpacity = useSettingsStore((s) => s.setWindowOpacity);
  const setCelebrations = useSettingsStore((s) => s.setCelebrations);
  const [registered, setRegistered] = useState<AgentMap>({});
  const [busy, setBusy] = useState<AgentMap>({});

  useEffect(() => {
    let live = true;
    (async () => {
      const found: AgentMap = {};
      // One after the other; a rejected query counts as not registered.
      for (const agent of AGENT_HOSTS) {
        try {
          found[agent.id] = (await invoke<boolean>("is_mcp_registered", { agent: agent.id })) === true;
        } catch {
          found[agent.id] = false;
        }
      }
      if (live) setRegistered(found);
    })();
    return () => {
      live = false;
    };
  }, []);

  const toggleAgent = async (id: string, on: boolean) => {
    setBusy((b) => ({ ...b, [id]: true }));
    try {
      await invoke(on ? "register_mcp" : "unregister_mcp", { agent: id });
      setRegistered((r) => ({ ...r, [id]: on }));
    } catch (e) {
      console.error(`Failed to toggle MCP for ${id}:`, e);
    } finally {
      setBusy((b) => ({ ...b, [id]: false }));
    }
  };

  const toggleLaunchAtLogin = async (on: boolean) => {
    try {
      await (on ? autostart.enable() : autostart.disable());
      useSettingsStore.getState().setLaunchAtLogin(on);
    } catch (e) {
      console.error("Failed to toggle launch at login:", e);
    }
  };

  const view = useRef<HTMLDivElement>(null);
  useDialogFocus(view);
  const opacity = typeof settings.windowOpacity === "number" ? settings.windowOpacity : 1;
  // A radio group is one Tab stop: the chosen swatch (or the first); the arrow
  // keys move through the swatches and choose as they go.
  const chosenIndex = ACCENT_SWATCHES.findIndex((s) => s.value === settings.accentColor);
  const onSwatchKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const buttons = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>('[role="radio"]'));
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (Math.max(at, 0) + step + buttons.length) % buttons.length;
    setAccentColor(ACCENT_SWATCHES[next].value);
    buttons[next].focus();
  };
  return (
    <div ref={view} className="flex h-full animate-fade-in flex-col" aria-label="Settings" role="region">
      <ViewHeader title="Settings" />
      <div className="min-h-0 flex-1 overflow-y-auto px-4">
        <SettingsRow label="Accent Color">
          <div className="flex gap-2.5" role="radiogroup" aria-label="Accent Color" onKeyDown={onSwatchKey}>
            {ACCENT_SWATCHES.map((s, i) => {
              const chosen = settings.accentColor === s.value;
              return (
                <button
                  key={s.value}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  aria-label={s.value}
                  tabIndex={i === (chosenIndex < 0 ? 0 : chosenIndex) ? 0 : -1}
                  onClick={() => setAccentColor(s.value)}
                  className="size-6 cursor-pointer rounded-full"
                  style={{
                    backgroundColor: s.bg,
                    boxShadow: chosen ? `0 0 0 2px var(--color-surface), 0 0 0 3.5px ${s.bg}` : undefined,
                  }}
                />
              );
            })}
          </div>
        </SettingsRow>
        <SettingsRow label="Window Opacity" subtitle={`${Math.round(opacity * 100)}%`}>
          <input
            type="range"
            min={0.5}
            max={1}
            step={0.01}
            value={opacity}
            aria-label="Window Opacity"
            onChange={(e) => setWindowOpacity(Number(e.target.value))}
            className="h-1.5 w-28 cursor-pointer appearance-none rounded-full bg-surface-secondary accent-accent"
          />
        </SettingsRow>
        <SettingsRow label="Celebrations">
          <ToggleSwitch label="Celebrations" checked={settings.celebrationsEnabled === true} onChange={setCelebrations} />
        </SettingsRow>
        <SettingsRow label="Launch at Login" subtitle="Start Vantor when you log in">
          <ToggleSwitch
            label="Launch at Login"
            checked={settings.launchAtLogin === true}
            onChange={(on) => {
              void toggleLaunchAtLogin(on);
            }}
          />
        </SettingsRow>
        <div className={cn("mt-4 mb-1 text-[11px] font-medium tracking-[0.05em] text-text-muted uppercase")}>
          AI Integrations
        </div>
        {AGENT_HOSTS.map((a) => (
          <SettingsRow key={a.id} label={a.label} subtitle={a.subtitle}>
            <ToggleSwitch
              label={a.label}
              checked={registered[a.id] === true}
              disabled={busy[a.id] === true}
              onChange={(on) => {
                void toggleAgent(a.id, on);
              }}
            />
          </SettingsRow>
        ))}
      </div>
    </div>
  );
}
