import { createRoot } from "react-dom/client";
import { initLocale, LOCALE_STORAGE_KEY, type PreferenceStorage } from "../i18n";
import { channel, invoke } from "./bridge";
import { Root } from "./Root";

export const LOCALE_BOOTSTRAP_TIMEOUT_MS = 2000;

function localStorageOrNull(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function preferredLanguages(): string[] {
  if (typeof navigator === "undefined") return ["en"];
  const list = navigator.languages?.length ? navigator.languages : [navigator.language];
  return list.filter((l): l is string => typeof l === "string");
}

/** Any preference of ours but the language tells of a profile that was used before. */
export function hasBrowserProfile(storage: Storage | null): boolean {
  try {
    for (let i = 0; storage && i < storage.length; i++) {
      const key = storage.key(i);
      if (key && key !== LOCALE_STORAGE_KEY && (key.startsWith("sorrelwick.") || key.startsWith("sw."))) return true;
    }
  } catch {
    // unreadable storage counts as none
  }
  return false;
}

/**
 * The back end's locale data, waited for at most 2 s. A late, failed or
 * malformed answer leaves the web view's languages and an existing profile.
 */
export async function desktopLocaleStartup(
  call: (name: string) => Promise<unknown>,
  languages: string[],
  timeoutMs = LOCALE_BOOTSTRAP_TIMEOUT_MS,
): Promise<{ languages: string[]; existingProfile: boolean }> {
  const result = { languages, existingProfile: true };
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const answer = await Promise.race([
      call("ui_locale_bootstrap"),
      new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error("locale bootstrap timeout")), timeoutMs);
      }),
    ]);
    if (answer && typeof answer === "object") {
      const { existingProfile, preferredLanguages: preferred } = answer as Record<string, unknown>;
      if (typeof existingProfile === "boolean") result.existingProfile = existingProfile;
      if (Array.isArray(preferred) && preferred.length > 0 && preferred.every((l) => typeof l === "string")) {
        result.languages = preferred as string[];
      }
    }
  } catch {
    // ignored: see above
  } finally {
    clearTimeout(timer);
  }
  return result;
}

/** Settles the language, then draws the first screen into #root. */
export async function bootstrapApp(): Promise<void> {
  const storage = localStorageOrNull();
  const languages = preferredLanguages();
  const guarded: PreferenceStorage | null = storage;
  if (channel()) {
    const startup = await desktopLocaleStartup((name) => invoke(name), languages);
    initLocale({ storage: guarded, ...startup, setNativeLocale: (locale) => invoke("set_ui_locale", { locale }) });
  } else {
    initLocale({ storage: guarded, languages, existingProfile: hasBrowserProfile(storage) });
  }
  const element = document.getElementById("root");
  if (element) createRoot(element).render(<Root />);
}
