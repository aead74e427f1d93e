import { formatDateTime, localeName, parseLocalePreference, translate } from "../../i18n";

export const SETTINGS_FORMAT = "Sorrelwick.settings";
export const SETTINGS_VERSION = 1;
const LOCALE_KEY = "sorrelwick.locale.v1";

export interface SettingsFile {
  format: string;
  version: number;
  exportedAt: string;
  items: Record<string, string>;
}

export type SettingsStorage = Pick<Storage, "length" | "key" | "getItem" | "setItem">;

export function isSettingsKey(key: string): boolean {
  return key.startsWith("sorrelwick.") || key.startsWith("sw.");
}

/** The settings file's object from the given storage, keys in the storage's order. */
export function collectSettings(storage: SettingsStorage, now: Date = new Date()): SettingsFile {
  const items: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && isSettingsKey(key)) items[key] = storage.getItem(key) ?? "";
  }
  return { format: SETTINGS_FORMAT, version: SETTINGS_VERSION, exportedAt: now.toISOString(), items };
}

/** The file's text: one space per level, no line break at the end. */
export function settingsText(settings: SettingsFile): string {
  return JSON.stringify(settings, null, 1);
}

export class SettingsFileError extends Error {
  override name = "SettingsFileError";
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);

function checkLocale(items: Record<string, unknown>): void {
  if (!Object.hasOwn(items, LOCALE_KEY)) return;
  const value = items[LOCALE_KEY];
  if (typeof value !== "string" || parseLocalePreference(value) === null) {
    throw new SettingsFileError(translate("core.localeInvalid"));
  }
}

/** A settings file read and checked; throws a `SettingsFileError` with the text to show. */
export function parseSettingsFile(text: string): SettingsFile {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new SettingsFileError(translate("core.settingsInvalid"));
  }
  if (
    !isRecord(value) ||
    value.format !== SETTINGS_FORMAT ||
    value.version !== SETTINGS_VERSION ||
    !isRecord(value.items)
  ) {
    throw new SettingsFileError(translate("core.settingsInvalid"));
  }
  checkLocale(value.items);
  const items: Record<string, string> = {};
  for (const [key, item] of Object.entries(value.items)) {
    if (isSettingsKey(key) && typeof item === "string") items[key] = item;
  }
  const exportedAt = typeof value.exportedAt === "string" ? value.exportedAt : "";
  return { format: SETTINGS_FORMAT, version: SETTINGS_VERSION, exportedAt, items };
}

// Counted keys and how they count: elements of an array, or members of an object.
const COUNTED: readonly { key: string; shape: "array" | "object"; text: string }[] = [
  { key: "sorrelwick.signatures.v1", shape: "array", text: "core.signatureCount" },
  { key: "sorrelwick.desk.favorites.v1", shape: "array", text: "core.favoriteCount" },
  { key: "sorrelwick.customColors", shape: "array", text: "core.colorCount" },
  { key: "sorrelwick.shortcuts.v1", shape: "object", text: "shortcuts.settingsCount" },
  { key: "sorrelwick.scan.folders.v1", shape: "array", text: "updates.scanFolders" },
];

function countOf(text: string | undefined, shape: "array" | "object"): number {
  if (text === undefined) return 0;
  try {
    const value: unknown = JSON.parse(text);
    if (shape === "array") return Array.isArray(value) ? value.length : 0;
    return isRecord(value) ? Object.keys(value).length : 0;
  } catch {
    return 0;
  }
}

/** Short texts of what the settings hold, each only when its count is not zero. */
export function summariseSettings(settings: Pick<SettingsFile, "items">): string[] {
  const { items } = settings;
  const lines: string[] = [];
  for (const counted of COUNTED) {
    const count = countOf(items[counted.key], counted.shape);
    if (count > 0) lines.push(translate(counted.text, { count }));
  }
  const preference = parseLocalePreference(items[LOCALE_KEY]);
  if (preference !== null) lines.push(translate("core.importLanguage", { language: localeName(preference) }));
  const named = new Set([...COUNTED.map((c) => c.key), LOCALE_KEY]);
  const others = Object.keys(items).filter((key) => !named.has(key)).length;
  if (others > 0) lines.push(translate("updates.otherSettings", { count: others }));
  return lines;
}

/** Writes every item in order; answers how many. Keys the file lacks keep their values. */
export function applySettings(settings: Pick<SettingsFile, "items">, storage: Pick<Storage, "setItem">): number {
  checkLocale(settings.items);
  let written = 0;
  for (const [key, value] of Object.entries(settings.items)) {
    storage.setItem(key, value);
    written++;
  }
  return written;
}

/** The export date as the confirmation shows it. */
export function exportDateText(exportedAt: string): string {
  return exportedAt === "" ? translate("core.unknownDate") : formatDateTime(exportedAt);
}
