// The window's own shortcut until the shortcut table arrives: open is Ctrl+O.
export type ShortcutCommand = "open";

type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function commandForKeyEvent(event: KeyLike): ShortcutCommand | null {
  const ctrl = event.ctrlKey || event.metaKey;
  return ctrl && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "o" ? "open" : null;
}

/** A key that types text in a field: one character without Ctrl or Cmd. */
export function isTypingKey(event: KeyLike): boolean {
  return event.key.length === 1 && !event.ctrlKey && !event.metaKey;
}
