// The shell: the main screen and the store of open documents. The back end
// adapter and the dialogs have entry points of their own (./backend, ./dialogs).
export { MainApp } from "./MainApp";
export * from "./documentStore";
export { createDesktopBackend } from "./backend/desktop";
export { channel } from "./bridge";
export { DialogStore } from "./dialogs/DialogStore";
export { isModalOpen } from "./keyboard";
export { ErrorScreen, LoadingScreen } from "./screens";
export { useAppVersion } from "./useAppVersion";
