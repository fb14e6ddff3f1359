import { useEffect, useRef, useState } from "react";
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
  return (
    <div ref={rootRef} className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex cursor-pointer items-center gap-1 text-sm font-medium text-text-primary"
      >
        <span className="max-w-[120px] truncate">{active ? active.name : "Today"}</span>
        <ChevronDownIcon size={10} className="text-text-muted" />
      </button>
      {/* Unmounting the menu discards its form, its text and the pending confirmation. */}
      {open && <ListMenu onClose={() => setOpen(false)} />}
    </div>
  );
}

function ListMenu({ onClose }: { onClose: () => void }) {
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
    onClose();
  };

  return (
    <div
      role="menu"
      aria-label="Lists"
      className="absolute top-7 left-0 z-20 min-w-[160px] animate-fade-in rounded-xl border border-border bg-surface-secondary py-1.5 shadow-lg"
    >
      {lists.map((list) => {
        const shown = list.id === activeListId;
        return (
          <div key={list.id} className="group/row flex items-center pr-2 hover:bg-surface-hover">
            <button
              type="button"
              role="menuitem"
              aria-current={shown ? "true" : undefined}
              onClick={() => {
                setActiveList(list.id);
                onClose();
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
                  onClick={() => {
                    deleteList(list.id);
                    setConfirmId(null);
                  }}
                  className="cursor-pointer text-[10px] font-medium text-danger hover:text-danger-hover"
                >
                  Confirm
                </button>
              ) : (
                <button
                  type="button"
                  title="Delete list"
                  aria-label={`Delete list ${list.name}`}
                  onClick={() => setConfirmId(list.id)}
                  className="cursor-pointer p-0.5 text-text-muted opacity-0 transition-opacity group-hover/row:opacity-100 hover:text-danger"
                >
                  <CrossIcon size={10} />
                </button>
              ))}
          </div>
        );
      })}
      <div className="my-1 border-t border-border" />
      {formOpen ? (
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
                setFormOpen(false);
              }
            }}
            onBlur={() => {
              if (!name.trim()) setFormOpen(false);
            }}
            className="w-full rounded-md bg-surface px-2 py-1 text-xs text-text-primary outline-none placeholder:text-text-muted"
          />
        </div>
      ) : (
        <button
          type="button"
          onClick={() => setFormOpen(true)}
          className={cn("w-full cursor-pointer px-3 py-1.5 text-left text-xs text-text-muted hover:bg-surface-hover hover:text-text-primary")}
        >
          + New List
        </button>
      )}
    </div>
  );
}
