import { beforeEach, describe, expect, it } from "vitest";
import { loadThumbZoom, THUMB_ZOOM_KEY, ThumbZoomStore } from "./thumbZoom";

beforeEach(() => {
  localStorage.clear();
  ThumbZoomStore.setState({ organizer: 1, desk: 1 });
});

describe("thumbnail zoom", () => {
  it.each([
    ['{"organizer":0.6,"desk":2}', { organizer: 1, desk: 2 }],
    ['{"organizer":"2","desk":4}', { organizer: 1, desk: 4 }],
    ["not json", { organizer: 1, desk: 1 }],
    [null, { organizer: 1, desk: 1 }],
  ])("loads %s as %o", (text, expected) => {
    expect(loadThumbZoom(text)).toEqual(expected);
  });

  it("steps through the levels, clamped at both ends, and stores both grids", () => {
    const { step, set } = ThumbZoomStore.getState();
    set("desk", 4);
    step("desk", 1);
    expect(ThumbZoomStore.getState().desk).toBe(4);
    set("organizer", 0.5);
    step("organizer", -1);
    expect(ThumbZoomStore.getState().organizer).toBe(0.5);
    step("organizer", 1);
    expect(JSON.parse(localStorage.getItem(THUMB_ZOOM_KEY)!)).toEqual({ organizer: 0.75, desk: 4 });
  });
});
