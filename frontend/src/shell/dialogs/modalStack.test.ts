import { describe, expect, it, vi } from "vitest";
import { grabKeys, pushModal, topModal } from "./modalStack";

const press = (key: string) => {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  return event;
};

describe("modal stack", () => {
  it("hands Escape to the top layer only, and a key grab sees every key before it", () => {
    const below = vi.fn();
    const top = vi.fn();
    const lower = pushModal("help", below);
    const upper = pushModal("question", top);
    expect(topModal()).toBe("question");
    press("Escape");
    expect(top).toHaveBeenCalledTimes(1);
    expect(below).not.toHaveBeenCalled();

    const seen: string[] = [];
    const release = grabKeys((event) => {
      seen.push(event.key);
      return event.key !== "Process";
    });
    press("Escape");
    press("k");
    expect(seen).toEqual(["Escape", "k"]);
    expect(top).toHaveBeenCalledTimes(1);
    // A key the grab declines goes on as before.
    press("Process");
    release();
    press("Escape");
    expect(seen).toEqual(["Escape", "k", "Process"]);
    expect(top).toHaveBeenCalledTimes(2);

    upper.remove();
    lower.remove();
    expect(topModal()).toBeNull();
    press("Escape");
    expect(below).not.toHaveBeenCalled();
  });

  it("lets a newer grab stand when an older one is released, and works without a layer", () => {
    const older = vi.fn(() => true);
    const newer = vi.fn(() => true);
    const releaseOlder = grabKeys(older);
    const releaseNewer = grabKeys(newer);
    releaseOlder();
    press("a");
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
    releaseNewer();
    press("a");
    expect(newer).toHaveBeenCalledTimes(1);
  });
});
