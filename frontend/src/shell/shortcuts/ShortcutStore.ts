import { create } from "zustand";
import { findShortcutCommand, shortcutCommands } from "./commands";
import { normalizeKeyEvent, type KeyEventLike } from "./keys";

/** Command id → key, or null for "no key". Only choices that differ from the default stand here. */
export type ShortcutOverrides = Readonly<Record<string, string | null>>;

export const SHORTCUTS_STORAGE_KEY = "sorrelwick.shortcuts.v1";

/**
 * The stored overrides. The entry can come from a foreign settings file, so
 * only members that name a command and hold a text or null are taken; the
 * stored text itself stays as it is until the next change.
 */
export function parseShortcutOverrides(text: string | null): ShortcutOverrides {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  const overrides: Record<string, string | null> = {};
  for (const [id, key] of Object.entries(value)) {
    if (findShortcutCommand(id) && (typeof key === "string" || key === null)) overrides[id] = key;
  }
  return overrides;
}

export function loadShortcutOverrides(): ShortcutOverrides {
  try {
    return parseShortcutOverrides(localStorage.getItem(SHORTCUTS_STORAGE_KEY));
  } catch {
    return {};
  }
}

function storeOverrides(overrides: ShortcutOverrides): void {
  try {
    if (Object.keys(overrides).length === 0) localStorage.removeItem(SHORTCUTS_STORAGE_KEY);
    else localStorage.setItem(SHORTCUTS_STORAGE_KEY, JSON.stringify(overrides));
  } catch {
    // The overrides still apply until the page is reloaded.
  }
}

export interface ShortcutState {
  overrides: ShortcutOverrides;
}

export const ShortcutStore = create<ShortcutState>()(() => ({ overrides: loadShortcutOverrides() }));

/** The command's key: its override (null included), else its default; null for an unknown id. */
export function effectiveShortcut(
  id: string,
  overrides: ShortcutOverrides = ShortcutStore.getState().overrides,
): string | null {
  if (Object.hasOwn(overrides, id)) return overrides[id];
  return findShortcutCommand(id)?.default ?? null;
}

/** The first command, in table order, whose key is the event's. */
export function commandForKeyEvent(
  event: KeyEventLike,
  overrides: ShortcutOverrides = ShortcutStore.getState().overrides,
): string | null {
  const key = normalizeKeyEvent(event);
  if (key === null) return null;
  return shortcutCommands.find((c) => effectiveShortcut(c.id, overrides) === key)?.id ?? null;
}

/**
 * Gives `key` (or no key) to the command: every other command holding the key
 * loses it, and an override equal to its default is dropped. Answers the new
 * overrides and the label of the command whose key was taken (the last one).
 */
export function applyAssignment(
  current: ShortcutOverrides,
  id: string,
  key: string | null,
): { overrides: ShortcutOverrides; displaced: string | null } {
  const target = findShortcutCommand(id);
  if (!target) return { overrides: current, displaced: null };
  const next: Record<string, string | null> = { ...current };
  let displaced: string | null = null;
  if (key !== null) {
    for (const other of shortcutCommands) {
      if (other.id === id || effectiveShortcut(other.id, next) !== key) continue;
      next[other.id] = null;
      displaced = other.label;
    }
  }
  if (key === target.default) delete next[id];
  else next[id] = key;
  for (const command of shortcutCommands) {
    if (Object.hasOwn(next, command.id) && next[command.id] === command.default) delete next[command.id];
  }
  return { overrides: next, displaced };
}

/** Assigns, stores and publishes; answers the label of the command that lost the key, or null. */
export function assignShortcut(id: string, key: string | null): string | null {
  const { overrides, displaced } = applyAssignment(ShortcutStore.getState().overrides, id, key);
  storeOverrides(overrides);
  ShortcutStore.setState({ overrides });
  return displaced;
}

export function resetShortcuts(): void {
  storeOverrides({});
  ShortcutStore.setState({ overrides: {} });
}
