import { useMemo } from "react";
import { create } from "zustand";
import { LOCALES, type LocaleCode } from "./tables";
import { activeLocale, setActiveLocale, translate, type TextParams } from "./runtime";

export type Preference = "system" | LocaleCode;

export const LOCALE_STORAGE_KEY = "sorrelwick.locale.v1";

export interface LocaleState {
  locale: LocaleCode;
  preference: Preference;
  /** The last attempt to store the preference succeeded, or none was made. */
  storageAvailable: boolean;
}

export const LocaleStore = create<LocaleState>()(() => ({
  locale: "ja",
  preference: "system",
  storageAvailable: true,
}));

/** What `initLocale` needs of local storage. */
export interface PreferenceStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface LocaleStartup {
  storage?: PreferenceStorage | null;
  languages: readonly string[];
  existingProfile: boolean;
  setNativeLocale?: (locale: LocaleCode) => unknown;
}

let storage: PreferenceStorage | null = null;
let languages: readonly string[] = [];
let setNativeLocale: (locale: LocaleCode) => unknown = () => undefined;

function isLocale(value: unknown): value is LocaleCode {
  return typeof value === "string" && (LOCALES as readonly string[]).includes(value);
}

export function isPreference(value: unknown): value is Preference {
  return value === "system" || isLocale(value);
}

/** The stored preference, or null for anything but `{"version":1,"preference":…}`; never throws. */
export function parseLocalePreference(text: string | null | undefined): Preference | null {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (!Object.hasOwn(record, "version") || record.version !== 1) return null;
  return isPreference(record.preference) ? record.preference : null;
}

/** The first preferred language that is one of ours ("mn-Cyrl-MN" → mn), else English. */
export function resolveSystemLocale(preferred: readonly unknown[]): LocaleCode {
  for (const entry of preferred) {
    if (typeof entry !== "string") continue;
    const code = entry.trim().toLowerCase().split(/[-_]/, 1)[0];
    if (isLocale(code)) return code;
  }
  return "en";
}

function storePreference(preference: Preference): boolean {
  if (!storage) return false;
  try {
    storage.setItem(LOCALE_STORAGE_KEY, JSON.stringify({ version: 1, preference }));
    return true;
  } catch {
    return false;
  }
}

// Only a start applies without storing, and a start has attempted no write yet.
function applyPreference(preference: Preference, store: boolean): void {
  const storageAvailable = store ? storePreference(preference) : true;
  const locale = preference === "system" ? resolveSystemLocale(languages) : preference;
  // Tables switch before subscribers hear of the change, so they re-render in the new language.
  setActiveLocale(locale);
  if (typeof document !== "undefined") document.documentElement.lang = locale;
  LocaleStore.setState({ locale, preference, storageAvailable });
  // The Quit item only follows the language; a failure to update it must not undo the change.
  try {
    void Promise.resolve(setNativeLocale(locale)).catch(() => undefined);
  } catch {
    // ignored: see above
  }
}

/**
 * Reads the stored preference, resolves the display language and tells the
 * back end. Called by the bootstrap before the first screen; calling it again
 * starts over with the new inputs.
 */
export function initLocale(startup: LocaleStartup): void {
  storage = startup.storage ?? null;
  languages = Array.isArray(startup.languages) ? [...startup.languages] : [];
  setNativeLocale = startup.setNativeLocale ?? (() => undefined);
  let raw: string | null;
  try {
    raw = storage ? storage.getItem(LOCALE_STORAGE_KEY) : null;
  } catch {
    raw = null;
  }
  const stored = parseLocalePreference(raw);
  const preference = stored ?? (startup.existingProfile ? "ja" : "system");
  applyPreference(preference, stored === null);
}

/** Applies and stores a preference chosen by the user; anything else is ignored. */
export function setPreference(preference: unknown): void {
  if (isPreference(preference)) applyPreference(preference, true);
}

export function currentLocale(): LocaleCode {
  return activeLocale();
}

const LANGUAGE_NAMES: Record<LocaleCode, string> = { ja: "日本語", en: "English", mn: "Монгол" };

/** A preference's name: the system choice in the display language, languages in their own. */
export function localeName(preference: Preference): string {
  return preference === "system" ? translate("core.system") : (LANGUAGE_NAMES[preference] ?? String(preference));
}

export interface UseLocale extends LocaleState {
  t: (key: string, params?: TextParams) => string;
  setPreference: (preference: Preference) => void;
}

/** The locale fields and `t`; the component re-renders on every change of the store. */
export function useLocale(): UseLocale {
  const state = LocaleStore();
  // A new `t` per language keeps memoised texts honest.
  const t = useMemo(() => (key: string, params?: TextParams) => translate(key, params), [state.locale]);
  return {
    locale: state.locale,
    preference: state.preference,
    storageAvailable: state.storageAvailable,
    t,
    setPreference,
  };
}
