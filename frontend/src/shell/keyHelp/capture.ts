import { translate } from "../../i18n";
import { platformKeyLabel } from "../backend/platform";
import { isComposing, zoomKeyDirection } from "../keyboard";
import { normalizeKeyEvent, shortcutRefusal } from "../shortcuts";

let capturing = false;

/** True while the shortcut editor waits for a key. */
export function isCapturingShortcut(): boolean {
  return capturing;
}

export function setCapturingShortcut(on: boolean): void {
  capturing = on;
}

/** What a key press does while the editor waits for a key. */
export type CaptureStep =
  | { kind: "pass" } // part of an input-method composition: left alone
  | { kind: "stop" } // Escape: stop waiting
  | { kind: "wait" } // a modifier alone: keep waiting
  | { kind: "refuse"; message: string } // keep waiting and say why
  | { kind: "assign"; key: string };

export type CaptureEvent = Pick<
  KeyboardEvent,
  "key" | "code" | "keyCode" | "isComposing" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"
>;

export function captureStep(event: CaptureEvent): CaptureStep {
  if (isComposing(event)) return { kind: "pass" };
  if (event.key === "Escape") return { kind: "stop" };
  if (event.altKey) return { kind: "refuse", message: translate("shortcuts.altNotAllowed") };
  const key = normalizeKeyEvent(event);
  if (key === null) return { kind: "wait" };
  if (zoomKeyDirection(event)) return { kind: "refuse", message: translate("shortcuts.zoomNotAllowed") };
  const refusal = shortcutRefusal(key, (k) => platformKeyLabel(k));
  if (refusal !== null) return { kind: "refuse", message: refusal };
  return { kind: "assign", key };
}
