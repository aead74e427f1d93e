import { activeLocale } from "./runtime";

const DEFAULT_DATE_TIME: Intl.DateTimeFormatOptions = { dateStyle: "short", timeStyle: "short" };

/**
 * A moment in the display language (short date and time unless told
 * otherwise). Anything that is not a valid date comes back as its text.
 */
export function formatDateTime(value: unknown, options?: Intl.DateTimeFormatOptions): string {
  // Only dates, texts and numbers name a moment; `new Date(null)` would be 1970.
  const date =
    value instanceof Date ? value : typeof value === "string" || typeof value === "number" ? new Date(value) : null;
  if (date === null || Number.isNaN(date.getTime())) return String(value);
  return new Intl.DateTimeFormat(activeLocale(), options ?? DEFAULT_DATE_TIME).format(date);
}

export function formatNumber(value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(activeLocale(), options).format(value);
}

/** Texts joined as a conjunction list ("a, b, and c" in English). */
export function formatList(texts: readonly string[]): string {
  return new Intl.ListFormat(activeLocale(), { style: "long", type: "conjunction" }).format(texts);
}
