import { beforeEach, describe, expect, it } from "vitest";
import { DocumentModes, PendingEdits, resetRegistries } from "../documents";
import {
  changeMode,
  errorDetail,
  reapplyZoomWhenSized,
  viewerCommandForKey,
  viewKind,
  ZOOM_RETRY_FRAMES,
} from "./viewState";

beforeEach(() => resetRegistries());

const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
  ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }) as KeyboardEvent;

describe("viewer rules", () => {
  it.each([
    [false, null, "opening"],
    [true, { status: "loaded" }, "opening"],
    [false, { status: "loading" }, "opening"],
    [false, { status: "error", errorCode: 4 }, "password"],
    [false, { status: "error", errorCode: 3 }, "error"],
    [false, { status: "loaded" }, "viewer"],
  ] as const)("replacing %s with engine state %j shows %s", (replacing, state, kind) => {
    expect(viewKind(replacing, state)).toBe(kind);
  });

  it.each([
    [{ status: "error", errorCode: 3 }, { key: "viewer.invalidPdf" }],
    [{ status: "error", errorCode: 5 }, { key: "viewer.pdfSecurityBlocked" }],
    [{ status: "error", errorCode: 1, error: "bad xref" }, { text: "bad xref" }],
    [{ status: "error", errorCode: 1 }, { key: "viewer.unknownError" }],
  ] as const)("error %j says %j", (state, detail) => {
    expect(errorDetail(state)).toEqual(detail);
  });

  it.each([
    [key("s", { ctrlKey: true }), "save"],
    [key("S", { metaKey: true, shiftKey: true }), "saveAs"],
    [key("w", { ctrlKey: true }), "closeTab"],
    [key("s"), null],
    [key("s", { ctrlKey: true, altKey: true }), null],
    [key("o", { ctrlKey: true }), null],
  ])("key %# gives %s", (event, command) => {
    expect(viewerCommandForKey(event)).toBe(command);
  });

  it("asks for the zoom once the viewport has a size, and stops trying after 60 frames", () => {
    const frames: (() => void)[] = [];
    const frame = (step: () => void) => frames.push(step);
    let zooms = 0;
    let size = { width: 0, height: 0 };
    reapplyZoomWhenSized(
      () => size,
      () => zooms++,
      frame,
    );
    for (let i = 0; i < 3; i++) frames.shift()!();
    size = { width: 800, height: 600 };
    frames.shift()!();
    expect(zooms).toBe(1);
    expect(frames).toEqual([]);

    zooms = 0;
    let checks = 0;
    reapplyZoomWhenSized(
      () => (checks++, null),
      () => zooms++,
      frame,
    );
    while (frames.length > 0) frames.shift()!();
    expect(checks).toBe(ZOOM_RETRY_FRAMES);
    expect(zooms).toBe(0);
  });

  it("keeps pages mode when the pending page edits fail to apply", async () => {
    const shown: string[] = [];
    PendingEdits.register("d", async () => false);
    expect(await changeMode("d", "pages", "view", (m) => shown.push(m))).toBe("pages");
    expect(DocumentModes.get("d")).toBe("pages");
    PendingEdits.register("d", async () => true);
    expect(await changeMode("d", "pages", "annotate", (m) => shown.push(m))).toBe("annotate");
    expect(shown).toEqual(["pages", "annotate"]);
  });
});
