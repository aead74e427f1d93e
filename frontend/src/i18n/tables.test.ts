/// <reference types="node" />
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";

const frontend = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const script = join(frontend, "scripts/check-texts.mjs");
const tables = join(frontend, "src/i18n/tables");
const missingList = join(frontend, "src/i18n/missing-texts.txt");

function run(args: string[]) {
  const r = spawnSync(process.execPath, [script, ...args], { encoding: "utf8" });
  const lines = r.stdout.trim().split("\n");
  return { status: r.status, lines, faults: lines.slice(0, -1), last: lines[lines.length - 1] };
}

const dirs: string[] = [];
afterEach(() => {
  while (dirs.length) rmSync(dirs.pop()!, { recursive: true, force: true });
});

// A copy of the real tables and list, with empty source folders, that a case may spoil.
function fixture() {
  const dir = mkdtempSync(join(tmpdir(), "texts-"));
  dirs.push(dir);
  cpSync(tables, join(dir, "tables"), { recursive: true });
  cpSync(missingList, join(dir, "missing.txt"));
  mkdirSync(join(dir, "cpp"));
  mkdirSync(join(dir, "src"));
  const edit = (file: string, from: string | RegExp, to: string) => {
    const path = join(dir, file);
    const before = readFileSync(path, "utf8");
    const after = before.replace(from, to);
    expect(after, `${file} holds ${from}`).not.toBe(before);
    writeFileSync(path, after);
  };
  // Rewrites one text of a key in place, wherever its table line is.
  const seed = (key: string, lang: "ja" | "en" | "mn", text: string | null) => {
    for (const file of readdirSync(join(dir, "tables"))) {
      const path = join(dir, "tables", file);
      const lines = readFileSync(path, "utf8").split("\n");
      const at = lines.findIndex((l) => l.startsWith(`  ${JSON.stringify(key)}: `));
      if (at < 0) continue;
      const [, head, entry, comma] = /^(\s*"[^"]+": )(\{.*\})(,?)$/.exec(lines[at])!;
      lines[at] = head + JSON.stringify({ ...JSON.parse(entry), [lang]: text }) + comma;
      writeFileSync(path, lines.join("\n"));
      return;
    }
    throw new Error(`no table holds ${key}`);
  };
  const args = () => [
    "--tables",
    join(dir, "tables"),
    "--missing",
    join(dir, "missing.txt"),
    "--cpp",
    join(dir, "cpp"),
    "--src",
    join(dir, "src"),
  ];
  return { dir, edit, seed, args };
}

