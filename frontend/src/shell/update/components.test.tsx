import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import type { UpdateOffer } from "../backend";
import { UpdateBadge } from "./UpdateBadge";
import { UpdateDialog } from "./UpdateDialog";
import { UpdateRow } from "./UpdateRow";
import { UpdateStore, initialUpdateState, type UpdateState } from "./UpdateStore";

const offer: UpdateOffer = {
  version: "1.0.0",
  currentVersion: "0.3.9",
  notes: " notes \n",
  download: async () => {},
  install: async () => {},
};

beforeEach(() => {
  setPreference("ja");
  localStorage.clear();
  UpdateStore.setState(initialUpdateState());
});
afterEach(() => cleanup());

const show = (state: Partial<UpdateState>) => {
  UpdateStore.setState(state);
  return render(
    <>
      <UpdateRow />
      <UpdateBadge />
      <UpdateDialog confirmLeave={async () => true} />
    </>,
  );
};

describe("the update components", () => {
  it.each([
    ["no support answer", {}, null],
    ["this platform (dev)", { support: { enabled: false, reason: "dev" } }, null],
    ["the browser", { support: { enabled: false, reason: "browser" } }, null],
    ["managed", { support: { enabled: false, reason: "managed" } }, "このPCでは、新しい版は管理者が配布します。"],
    ["enabled, nothing offered", { support: { enabled: true, reason: "" } }, "更新を確認新しい版を自動で確認する"],
    [
      "enabled, an offer",
      { support: { enabled: true, reason: "" }, phase: "available" as const, update: offer },
      "新しい版（1.0.0）に更新新しい版を自動で確認する",
    ],
  ])("the row for %s", (_name, state, text) => {
    show(state);
    expect(document.querySelector("[data-update-row]")?.textContent ?? null).toBe(text);
  });

  it.each([
    ["idle", false],
    ["checking", false],
    ["available", true],
    ["failed", true],
  ] as const)("the badge in %s: %s", (phase, shown) => {
    show({ phase, update: offer });
    expect(document.querySelector("[data-update-badge]") !== null).toBe(shown);
  });

  it("shows notes and the download's progress; hides while confirming", () => {
    show({ support: { enabled: true, reason: "" }, phase: "available", update: offer, dialogOpen: true });
    const dialog = () => document.querySelector('[data-dialog="update"]');
    expect(dialog()?.textContent).toContain("いまの版 0.3.9 → 新しい版 1.0.0");
    expect(dialog()?.textContent).toContain("notes");
    act(() => UpdateStore.setState({ phase: "downloading", received: 1.5 * 1024 * 1024, total: 3 * 1024 * 1024 }));
    expect(dialog()?.textContent).toContain("1.5 MB／3.0 MB");
    expect((dialog()?.querySelector('[style*="width"]') as HTMLElement).style.width).toBe("50%");
    act(() => UpdateStore.setState({ phase: "confirming" }));
    expect(dialog()).toBeNull();
  });

  it("Escape postpones while nothing runs", () => {
    vi.spyOn(Date, "now").mockReturnValue(0);
    show({ support: { enabled: true, reason: "" }, phase: "available", update: offer, dialogOpen: true });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(UpdateStore.getState().dialogOpen).toBe(false);
    expect(localStorage.getItem("sw.update.snooze")).toBe('{"version":"1.0.0","until":86400000}');
    vi.restoreAllMocks();
  });
});
