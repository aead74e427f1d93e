import { beforeEach, describe, expect, it } from "vitest";
import { setPreference } from "../../i18n";
import {
  isTypingKey,
  normalizeKeyEvent,
  reservedKeysFor,
  reservedShortcutKeys,
  shortcutRefusal,
  type KeyEventLike,
} from "./keys";

const press = (key: string, more: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key,
  code: "",
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...more,
});

beforeEach(() => setPreference("ja"));

describe("normalizeKeyEvent", () => {
  it.each<[string, KeyEventLike, string | null]>([
    ["a Cyrillic layout's A key", press("ф", { code: "KeyA" }), "A"],
    ["an input method's letter", press("あ", { code: "KeyA" }), "A"],
    ["Meta+S", press("s", { code: "KeyS", metaKey: true }), "Ctrl+S"],
    ["Ctrl+S", press("s", { code: "KeyS", ctrlKey: true }), "Ctrl+S"],
    ["Shift+Meta+S", press("S", { code: "KeyS", metaKey: true, shiftKey: true }), "Ctrl+Shift+S"],
    ["Ctrl with Numpad1", press("1", { code: "Numpad1", ctrlKey: true }), "Ctrl+1"],
    ["Shift on the number row", press("!", { code: "Digit1", shiftKey: true }), "Shift+1"],
    ["the space bar", press(" ", { code: "Space" }), "Space"],
    ["F12", press("F12", { code: "F12" }), "F12"],
    ["a slash", press("/", { code: "Slash" }), "/"],
    ["Ctrl and the plus key", press("+", { code: "NumpadAdd", ctrlKey: true }), "Ctrl++"],
    ["ArrowUp", press("ArrowUp", { code: "ArrowUp" }), "ArrowUp"],
    ["Escape", press("Escape", { code: "Escape" }), "Escape"],
    ["Alt+K", press("k", { code: "KeyK", altKey: true }), null],
    ["a lone Shift", press("Shift", { code: "ShiftLeft", shiftKey: true }), null],
    ["a lone Control", press("Control", { code: "ControlLeft", ctrlKey: true }), null],
    ["an input method's key", press("Process", { code: "KeyA" }), null],
    ["a dead key", press("Dead", { code: "BracketLeft" }), null],
    ["an unidentified key", press("Unidentified"), null],
  ])("%s", (_, event, expected) => {
    expect(normalizeKeyEvent(event)).toBe(expected);
  });
});

describe("typing keys", () => {
  it.each([
    ["K", true],
    ["Shift+K", true],
    ["/", true],
    ["Ctrl+K", false],
    ["Ctrl+Shift+K", false],
    ["F4", false],
    ["Shift+F4", false],
  ])("%s types: %s", (key, types) => {
    expect(isTypingKey(key)).toBe(types);
  });
});

describe("refusals", () => {
  it("refuses reserved keys with the key through the label function, and Shift letters", () => {
    expect(shortcutRefusal("Ctrl+C")).toBe("Ctrl+C は基本の操作に使うため、割り当てられません");
    expect(shortcutRefusal("Ctrl+C", (k) => k.replace("Ctrl", "Cmd"))).toBe(
      "Cmd+C は基本の操作に使うため、割り当てられません",
    );
    expect(shortcutRefusal("Shift+A")).toBe("Shift と文字だけのキーは、文字の入力と重なるため割り当てられません");
    expect(shortcutRefusal("Shift+F2")).toBeNull();
    expect(shortcutRefusal("K")).toBeNull();
  });

  it("reserves the quit key wherever the shell quits with it, and Hide and Minimise on macOS only", () => {
    expect(reservedShortcutKeys).toContain("Ctrl+Q");
    for (const [on, quit, hide] of [
      ["linux", true, false],
      ["mac", true, true],
      ["windows", false, false],
    ] as const) {
      const reserved = reservedKeysFor(on);
      expect(reserved.includes("Ctrl+Q"), on).toBe(quit);
      expect(reserved.includes("Ctrl+H") && reserved.includes("Ctrl+M"), on).toBe(hide);
      expect(shortcutRefusal("Ctrl+Q", undefined, reserved) !== null, on).toBe(quit);
    }
  });
});
