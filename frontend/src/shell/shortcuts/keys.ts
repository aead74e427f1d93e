import { translate } from "../../i18n";
import { platform, type Platform } from "../backend/platform";

// A key in its normal form: an optional "Ctrl+", an optional "Shift+", then
// the base key. Ctrl stands for Control and Command alike; Alt never counts.

export type KeyEventLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"> &
  Partial<Pick<KeyboardEvent, "code">>;

const NO_KEY = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock", "Process", "Unidentified", "Dead"]);
const FUNCTION_KEY = /^F\d{1,2}$/;

/** The key's normal form, or null for Alt, a modifier alone, an input-method or a dead key. */
export function normalizeKeyEvent(event: KeyEventLike): string | null {
  if (event.altKey || NO_KEY.has(event.key)) return null;
  const code = event.code ?? "";
  let base: string;
  // The physical key: the layout, Shift and an input method leave the letter alone.
  const letter = /^Key([A-Z])$/.exec(code);
  const digit = /^(?:Digit|Numpad)(\d)$/.exec(code);
  if (letter) base = letter[1];
  else if (digit) base = digit[1];
  else if (FUNCTION_KEY.test(event.key)) base = event.key;
  else if (event.key === " ") base = "Space";
  else if ([...event.key].length === 1) base = event.key.toUpperCase();
  else base = event.key;
  return (event.ctrlKey || event.metaKey ? "Ctrl+" : "") + (event.shiftKey ? "Shift+" : "") + base;
}

/** A key that types in a field: neither Ctrl nor a function key, with or without Shift. */
export function isTypingKey(key: string): boolean {
  return !key.startsWith("Ctrl+") && !FUNCTION_KEY.test(key.replace(/^Shift\+/, ""));
}

const RESERVED = [
  "Ctrl+C",
  "Ctrl+X",
  "Ctrl+V",
  "Ctrl+Z",
  "Ctrl+Y",
  "Ctrl+Shift+Z",
  "Ctrl+A",
  "Ctrl+Tab",
  "Ctrl+Shift+Tab",
  "Ctrl++",
  "Ctrl+-",
  "Ctrl+;",
  "Ctrl+=",
  "Ctrl+R",
  "Ctrl+Shift+R",
  "F1",
  "F5",
  "Escape",
  "Delete",
  "Backspace",
  "Tab",
  "Shift+Tab",
  "Enter",
  "Space",
  "Shift+Space",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "PageUp",
  "PageDown",
  "Home",
  "End",
];

// Ctrl+Q quits from every window (the shell's accelerator); macOS also hides
// and minimises with Cmd+H and Cmd+M, which Linux leaves free.
const PLATFORM_RESERVED: Record<Platform, string[]> = {
  mac: ["Ctrl+Q", "Ctrl+H", "Ctrl+M"],
  linux: ["Ctrl+Q"],
  windows: [],
};

export function reservedKeysFor(on: Platform): readonly string[] {
  return [...RESERVED, ...PLATFORM_RESERVED[on]];
}

/** The keys that can never be assigned on this platform. */
export const reservedShortcutKeys: readonly string[] = reservedKeysFor(platform);

/** Why a key cannot be assigned, or null when it can. */
export function shortcutRefusal(
  key: string,
  label: (key: string) => string = (k) => k,
  reserved: readonly string[] = reservedShortcutKeys,
): string | null {
  if (reserved.includes(key)) return translate("shortcuts.reserved", { key: label(key) });
  if (/^Shift\+.$/u.test(key)) return translate("shortcuts.shiftLetter");
  return null;
}
