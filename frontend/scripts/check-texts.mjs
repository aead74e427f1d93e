#!/usr/bin/env node
// Checks the text tables against the rules the translation runtime relies on,
// the list of texts still to be written, and the keys that the C++ back end and
// the front-end sources name. One line per fault; exit status 1 when any.
//
//   node scripts/check-texts.mjs [--tables DIR] [--missing FILE] [--cpp DIR] [--src DIR]

import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = resolve(here, "..");

export const DEFAULTS = {
  tables: join(frontend, "src/i18n/tables"),
  missing: join(frontend, "src/i18n/missing-texts.txt"),
  cpp: resolve(frontend, "../src"),
  src: join(frontend, "src"),
};

export const LANGUAGES = ["ja", "en", "mn"];

// Merge order of the runtime; each file may hold only its own namespaces.
export const TABLE_FILES = [
  { file: "core.json", namespaces: ["core"] },
  { file: "viewer.json", namespaces: ["viewer"] },
  { file: "support.json", namespaces: ["support"] },
  { file: "native.json", namespaces: ["native"] },
  { file: "updates.json", namespaces: ["updates"] },
  { file: "shell.json", namespaces: ["windows", "shortcuts", "deskNav", "appVersion"] },
  { file: "late.json", namespaces: ["quarto215", "ocr"] },
];

// The OCR dialog's newer texts live in the last table only.
const LATE_CORE_KEYS = ["core.ocrBody", "core.ocrTooltip", "core.ocrAutoLanguage"];

export const NAMESPACE_COUNTS = {
  core: 83,
  viewer: 390,
  support: 250,
  native: 94,
  updates: 199,
  windows: 24,
  shortcuts: 35,
  deskNav: 7,
  appVersion: 2,
  quarto215: 150,
  ocr: 3,
};

export const PLACEHOLDERS = new Set(
  (
    "action actual caption changed code color command company contact count current date detail details done dpi " +
    "environment error expected family file files folder from height hint images key kind label language max min " +
    "minutes name names notes number other others page pages part path pdfium perimeter qpdf reason rotation scale " +
    "selection server shape signatures size sourceHeight sourceWidth status target tool tools total unit url value " +
    "version width words"
  ).split(" "),
);

export const PLURAL_BASES = [
  "core.ocrDone",
  "core.ocrEmpty",
  "core.pagesDate",
  "quarto215.clipCount",
  "quarto215.copiedPages",
  "quarto215.copyPagesDone",
  "quarto215.cutPages",
  "quarto215.pasteCount",
  "quarto215.pasteHint",
  "quarto215.pastedPages",
  "quarto215.removedPages",
  "quarto215.selectedPages",
  "support.bug.attachLog",
  "support.bug.logHeader",
  "support.documents.annotationsFixed",
  "updates.annotationCount",
  "updates.convertingCount",
  "updates.copiedCount",
  "updates.imported",
  "updates.openImages",
  "updates.pages",
  "updates.scanKept",
  "viewer.annotationsCopied",
  "viewer.annotationsCut",
  "viewer.filesSplit",
  "viewer.merged",
  "viewer.moved",
  "viewer.organizerCount",
  "viewer.pagesSaved",
  "viewer.pendingRedactionCount",
  "viewer.searchCount",
  "viewer.trashWarning",
];

// Texts joined to other text on screen, which begin or end with a space where
// a language puts one: the page count before the date, and the scale after a
// measured value ("3,528 mm (scale 1:100)").
const EDGE_SPACE_ALLOWED = new Set(["core.pagesDate_one", "core.pagesDate_other", "quarto215.scaleSuffix"]);

