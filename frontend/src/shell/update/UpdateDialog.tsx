export interface UpdateDialogProps {
  confirmLeave: () => Promise<boolean>;
}

// Shown when an update is offered; this platform offers none yet.
export function UpdateDialog(_props: UpdateDialogProps) {
  return null;
}
