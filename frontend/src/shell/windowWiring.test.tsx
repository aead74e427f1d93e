import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeDesktop, removeFakeDesktop, settle, type FakeDesktop } from "../../tests/fakeDesktop";
import { setPreference } from "../i18n";
import { createDesktopBackend, type Handoff } from "./backend";
import { desktopLocaleStartup } from "./bootstrap";
import { DialogHost, DialogStore } from "./dialogs";
import { createDocumentStore, newDocument, type NewDocument } from "./documentStore";
import { confirmLeave, createHandoffDrain, cycleView, handleCloseRequest, windowTitle } from "./windowWiring";

let fake: FakeDesktop;
beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
  DialogStore.setState({ dialogs: [], toasts: [] });
});
afterEach(() => {
  cleanup();
  removeFakeDesktop();
  vi.useRealTimers();
});

const frame = (meta: object) => {
  const json = new TextEncoder().encode(JSON.stringify(meta));
  return fake.bytes([json.length, 0, 0, 0, ...json]);
};

const doc = (id: string, busy: Partial<NewDocument> = {}): NewDocument => ({
  ...newDocument(`${id}.pdf`, `/d/${id}.pdf`, id),
  pageCount: 1,
  ...busy,
});

describe("hand-off drain", () => {
  it("opens queued hand-offs one after another, never two at once", async () => {
    const queue = [frame({ name: "1" }), frame({ name: "2" })];
    fake.replies.take_handoff = () => queue.shift() ?? fake.bytes([]);
    const opened: string[] = [];
    let open = 0;
    let most = 0;
    const drain = createHandoffDrain(createDesktopBackend(), async ({ meta }: Handoff) => {
      most = Math.max(most, ++open);
      await settle(2);
      opened.push(String(meta.name));
      open--;
    });
    await Promise.all([drain(), drain()]);
    expect(opened).toEqual(["1", "2"]);
    expect(most).toBe(1);
  });

  it("takes a hand-off announced while its last take is under way", async () => {
    const queue = [frame({ name: "1" })];
    let drain: () => Promise<void> = async () => undefined;
    let announced = false;
    fake.replies.take_handoff = async () => {
      const next = queue.shift();
      if (next) return next;
      if (!announced) {
        // The source queues another and its event arrives before this empty answer.
        announced = true;
        queue.push(frame({ name: "2" }));
        void drain();
      }
      return fake.bytes([]);
    };
    const opened: string[] = [];
    drain = createHandoffDrain(createDesktopBackend(), async ({ meta }) => void opened.push(String(meta.name)));
    await drain();
    expect(opened).toEqual(["1", "2"]);
  });

  it("ends on a failure and starts again at the next event", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.replies.take_handoff = fake.fail("boom");
    const opened: Handoff[] = [];
    const drain = createHandoffDrain(createDesktopBackend(), async (h) => void opened.push(h));
    await drain();
    expect(error).toHaveBeenCalled();
    fake.replies.take_handoff = (() => {
      const queue = [frame({ name: "x" })];
      return () => queue.shift() ?? fake.bytes([]);
    })();
    await drain();
    expect(opened).toHaveLength(1);
  });
});

