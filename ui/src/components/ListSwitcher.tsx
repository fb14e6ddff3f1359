import { useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { menuItems, onMenuKeyDown, useFocusFirstItem } from "./a11y";
import { useTasksStore } from "../stores/tasks";
import { cn } from "./cn";
import { CheckIcon, ChevronDownIcon, CrossIcon } from "./icons";

export function ListSwitcher() {
  const lists = useTasksStore((s) => s.lists);
  const activeListId = useTasksStore((s) => s.activeListId);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const active = lists.find((l) => l.id === activeListId);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) buttonRef.current?.focus();
  };
  return (
    <div
      ref={rootRef}
      className="relative"
      onBlur={(e) => {
        // Tab out of the menu closes it, as a press outside does.
        if (open && e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setOpen(false);
      }}
    >
      <button
        ref={buttonRef}
        type="button"
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" && !open) {
            e.preventDefault();
            setOpen(true);
          }
        }}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex cursor-pointer items-center gap-1 text-sm font-medium text-text-primary"
      >
        <span className="max-w-[120px] truncate">{active ? active.name : "Today"}</span>
        <ChevronDownIcon size={10} className="text-text-muted" />
      </button>
      {/* Unmounting the menu discards its form, its text and the pending confirmation. */}
      {open && <ListMenu onClose={close} />}
    </div>
  );
}

function ListMenu({ onClose }: { onClose: (refocus: boolean) => void }) {
  const lists = useTasksStore((s) => s.lists);
  const activeListId = useTasksStore((s) => s.activeListId);
  const setActiveList = useTasksStore((s) => s.setActiveList);
  const createList = useTasksStore((s) => s.createList);
  const deleteList = useTasksStore((s) => s.deleteList);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [confirmId, setConfirmId] = useState<string | null>(null);

  const submit = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    createList(trimmed);
    setName("");
    setFormOpen(false);
    onClose(true);
  };
  const menuRef = useRef<HTMLDivElement>(null);
  // The menu opens on the list shown.
  useFocusFirstItem(menuRef, (items) => items.find((el) => el.getAttribute("aria-current") === "true"));

  // The name field is no menu item, so it sits beside the menu, in the same panel.
  return (
    <div className="absolute top-7 left-0 z-20 min-w-[160px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg">
    <div
      ref={menuRef}
      role="menu"
      aria-label="Lists"
      onKeyDown={(e) => {
        onMenuKeyDown(e, () => onClose(true));
      }}
    >
      {lists.map((list) => {
        const shown = list.id === activeListId;
        return (
          <div key={list.id} role="none" className="group/row flex items-center pr-2 hover:bg-surface-hover">
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-current={shown ? "true" : undefined}
              onClick={() => {
                setActiveList(list.id);
                onClose(true);
              }}
              className="flex min-w-0 flex-1 cursor-pointer items-center px-3 py-1.5 text-left text-xs text-text-primary"
            >
              {shown ? (
                <CheckIcon size={10} className="mr-[calc(1.125rem-10px)] shrink-0 text-accent" />
              ) : (
                <span className="w-[1.125rem] shrink-0" />
              )}
              <span className="truncate">{list.name}</span>
            </button>
            {list.type === "custom" &&
              (confirmId === list.id ? (
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  aria-label={`Confirm deleting ${list.name}`}
                  onClick={() => {
                    flushSync(() => {
                      deleteList(list.id);
                      setConfirmId(null);
                    });
                    // The list's row is gone: the focus goes to the first entry.
                    if (menuRef.current) menuItems(menuRef.current)[0]?.focus();
                  }}
                  className="cursor-pointer text-[10px] font-medium text-danger hover:text-danger-hover"
                >
                  Confirm
                </button>
              ) : (
                <button
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  title="Delete list"
                  aria-label={`Delete list ${list.name}`}
                  onClick={(e) => {
                    const row = e.currentTarget.parentElement;
                    flushSync(() => setConfirmId(list.id));
                    // Keep the focus on this row's delete step.
                    row?.querySelector<HTMLElement>('[role="menuitem"]:last-child')?.focus();
                  }}
                  className="cursor-pointer rounded-sm p-0.5 text-text-muted opacity-0 transition-opacity group-hover/row:opacity-100 focus-visible:opacity-100 hover:text-danger"
                >
                  <CrossIcon size={10} />
                </button>
              ))}
          </div>
        );
      })}
    {!formOpen && (
      <>
      <div role="separator" className="my-1 border-t border-border" />
        <button
          type="button"
          role="menuitem"
          tabIndex={-1}
          onClick={() => setFormOpen(true)}
          className={cn("w-full cursor-pointer px-3 py-1.5 text-left text-xs text-text-muted hover:bg-surface-hover hover:text-text-primary")}
        >
          + New List
        </button>
      </>
    )}
    </div>
      {formOpen && (
      <>
      <div className="my-1 border-t border-border" />
        <div className="px-2 py-1">
          <input
            autoFocus
            type="text"
            value={name}
            placeholder="List name..."
            aria-label="List name"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submit();
              } else if (e.key === "Escape") {
                e.preventDefault();
                flushSync(() => setFormOpen(false));
                const items = menuRef.current ? menuItems(menuRef.current) : [];
                items[items.length - 1]?.focus();
              }
            }}
            onBlur={() => {
              if (!name.trim()) setFormOpen(false);
            }}
            className="w-full rounded-md bg-surface px-2 py-1 text-xs text-text-primary outline-none placeholder:text-text-muted"
          />
        </div>
      </>
      )}
    </div>
  );
}
