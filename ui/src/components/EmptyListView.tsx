import { listViewOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { CheckBoxIcon } from "./icons";

const pickButton =
  "mt-3 cursor-pointer rounded-lg px-3 py-1.5 text-xs text-text-muted transition-colors hover:bg-surface-secondary hover:text-text-primary";

export function EmptyListView() {
  const week = useTasksStore((s) => listViewOf(s.tasks, "this-week").pending.length);
  const backlog = useTasksStore((s) => listViewOf(s.tasks, "backlog").pending.length);
  const lists = useTasksStore((s) => s.lists);
  const activeListId = useTasksStore((s) => s.activeListId);
  const setActiveList = useTasksStore((s) => s.setActiveList);

  const list = lists.find((l) => l.id === activeListId);
  const onToday = activeListId === "today";
  const showWeek = onToday && week > 0;
  const showBacklog = onToday && week === 0 && backlog > 0;

  return (
    <div className="flex flex-1 flex-col items-center justify-center py-12 text-center">
      <CheckBoxIcon size={32} className="mb-2 text-text-muted opacity-50" />
      <p className="text-sm text-text-secondary">No tasks in {list ? list.name : "this list"}</p>
      {showWeek && (
        <button type="button" className={pickButton} onClick={() => setActiveList("this-week")}>
          Pick from This Week ({week})
        </button>
      )}
      {showBacklog && (
        <button type="button" className={pickButton} onClick={() => setActiveList("backlog")}>
          Pick from Backlog ({backlog})
        </button>
      )}
      {!showWeek && !showBacklog && <p className="mt-1 text-xs text-text-muted">Add a task below to get started</p>}
    </div>
  );
}
