import core from "./tables/core.json";
import viewer from "./tables/viewer.json";
import support from "./tables/support.json";
import native from "./tables/native.json";
import updates from "./tables/updates.json";
import shell from "./tables/shell.json";
import late from "./tables/late.json";

export const LOCALES = ["ja", "en", "mn"] as const;
export type LocaleCode = (typeof LOCALES)[number];

/** One table file: key → its text in each language, null while not yet written. */
export type TextTable = Record<string, Partial<Record<LocaleCode, string | null>>>;

/** The merged texts of one language; a key without a text is absent. */
export type LanguageTables = Record<LocaleCode, ReadonlyMap<string, string>>;

/**
 * Merges table files in the order given, later entries replacing earlier ones
 * with the same key. A missing text leaves the key out of that language, so
 * lookup falls back to English and then to the key.
 */
export function buildTables(sources: readonly TextTable[]): LanguageTables {
  const maps = { ja: new Map<string, string>(), en: new Map<string, string>(), mn: new Map<string, string>() };
  for (const table of sources) {
    for (const [key, entry] of Object.entries(table)) {
      for (const locale of LOCALES) {
        const text = entry[locale];
        if (typeof text === "string") maps[locale].set(key, text);
        else maps[locale].delete(key);
      }
    }
  }
  return maps;
}

export const defaultTables: LanguageTables = buildTables([core, viewer, support, native, updates, shell, late]);
