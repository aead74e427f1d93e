import { useEffect, useRef, useState } from "react";

// Every modal layer registers here, topmost last. One capture listener on the
// window hands Escape and Enter to the topmost layer only, so a key meant for
// a question never also closes the help behind it.

export type ModalKeyHandler = (event: KeyboardEvent) => void;

interface ModalEntry {
  readonly id: number;
  readonly name: string;
  handler: ModalKeyHandler;
}

const BASE_LAYER = 50;
let stack: ModalEntry[] = [];
let nextId = 1;

function onKey(event: KeyboardEvent): void {
  if (event.key !== "Escape" && event.key !== "Enter") return;
  stack[stack.length - 1]?.handler(event);
}

/** Adds a layer on top; the returned function removes it (a second call does nothing). */
export function pushModal(name: string, handler: ModalKeyHandler): { id: number; remove: () => void; update: (h: ModalKeyHandler) => void } {
  const entry: ModalEntry = { id: nextId++, name, handler };
  if (stack.length === 0 && typeof window !== "undefined") window.addEventListener("keydown", onKey, true);
  stack = [...stack, entry];
  return {
    id: entry.id,
    update: (h) => {
      entry.handler = h;
    },
    remove: () => {
      if (!stack.includes(entry)) return;
      stack = stack.filter((e) => e !== entry);
      if (stack.length === 0 && typeof window !== "undefined") window.removeEventListener("keydown", onKey, true);
        },
  };
}

/** The name of the topmost layer, or null. */
export function topModal(): string | null {
  return stack[stack.length - 1]?.name ?? null;
}

export function modalDepth(): number {
  return stack.length;
}

/**
 * Registers the calling component as a modal layer while it is shown and
 * answers its stacking order (a z-index), so a later layer draws above.
 */
export function useModal(name: string, handler: ModalKeyHandler): number {
  const registration = useRef<ReturnType<typeof pushModal> | null>(null);
  const [layer, setLayer] = useState(BASE_LAYER);
  useEffect(() => {
    const entry = pushModal(name, handler);
    registration.current = entry;
    setLayer(BASE_LAYER + stack.length - 1);
    return () => {
      entry.remove();
      registration.current = null;
    };
    // The handler is refreshed below; re-registering would reorder the stack.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name]);
  useEffect(() => {
    registration.current?.update(handler);
  });
  return layer;
}
