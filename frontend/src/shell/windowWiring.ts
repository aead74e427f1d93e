import { useEffect } from "react";
import type { DocumentActions } from "../documents";
import { translate } from "../i18n";
import type { BackendAdapter, Handoff } from "./backend";
import { showDialog, topModal } from "./dialogs";
import { isDocumentBusy, type DocumentStoreApi, type OpenDocument, type ViewTarget } from "./documentStore";
import { isComposing, isEditableTarget, shouldIgnoreKey } from "./keyboard";
import { KEY_HELP_MODAL } from "./keyHelp";
import { shortcutForKeyPress } from "./shortcuts";
import { startUpdateScheduler } from "./update";

export const APP_TITLE = "Sorrelwick";

export function windowTitle(docs: readonly OpenDocument[], view: ViewTarget): string {
  if (view.kind !== "doc") return APP_TITLE;
  const doc = docs.find((d) => d.id === view.id);
  if (!doc) return APP_TITLE;
  return `${doc.dirty ? "● " : ""}${doc.name} - ${APP_TITLE}`;
}

/** One step through desk, home and the documents in tab order, wrapping at both ends. */
export function cycleView(docs: readonly OpenDocument[], view: ViewTarget, backwards: boolean): ViewTarget {
  const cycle: ViewTarget[] = [
    { kind: "desk" },
    { kind: "home" },
    ...docs.map((d) => ({ kind: "doc" as const, id: d.id })),
  ];
  const at = Math.max(
    0,
    cycle.findIndex((v) => v.kind === view.kind && (v.kind !== "doc" || (view.kind === "doc" && v.id === view.id))),
  );
  return cycle[(at + (backwards ? -1 : 1) + cycle.length) % cycle.length];
}

/**
 * Drains the hand-offs queued for this window, one after another, with at
 * most one drain running. A hand-off announced while a drain runs (even
 * while its last take is under way) makes that drain take again once the
 * queue answered empty, so nothing is left behind and no second drain starts.
 */
export function createHandoffDrain(
  adapter: BackendAdapter,
  open: (handoff: Handoff) => Promise<void>,
): () => Promise<void> {
  let running = false;
  let again = false;
  return async function drain() {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        for (let handoff = await adapter.takeHandoff(); handoff; handoff = await adapter.takeHandoff()) {
          await open(handoff);
        }
      } while (again);
    } catch (error) {
      console.error(error);
    } finally {
      running = false;
      again = false;
    }
  };
}

/** Closes every busy document in turn; true when none is left busy. */
export async function closeBusyDocuments(
  store: DocumentStoreApi,
  close: (id: string) => Promise<boolean>,
): Promise<boolean> {
  const busy = store.getState().docs.filter(isDocumentBusy);
  for (const doc of busy) {
    if (!store.getState().docs.some((d) => d.id === doc.id)) continue;
    store.getState().show({ kind: "doc", id: doc.id });
    if (!(await close(doc.id))) return false;
  }
  return !store.getState().docs.some(isDocumentBusy);
}

/** Whether the app may end for an update: no other window open, no busy document left. */
export async function confirmLeave(
  adapter: BackendAdapter,
  store: DocumentStoreApi,
  close: (id: string) => Promise<boolean>,
): Promise<boolean> {
  const others = await adapter.otherWindowCount().catch(() => 0);
  if (others > 0) {
    await showDialog({
      title: translate("windows.update.closeOthersTitle"),
      message: translate("windows.update.closeOthers", { others }),
      buttons: [{ label: translate("windows.ok"), value: "ok", primary: true }],
    });
    return false;
  }
  return closeBusyDocuments(store, close);
}

/** The window's close request: idle windows close; otherwise each busy document is asked about first. */
export async function handleCloseRequest(
  event: { preventDefault(): void },
  store: DocumentStoreApi,
  close: (id: string) => Promise<boolean>,
  destroy: () => Promise<unknown>,
): Promise<void> {
  if (!store.getState().docs.some(isDocumentBusy)) return;
  event.preventDefault();
  if (await closeBusyDocuments(store, close)) await destroy();
}

export interface KeyHelpControl {
  isOpen(): boolean;
  open(): void;
  close(): void;
}

const RESERVED_CTRL = new Set(["r", "p", "f", "g", "j", "u"]);

