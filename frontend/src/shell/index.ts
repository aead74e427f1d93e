// The shell: the main screen and the store of open documents. The back end
// adapter and the dialogs have entry points of their own (./backend, ./dialogs).
export { MainApp } from "./MainApp";
export * from "./documentStore";
