import { useEffect, useRef, useState } from "react";

// Every modal layer registers here, topmost last. One capture listener on the
// window hands Escape and Enter to the topmost layer only, so a key meant for
// a question never also closes the help behind it.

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

const BASE_LAYER = 50;
let stack: ModalEntry[] = [];

function onKey(event: KeyboardEvent): void {
  if (event.key !== "Escape" && event.key !== "Enter") return;
  stack[stack.length - 1]?.handler(event);
}

/** Adds a layer on top of the stack. */
export function pushModal(name: string, handler: ModalKeyHandler): ModalRegistration {
  const entry: ModalEntry = { name, handler };
  if (stack.length === 0) window.addEventListener("keydown", onKey, true);
  stack = [...stack, entry];
  return {
    update: (next) => {
      entry.handler = next;
    },
    remove: () => {
      if (!stack.includes(entry)) return;
      stack = stack.filter((e) => e !== entry);
      if (stack.length === 0) window.removeEventListener("keydown", onKey, true);
    },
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
