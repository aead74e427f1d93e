import { beforeEach, describe, expect, it } from "vitest";
import { setPreference } from "../../i18n";
import {
  SHORTCUTS_STORAGE_KEY,
  ShortcutStore,
  assignShortcut,
  commandForKeyEvent,
  effectiveShortcut,
  loadShortcutOverrides,
  parseShortcutOverrides,
  resetShortcuts,
  type ShortcutOverrides,
} from "./ShortcutStore";
import { ToolRequestStore, requestTool, takeToolRequest } from "./ToolRequestStore";
import { shortcutCommands } from "./commands";

beforeEach(() => {
  setPreference("ja");
  localStorage.clear();
  ShortcutStore.setState({ overrides: {} });
});

const stored = () => localStorage.getItem(SHORTCUTS_STORAGE_KEY);
const key = (k: string, code: string, mods: Partial<KeyboardEvent> = {}) => ({
  key: k,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("the table", () => {
  it("has the fixed commands, then one per palette tool, each id once", () => {
    const ids = shortcutCommands.map((c) => c.id);
    expect(ids.slice(0, 15)).toEqual([
      "open",
      "save",
      "saveAs",
      "print",
      "closeTab",
      "search",
      "gotoPage",
      "fitPage",
      "actualSize",
      "fitWidth",
      "hand",
      "sidebar",
      "mode:view",
      "mode:annotate",
      "mode:pages",
    ]);
    expect(ids.slice(15)).toHaveLength(25);
    expect(ids[15]).toBe("tool:highlight");
    expect(ids.at(-1)).toBe("tool:measureCalibrate");
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("translates labels on every read", () => {
    const bubble = shortcutCommands.find((c) => c.id === "tool:bubble:oval")!;
    expect(bubble.label).toBe("吹き出し（楕円）");
    setPreference("en");
    expect(bubble.label).toBe("Callout (Ellipse)");
    // Linux takes the macOS branch: no DocuWorks to open.
    setPreference("ja");
    expect(shortcutCommands[0].label).toBe("PDFを開く");
  });
});

describe("assignShortcut", () => {
  it.each<[string, [string, string | null][], ShortcutOverrides, string | null]>([
    ["Ctrl+P to save takes it from print", [["save", "Ctrl+P"]], { print: null, save: "Ctrl+P" }, "印刷"],
    [
      "Ctrl+S back to save leaves print without a key",
      [
        ["save", "Ctrl+P"],
        ["save", "Ctrl+S"],
      ],
      { print: null },
      null,
    ],
    [
      "a key given to mode:view and taken away again",
      [
        ["mode:view", "K"],
        ["mode:view", null],
      ],
      {},
      null,
    ],
    ["no key for save", [["save", null]], { save: null }, null],
    [
      "H to the pen takes it from the hand",
      [["tool:ink", "H"]],
      { hand: null, "tool:ink": "H" },
      "手のひら（ドラッグで移動）の切り替え",
    ],
    [
      "K from mode:view to save",
      [
        ["mode:view", "K"],
        ["save", "K"],
      ],
      { save: "K" },
      "［表示］に切り替え",
    ],
    [
      "a default key given back to its command",
      [
        ["print", "F9"],
        ["save", "Ctrl+P"],
        ["print", "Ctrl+P"],
      ],
      { save: null },
      "上書き保存",
    ],
  ])("%s", (_, steps, overrides, displaced) => {
    let last: string | null = null;
    for (const [id, k] of steps) last = assignShortcut(id, k);
    expect(last).toBe(displaced);
    expect(ShortcutStore.getState().overrides).toEqual(overrides);
    expect(stored()).toBe(
      Object.keys(overrides).length === 0 ? null : JSON.stringify(ShortcutStore.getState().overrides),
    );
  });

  it("stores the overrides in the order they arose", () => {
    assignShortcut("save", "Ctrl+P");
    expect(stored()).toBe('{"print":null,"save":"Ctrl+P"}');
  });

  it("removes the storage entry when everything is reset", () => {
    assignShortcut("save", "Ctrl+P");
    assignShortcut("tool:ink", "H");
    resetShortcuts();
    expect(ShortcutStore.getState().overrides).toEqual({});
    expect(stored()).toBeNull();
  });

  it("keeps every key on one command at most", () => {
    for (const [id, k] of [
      ["tool:ink", "H"],
      ["hand", "H"],
      ["mode:pages", "Ctrl+S"],
      ["saveAs", "Ctrl+S"],
    ] as const) {
      assignShortcut(id, k);
    }
    const keys = shortcutCommands.map((c) => effectiveShortcut(c.id)).filter((k) => k !== null);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it("leaves the overrides alone for an unknown command", () => {
    expect(assignShortcut("nothing", "K")).toBeNull();
    expect(ShortcutStore.getState().overrides).toEqual({});
  });
});

describe("loading", () => {
  it.each<[string, string | null, ShortcutOverrides]>([
    ["no entry", null, {}],
    ["text that is no JSON", "{save:", {}],
    ["an array", '["Ctrl+P"]', {}],
    ["null", "null", {}],
    ["a number", "5", {}],
    [
      "members of the wrong kind or unknown",
      '{"save":5,"print":null,"x":"K","open":"Ctrl+K","hand":{"k":1}}',
      { print: null, open: "Ctrl+K" },
    ],
    ["a prototype member", '{"__proto__":"K","constructor":"J"}', {}],
  ])("%s", (_, text, overrides) => {
    expect(parseShortcutOverrides(text)).toEqual(overrides);
    if (text === null) localStorage.removeItem(SHORTCUTS_STORAGE_KEY);
    else localStorage.setItem(SHORTCUTS_STORAGE_KEY, text);
    expect(loadShortcutOverrides()).toEqual(overrides);
    // Only the next change writes the entry again.
    expect(stored()).toBe(text);
  });
});

describe("lookup", () => {
  it("finds the command by its current key only", () => {
    const ctrlO = key("o", "KeyO", { ctrlKey: true });
    expect(commandForKeyEvent(ctrlO)).toBe("open");
    assignShortcut("open", "K");
    expect(commandForKeyEvent(ctrlO)).toBeNull();
    expect(commandForKeyEvent(key("k", "KeyK"))).toBe("open");
    expect(commandForKeyEvent(key("k", "KeyK", { altKey: true }))).toBeNull();
  });

  it("takes the first command in table order when a foreign file gives two the same key", () => {
    const overrides = parseShortcutOverrides('{"tool:ink":"Ctrl+O","save":"Ctrl+O"}');
    expect(commandForKeyEvent(key("o", "KeyO", { ctrlKey: true }), overrides)).toBe("open");
    expect(effectiveShortcut("nothing", overrides)).toBeNull();
    expect(effectiveShortcut("sidebar", overrides)).toBe("F4");
  });
});

describe("tool requests", () => {
  beforeEach(() => ToolRequestStore.setState({ req: null }));

  it("go to the document they name, and another document's toolbar leaves them", () => {
    requestTool("a", "ink");
    expect(takeToolRequest("b")).toBeNull();
    expect(ToolRequestStore.getState().req).toMatchObject({ documentId: "a", toolId: "ink" });
    expect(takeToolRequest("a")).toBe("ink");
    expect(takeToolRequest("a")).toBeNull();
  });

  it("count twice when the same tool is asked for twice", () => {
    const seen: number[] = [];
    const stop = ToolRequestStore.subscribe((s) => s.req && seen.push(s.req.n));
    requestTool("a", "ink");
    requestTool("a", "ink");
    stop();
    expect(seen).toHaveLength(2);
    expect(seen[1]).toBeGreaterThan(seen[0]);
  });
});
