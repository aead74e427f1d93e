import { describe, expect, it } from "vitest";
import { encodeOcrTextPayload, frame, MAX_OCR_PAGES_JSON } from "./encodeOcrTextPayload";

describe("encodeOcrTextPayload", () => {
  it("frames the page list before the PDF bytes", () => {
    const out = encodeOcrTextPayload(new Uint8Array([1, 2]), [{ page: 0, text: "あ" }]);
    const json = new TextEncoder().encode('[{"page":0,"text":"あ"}]');
    expect(new DataView(out.buffer).getUint32(0, true)).toBe(json.length);
    expect(Array.from(out.subarray(4, 4 + json.length))).toEqual(Array.from(json));
    expect(Array.from(out.subarray(4 + json.length))).toEqual([1, 2]);
  });

  it("takes a page list of exactly the limit and refuses one byte more", () => {
    const pdf = new Uint8Array([9]);
    const atLimit = frame(new Uint8Array(MAX_OCR_PAGES_JSON), pdf);
    expect(atLimit.byteLength).toBe(4 + MAX_OCR_PAGES_JSON + 1);
    expect(() => frame(new Uint8Array(MAX_OCR_PAGES_JSON + 1), pdf)).toThrow("OCR text layer is too large");
  });
});
