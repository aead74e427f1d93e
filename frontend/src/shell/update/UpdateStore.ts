import { create } from "zustand";
import type { UpdateOffer, UpdateSupport } from "../backend";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "confirming" | "installing" | "failed";

export interface UpdateState {
  support: UpdateSupport | null;
  phase: UpdatePhase;
  update: UpdateOffer | null;
  downloaded: boolean;
  received: number;
  total: number | null;
  error: string | null;
  errorKey: string | null;
  dialogOpen: boolean;
  autoCheck: boolean;
}

export const AUTO_KEY = "sw.update.auto";
export const SNOOZE_KEY = "sw.update.snooze";
export const LAST_VERSION_KEY = "sw.update.lastVersion";

export const SNOOZE_MS = 86_400_000;
export const BACKGROUND_INTERVAL_MS = 14_400_000;
export const STARTUP_DELAY_MS = 3_000;

// Storage that throws counts as no value; a write that throws is dropped.
export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // preferences are best effort
  }
}

export function isBusy(phase: UpdatePhase): boolean {
  return phase === "checking" || phase === "downloading" || phase === "confirming" || phase === "installing";
}

export function initialUpdateState(): UpdateState {
  return {
    support: null,
    phase: "idle",
    update: null,
    downloaded: false,
    received: 0,
    total: null,
    error: null,
    errorKey: null,
    dialogOpen: false,
    autoCheck: readStored(AUTO_KEY) !== "0",
  };
}

export const UpdateStore = create<UpdateState>()(() => initialUpdateState());

/** Whether `version` is postponed at `now` by the stored snooze. */
export function isSnoozed(version: string, now: number, stored: string | null = readStored(SNOOZE_KEY)): boolean {
  if (stored === null) return false;
  try {
    const snooze = JSON.parse(stored) as { version?: unknown; until?: unknown } | null;
    return snooze?.version === version && typeof snooze.until === "number" && snooze.until > now;
  } catch {
    return false;
  }
}

/** Which failure text a failed step shows. */
export function failureKey(step: "download" | "install", message: string): string {
  if (step === "install") return "support.update.installFailure";
  return /signature|minisign|signed for version/i.test(message)
    ? "support.update.signatureFailure"
    : "support.update.downloadFailure";
}

/** Bytes as megabytes with one fractional digit, in the locale's number format. */
export function megabytes(bytes: number, format: (value: number, options: Intl.NumberFormatOptions) => string): string {
  return `${format(bytes / 1024 / 1024, { minimumFractionDigits: 1, maximumFractionDigits: 1 })} MB`;
}
