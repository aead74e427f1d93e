import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import type { BackendAdapter, UpdateOffer } from "../backend";
import { DialogStore } from "../dialogs";
import { checkForUpdate, installUpdate, setUpdateAutoCheck, snoozeUpdate, startUpdateScheduler } from "./operations";
import { UpdateStore, initialUpdateState, type UpdateState } from "./UpdateStore";

// A fake adapter: only what the update notice calls.
function fakeAdapter(over: Partial<BackendAdapter> = {}) {
  const logs: [string, boolean][] = [];
  const adapter = {
    health: vi.fn(async () => ({ version: "0.3.9" })),
    updateSupport: vi.fn(async () => ({ enabled: true, reason: null as unknown as string })),
    checkUpdate: vi.fn(async (): Promise<UpdateOffer | null> => null),
    updateLog: (message: string, error = false) => void logs.push([message, error]),
    ...over,
  } as unknown as BackendAdapter;
  return { adapter, logs };
}

function offer(version = "1.0.0", over: Partial<UpdateOffer> = {}): UpdateOffer {
  return {
    version,
    currentVersion: "0.3.9",
    notes: "",
    download: vi.fn(async () => {}),
    install: vi.fn(async () => {}),
    ...over,
  };
}

const toasts = () => DialogStore.getState().toasts.map((t) => [t.kind, t.text]);
const set = (patch: Partial<UpdateState>) => UpdateStore.setState(patch);
const enabled = { support: { enabled: true, reason: "" } };

beforeEach(() => {
  setPreference("ja");
  localStorage.clear();
  UpdateStore.setState(initialUpdateState());
  DialogStore.setState({ dialogs: [], toasts: [] });
});
afterEach(() => vi.useRealTimers());

