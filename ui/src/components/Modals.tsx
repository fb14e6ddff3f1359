import { restartApp } from "../behaviours";
import { isOnBreak } from "../stores/derived";
import { useTasksStore } from "../stores/tasks";
import { useUIStore } from "../stores/ui";
import { ModalBody, ModalButton, ModalFrame, ModalHeading } from "./ModalFrame";

function ConfirmDelete() {
  const targetId = useUIStore((s) => s.deleteTargetId);
  const task = useTasksStore((s) => (targetId != null ? s.tasks[targetId] : undefined));
  if (!task || targetId == null) return null;
  const ui = () => useUIStore.getState();
  const cancel = () => {
    ui().setDeleteTarget(null);
    ui().clearOverlay();
  };
  return (
    <ModalFrame label="Delete task?" onClose={cancel}>
      <ModalHeading>Delete task?</ModalHeading>
      <ModalBody truncate>&ldquo;{task.title}&rdquo;</ModalBody>
      <div className="flex gap-2">
        <ModalButton kind="secondary" large onClick={cancel}>
          Cancel
        </ModalButton>
        <ModalButton
          kind="danger"
          large
          onClick={() => {
            useTasksStore.getState().deleteTask(targetId);
            ui().setDeleteTarget(null);
            ui().clearOverlay();
          }}
        >
          Delete
        </ModalButton>
      </div>
    </ModalFrame>
  );
}

function PomodoroNudge() {
  const clear = () => useUIStore.getState().clearOverlay();
  return (
    <ModalFrame label="Time for a break?" onClose={clear}>
      <ModalHeading>Time for a break?</ModalHeading>
      <ModalBody>You&apos;ve been focused for a while. A short break helps maintain productivity.</ModalBody>
      <div className="flex gap-2">
        <ModalButton kind="secondary" onClick={clear}>
          Keep Going
        </ModalButton>
        <ModalButton
          kind="accent"
          onClick={() => {
            const current = useTasksStore.getState().getActiveTask();
            // A task already on a break keeps its one open break segment.
            if (current && !isOnBreak(useTasksStore.getState())) useTasksStore.getState().startBreak(current.id);
            clear();
          }}
        >
          Take Break
        </ModalButton>
      </div>
    </ModalFrame>
  );
}

function CheckIn() {
  const current = useTasksStore((s) => s.getActiveTask());
  const clear = () => useUIStore.getState().clearOverlay();
  return (
    <ModalFrame label="Still working on this?" onClose={clear}>
      <ModalHeading>Still working on this?</ModalHeading>
      {current ? <ModalBody truncate>&ldquo;{current.title}&rdquo;</ModalBody> : <div className="mb-4" />}
      <div className="flex gap-2">
        <ModalButton kind="secondary" onClick={clear}>
          Yes, continue
        </ModalButton>
        <ModalButton
          kind="success"
          onClick={() => {
            const t = useTasksStore.getState().getActiveTask();
            if (t) useTasksStore.getState().completeTask(t.id);
            clear();
          }}
        >
          Done
        </ModalButton>
        <ModalButton
          kind="text"
          wide={false}
          onClick={() => {
            const t = useTasksStore.getState().getActiveTask();
            if (t) useTasksStore.getState().skipTask(t.id);
            clear();
          }}
        >
          Skip
        </ModalButton>
      </div>
    </ModalFrame>
  );
}

function UpdateReady() {
  const clear = () => useUIStore.getState().clearOverlay();
  return (
    <ModalFrame label="Update Ready" onClose={clear}>
      <ModalHeading>Update Ready</ModalHeading>
      <ModalBody>A new version has been downloaded. Restart to apply the update.</ModalBody>
      <div className="flex gap-2">
        <ModalButton kind="secondary" onClick={clear}>
          Later
        </ModalButton>
        <ModalButton
          kind="accent"
          onClick={() => {
            // A failed restart changes nothing: the prompt stays open.
            restartApp().catch(() => {});
          }}
        >
          Restart Now
        </ModalButton>
      </div>
    </ModalFrame>
  );
}

/** The one modal prompt that the open overlay names, if any. */
export function ModalPrompt() {
  const overlay = useUIStore((s) => s.activeOverlay);
  switch (overlay) {
    case "confirm-delete":
      return <ConfirmDelete />;
    case "pomodoro-nudge":
      return <PomodoroNudge />;
    case "check-in":
      return <CheckIn />;
    case "update-ready":
      return <UpdateReady />;
    default:
      return null;
  }
}