/** The window-wide keys; every other shortcut belongs to the current document view. */
export function createWindowKeyHandler(
  store: DocumentStoreApi,
  actions: Pick<DocumentActions, "pickAndOpen">,
  keyHelp: KeyHelpControl,
): (event: KeyboardEvent) => void {
  return (event) => {
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    // The web view's own reload, print, find and caret keys would leave or cover the app.
    if (key === "F5" || key === "F3" || key === "F7" || (ctrl && RESERVED_CTRL.has(key))) event.preventDefault();
    if (ctrl && key === "a" && !isEditableTarget(event.target)) event.preventDefault();
    if (key === "F1") {
      event.preventDefault();
      if (isComposing(event)) return;
      // Help opens over anything, closes only when it is on top.
      if (!keyHelp.isOpen()) keyHelp.open();
      else if (topModal() === KEY_HELP_MODAL) keyHelp.close();
      return;
    }
    if (shouldIgnoreKey(event)) return;
    // Only `open` is the window's; the document view carries out the rest.
    if (shortcutForKeyPress(event) === "open") {
      event.preventDefault();
      void actions.pickAndOpen();
      return;
    }
    if (!ctrl) return;
    if (key === "w") event.preventDefault();
    if (key === "Tab") {
      event.preventDefault();
      const { docs, view, show } = store.getState();
      show(cycleView(docs, view, event.shiftKey));
    }
  };
}

// Page-wide: a second mounting of the main layout repeats neither.
const pageFlags = { startup: false, openParameter: false };

/** For tests that mount the layout in one page again and again. */
export function resetPageFlags(): void {
  pageFlags.startup = false;
  pageFlags.openParameter = false;
}

export interface WindowWiring {
  adapter: BackendAdapter;
  store: DocumentStoreApi;
  actions: DocumentActions;
  keyHelp: KeyHelpControl;
  /** Loads the shell's window module when first needed. */
  loadWindow: () => Promise<{
    onCloseRequested(handler: (event: { preventDefault(): void }) => Promise<void>): Promise<() => void>;
    destroy(): Promise<unknown>;
  }>;
}

/** Wires the window to the back end for as long as the main layout is shown. */
export function useWindowWiring({ adapter, store, actions, keyHelp, loadWindow }: WindowWiring): void {
  useEffect(() => {
    const drain = createHandoffDrain(adapter, actions.openHandoff);
    const stops: (() => void)[] = [];
    let gone = false;

    if (!pageFlags.startup) {
      pageFlags.startup = true;
      void (async () => {
        if (adapter.isFirstWindow()) {
          try {
            const paths = await adapter.startupFiles();
            if (paths.length > 0) await actions.openPaths(paths);
          } catch (error) {
            console.error(error);
          }
        }
        await drain();
      })();
    }

    stops.push(adapter.onOpenFiles((paths) => void actions.openPaths(paths)));
    stops.push(adapter.onFileDrop((sources) => void actions.openSources(sources)));
    stops.push(adapter.onHandoff(() => void drain()));

    const onKey = createWindowKeyHandler(store, actions, keyHelp);
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey || event.metaKey) event.preventDefault();
    };
    const onContextMenu = (event: MouseEvent) => {
      if (!isEditableTarget(event.target)) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("wheel", onWheel, { passive: false });
    window.addEventListener("contextmenu", onContextMenu);
    stops.push(() => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("wheel", onWheel);
      window.removeEventListener("contextmenu", onContextMenu);
    });

    if (adapter.kind === "browser") {
      const onLeave = (event: BeforeUnloadEvent) => {
        if (!store.getState().docs.some(isDocumentBusy)) return;
        event.preventDefault();
        event.returnValue = "";
      };
      window.addEventListener("beforeunload", onLeave);
      stops.push(() => window.removeEventListener("beforeunload", onLeave));
    } else {
      void loadWindow()
        .then((win) =>
          win.onCloseRequested((event) => handleCloseRequest(event, store, actions.close, () => win.destroy())),
        )
        .then((unlisten) => (gone ? unlisten() : stops.push(unlisten)))
        .catch((error) => console.error(error));
    }

    if (adapter.isFirstWindow()) stops.push(startUpdateScheduler());

    if (adapter.kind === "browser" && !pageFlags.openParameter) {
      pageFlags.openParameter = true;
      const open = new URLSearchParams(window.location.search).get("open");
      if (open) void actions.openPaths([open]);
    }

    return () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, [adapter, store, actions, keyHelp, loadWindow]);

  const title = store((s) => windowTitle(s.docs, s.view));
  useEffect(() => {
    adapter.setWindowTitle(title).catch((error) => console.error(error));
  }, [adapter, title]);
}
