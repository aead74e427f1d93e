import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { localizeBackendMessage, setActiveLocale, setTextTables, translate } from "./runtime";
import { buildTables, defaultTables, type LocaleCode } from "./tables";
import { formatDateTime, formatList, formatNumber } from "./format";

afterEach(() => {
  setTextTables(defaultTables);
  setActiveLocale("ja");
});

describe("translate on the real tables", () => {
  it.each<[LocaleCode, string]>([
    ["en", "1 / 1 result"],
    ["ja", "1 / 1 件"],
    ["mn", "1 / 1 илэрц"],
  ])("picks the plural form of count 1 in %s", (locale, expected) => {
    setActiveLocale(locale);
    expect(translate("viewer.searchCount", { current: 1, count: 1 })).toBe(expected);
  });

  it.each<[LocaleCode, number, string]>([
    ["en", 0, "Imported 0 files into “Scans”"],
    ["en", 1, "Imported 1 file into “Scans”"],
    ["en", 2, "Imported 2 files into “Scans”"],
    ["en", 21, "Imported 21 files into “Scans”"],
    ["mn", 1, "1 файлыг “Scans” хавтсанд орууллаа"],
    ["mn", 21, "21 файлыг “Scans” хавтсанд орууллаа"],
  ])("fills a count message in %s for %i", (locale, count, expected) => {
    setActiveLocale(locale);
    expect(translate("updates.imported", { count, folder: "Scans" })).toBe(expected);
  });

  it("names one copied page in the singular", () => {
    setActiveLocale("en");
    expect(translate("quarto215.copiedPages", { count: 1, pages: "3" })).toMatch(/^Copied 1 page \(3\)\. /);
  });

  it("keeps the trailing space of a text that other text follows", () => {
    setActiveLocale("en");
    expect(translate("core.pagesDate", { count: 2 })).toBe("2 pages · ");
  });

  it("answers an unknown key with the key", () => {
    setActiveLocale("mn");
    expect(translate("core.nope")).toBe("core.nope");
  });
});

