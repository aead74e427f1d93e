import { create } from "zustand";

export const thumbZoomLevels = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4] as const;
export const THUMB_ZOOM_KEY = "sorrelwick.thumbzoom.v1";

export type ThumbGrid = "organizer" | "desk";

export interface ThumbZoomState {
  organizer: number;
  desk: number;
  set(grid: ThumbGrid, value: number): void;
  step(grid: ThumbGrid, by: 1 | -1): void;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

const isLevel = (value: unknown): value is number => (thumbZoomLevels as readonly unknown[]).includes(value);

export function loadThumbZoom(text: string | null | undefined): { organizer: number; desk: number } {
  let stored: Record<string, unknown> = {};
  try {
    const parsed = text ? JSON.parse(text) : null;
    if (parsed && typeof parsed === "object") stored = parsed;
  } catch {
    // unreadable: both grids at 1
  }
  return { organizer: isLevel(stored.organizer) ? stored.organizer : 1, desk: isLevel(stored.desk) ? stored.desk : 1 };
}

function readStored(): string | null {
  try {
    return storage()?.getItem(THUMB_ZOOM_KEY) ?? null;
  } catch {
    return null;
  }
}

export const ThumbZoomStore = create<ThumbZoomState>()((set, get) => ({
  ...loadThumbZoom(readStored()),
  set(grid, value) {
    set({ [grid]: value } as Pick<ThumbZoomState, ThumbGrid>);
    const { organizer, desk } = get();
    try {
      storage()?.setItem(THUMB_ZOOM_KEY, JSON.stringify({ organizer, desk }));
    } catch {
      // a full or refused storage only loses the setting
    }
  },
  step(grid, by) {
    const current = get()[grid];
    const at = thumbZoomLevels.indexOf(current as (typeof thumbZoomLevels)[number]);
    const from = at < 0 ? thumbZoomLevels.indexOf(1) : at;
    const next = thumbZoomLevels[Math.max(0, Math.min(thumbZoomLevels.length - 1, from + by))];
    if (next !== current) get().set(grid, next);
  },
}));
