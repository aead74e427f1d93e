// The update notice: its store, the checks and installs, and what shows them.
export { UpdateStore, initialUpdateState, type UpdatePhase, type UpdateState } from "./UpdateStore";
export {
  checkForUpdate,
  installUpdate,
  openUpdateDialog,
  setUpdateAutoCheck,
  snoozeUpdate,
  startUpdateScheduler,
  type CheckTrigger,
} from "./operations";
export { UpdateBadge } from "./UpdateBadge";
export { UpdateDialog, type UpdateDialogProps } from "./UpdateDialog";
export { UpdateRow } from "./UpdateRow";
