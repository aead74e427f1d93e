import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDocumentStore } from "../documentStore";
import { createWindowKeyHandler } from "../windowWiring";
import { ShortcutStore, assignShortcut } from "./ShortcutStore";
import { shortcutForKeyPress } from "./dispatch";

// The window's own dispatch of `open`, as the main window wires it.
const pickAndOpen = vi.fn(async () => undefined);
let stop: () => void;
let input: HTMLInputElement;

beforeEach(() => {
  localStorage.clear();
  ShortcutStore.setState({ overrides: {} });
  pickAndOpen.mockClear();
  const keyHelp = { isOpen: () => false, open: () => undefined, close: () => undefined };
  const onKey = createWindowKeyHandler(createDocumentStore(), { pickAndOpen }, keyHelp);
  window.addEventListener("keydown", onKey);
  stop = () => window.removeEventListener("keydown", onKey);
  input = document.createElement("input");
  document.body.append(input);
});
afterEach(() => {
  stop();
  input.remove();
});

function press(target: EventTarget, key: string, code: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

describe("the window's open key", () => {
  it("follows the key the user gave it: K on the page, not while typing", () => {
    assignShortcut("open", "K");
    press(input, "k", "KeyK");
    expect(pickAndOpen).not.toHaveBeenCalled();
    const event = press(document.body, "k", "KeyK");
    expect(pickAndOpen).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
    // The old key no longer opens.
    press(document.body, "o", "KeyO", { ctrlKey: true });
    expect(pickAndOpen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["Ctrl+K", "k", "KeyK", { ctrlKey: true }],
    ["F4", "F4", "F4", {}],
    ["the default Ctrl+O", "o", "KeyO", { ctrlKey: true }],
  ] as const)("acts inside a field when bound to %s", (name, key, code, init) => {
    if (name !== "the default Ctrl+O") assignShortcut("open", name);
    press(input, key, code, init);
    expect(pickAndOpen).toHaveBeenCalledTimes(1);
  });

  it("leaves a key that belongs to a document command to the document view", () => {
    press(document.body, "s", "KeyS", { ctrlKey: true });
    expect(pickAndOpen).not.toHaveBeenCalled();
    expect(shortcutForKeyPress(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true }))).toBe("save");
  });
});

describe("a document command's key", () => {
  it("is skipped while typing when it is a plain letter", () => {
    assignShortcut("tool:ink", "P");
    const at = (target: EventTarget) => {
      const event = new KeyboardEvent("keydown", { key: "p", code: "KeyP", bubbles: true });
      let found: string | null = null;
      target.addEventListener("keydown", () => (found = shortcutForKeyPress(event)), { once: true });
      target.dispatchEvent(event);
      return found;
    };
    expect(at(input)).toBeNull();
    expect(at(document.body)).toBe("tool:ink");
  });
});