describe("checkForUpdate", () => {
  it.each([
    ["updating off", { support: { enabled: false, reason: "dev" } }, "manual"],
    ["no support answer yet", {}, "manual"],
    ["while downloading", { ...enabled, phase: "downloading" as const }, "manual"],
    ["while checking", { ...enabled, phase: "checking" as const }, "manual"],
    ["automatic after a failure", { ...enabled, phase: "failed" as const }, "startup"],
    ["background after a failure", { ...enabled, phase: "failed" as const }, "background"],
  ])("does nothing %s", async (_name, state, trigger) => {
    const { adapter } = fakeAdapter();
    set(state);
    await checkForUpdate(trigger as "manual", adapter);
    expect(adapter.checkUpdate).not.toHaveBeenCalled();
  });

  it("a manual check from failed is allowed", async () => {
    const { adapter } = fakeAdapter();
    set({ ...enabled, phase: "failed" });
    await checkForUpdate("manual", adapter);
    expect(UpdateStore.getState().phase).toBe("idle");
    expect(toasts()).toEqual([["success", "最新の版です。"]]);
  });

  const SNOOZED = JSON.stringify({ version: "1.0.0", until: Date.now() + 60_000 });
  it.each([
    // trigger, stored snooze, dialog expected, toast expected
    ["manual", null, true, false],
    ["manual", SNOOZED, true, false],
    ["startup", null, true, false],
    ["startup", SNOOZED, false, false],
    ["startup", JSON.stringify({ version: "0.9.0", until: Date.now() + 60_000 }), true, false],
    ["startup", JSON.stringify({ version: "1.0.0", until: Date.now() - 1 }), true, false],
    ["startup", "not json", true, false],
    ["background", null, false, true],
  ] as const)("%s with snooze %s: dialog %s, toast %s", async (trigger, snooze, dialog, toast) => {
    if (snooze) localStorage.setItem("sw.update.snooze", snooze);
    const { adapter, logs } = fakeAdapter({ checkUpdate: vi.fn(async () => offer()) });
    set(enabled);
    await checkForUpdate(trigger, adapter);
    expect(UpdateStore.getState()).toMatchObject({ phase: "available", dialogOpen: dialog, downloaded: false });
    expect(logs).toEqual([[`found 1.0.0 (current 0.3.9, ${trigger})`, false]]);
    expect(toasts().length > 0).toBe(toast);
  });

  it("the same version again keeps downloaded and logs nothing new", async () => {
    const { adapter, logs } = fakeAdapter({ checkUpdate: vi.fn(async () => offer()) });
    set({ ...enabled, phase: "available", update: offer(), downloaded: true });
    await checkForUpdate("background", adapter);
    expect(UpdateStore.getState()).toMatchObject({ phase: "available", downloaded: true, dialogOpen: false });
    expect(logs).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it.each([
    ["manual", "idle", true],
    ["background", "idle", false],
  ] as const)("a failed %s check goes back to %s", async (trigger, phase, toast) => {
    const { adapter, logs } = fakeAdapter({ checkUpdate: vi.fn(async () => Promise.reject(new Error("offline"))) });
    set(enabled);
    await checkForUpdate(trigger, adapter);
    expect(UpdateStore.getState().phase).toBe(phase);
    expect(logs).toEqual([[`check failed (${trigger}): offline`, true]]);
    expect(toasts().length > 0).toBe(toast);
  });

  it("a failed check keeps a held offer available", async () => {
    const { adapter } = fakeAdapter({ checkUpdate: vi.fn(async () => Promise.reject(new Error("x"))) });
    set({ ...enabled, phase: "available", update: offer() });
    await checkForUpdate("background", adapter);
    expect(UpdateStore.getState().phase).toBe("available");
  });
});

describe("snoozeUpdate", () => {
  it("postpones the offered version for a day and closes the dialog", () => {
    set({ ...enabled, phase: "failed", update: offer(), dialogOpen: true, error: "e" });
    snoozeUpdate(1000);
    expect(JSON.parse(localStorage.getItem("sw.update.snooze")!)).toEqual({ version: "1.0.0", until: 86_401_000 });
    expect(UpdateStore.getState()).toMatchObject({ phase: "available", dialogOpen: false, error: null });
  });

  it("does nothing while busy", () => {
    set({ ...enabled, phase: "installing", update: offer(), dialogOpen: true });
    snoozeUpdate();
    expect(UpdateStore.getState().dialogOpen).toBe(true);
    expect(localStorage.getItem("sw.update.snooze")).toBeNull();
  });
});

describe("installUpdate", () => {
  it("downloads with progress, asks, installs, and ends idle", async () => {
    const download = vi.fn(async (progress?: (r: number, t: number | null) => void) => progress?.(5, 10));
    const { adapter, logs } = fakeAdapter();
    set({ ...enabled, phase: "available", update: offer("1.0.0", { download }), dialogOpen: true });
    const phases: string[] = [];
    const unsubscribe = UpdateStore.subscribe((s, p) => s.phase !== p.phase && phases.push(s.phase));
    await installUpdate(async () => true, adapter);
    unsubscribe();
    expect(phases).toEqual(["downloading", "confirming", "installing", "idle"]);
    expect(UpdateStore.getState()).toMatchObject({
      update: null,
      downloaded: false,
      dialogOpen: false,
      received: 5,
      total: 10,
    });
    expect(logs).toEqual([
      ["downloading 1.0.0", false],
      ["installing 1.0.0", false],
    ]);
  });

  it("a refused leave returns to available, closed, still downloaded; the next install skips the download", async () => {
    const held = offer();
    const { adapter } = fakeAdapter();
    set({ ...enabled, phase: "available", update: held, dialogOpen: true });
    await installUpdate(async () => false, adapter);
    expect(UpdateStore.getState()).toMatchObject({ phase: "available", dialogOpen: false, downloaded: true });
    const confirm = vi.fn(async () => true);
    await installUpdate(confirm, adapter);
    expect(held.download).toHaveBeenCalledTimes(1);
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      "a download failure",
      { download: async () => Promise.reject(new Error("timeout")) },
      "support.update.downloadFailure",
      false,
      "download failed: timeout",
    ],
    [
      "a signature failure",
      { download: async () => Promise.reject(new Error("Minisign check")) },
      "support.update.signatureFailure",
      false,
      "download failed: Minisign check",
    ],
    [
      "an install failure",
      { install: async () => Promise.reject(new Error("no installer")) },
      "support.update.installFailure",
      true,
      "install failed: no installer",
    ],
  ])("%s", async (_name, parts, errorKey, downloaded, log) => {
    const { adapter, logs } = fakeAdapter();
    set({ ...enabled, phase: "available", update: offer("1.0.0", parts as Partial<UpdateOffer>) });
    await installUpdate(async () => true, adapter);
    expect(UpdateStore.getState()).toMatchObject({ phase: "failed", errorKey, downloaded, dialogOpen: true });
    expect(UpdateStore.getState().error).toBeTruthy();
    expect(logs.at(-1)).toEqual([log, true]);
  });

  it("a failing leave question counts as a download-step failure", async () => {
    const { adapter } = fakeAdapter();
    set({ ...enabled, phase: "available", update: offer(), downloaded: true });
    await installUpdate(async () => Promise.reject(new Error("signed for version 2")), adapter);
    expect(UpdateStore.getState()).toMatchObject({
      phase: "failed",
      errorKey: "support.update.signatureFailure",
      downloaded: false,
    });
  });
});

describe("startUpdateScheduler", () => {
  const flush = () => vi.advanceTimersByTimeAsync(0);

  it("runs once per page, checks 3 s after start and every 4 hours", async () => {
    vi.useFakeTimers();
    const { adapter } = fakeAdapter();
    const stop = startUpdateScheduler(adapter);
    const second = startUpdateScheduler(adapter);
    await flush();
    expect(adapter.updateSupport).toHaveBeenCalledTimes(1);
    expect(adapter.checkUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(adapter.checkUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(adapter.checkUpdate).toHaveBeenCalledTimes(2);
    second();
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(adapter.checkUpdate).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(14_400_000);
    expect(adapter.checkUpdate).toHaveBeenCalledTimes(3);
  });

  it("with automatic checks off, neither start-up nor background checks run", async () => {
    vi.useFakeTimers();
    setUpdateAutoCheck(false);
    expect(localStorage.getItem("sw.update.auto")).toBe("0");
    const { adapter } = fakeAdapter();
    const stop = startUpdateScheduler(adapter);
    await vi.advanceTimersByTimeAsync(14_400_000 * 2);
    expect(adapter.checkUpdate).not.toHaveBeenCalled();
    stop();
  });

  it.each([
    ["no stored version: no toast, version stored", null, [], []],
    ["the same version: nothing said", "0.3.9", [], []],
    [
      "another version: toast and log",
      "0.3.8",
      [["success", "Sorrelwickを版 0.3.9 に更新しました。"]],
      [["now running 0.3.9 (was 0.3.8)", false]],
    ],
  ])("%s", async (_name, stored, shown, logged) => {
    if (stored) localStorage.setItem("sw.update.lastVersion", stored);
    const { adapter, logs } = fakeAdapter({ updateSupport: vi.fn(async () => ({ enabled: false, reason: "dev" })) });
    const stop = startUpdateScheduler(adapter);
    await vi.waitFor(() => expect(localStorage.getItem("sw.update.lastVersion")).toBe("0.3.9"));
    stop();
    expect(toasts()).toEqual(shown);
    expect(logs).toEqual(logged);
    expect(UpdateStore.getState().support).toEqual({ enabled: false, reason: "dev" });
  });

  it("a support answer that is no object counts as dev", async () => {
    const { adapter } = fakeAdapter({ updateSupport: vi.fn(async () => null as never) });
    const stop = startUpdateScheduler(adapter);
    await vi.waitFor(() => expect(UpdateStore.getState().support).toEqual({ enabled: false, reason: "dev" }));
    stop();
  });

  it("a failed support answer counts as dev, a failed health skips the comparison", async () => {
    localStorage.setItem("sw.update.lastVersion", "0.1.0");
    const { adapter } = fakeAdapter({
      health: vi.fn(async () => Promise.reject(new Error("x"))),
      updateSupport: vi.fn(async () => Promise.reject(new Error("y"))),
    });
    const stop = startUpdateScheduler(adapter);
    await vi.waitFor(() => expect(UpdateStore.getState().support).toEqual({ enabled: false, reason: "dev" }));
    stop();
    expect(toasts()).toEqual([]);
    expect(localStorage.getItem("sw.update.lastVersion")).toBe("0.1.0");
  });

  it("answers that arrive after stop are ignored", async () => {
    let answer: (v: { enabled: boolean; reason: string }) => void = () => undefined;
    const pending = new Promise<{ enabled: boolean; reason: string }>((ok) => (answer = ok));
    const { adapter } = fakeAdapter({ updateSupport: vi.fn(() => pending) });
    const stop = startUpdateScheduler(adapter);
    stop();
    answer({ enabled: true, reason: "" });
    await Promise.resolve();
    expect(UpdateStore.getState().support).toBeNull();
  });
});