describe("closing the window", () => {
  it("closes an idle window at once", async () => {
    const store = createDocumentStore();
    store.getState().add(doc("a"));
    const event = { preventDefault: vi.fn() };
    const destroy = vi.fn(async () => undefined);
    await handleCloseRequest(event, store, async () => true, destroy);
    expect(event.preventDefault).not.toHaveBeenCalled();
    expect(destroy).not.toHaveBeenCalled();
  });

  it("holds a busy window, shows each busy document, and destroys only when all were dealt with", async () => {
    const store = createDocumentStore();
    store.getState().add(doc("a", { dirty: true }));
    store.getState().add(doc("idle"));
    store.getState().add(doc("b"));
    store.getState().update("b", { processing: 1 });
    const shown: string[] = [];
    const destroy = vi.fn(async () => undefined);
    const answers = [true, false];
    const close = async (id: string) => {
      const view = store.getState().view;
      shown.push(view.kind === "doc" ? view.id : view.kind);
      const ok = answers.shift()!;
      if (ok) store.getState().remove(id);
      return ok;
    };
    const event = { preventDefault: vi.fn() };
    await handleCloseRequest(event, store, close, destroy);
    expect(event.preventDefault).toHaveBeenCalled();
    expect(shown).toEqual(["a", "b"]);
    expect(destroy).not.toHaveBeenCalled();
    expect(store.getState().docs.map((d) => d.id)).toEqual(["idle", "b"]);

    await handleCloseRequest(event, store, async (id) => (store.getState().remove(id), true), destroy);
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  it("refuses to leave for an update while two other windows are open", async () => {
    fake.replies.other_window_count = 2;
    render(<DialogHost />);
    const store = createDocumentStore();
    const close = vi.fn(async () => true);
    const answer = confirmLeave(createDesktopBackend(), store, close);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("ほかに 2 個");
    screen.getByRole("button", { name: "OK" }).click();
    await expect(answer).resolves.toBe(false);
    expect(close).not.toHaveBeenCalled();
  });

  it("leaves when no other window is open and no document is busy", async () => {
    fake.replies.other_window_count = fake.fail("gone");
    await expect(confirmLeave(createDesktopBackend(), createDocumentStore(), async () => true)).resolves.toBe(true);
  });
});

describe("views and title", () => {
  it("cycles desk, home and the documents, wrapping at both ends", () => {
    const store = createDocumentStore();
    store.getState().add(doc("a"));
    store.getState().add(doc("b"));
    const docs = store.getState().docs;
    expect(cycleView(docs, { kind: "doc", id: "b" }, false)).toEqual({ kind: "desk" });
    expect(cycleView(docs, { kind: "desk" }, true)).toEqual({ kind: "doc", id: "b" });
    expect(cycleView(docs, { kind: "desk" }, false)).toEqual({ kind: "home" });
    expect(cycleView(docs, { kind: "home" }, false)).toEqual({ kind: "doc", id: "a" });
    expect(cycleView([], { kind: "home" }, false)).toEqual({ kind: "desk" });
  });

  it("titles the window by the current document, with a dot while it is dirty", () => {
    const store = createDocumentStore();
    store.getState().add(doc("a", { dirty: true }));
    const { docs } = store.getState();
    expect(windowTitle(docs, { kind: "doc", id: "a" })).toBe("● a.pdf - Sorrelwick");
    expect(windowTitle([{ ...docs[0], dirty: false }], { kind: "doc", id: "a" })).toBe("a.pdf - Sorrelwick");
    expect(windowTitle(docs, { kind: "desk" })).toBe("Sorrelwick");
  });
});

describe("locale start-up", () => {
  it.each<[string, () => Promise<unknown>, { languages: string[]; existingProfile: boolean }]>([
    [
      "a good answer",
      async () => ({ existingProfile: false, preferredLanguages: ["mn-MN"] }),
      { languages: ["mn-MN"], existingProfile: false },
    ],
    [
      "a malformed answer",
      async () => ({ existingProfile: "no", preferredLanguages: [3] }),
      { languages: ["ja"], existingProfile: true },
    ],
    ["an empty list", async () => ({ preferredLanguages: [] }), { languages: ["ja"], existingProfile: true }],
    ["a failure", async () => Promise.reject(new Error("x")), { languages: ["ja"], existingProfile: true }],
  ])("takes %s", async (_what, call, expected) => {
    await expect(desktopLocaleStartup(call, ["ja"])).resolves.toEqual(expected);
  });

  it("ignores an answer later than 2 s", async () => {
    vi.useFakeTimers();
    const late = new Promise((ok) =>
      setTimeout(() => ok({ existingProfile: false, preferredLanguages: ["en"] }), 2500),
    );
    const startup = desktopLocaleStartup(() => late, ["ja"]);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(startup).resolves.toEqual({ languages: ["ja"], existingProfile: true });
    expect(vi.getTimerCount()).toBe(1);
  });
});
