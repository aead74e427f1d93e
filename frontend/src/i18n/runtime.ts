import { defaultTables, type LanguageTables, type LocaleCode } from "./tables";

export type TextParams = Readonly<Record<string, unknown>>;

const FALLBACK_LOCALE: LocaleCode = "en";
const PLACEHOLDER = /\{\{\s*(\w+)\s*\}\}/g;

let tables: LanguageTables = defaultTables;
let active: LocaleCode = "ja";

const pluralRules = new Map<LocaleCode, Intl.PluralRules>();
function pluralCategory(locale: LocaleCode, count: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count);
}

/** Switches the language `translate` answers in (the locale store calls this). */
export function setActiveLocale(locale: LocaleCode): void {
  active = locale;
}

export function activeLocale(): LocaleCode {
  return active;
}

/** Replaces the merged tables, returning the previous ones (for tests with small tables). */
export function setTextTables(next: LanguageTables): LanguageTables {
  const previous = tables;
  tables = next;
  return previous;
}

function lookup(locale: LocaleCode, key: string, count: number | undefined): string | undefined {
  const table = tables[locale];
  if (count !== undefined) {
    if (count === 0) {
      const zero = table.get(`${key}_zero`);
      if (zero !== undefined) return zero;
    }
    const form = table.get(`${key}_${pluralCategory(locale, count)}`);
    if (form !== undefined) return form;
  }
  return table.get(key);
}

function interpolate(text: string, params: TextParams | undefined): string {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(params, name) && params[name] !== undefined ? String(params[name]) : whole,
  );
}

/**
 * The text of `key` in the display language with `{{name}}` filled from
 * `params`; a number `count` also picks the plural form. Falls back to English,
 * then to the key itself.
 *
 * Parameters are inserted without any escaping, and they carry file names and
 * back-end texts: the result must only ever be rendered as React text (or set
 * as textContent), never through innerHTML or dangerouslySetInnerHTML.
 */
export function translate(key: string, params?: TextParams): string {
  const count = typeof params?.count === "number" ? params.count : undefined;
  const text =
    lookup(active, key, count) ?? (active === FALLBACK_LOCALE ? undefined : lookup(FALLBACK_LOCALE, key, count));
  return text === undefined ? key : interpolate(text, params);
}

/**
 * The translation of a back-end message key, or `fallback` (the back end's own
 * text) when the key has no Japanese text. Only text and finite-number
 * parameters are used; anything else leaves its placeholder visible.
 */
export function localizeBackendMessage(messageKey: unknown, params: unknown, fallback: string): string {
  if (typeof messageKey !== "string" || !tables.ja.has(messageKey)) return fallback;
  const usable: Record<string, string | number> = {};
  if (params !== null && typeof params === "object" && !Array.isArray(params)) {
    for (const [name, value] of Object.entries(params)) {
      if (typeof value === "string" || (typeof value === "number" && Number.isFinite(value))) usable[name] = value;
    }
  }
  return translate(messageKey, usable);
}
