import { create } from "zustand";
import { translate } from "../../i18n";
import { isComposing } from "../keyboard";

export interface DialogButton {
  label: string;
  value: unknown;
  primary?: boolean;
  danger?: boolean;
}

export interface DialogRequest {
  title: string;
  message: string;
  buttons: DialogButton[];
  input?: { label: string; type: string; initial: string };
  select?: { label: string; initial: string; options: { value: string; label: string }[] };
}

export interface DialogAnswer {
  choice: unknown;
  input: string;
  selection: string;
}

export interface PendingDialog extends DialogRequest {
  id: number;
  answer: (answer: DialogAnswer) => void;
}

export type ToastKind = "info" | "success" | "error";

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export interface DialogState {
  dialogs: PendingDialog[];
  toasts: Toast[];
}

export const DialogStore = create<DialogState>()(() => ({ dialogs: [], toasts: [] }));

export const TOAST_MS = 4000;
export const ERROR_TOAST_MS = 8000;

// Dialogs and toasts draw their numbers from one counter.
let counter = 0;
const nextId = () => ++counter;

/** Queues a question; the answer comes when the user gives it, never a rejection. */
export function showDialog(request: DialogRequest): Promise<DialogAnswer> {
  return new Promise((resolve) => {
    const id = nextId();
    const answer = (given: DialogAnswer) => {
      DialogStore.setState((s) => ({ dialogs: s.dialogs.filter((d) => d.id !== id) }));
      resolve(given);
    };
    DialogStore.setState((s) => ({ dialogs: [...s.dialogs, { ...request, id, answer }] }));
  });
}

export async function confirmDialog(
  title: string,
  message: string,
  confirmLabel: string = translate("support.common.ok"),
): Promise<boolean> {
  const { choice } = await showDialog({
    title,
    message,
    buttons: [
      { label: translate("support.common.cancel"), value: false },
      { label: confirmLabel, value: true, primary: true },
    ],
  });
  return choice === true;
}

export function dismissToast(id: number): void {
  DialogStore.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
}

export function showToast(text: string, kind: ToastKind = "info"): void {
  const id = nextId();
  DialogStore.setState((s) => ({ toasts: [...s.toasts, { id, kind, text }] }));
  // Removing by id makes the timer harmless once the toast was dismissed.
  setTimeout(() => dismissToast(id), kind === "error" ? ERROR_TOAST_MS : TOAST_MS);
}

/** What a key press in the shown dialog does: answer with a choice, or leave the key alone. */
export function dialogKeyChoice(
  request: Pick<DialogRequest, "buttons">,
  key: { key: string; isComposing: boolean; keyCode: number; fromControl?: boolean },
): { choice: unknown } | null {
  if (isComposing(key)) return null;
  if (key.key === "Escape") {
    const cancel = request.buttons.find((b) => !b.primary);
    return { choice: cancel ? cancel.value : null };
  }
  if (key.key === "Enter") {
    const primary = request.buttons.find((b) => b.primary);
    // Enter on a button presses that button; in a choice list it picks an entry.
    if (!primary || key.fromControl) return null;
    return { choice: primary.value };
  }
  return null;
}