describe("check-texts", () => {
  it("passes on the real tables, back-end sources and front-end sources", () => {
    const r = run([]);
    expect(r.faults).toEqual([]);
    expect(r.status).toBe(0);
    expect(r.last).toMatch(/^texts: 1237 keys; missing ja \d+, en \d+, mn \d+$/);
  });

  it("passes on an unspoilt copy", () => {
    const f = fixture();
    writeFileSync(join(f.dir, "cpp", "ok.cpp"), 'auto k = "native.locale.invalid"; // "native.error.io"\n');
    writeFileSync(
      join(f.dir, "src", "ok.tsx"),
      't("viewer.searchCount"); t(`core.${x}`); messageKey: "native.error.pdf";\n',
    );
    const r = run(f.args());
    expect(r.faults).toEqual([]);
    expect(r.status).toBe(0);
  });

  it("lets Mac stand inside a longer Latin word", () => {
    const f = fixture();
    f.edit("tables/shell.json", '"en": "Press a key"', '"en": "Press a key (Macintosh keyboards too)"');
    const r = run(f.args());
    expect(r.faults).toEqual([]);
  });

  it("passes a text made only of names, placeholders, digits and symbols in every language", () => {
    const f = fixture();
    f.edit(
      "tables/shell.json",
      '"shortcuts.none": {"ja": "なし", "en": "None", "mn": "Байхгүй"}',
      '"shortcuts.none": {"ja": "Ctrl+O / PDF 2.0", "en": "OK", "mn": "Sorrelwick_Settings_2024-05-01.json · A4"}',
    );
    const r = run(f.args());
    expect(r.faults).toEqual([]);
    expect(r.status).toBe(0);
  });

  const cases: [string, (f: ReturnType<typeof fixture>) => void, RegExp][] = [
    [
      "key repeated across files",
      (f) => f.edit("tables/viewer.json", "{\n", '{\n  "core.system": {"ja": "x", "en": "x", "mn": "x"},\n'),
      /^core\.system: repeated \(core\.json and viewer\.json\)$/,
    ],
    [
      "key repeated within a file",
      (f) => f.edit("tables/shell.json", "{\n", '{\n  "windows.ok": {"ja": "OK", "en": "OK", "mn": "OK"},\n'),
      /^windows\.ok: repeated \(shell\.json and shell\.json\)$/,
    ],
    [
      "null not in the list",
      (f) => f.edit("tables/shell.json", '"windows.ok": {"ja": "OK"', '"windows.ok": {"ja": null'),
      /^windows\.ok: ja is null but not in the missing list$/,
    ],
    [
      "stale list line",
      (f) => {
        const path = join(f.dir, "missing.txt");
        const lines = readFileSync(path, "utf8")
          .split("\n")
          .filter((l) => l !== "");
        writeFileSync(path, [...lines, "ja windows.ok"].sort().join("\n") + "\n");
      },
      /^missing list: "ja windows\.ok" is not a missing text$/,
    ],
    [
      "misspelt placeholder",
      (f) =>
        f.edit(
          "tables/shell.json",
          "（このタブはそのまま残っています）：{{detail}}",
          "（このタブはそのまま残っています）：{{detial}}",
        ),
      /^windows\.move\.failed: ja has an unknown placeholder \{\{detial\}\}$/,
    ],
    [
      "Japanese plural forms differ",
      (f) =>
        f.edit(
          "tables/core.json",
          '"core.pagesDate_one": {"ja": "{{count}}ページ・"',
          '"core.pagesDate_one": {"ja": "{{count}}ページ"',
        ),
      /^core\.pagesDate_one: ja differs from core\.pagesDate_other$/,
    ],
    [
      "line-break words left in",
      (f) => f.edit("tables/shell.json", "個開いています。\\n", "個開いています。(line break)"),
      /^windows\.update\.closeOthers: ja contains "\(line break\)"$/,
    ],
    [
      "white space at an edge",
      (f) => f.edit("tables/shell.json", '"en": "Close the other windows"', '"en": "Close the other windows "'),
      /^windows\.update\.closeOthersTitle: en begins or ends with white space$/,
    ],
    [
      "a language too many",
      (f) => f.edit("tables/shell.json", '"windows.ok": {"ja": "OK",', '"windows.ok": {"ja": "OK", "de": "OK",'),
      /^windows\.ok: entry must hold exactly ja, en and mn/,
    ],
    [
      "namespace short of a key",
      (f) => f.edit("tables/shell.json", /\n {2}"appVersion\.badge": .*\n/, "\n"),
      /^namespace appVersion: 1 keys, expected 2$/,
    ],
    [
      "unknown back-end key",
      (f) => writeFileSync(join(f.dir, "cpp", "raise.cpp"), 'return keyed("native.nope.missing");\n'),
      /raise\.cpp:1: back-end key native\.nope\.missing is not in the tables$/,
    ],
    [
      "unknown front-end key",
      (f) => writeFileSync(join(f.dir, "src", "View.tsx"), 'const a = 1;\nexport const s = t("core.nope");\n'),
      /View\.tsx:2: core\.nope is not in the tables$/,
    ],
    [
      "English copied into mn",
      (f) => f.edit("tables/shell.json", '"mn": "Цонх нээж чадсангүй"', '"mn": "Could not open the window"'),
      /^windows\.error\.open: mn has no Cyrillic$/,
    ],
    [
      "a single English word copied into mn",
      (f) => f.edit("tables/shell.json", '"mn": "Байхгүй"', '"mn": "None"'),
      /^shortcuts\.none: mn has no Cyrillic$/,
    ],
    [
      "English in place of ja",
      (f) => f.edit("tables/shell.json", '"ja": "ウィンドウを開けませんでした"', '"ja": "Could not open the window"'),
      /^windows\.error\.open: ja has no kana or kanji$/,
    ],
    [
      "Japanese left in en",
      (f) => f.edit("tables/shell.json", '"en": "Could not open the window"', '"en": "ウィンドウを開けませんでした"'),
      /^windows\.error\.open: en has kana or kanji$/,
    ],
    [
      "Mongolian left in en",
      (f) => f.edit("tables/shell.json", '"en": "None"', '"en": "Байхгүй"'),
      /^shortcuts\.none: en has Cyrillic$/,
    ],
    [
      "ASCII brackets in ja",
      (f) => f.edit("tables/shell.json", "もう一度［更新］を押して", "もう一度[更新]を押して"),
      /^windows\.update\.closeOthers: ja has ASCII \[ \]/,
    ],
    [
      "Japanese quotes in mn",
      (f) => f.edit("tables/shell.json", '"mn": "“{{name}}” анхны', '"mn": "「{{name}}」 анхны'),
      /^windows\.move\.keptInSource: mn has Japanese brackets$/,
    ],
    [
      "full-width parentheses in en",
      (f) =>
        f.edit("tables/shell.json", "another window (this tab stays open)", "another window（this tab stays open）"),
      /^windows\.move\.failed: en has Japanese brackets$/,
    ],
    [
      "Finder named in a text",
      (f) => f.edit("tables/shell.json", '"en": "Open this folder in {{name}}"', '"en": "Open this folder in Finder"'),
      /^deskNav\.openFolder: en names “Finder”/,
    ],
    [
      "the Cmd key in a text",
      (f) => f.edit("tables/shell.json", '"en": "Press a key"', '"en": "Press a key such as Cmd+S"'),
      /^shortcuts\.pressKey: en names “Cmd\+”/,
    ],
    [
      "Mac right after Japanese",
      (f) => f.edit("tables/shell.json", '"ja": "キーを押してください"', '"ja": "このMacでキーを押してください"'),
      /^shortcuts\.pressKey: ja names “Mac”/,
    ],
    [
      "placeholders that differ between languages",
      (f) => f.seed("windows.move.failed", "en", "Could not open it in another window (this tab stays open)"),
      /^windows\.move\.failed: en placeholders \{\} differ from ja \{detail\}$/,
    ],
    [
      "a missing list out of order",
      (f) => {
        f.seed("windows.ok", "ja", null);
        f.seed("shortcuts.none", "en", null);
        writeFileSync(join(f.dir, "missing.txt"), "ja windows.ok\nen shortcuts.none\n");
      },
      /^missing list: "en shortcuts\.none" out of order$/,
    ],
    [
      "a plural form of a key that has none",
      (f) =>
        f.edit(
          "tables/shell.json",
          "{\n",
          '{\n  "shortcuts.none_other": {"ja": "なし", "en": "None", "mn": "Байхгүй"},\n',
        ),
      /^shortcuts\.none_other: plural form of an unknown plural key$/,
    ],
    [
      "a back-end key without Japanese",
      (f) => {
        f.seed("native.locale.invalid", "ja", null);
        writeFileSync(join(f.dir, "cpp", "raise.cpp"), 'return keyed("native.locale.invalid");\n');
      },
      /raise\.cpp:1: back-end key native\.locale\.invalid has no ja text$/,
    ],
    ["an empty text", (f) => f.seed("windows.ok", "en", ""), /^windows\.ok: en must be a non-empty text or null$/],
  ];

  it.each(cases)("reports %s", (_name, spoil, expected) => {
    const f = fixture();
    spoil(f);
    const r = run(f.args());
    expect(r.status).toBe(1);
    expect(
      r.faults.some((line) => expected.test(line)),
      r.faults.join("\n"),
    ).toBe(true);
    expect(r.last).toMatch(/^texts: \d+ keys; missing ja \d+, en \d+, mn \d+$/);
  });
});

