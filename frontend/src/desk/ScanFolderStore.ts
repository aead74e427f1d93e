import { create } from "zustand";

/** Whether the desk shows its scan-folder panel. */
export interface ScanFolderState {
  open: boolean;
  show(): void;
  hide(): void;
}

export const ScanFolderStore = create<ScanFolderState>()((set) => ({
  open: false,
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));
