import { useEffect, useRef, useState } from "react";

// Every modal layer registers here, topmost last. One capture listener on the
// window hands Escape and Enter to the topmost layer only, so a key meant for
// a question never also closes the help behind it. The one exception is a key
// grab (the shortcut editor waiting for a key): it sees every key first.

export type ModalKeyHandler = (event: KeyboardEvent) => void;

interface ModalEntry {
  readonly name: string;
  handler: ModalKeyHandler;
}

export interface ModalRegistration {
  /** Takes the layer off the stack; a second call does nothing. */
  remove(): void;
  update(handler: ModalKeyHandler): void;
}

/** Answers true when it took the key, which then goes nowhere else. */
export type KeyGrab = (event: KeyboardEvent) => boolean;

const BASE_LAYER = 50;
let stack: ModalEntry[] = [];
let grab: KeyGrab | null = null;
let listening = false;

function onKey(event: KeyboardEvent): void {
  if (grab?.(event)) return;
  if (event.key !== "Escape" && event.key !== "Enter") return;
  stack[stack.length - 1]?.handler(event);
}

// The listener is there while a layer or a grab is.
function listen(): void {
  const wanted = stack.length > 0 || grab !== null;
  if (wanted === listening) return;
  listening = wanted;
  if (wanted) window.addEventListener("keydown", onKey, true);
  else window.removeEventListener("keydown", onKey, true);
}

/** Adds a layer on top of the stack. */
export function pushModal(name: string, handler: ModalKeyHandler): ModalRegistration {
  const entry: ModalEntry = { name, handler };
  stack = [...stack, entry];
  listen();
  return {
    update: (next) => {
      entry.handler = next;
    },
    remove: () => {
      if (!stack.includes(entry)) return;
      stack = stack.filter((e) => e !== entry);
      listen();
    },
  };
}

/**
 * Sends every key press to `handler` before any layer sees it, until the
 * answered release is called. A newer grab replaces an older one.
 */
export function grabKeys(handler: KeyGrab): () => void {
  grab = handler;
  listen();
  return () => {
    if (grab !== handler) return;
    grab = null;
    listen();
  };
}

/** The name of the topmost layer, or null. */
export function topModal(): string | null {
  return stack[stack.length - 1]?.name ?? null;
}

/**
 * Registers the calling component as a modal layer while it is shown and
 * answers its stacking order (a z-index), so a later layer draws above.
 */
export function useModal(name: string, handler: ModalKeyHandler): number {
  const registration = useRef<ModalRegistration | null>(null);
  const [layer, setLayer] = useState(BASE_LAYER);
  useEffect(() => {
    const entry = pushModal(name, handler);
    registration.current = entry;
    setLayer(BASE_LAYER + stack.length - 1);
    return () => {
      entry.remove();
      registration.current = null;
    };
    // The handler is refreshed below: registering again would reorder the stack.
  }, [name]);
  useEffect(() => {
    registration.current?.update(handler);
  });
  return layer;
}