describe("check-texts wording rules", () => {
  type Lang = "ja" | "en" | "mn";
  // One table per rule: a text seeded into a key, and the fault it must bring (null: none at all).
  const rules: Record<string, [string, Lang, string, RegExp | null][]> = {
    "no “(s)” after an English word": [
      ["windows.ok", "en", "Close the window(s)", /^windows\.ok: en has "\(s\)"/],
      ["windows.ok", "en", "Close the windows (2)", null],
    ],
    "one agreed form of an English word": [
      [
        "windows.error.open",
        "en",
        "Unable to open the window",
        /^windows\.error\.open: en has “Unable to” \(write Could not\)$/,
      ],
      ["windows.error.open", "en", "Opening the window was cancelled", /^windows\.error\.open: en has “cancelled”/],
      ["windows.error.open", "en", "Opening the window was canceled", null],
    ],
    "an English count before a plural noun needs its _one form": [
      [
        "updates.selectedCount",
        "en",
        "{{count}} items selected",
        /^updates\.selectedCount: en counts with a plural noun but has no updates\.selectedCount_one form$/,
      ],
      [
        "updates.selectedCount",
        "en",
        "{{count}} marked items",
        /^updates\.selectedCount: en counts with a plural noun/,
      ],
      ["updates.selectedCount", "en", "{{count}} selected", null],
      ["updates.selectedCount", "en", "Selected items: {{count}}", null],
    ],
    "no Mongolian case ending glued to a placeholder": [
      [
        "viewer.showInFileManager",
        "mn",
        "{{name}}-д харуулах",
        /^viewer\.showInFileManager: mn glues a case ending to a placeholder \(“\}\}-д”\)$/,
      ],
      [
        "viewer.showInFileManager",
        "mn",
        "“{{name}}”-ийг харуулах",
        /^viewer\.showInFileManager: mn glues a case ending to a placeholder/,
      ],
      ["viewer.showInFileManager", "mn", "{{name}} дээр харуулах", null],
      ["quarto215.pageNumber", "mn", "{{page}}-р хуудас", null],
      ["viewer.showInFileManager", "mn", "PDF-ийг {{name}} дээр харуулах", null],
    ],
    "no other platform's names in a text shown here": [
      [
        "viewer.moveToTrash",
        "en",
        "Move to the Recycle Bin",
        /^viewer\.moveToTrash: en names “Recycle Bin”, which this platform does not have$/,
      ],
      [
        "shortcuts.altNotAllowed",
        "mn",
        "Alt (Option) товчтой хослолыг оноох боломжгүй",
        /^shortcuts\.altNotAllowed: mn names “Option”/,
      ],
      [
        "quarto215.copyTableHint",
        "ja",
        "表をコピー（Excel に貼り付けられます）",
        /^quarto215\.copyTableHint: ja names “Excel”/,
      ],
      [
        "support.documents.conflictBody",
        "en",
        "OneDrive sync changed this file.",
        /^support\.documents\.conflictBody: en names “OneDrive”/,
      ],
      [
        "windows.tab.dragHint",
        "en",
        "Drag the file to the Recycle Bin",
        /^windows\.tab\.dragHint: en names “Recycle Bin”/,
      ],
      ["viewer.notePlaceholder", "en", "Optional note", null],
      ["support.faq.ocr.windows", "en", "Paste the table into Excel.", null],
    ],
  };

  describe.each(Object.entries(rules))("%s", (_rule, cases) => {
    it.each(cases)("%s %s “%s”", (key, lang, text, expected) => {
      const f = fixture();
      f.seed(key, lang, text);
      const r = run(f.args());
      if (expected === null) {
        expect(r.faults).toEqual([]);
        expect(r.status).toBe(0);
      } else {
        expect(r.status).toBe(1);
        expect(
          r.faults.some((line) => expected.test(line)),
          r.faults.join("\n"),
        ).toBe(true);
      }
    });
  });

  it("reports a plural pair that lost its _one form", () => {
    const f = fixture();
    f.edit("tables/late.json", /\n {2}"quarto215\.copiedPages_one": .*\n/, "\n");
    const r = run(f.args());
    expect(r.faults).toContain(
      "quarto215.copiedPages: en counts with a plural noun but has no quarto215.copiedPages_one form",
    );
  });
});
