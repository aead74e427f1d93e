import { beforeEach, describe, expect, it } from "vitest";
import { setPreference, translate } from "../../i18n";
import { parseShortcutOverrides, type ShortcutOverrides } from "../shortcuts";
import { captureStep, type CaptureEvent } from "./capture";
import { CUSTOM_SECTION, keyHelpSections } from "./keyHelpSections";

beforeEach(() => setPreference("ja"));

const rowOf = (overrides: ShortcutOverrides, description: string, on: "linux" | "mac" | "windows" = "linux") =>
  keyHelpSections(overrides, on)
    .flatMap((s) => s.rows)
    .find((r) => r.description === description);

describe("keyHelpSections", () => {
  it("shows the current keys, flags the changed ones and says （なし） for none", () => {
    const overrides = { save: "Ctrl+P", print: null, hand: null, "tool:ink": "H" };
    expect(rowOf({}, "上書き保存")).toEqual({ keys: "Ctrl+S", description: "上書き保存", highlight: false });
    expect(rowOf(overrides, "上書き保存")).toEqual({ keys: "Ctrl+P", description: "上書き保存", highlight: true });
    expect(rowOf(overrides, "印刷")).toEqual({ keys: "（なし）", description: "印刷", highlight: true });
    expect(rowOf(overrides, "手のひら（ドラッグで移動）の切り替え")?.keys).toBe("（なし）");
    // Rows without a command keep their keys and are never flagged.
    expect(rowOf(overrides, "選んだ文字・注釈をコピー")).toEqual({
      keys: "Ctrl+C",
      description: "選んだ文字・注釈をコピー",
      highlight: false,
    });
    expect(rowOf(overrides, "新しいウィンドウで開く（2画面で並べて見る）")?.keys).toBe(
      "タブをウィンドウの外へドラッグ",
    );
  });

  it("adds the tool and mode keys as a last section only when there are some", () => {
    expect(keyHelpSections({}, "linux").map((s) => s.id)).toEqual([
      "general",
      "edit",
      "zoom",
      "navigation",
      "pages",
      "desk",
    ]);
    // A key taken from a default command is no custom key.
    expect(keyHelpSections({ save: null }, "linux").some((s) => s.id === CUSTOM_SECTION)).toBe(false);
    const sections = keyHelpSections({ "mode:pages": "Ctrl+9", "tool:ink": "H", hand: null }, "linux");
    const last = sections.at(-1)!;
    expect(last.title).toBe("自分で割り当てたキー");
    expect(last.rows).toEqual([
      { keys: "Ctrl+9", description: "［ページ整理］に切り替え", highlight: true },
      { keys: "H", description: "道具：ペン", highlight: true },
    ]);
  });

  it.each([
    ["linux", "Ctrl+S", "PDFを開く", false],
    ["mac", "Cmd+S", "PDFを開く", false],
    ["windows", "Ctrl+S", "PDF・DocuWorks文書を開く", true],
  ] as const)("on %s: save reads %s, open reads %s, a desk Delete row: %s", (on, save, open, trash) => {
    const sections = keyHelpSections({}, on);
    expect(rowOf({}, "上書き保存", on)?.keys).toBe(save);
    expect(sections[0].rows[0]).toMatchObject({ keys: save.replace("S", "O"), description: open });
    const desk = sections.find((s) => s.id === "desk")!;
    expect(desk.rows.some((r) => r.keys === "Delete")).toBe(trash);
    expect(desk.rows.map((r) => r.keys)).toContain("Backspace");
  });

  it("lists a foreign file's stored members without breaking", () => {
    const overrides = parseShortcutOverrides('{"save":5,"print":"Ctrl+K","tool:ink":[1]}');
    expect(rowOf(overrides, "上書き保存")?.keys).toBe("Ctrl+S");
    expect(rowOf(overrides, "印刷")?.keys).toBe("Ctrl+K");
  });

  it("follows the language", () => {
    setPreference("en");
    expect(keyHelpSections({}, "linux")[0].title).toBe("General");
  });
});

const key = (k: string, code: string, more: Partial<CaptureEvent> = {}): CaptureEvent => ({
  key: k,
  code,
  keyCode: 0,
  isComposing: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...more,
});

describe("the editor's key capture", () => {
  it.each<[string, CaptureEvent, ReturnType<typeof captureStep>]>([
    ["K", key("k", "KeyK"), { kind: "assign", key: "K" }],
    ["Ctrl+Shift+K", key("K", "KeyK", { ctrlKey: true, shiftKey: true }), { kind: "assign", key: "Ctrl+Shift+K" }],
    ["F9", key("F9", "F9"), { kind: "assign", key: "F9" }],
    ["Escape", key("Escape", "Escape"), { kind: "stop" }],
    ["a composition key", key("Process", "KeyA", { keyCode: 229 }), { kind: "pass" }],
    ["a key during composition", key("a", "KeyA", { isComposing: true }), { kind: "pass" }],
    ["a lone Shift", key("Shift", "ShiftLeft", { shiftKey: true }), { kind: "wait" }],
    ["Alt+K", key("k", "KeyK", { altKey: true }), { kind: "refuse", message: translate("shortcuts.altNotAllowed") }],
    [
      "Ctrl+C",
      key("c", "KeyC", { ctrlKey: true }),
      { kind: "refuse", message: "Ctrl+C は基本の操作に使うため、割り当てられません" },
    ],
    ["F5", key("F5", "F5"), { kind: "refuse", message: "F5 は基本の操作に使うため、割り当てられません" }],
    ["F1", key("F1", "F1"), { kind: "refuse", message: "F1 は基本の操作に使うため、割り当てられません" }],
    ["Enter", key("Enter", "Enter"), { kind: "refuse", message: "Enter は基本の操作に使うため、割り当てられません" }],
    [
      "Ctrl+Q",
      key("q", "KeyQ", { ctrlKey: true }),
      { kind: "refuse", message: "Ctrl+Q は基本の操作に使うため、割り当てられません" },
    ],
    [
      "Shift+A",
      key("A", "KeyA", { shiftKey: true }),
      { kind: "refuse", message: "Shift と文字だけのキーは、文字の入力と重なるため割り当てられません" },
    ],
    [
      "Ctrl++",
      key("+", "Equal", { ctrlKey: true, shiftKey: true }),
      { kind: "refuse", message: "拡大・縮小のキーは割り当てられません" },
    ],
    [
      "Ctrl+=",
      key("=", "Equal", { ctrlKey: true }),
      { kind: "refuse", message: "拡大・縮小のキーは割り当てられません" },
    ],
    [
      "Ctrl+-",
      key("-", "Minus", { ctrlKey: true }),
      { kind: "refuse", message: "拡大・縮小のキーは割り当てられません" },
    ],
    [
      "Ctrl+NumpadAdd",
      key("+", "NumpadAdd", { ctrlKey: true }),
      { kind: "refuse", message: "拡大・縮小のキーは割り当てられません" },
    ],
  ])("%s", (_, event, step) => {
    expect(captureStep(event)).toEqual(step);
  });
});
