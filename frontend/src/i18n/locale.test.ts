import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LOCALE_STORAGE_KEY,
  LocaleStore,
  currentLocale,
  initLocale,
  localeName,
  parseLocalePreference,
  setPreference,
  type PreferenceStorage,
} from "./locale";
import { translate } from "./runtime";

/** A storage whose reads and writes can be refused. */
function memoryStorage(initial?: string, refuse: { read?: boolean; write?: boolean } = {}) {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(LOCALE_STORAGE_KEY, initial);
  const storage: PreferenceStorage = {
    getItem: (key) => {
      if (refuse.read) throw new Error("SecurityError");
      return items.get(key) ?? null;
    },
    setItem: (key, value) => {
      if (refuse.write) throw new Error("QuotaExceededError");
      items.set(key, value);
    },
  };
  return { storage, stored: () => items.get(LOCALE_STORAGE_KEY) };
}

const pref = (preference: string) => JSON.stringify({ version: 1, preference });

afterEach(() => {
  initLocale({ storage: memoryStorage().storage, languages: ["ja"], existingProfile: true });
});

describe("initLocale", () => {
  it.each<[string, string | undefined, string[], boolean, string, string | undefined]>([
    [
      "first start follows the first supported system language",
      undefined,
      ["zh-Hant-TW", "mn-Cyrl-MN", "en-US"],
      false,
      "mn",
      pref("system"),
    ],
    ["no supported system language gives English", undefined, ["fr-FR", "de-DE"], false, "en", pref("system")],
    ["an existing profile without a stored choice keeps Japanese", undefined, ["en-US"], true, "ja", pref("ja")],
    ["bad JSON is overwritten", "{version:1", ["en"], false, "en", pref("system")],
    [
      "another version is overwritten",
      JSON.stringify({ version: 2, preference: "mn" }),
      ["en"],
      true,
      "ja",
      pref("ja"),
    ],
    ["an unknown language is overwritten", pref("fr"), ["en"], false, "en", pref("system")],
    [
      "an array is overwritten",
      JSON.stringify([{ version: 1, preference: "mn" }]),
      ["en"],
      false,
      "en",
      pref("system"),
    ],
    ["underscore and letter case are read", undefined, ["ja_JP"], false, "ja", pref("system")],
    ["white space and letter case are read", undefined, [" EN-us "], false, "en", pref("system")],
    ["a valid stored choice wins and is left alone", pref("mn"), ["ja"], true, "mn", pref("mn")],
    [
      "a stored system choice resolves from the languages",
      pref("system"),
      ["fr", "ja-JP"],
      false,
      "ja",
      pref("system"),
    ],
  ])("%s", (_name, initial, languages, existingProfile, locale, storedAfter) => {
    const s = memoryStorage(initial);
    initLocale({ storage: s.storage, languages, existingProfile });
    expect(LocaleStore.getState()).toEqual({
      locale,
      preference: JSON.parse(storedAfter!).preference,
      storageAvailable: true,
    });
    expect(currentLocale()).toBe(locale);
    expect(document.documentElement.lang).toBe(locale);
    expect(s.stored()).toBe(storedAfter);
  });

  it("counts a refused read as nothing stored", () => {
    const s = memoryStorage(pref("mn"), { read: true });
    initLocale({ storage: s.storage, languages: ["en"], existingProfile: true });
    expect(LocaleStore.getState()).toEqual({ locale: "ja", preference: "ja", storageAvailable: true });
    expect(s.stored()).toBe(pref("ja"));
  });

  it("without storage applies the language and reports that it cannot be kept", () => {
    initLocale({ storage: null, languages: ["mn"], existingProfile: false });
    expect(LocaleStore.getState()).toEqual({ locale: "mn", preference: "system", storageAvailable: false });
  });
});

describe("setPreference", () => {
  it("switches at once and stores the choice", () => {
    const s = memoryStorage(pref("ja"));
    initLocale({ storage: s.storage, languages: ["ja"], existingProfile: true });
    const seen: string[] = [];
    const stop = LocaleStore.subscribe((state) => seen.push(`${state.locale}:${translate("core.system")}`));
    setPreference("en");
    stop();
    expect(seen).toEqual(["en:System default"]);
    expect(s.stored()).toBe(pref("en"));
  });

  it("ignores anything but a valid preference", () => {
    const s = memoryStorage(pref("mn"));
    initLocale({ storage: s.storage, languages: ["ja"], existingProfile: true });
    for (const bad of ["fr", "EN", "", null, 1, { preference: "en" }]) setPreference(bad);
    expect(LocaleStore.getState().locale).toBe("mn");
    expect(s.stored()).toBe(pref("mn"));
  });

  it("with refused writes applies English for now and the next start keeps the old language", () => {
    const s = memoryStorage(pref("ja"), { write: true });
    initLocale({ storage: s.storage, languages: ["mn"], existingProfile: true });
    expect(LocaleStore.getState().storageAvailable).toBe(true);

    setPreference("en");
    expect(LocaleStore.getState()).toEqual({ locale: "en", preference: "en", storageAvailable: false });
    expect(translate("core.system")).toBe("System default");

    initLocale({ storage: s.storage, languages: ["mn"], existingProfile: true });
    expect(LocaleStore.getState()).toEqual({ locale: "ja", preference: "ja", storageAvailable: true });
  });

  it("tells the back end the code and ignores its failures", async () => {
    const s = memoryStorage();
    const native = vi.fn<(code: string) => unknown>();
    native.mockImplementationOnce(() => undefined);
    native.mockImplementationOnce(() => {
      throw new Error("no menu");
    });
    native.mockImplementationOnce(() => Promise.reject(new Error("no menu")));
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      initLocale({ storage: s.storage, languages: ["mn"], existingProfile: false, setNativeLocale: native });
      setPreference("en");
      setPreference("ja");
      await new Promise((r) => setTimeout(r, 0));
    } finally {
      process.off("unhandledRejection", unhandled);
    }
    expect(native.mock.calls).toEqual([["mn"], ["en"], ["ja"]]);
    expect(LocaleStore.getState()).toEqual({ locale: "ja", preference: "ja", storageAvailable: true });
    expect(s.stored()).toBe(pref("ja"));
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("parseLocalePreference and localeName", () => {
  it.each<[string | null, string | null]>([
    [pref("system"), "system"],
    [pref("mn"), "mn"],
    [null, null],
    ["", null],
    ["null", null],
    ['"en"', null],
    [JSON.stringify({ version: "1", preference: "en" }), null],
    [JSON.stringify({ preference: "en" }), null],
    [JSON.stringify({ version: 1, preference: "Ja" }), null],
    [JSON.stringify({ version: 1 }), null],
  ])("%s → %s", (text, expected) => {
    expect(parseLocalePreference(text)).toBe(expected);
  });

  it("names languages in their own language and the system choice in the display language", () => {
    initLocale({ storage: null, languages: ["mn"], existingProfile: false });
    expect(["system", "ja", "en", "mn"].map((p) => localeName(p as "system"))).toEqual([
      "Системийн тохиргоо",
      "日本語",
      "English",
      "Монгол",
    ]);
  });
});
