import { useEffect, useRef } from "react";

export function isEditableTarget(element: EventTarget | Element | null | undefined): boolean {
  if (!element || !(element instanceof Element)) return false;
  if ((element as HTMLElement).isContentEditable) return true;
  return element.tagName === "INPUT" || element.tagName === "TEXTAREA" || element.tagName === "SELECT";
}

export function isModalOpen(): boolean {
  return typeof document !== "undefined" && document.querySelector("[data-modal]") !== null;
}

type KeyLike = Pick<KeyboardEvent, "key" | "keyCode" | "isComposing" | "altKey" | "ctrlKey" | "metaKey"> &
  Partial<Pick<KeyboardEvent, "code">>;

export function isComposing(event: Pick<KeyboardEvent, "isComposing" | "keyCode">): boolean {
  return event.isComposing || event.keyCode === 229;
}

export function shouldIgnoreKey(event: KeyLike): boolean {
  return isComposing(event) || event.altKey || isModalOpen();
}

export function zoomKeyDirection(event: KeyLike): "in" | "out" | null {
  if (!event.ctrlKey && !event.metaKey) return null;
  if (event.key === "+" || event.key === "=" || event.key === ";" || event.code === "NumpadAdd") return "in";
  if (event.key === "-" || event.code === "NumpadSubtract") return "out";
  return null;
}

export const WHEEL_STEP = 40;
export const WHEEL_RESET_MS = 200;

/**
 * Adds up Ctrl+wheel distances into zoom steps: 40 or more in total is one
 * step, and a pause of 200 ms starts the total again.
 */
export function createWheelZoom(step: (direction: 1 | -1) => void) {
  let total = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    wheel(deltaY: number) {
      total += deltaY;
      clearTimeout(timer);
      timer = setTimeout(() => (total = 0), WHEEL_RESET_MS);
      if (Math.abs(total) >= WHEEL_STEP) {
        const direction = total < 0 ? 1 : -1;
        total = 0;
        step(direction);
      }
    },
    stop() {
      clearTimeout(timer);
      total = 0;
    },
  };
}

export function useCtrlWheelZoom(
  element: HTMLElement | null | undefined,
  step: (direction: 1 | -1) => void,
  enabled = true,
): void {
  const latest = useRef(step);
  latest.current = step;
  useEffect(() => {
    if (!enabled || !element) return;
    const zoom = createWheelZoom((d) => latest.current(d));
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      zoom.wheel(event.deltaY);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      element.removeEventListener("wheel", onWheel);
      zoom.stop();
    };
  }, [element, enabled]);
}
