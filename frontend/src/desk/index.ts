// The desk: the file browser view and its scan-folder state.
export { DeskView, type DeskViewProps } from "./DeskView";
export { ScanFolderStore, type ScanFolderState } from "./ScanFolderStore";
