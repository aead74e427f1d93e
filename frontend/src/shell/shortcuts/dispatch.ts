import { isEditableTarget } from "../keyboard";
import { commandForKeyEvent, effectiveShortcut } from "./ShortcutStore";
import { isTypingKey, type KeyEventLike } from "./keys";

/**
 * The command a key press carries out where it happens: none for a key that
 * types (a plain letter, say) while the focus is in an editable element, so
 * typing is never taken for a shortcut. Ctrl keys and function keys act there.
 */
export function shortcutForKeyPress(event: KeyEventLike & Pick<KeyboardEvent, "target">): string | null {
  const id = commandForKeyEvent(event);
  if (id === null) return null;
  const key = effectiveShortcut(id);
  if (key !== null && isTypingKey(key) && isEditableTarget(event.target)) return null;
  return id;
}
