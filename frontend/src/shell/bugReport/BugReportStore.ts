import { create } from "zustand";

export interface BugReportState {
  open: boolean;
  show(): void;
  hide(): void;
}

export const BugReportStore = create<BugReportState>()((set) => ({
  open: false,
  show: () => set({ open: true }),
  hide: () => set({ open: false }),
}));
