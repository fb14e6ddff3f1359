import { useSettingsStore } from "../stores/settings";
import { isOnBreak, listViewOf } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { useUIStore } from "../stores/ui";
import { ActiveTaskCard } from "./ActiveTaskCard";
import { AddBar } from "./AddBar";
import { BreakCard } from "./BreakCard";
import { Celebration } from "./Celebration";
import { CompletedSection } from "./CompletedSection";
import { EmptyListView } from "./EmptyListView";
import { Header } from "./Header";
import { ListProgress } from "./ListProgress";
import { PendingList } from "./PendingList";
import { SettingsView } from "./SettingsView";
import { WeeklySummary } from "./WeeklySummary";

function CurrentTaskSlot() {
  const task = useTasksStore((s) => s.getActiveTask());
  const activeListId = useTasksStore((s) => s.activeListId);
  const onBreak = useTasksStore(isOnBreak);
  // A current task of another list shows nothing until that list is shown.
  if (!task || task.listId !== activeListId) return null;
  return onBreak ? <BreakCard /> : <ActiveTaskCard task={task} />;
}

function MiddleArea() {
  const hasTasks = useTasksStore((s) => listViewOf(s.tasks, s.activeListId).all.length > 0);
  const overlay = useUIStore((s) => s.activeOverlay);
  const celebrationsEnabled = useSettingsStore((s) => Boolean(s.settings?.celebrationsEnabled));
  return (
    <main className="mt-1 flex min-h-0 flex-1 flex-col overflow-y-auto">
      {hasTasks ? (
        <>
          <ListProgress />
          {overlay === "celebration" && celebrationsEnabled ? (
            <Celebration />
          ) : (
            <>
              <CurrentTaskSlot />
              <PendingList />
              <CompletedSection />
            </>
          )}
        </>
      ) : (
        <EmptyListView />
      )}
    </main>
  );
}

export function FullLayout() {
  const overlay = useUIStore((s) => s.activeOverlay);
  return (
    <div
      data-testid="full-layout"
      className="flex h-full flex-col overflow-hidden rounded-[14px] bg-surface"
      style={{ paddingTop: 10, paddingLeft: 8, paddingRight: 8, paddingBottom: 8 }}
    >
      {overlay === "settings" ? (
        <SettingsView />
      ) : overlay === "weekly-summary" ? (
        <WeeklySummary />
      ) : (
        <>
          <Header />
          <MiddleArea />
          <AddBar />
        </>
      )}
    </div>
  );
}