describe("translate on small tables", () => {
  beforeEach(() => {
    setTextTables(
      buildTables([
        {
          "t.files_zero": { ja: "ファイルなし", en: "No files", mn: null },
          "t.files_one": { ja: "{{count}} 件", en: "{{count}} file", mn: "{{count}} файл" },
          "t.files_other": { ja: "{{count}} 件", en: "{{count}} files", mn: null },
          "t.files": { ja: "件数", en: "Files", mn: null },
          // Mongolian forms that tell which category was picked.
          "t.pages_one": { ja: "{{count}} ページ", en: "{{count}} page", mn: "ганц: {{count}}" },
          "t.pages_other": { ja: "{{count}} ページ", en: "{{count}} pages", mn: "олон: {{count}}" },
          "t.only": { ja: "日本語だけ", en: null, mn: null },
          "t.greet": { ja: "{{ name }}さん、{{name}}さん", en: "Hello {{ name }}, {{other}}", mn: null },
          "t.replaced": { ja: "前", en: "before", mn: "өмнө" },
        },
        { "t.replaced": { ja: "後", en: null, mn: "дараа" } },
      ]),
    );
  });

  it.each<[string, LocaleCode, Record<string, unknown> | undefined, string]>([
    ["count 0 prefers _zero", "en", { count: 0 }, "No files"],
    ["count 1 takes _one in English", "en", { count: 1 }, "1 file"],
    ["count 1 takes _other in Japanese", "ja", { count: 1 }, "1 件"],
    ["count 5 takes _other", "en", { count: 5 }, "5 files"],
    ["a Mongolian form missing falls back to the English form of its own category", "mn", { count: 5 }, "5 files"],
    ["a Mongolian _zero missing falls back to English _zero", "mn", { count: 0 }, "No files"],
    ["count 1 in Mongolian has its own text", "mn", { count: 1 }, "1 файл"],
    ["no count: the plain key", "en", undefined, "Files"],
    ["a count that is not a number is no plural", "en", { count: "3" }, "Files"],
  ])("%s", (_name, locale, params, expected) => {
    setActiveLocale(locale);
    expect(translate("t.files", params)).toBe(expected);
  });

  it.each<[LocaleCode, number, string]>([
    ["en", 0, "0 pages"],
    ["en", 1, "1 page"],
    ["en", 2, "2 pages"],
    ["en", 21, "21 pages"],
    ["mn", 0, "олон: 0"],
    ["mn", 1, "ганц: 1"],
    ["mn", 2, "олон: 2"],
    ["mn", 21, "олон: 21"],
  ])("picks the plural form in %s for %i", (locale, count, expected) => {
    setActiveLocale(locale);
    expect(translate("t.pages", { count })).toBe(expected);
  });

  it("falls back from a missing text to English and then to the key", () => {
    setActiveLocale("mn");
    expect(translate("t.greet", { name: "Bat", other: "x" })).toBe("Hello Bat, x");
    expect(translate("t.only")).toBe("t.only");
    setActiveLocale("ja");
    expect(translate("t.only")).toBe("日本語だけ");
  });

  it("fills placeholders with or without inner spaces and leaves a missing one visible", () => {
    setActiveLocale("en");
    expect(translate("t.greet", { name: "<b>Ann</b>" })).toBe("Hello <b>Ann</b>, {{other}}");
    setActiveLocale("ja");
    expect(translate("t.greet", { name: "花子" })).toBe("花子さん、花子さん");
  });

  it("lets a later table replace a text and a later null remove it", () => {
    setActiveLocale("mn");
    expect(translate("t.replaced")).toBe("дараа");
    setActiveLocale("en");
    expect(translate("t.replaced")).toBe("t.replaced");
  });

  it.each<[string, unknown, unknown, string]>([
    ["an unknown key gives the fallback", "t.nope", {}, "fallback"],
    ["a key without a Japanese text gives the fallback", "t.missing", {}, "fallback"],
    ["a key that is not a text gives the fallback", 42, {}, "fallback"],
    ["a known key is translated", "t.greet", { name: "Bat", other: 2 }, "Hello Bat, 2"],
    ["an object parameter is dropped", "t.greet", { name: { a: 1 }, other: "y" }, "Hello {{ name }}, y"],
    ["NaN and Infinity are dropped", "t.greet", { name: Number.NaN, other: Infinity }, "Hello {{ name }}, {{other}}"],
    ["parameters that are no object are ignored", "t.greet", ["x"], "Hello {{ name }}, {{other}}"],
  ])("localizeBackendMessage: %s", (_name, key, params, expected) => {
    setTextTables(
      buildTables([{ "t.greet": { ja: "ja", en: "Hello {{ name }}, {{other}}" }, "t.missing": { ja: null, en: "x" } }]),
    );
    setActiveLocale("en");
    expect(localizeBackendMessage(key, params, "fallback")).toBe(expected);
  });
});

describe("formatting in the display language", () => {
  const moment = new Date(2024, 2, 5, 14, 7);

  it("formats dates in the short styles by default and gives invalid input back as text", () => {
    setActiveLocale("en");
    expect(formatDateTime(moment)).toBe(
      new Intl.DateTimeFormat("en", { dateStyle: "short", timeStyle: "short" }).format(moment),
    );
    setActiveLocale("ja");
    expect(formatDateTime(moment.getTime())).toBe("2024/03/05 14:07");
    expect(formatDateTime(moment.toISOString(), { month: "2-digit", day: "2-digit" })).toBe("03/05");
    for (const bad of ["not a date", "", null, undefined, { a: 1 }]) expect(formatDateTime(bad)).toBe(String(bad));
  });

  it("formats numbers and lists", () => {
    setActiveLocale("en");
    expect(formatNumber(1234.5, { minimumFractionDigits: 1, maximumFractionDigits: 1 })).toBe("1,234.5");
    expect(formatList(["a", "b", "c"])).toBe("a, b, and c");
    expect(formatList([])).toBe("");
    setActiveLocale("ja");
    expect(formatList(["赤", "青"])).toBe("赤、青");
  });
});