// The back end raises keys of these kinds; every literal must name a table key.
const BACKEND_KEY = /"((?:native|windows\.error|deskNav\.error)\.[^"\\\n]*)"/g;
const FRONTEND_KEY = [/\b(?:t|translate)\(\s*(["'])([^"'\\\n]+)\1/g, /\bmessageKey\s*:\s*(["'])([^"'\\\n]+)\1/g];

const PLACEHOLDER = /\{\{\s*(\w+)\s*\}\}/g;

// Script rules: each language is written in its own script, with its own
// brackets, and no text names another desktop's programs or keys: here the
// file manager and the PDF viewer do that work, and Ctrl is the key.
const KANA_KANJI = /[\u3040-\u30ff\u31f0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f]/u;
const CYRILLIC = /[\u0400-\u04ff]/u;
const FULL_WIDTH_BRACKETS = /[［］「」（）]/u;
const ASCII_BRACKETS = /[[\]]/;
const OTHER_DESKTOP = /Finder|Cmd\+|macOS|(?<![A-Za-z])Mac(?![A-Za-z])/;

// Latin words a Japanese or Mongolian text may consist of: product, format and
// font names, key names and units. Words in capitals (PDF, OK, A4) count too.
const NAMES = new Set(
  (
    "Sorrelwick DocuWorks Windows OneDrive Excel Word Linux Ctrl Shift Alt Option Esc Enter Tab Space Backspace " +
    "Delete Del Home End PageUp PageDown Insert Meiryo Yu Gothic Mincho UD Noto Sans Serif CJK JP Arial Helvetica " +
    "Times Roman Courier New json pdf png jpg jpeg tif tiff gif bmp heic webp txt csv xdw xbd mm cm m km pt px in " +
    "inch ft dpi x"
  ).split(" "),
);
// A file name such as Sorrelwick_Settings_2024-05-01.json is a name as a whole.
const FILE_NAME = /^[\p{L}\p{N}_.-]+\.[A-Za-z0-9]{2,5}$/u;

export function namesOnly(text) {
  for (const token of text.replace(PLACEHOLDER, "0").split(/\s+/)) {
    if (FILE_NAME.test(token)) continue;
    for (const [word] of token.matchAll(/\p{L}+/gu)) {
      if (!/^[A-Z]+$/.test(word) && !NAMES.has(word)) return false;
    }
  }
  return true;
}

// The faults of one text under the script rules, as short phrases.
export function scriptFaults(lang, text) {
  const faults = [];
  if (lang === "ja") {
    if (!KANA_KANJI.test(text) && !namesOnly(text)) faults.push("has no kana or kanji");
    if (ASCII_BRACKETS.test(text)) faults.push("has ASCII [ ] (use ［ ］)");
  } else if (lang === "mn") {
    if (!CYRILLIC.test(text) && !namesOnly(text)) faults.push("has no Cyrillic");
    if (KANA_KANJI.test(text)) faults.push("has kana or kanji");
    if (FULL_WIDTH_BRACKETS.test(text)) faults.push("has Japanese brackets");
  } else {
    if (KANA_KANJI.test(text)) faults.push("has kana or kanji");
    if (CYRILLIC.test(text)) faults.push("has Cyrillic");
    if (FULL_WIDTH_BRACKETS.test(text)) faults.push("has Japanese brackets");
  }
  const other = OTHER_DESKTOP.exec(text);
  if (other) faults.push(`names “${other[0]}” (say file manager, PDF viewer, Ctrl)`);
  return faults;
}

// Wording rules: what a reader notices once a text is filled in and shown here.
//
// A count needs its plural forms in English: "{{count}} pages" (or "{{count}}
// copied pages") reads "1 pages" without a _one form, and "file(s)" is no
// substitute for one.
const COUNTED_NOUN = /\{\{\s*count\s*\}\}(?:\s+\p{L}+){0,2}?\s+\p{L}*s\b/u;
const PARENTHESISED_PLURAL = /\p{L}\(s\)/u;
// A Mongolian case ending follows the sounds of the word it is attached to, and a
// placeholder's value is unknown: "{{name}}-д" fills as "файл менежер-д". Only
// the ordinal "-р" after a number is safe; otherwise use a postposition or a
// noun that takes the ending ("{{name}} дээр", "“{{name}}” файлд").
const GLUED_ENDING = /\}\}[”»"’)\]]?-(\p{Script=Cyrillic}+)/gu;
const SAFE_AFTER_PLACEHOLDER = new Set(["р"]);
// English words with one agreed form (see TERMS.md).
const EN_AGREED = [
  [/\bUnable to\b/i, "Could not"],
  [/\bcancell(?:ed|ing)\b/i, "canceled, canceling"],
];
// Another platform's names for what this one calls the trash, the Alt key, a
// spreadsheet and a sync service.
const OTHER_PLATFORM = /Recycle Bin|(?<![A-Za-z])Option(?![A-Za-z])|Excel|OneDrive/;

// Texts that are never shown on this platform or name something that exists
// by that name: the Windows variants of help texts and errors (a name after the
// namespace that says Windows; the windows namespace is about our own windows),
// the labels of OneDrive folders (present when OneDrive's variables are set),
// and the notice for OneDrive's online-only files.
export function namesOtherPlatformTruly(key) {
  const names = key.split(".").slice(1);
  return (
    names.some((name) => /windows/i.test(name)) ||
    key.startsWith("native.folder.") ||
    key === "support.documents.cloudFetched"
  );
}

export function isPluralForm(key) {
  return /_(one|other|zero)$/.test(key);
}

// Whether an English text counts something with a plural noun, so that its key
// needs a _one form.
export function countsWithPlural(text) {
  return COUNTED_NOUN.test(text);
}

// The faults of one text under the wording rules, as short phrases.
export function wordingFaults(key, lang, text) {
  const faults = [];
  if (lang === "en" && PARENTHESISED_PLURAL.test(text)) faults.push('has "(s)" (give the key _one and _other forms)');
  if (lang === "en") {
    for (const [word, agreed] of EN_AGREED) {
      const m = word.exec(text);
      if (m) faults.push(`has “${m[0]}” (write ${agreed})`);
    }
  }
  if (lang === "mn") {
    for (const [whole, ending] of text.matchAll(GLUED_ENDING)) {
      if (!SAFE_AFTER_PLACEHOLDER.has(ending)) faults.push(`glues a case ending to a placeholder (“${whole}”)`);
    }
  }
  const other = OTHER_PLATFORM.exec(text);
  if (other && !namesOtherPlatformTruly(key)) faults.push(`names “${other[0]}”, which this platform does not have`);
  return faults;
}

// JSON.parse keeps the last of repeated members, so the tables are read by a
// parser of our own that keeps every member in order.
class JsonReader {
  constructor(text) {
    this.text = text;
    this.pos = 0;
  }

  fail(message) {
    const before = this.text.slice(0, this.pos);
    const line = before.split("\n").length;
    throw new Error(`${message} at line ${line}`);
  }

  space() {
    while (this.pos < this.text.length && " \t\r\n".includes(this.text[this.pos])) this.pos++;
  }

  document() {
    this.space();
    const value = this.value();
    this.space();
    if (this.pos !== this.text.length) this.fail("text after the value");
    return value;
  }

  value() {
    this.space();
    const c = this.text[this.pos];
    if (c === "{") return this.object();
    if (c === "[") return this.array();
    if (c === '"') return this.string();
    for (const [word, value] of [
      ["null", null],
      ["true", true],
      ["false", false],
    ]) {
      if (this.text.startsWith(word, this.pos)) {
        this.pos += word.length;
        return value;
      }
    }
    const m = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(this.text.slice(this.pos));
    if (!m) this.fail("unexpected character");
    this.pos += m[0].length;
    return Number(m[0]);
  }

  object() {
    this.pos++;
    const members = [];
    this.space();
    if (this.text[this.pos] === "}") {
      this.pos++;
      return { members };
    }
    for (;;) {
      this.space();
      if (this.text[this.pos] !== '"') this.fail("expected a member name");
      const name = this.string();
      this.space();
      if (this.text[this.pos] !== ":") this.fail("expected ':'");
      this.pos++;
      members.push([name, this.value()]);
      this.space();
      const c = this.text[this.pos++];
      if (c === "}") return { members };
      if (c !== ",") this.fail("expected ',' or '}'");
    }
  }

  array() {
    this.pos++;
    const items = [];
    this.space();
    if (this.text[this.pos] === "]") {
      this.pos++;
      return items;
    }
    for (;;) {
      items.push(this.value());
      this.space();
      const c = this.text[this.pos++];
      if (c === "]") return items;
      if (c !== ",") this.fail("expected ',' or ']'");
    }
  }

  string() {
    // JSON strings may not hold raw control characters: the class names them.
    // eslint-disable-next-line no-control-regex
    const m = /^"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/.exec(this.text.slice(this.pos));
    if (!m) this.fail("bad string");
    this.pos += m[0].length;
    return JSON.parse(m[0]);
  }
}

function placeholders(text) {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1]);
}

function sameSet(a, b) {
  return a.size === b.size && [...a].every((x) => b.has(x));
}

function* walk(dir, accept) {
  let names;
  try {
    names = readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names.sort()) {
    if (name === "node_modules" || name.startsWith(".")) continue;
    const path = join(dir, name);
    const st = statSync(path);
    if (st.isDirectory()) yield* walk(path, accept);
    else if (accept(name)) yield path;
  }
}

function lineOf(text, index) {
  return text.slice(0, index).split("\n").length;
}

export function checkTexts(options = {}) {
  const opts = { ...DEFAULTS, ...options };
  const faults = [];
  const fault = (line) => faults.push(line);

  // key -> {ja, en, mn}, in merge order
  const texts = new Map();
  const seenIn = new Map();

  for (const { file, namespaces } of TABLE_FILES) {
    const path = join(opts.tables, file);
    let root;
    try {
      root = new JsonReader(readFileSync(path, "utf8")).document();
    } catch (e) {
      fault(`${file}: cannot be read: ${e.message}`);
      continue;
    }
    if (!root || !Array.isArray(root.members)) {
      fault(`${file}: not a JSON object`);
      continue;
    }
    for (const [key, entry] of root.members) {
      if (seenIn.has(key)) {
        fault(`${key}: repeated (${seenIn.get(key)} and ${file})`);
        continue;
      }
      seenIn.set(key, file);
      const ns = key.split(".")[0];
      const home = namespaces.includes(ns) || (file === "late.json" && LATE_CORE_KEYS.includes(key));
      if (!(ns in NAMESPACE_COUNTS) || !/^[A-Za-z0-9]+(\.[A-Za-z0-9_]+)+$/.test(key)) {
        fault(`${key}: not a key of a known namespace`);
      } else if (!home || (file === "core.json" && LATE_CORE_KEYS.includes(key))) {
        fault(`${key}: belongs in another table than ${file}`);
      }
      if (!entry || !Array.isArray(entry.members)) {
        fault(`${key}: entry is not an object`);
        continue;
      }
      const names = entry.members.map(([n]) => n);
      if (names.length !== 3 || !LANGUAGES.every((l) => names.filter((n) => n === l).length === 1)) {
        fault(`${key}: entry must hold exactly ja, en and mn (has ${names.join(", ") || "nothing"})`);
      }
      const row = {};
      for (const [lang, text] of entry.members) {
        if (!LANGUAGES.includes(lang) || lang in row) continue;
        if (text === null || (typeof text === "string" && text !== "")) row[lang] = text;
        else {
          fault(`${key}: ${lang} must be a non-empty text or null`);
          row[lang] = null;
        }
      }
      for (const lang of LANGUAGES) if (!(lang in row)) row[lang] = null;
      texts.set(key, row);
    }
  }

  // Namespace counts
  const counts = {};
  for (const key of texts.keys()) {
    const ns = key.split(".")[0];
    counts[ns] = (counts[ns] ?? 0) + 1;
  }
  for (const [ns, want] of Object.entries(NAMESPACE_COUNTS)) {
    if ((counts[ns] ?? 0) !== want) fault(`namespace ${ns}: ${counts[ns] ?? 0} keys, expected ${want}`);
  }

  // Texts: placeholders, line-break words, white space at the edges, scripts
  for (const [key, row] of texts) {
    let first = null;
    for (const lang of LANGUAGES) {
      const text = row[lang];
      if (text === null) continue;
      const names = placeholders(text);
      for (const name of names) {
        if (!PLACEHOLDERS.has(name)) fault(`${key}: ${lang} has an unknown placeholder {{${name}}}`);
      }
      const set = new Set(names);
      if (first === null) first = { lang, set };
      else if (!sameSet(first.set, set)) {
        fault(
          `${key}: ${lang} placeholders {${[...set].join(", ")}} differ from ${first.lang} {${[...first.set].join(", ")}}`,
        );
      }
      if (text.includes("(line break)")) fault(`${key}: ${lang} contains "(line break)"`);
      if (text !== text.trim() && !EDGE_SPACE_ALLOWED.has(key)) {
        fault(`${key}: ${lang} begins or ends with white space`);
      }
      for (const problem of scriptFaults(lang, text)) fault(`${key}: ${lang} ${problem}`);
      for (const problem of wordingFaults(key, lang, text)) fault(`${key}: ${lang} ${problem}`);
    }
  }

  // Plurals
  const bases = new Set(PLURAL_BASES);
  for (const [key, row] of texts) {
    const m = /^(.*)_(one|other|zero)$/.exec(key);
    if (m && !bases.has(m[1])) fault(`${key}: plural form of an unknown plural key`);
    if (!isPluralForm(key) && row.en !== null && countsWithPlural(row.en) && !texts.has(`${key}_one`)) {
      fault(`${key}: en counts with a plural noun but has no ${key}_one form`);
    }
  }
  for (const base of PLURAL_BASES) {
    const one = texts.get(`${base}_one`);
    const other = texts.get(`${base}_other`);
    if (!one || !other) {
      fault(`${base}: plural pair _one/_other incomplete`);
      continue;
    }
    if (one.ja !== other.ja) fault(`${base}_one: ja differs from ${base}_other`);
  }

  // The list of texts still to be written must equal the nulls
  const nulls = new Set();
  for (const [key, row] of texts) for (const lang of LANGUAGES) if (row[lang] === null) nulls.add(`${lang} ${key}`);
  let listed = [];
  try {
    listed = readFileSync(opts.missing, "utf8")
      .split("\n")
      .filter((l) => l !== "");
  } catch (e) {
    fault(`${relative(process.cwd(), opts.missing)}: cannot be read: ${e.message}`);
  }
  const listedSet = new Set();
  listed.forEach((line, i) => {
    if (listedSet.has(line)) fault(`missing list: "${line}" repeated`);
    listedSet.add(line);
    if (i > 0 && listed[i - 1] > line) fault(`missing list: "${line}" out of order`);
    if (!nulls.has(line)) fault(`missing list: "${line}" is not a missing text`);
  });
  for (const line of nulls) {
    if (!listedSet.has(line)) {
      const [lang, key] = line.split(" ");
      fault(`${key}: ${lang} is null but not in the missing list`);
    }
  }

  const exists = (key) => texts.has(key) || (texts.has(`${key}_one`) && texts.has(`${key}_other`));

  // Keys the back end raises
  for (const path of walk(opts.cpp, (n) => /\.(cpp|hpp|h)$/.test(n))) {
    const source = readFileSync(path, "utf8");
    for (const m of source.matchAll(BACKEND_KEY)) {
      const key = m[1];
      const where = `${relative(process.cwd(), path)}:${lineOf(source, m.index)}`;
      const row = texts.get(key);
      if (!row) fault(`${where}: back-end key ${key} is not in the tables`);
      else if (row.ja === null && !listedSet.has(`ja ${key}`)) fault(`${where}: back-end key ${key} has no ja text`);
    }
  }

  // Keys the front end names literally (tests name unknown keys on purpose)
  for (const path of walk(opts.src, (n) => /\.(ts|tsx|js|jsx|mjs)$/.test(n) && !/\.test\.[jt]sx?$/.test(n))) {
    const source = readFileSync(path, "utf8");
    for (const re of FRONTEND_KEY) {
      for (const m of source.matchAll(re)) {
        const key = m[2];
        if (!exists(key)) {
          fault(`${relative(process.cwd(), path)}:${lineOf(source, m.index)}: ${key} is not in the tables`);
        }
      }
    }
  }

  const missing = Object.fromEntries(LANGUAGES.map((l) => [l, 0]));
  for (const row of texts.values()) for (const lang of LANGUAGES) if (row[lang] === null) missing[lang]++;
  const summary = `texts: ${texts.size} keys; missing ja ${missing.ja}, en ${missing.en}, mn ${missing.mn}`;
  return { faults, summary, missing, keys: texts.size };
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, "");
    if (!(name in DEFAULTS) || i + 1 >= argv.length) {
      throw new Error(`usage: check-texts.mjs [--tables DIR] [--missing FILE] [--cpp DIR] [--src DIR]`);
    }
    options[name] = resolve(argv[++i]);
  }
  return options;
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  const { faults, summary } = checkTexts(options);
  for (const line of faults) console.log(line);
  console.log(summary);
  process.exit(faults.length ? 1 : 0);
}
