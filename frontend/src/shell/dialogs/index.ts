export {
  DialogStore,
  confirmDialog,
  dismissToast,
  showDialog,
  showToast,
  type DialogAnswer,
  type DialogButton,
  type DialogRequest,
  type Toast,
  type ToastKind,
} from "./DialogStore";
export { DialogHost } from "./DialogHost";
export { grabKeys, pushModal, topModal, useModal, type KeyGrab } from "./modalStack";
