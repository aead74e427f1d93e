import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createWheelZoom, shouldIgnoreKey, useCtrlWheelZoom, zoomKeyDirection } from "./keyboard";

const key = (init: KeyboardEventInit & { keyCode?: number }) => {
  const event = new KeyboardEvent("keydown", init);
  if (init.keyCode !== undefined) Object.defineProperty(event, "keyCode", { value: init.keyCode });
  return event;
};

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("keyboard helpers", () => {
  it.each<[KeyboardEventInit & { keyCode?: number }, "in" | "out" | null]>([
    [{ key: "+", ctrlKey: true }, "in"],
    [{ key: "=", ctrlKey: true }, "in"],
    [{ key: ";", metaKey: true }, "in"],
    [{ key: "Unidentified", code: "NumpadAdd", ctrlKey: true }, "in"],
    [{ key: "-", ctrlKey: true }, "out"],
    [{ key: "Unidentified", code: "NumpadSubtract", metaKey: true }, "out"],
    [{ key: "+" }, null],
    [{ key: "a", ctrlKey: true }, null],
  ])("zoomKeyDirection(%o) is %s", (init, expected) => {
    expect(zoomKeyDirection(key(init))).toBe(expected);
  });

  it("ignores keys while composing, with Alt, or under a modal", () => {
    expect(shouldIgnoreKey(key({ key: "a", keyCode: 229 }))).toBe(true);
    expect(shouldIgnoreKey(key({ key: "a", isComposing: true }))).toBe(true);
    expect(shouldIgnoreKey(key({ key: "a", altKey: true }))).toBe(true);
    expect(shouldIgnoreKey(key({ key: "a", ctrlKey: true }))).toBe(false);
    document.body.innerHTML = '<div data-modal=""></div>';
    expect(shouldIgnoreKey(key({ key: "a" }))).toBe(true);
  });

  it("zooms one step once the wheel adds up to 40 within 200 ms", () => {
    vi.useFakeTimers();
    const steps: number[] = [];
    const zoom = createWheelZoom((d) => steps.push(d));
    zoom.wheel(30);
    vi.advanceTimersByTime(199);
    zoom.wheel(15);
    expect(steps).toEqual([-1]);
    zoom.wheel(-30);
    vi.advanceTimersByTime(250);
    zoom.wheel(-15);
    expect(steps).toEqual([-1]);
    zoom.wheel(-25);
    expect(steps).toEqual([-1, 1]);
  });

  it("zooms with Ctrl and the wheel over the element, always through the latest callback, until disabled", () => {
    const element = document.createElement("div");
    const wheel = (init: WheelEventInit) => {
      const event = new WheelEvent("wheel", { cancelable: true, ...init });
      // The test DOM's WheelEvent keeps no modifier keys.
      Object.defineProperty(event, "ctrlKey", { value: !!init.ctrlKey });
      Object.defineProperty(event, "metaKey", { value: !!init.metaKey });
      element.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const first = vi.fn();
    const latest = vi.fn();
    const hook = renderHook(({ step, on }) => useCtrlWheelZoom(element, step, on), {
      initialProps: { step: first, on: true },
    });
    hook.rerender({ step: latest, on: true });
    expect(wheel({ deltaY: -50 })).toBe(false);
    expect(wheel({ deltaY: -50, ctrlKey: true })).toBe(true);
    expect(latest).toHaveBeenCalledWith(1);
    expect(first).not.toHaveBeenCalled();
    hook.rerender({ step: latest, on: false });
    expect(wheel({ deltaY: -50, metaKey: true })).toBe(false);
    expect(latest).toHaveBeenCalledTimes(1);
  });
});
