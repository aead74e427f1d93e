import { PendingEdits, DocumentModes, type DocumentMode } from "../documents";
import { commandForKeyEvent } from "../shell/shortcuts";

// The viewer's rules that need no DOM: which view a document shows, what an
// engine error says, mode changes, the zoom re-apply and the viewer's keys.

export type EngineDocState = {
  status: "loading" | "loaded" | "error";
  errorCode?: number;
  error?: string | null;
  passwordProvided?: boolean;
} | null;

export type ViewKind = "opening" | "password" | "error" | "viewer";

// The engine's error codes (PDFium's): a wrong format, a password needed or wrong, security.
export const ERROR_FORMAT = 3;
export const ERROR_PASSWORD = 4;
export const ERROR_SECURITY = 5;

export function viewKind(replacing: boolean, state: EngineDocState): ViewKind {
  if (replacing || !state || state.status === "loading") return "opening";
  if (state.status === "error") return state.errorCode === ERROR_PASSWORD ? "password" : "error";
  return "viewer";
}

/** The detail line of the error view: a text key, or the engine's own message. */
export function errorDetail(state: EngineDocState): { key: string } | { text: string } {
  if (state?.errorCode === ERROR_FORMAT) return { key: "viewer.invalidPdf" };
  if (state?.errorCode === ERROR_SECURITY) return { key: "viewer.pdfSecurityBlocked" };
  if (state?.error) return { text: state.error };
  return { key: "viewer.unknownError" };
}

/**
 * Leaves the current mode for another. Unapplied page edits are applied
 * first; when that fails the document stays in pages mode. Answers the mode
 * now in force.
 */
export async function changeMode(
  id: string,
  current: DocumentMode,
  target: DocumentMode,
  show: (mode: DocumentMode) => void,
): Promise<DocumentMode> {
  if (current === "pages" && target !== "pages" && PendingEdits.has(id)) {
    DocumentModes.set(id, target);
    if (!(await PendingEdits.flush(id))) {
      DocumentModes.set(id, "pages");
      show("pages");
      return "pages";
    }
  }
  DocumentModes.set(id, target);
  show(target);
  return target;
}

export const ZOOM_RETRY_FRAMES = 60;

/**
 * Once the viewport has a size, asks for the zoom again so that fit-page and
 * fit-width are worked out for the real size; gives up after 60 frames.
 * Answers a function that stops the wait.
 */
export function reapplyZoomWhenSized(
  size: () => { width: number; height: number } | null,
  requestZoom: () => void,
  frame: (step: () => void) => unknown = (step) => requestAnimationFrame(step),
): () => void {
  let stopped = false;
  let frames = 0;
  const step = () => {
    if (stopped) return;
    const now = size();
    if (now && now.width > 0 && now.height > 0) {
      requestZoom();
      return;
    }
    if (++frames < ZOOM_RETRY_FRAMES) frame(step);
  };
  frame(step);
  return () => {
    stopped = true;
  };
}

export type ViewerCommand = "save" | "saveAs" | "closeTab";

type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** The viewer's commands for a key, as the shortcut table (with the user's keys) names them. */
export function viewerCommandForKey(event: KeyLike): ViewerCommand | null {
  const named = commandForKeyEvent(event);
  return named === "save" || named === "saveAs" || named === "closeTab" ? named : null;
}
