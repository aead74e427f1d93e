import { describe, expect, it } from "vitest";
import { decodeHandoff } from "./decodeHandoff";

const frame = (length: number, rest: number[]) => new Uint8Array([length, 0, 0, 0, ...rest]);
const meta = (text: string) => Array.from(new TextEncoder().encode(text));

describe("decodeHandoff", () => {
  it.each([
    ["three bytes", new Uint8Array([1, 0, 0])],
    ["a length past the end", frame(10, meta('{"a":1}'))],
  ])("answers null for %s", (_what, buffer) => {
    expect(decodeHandoff(buffer)).toBeNull();
  });

  it("answers no bytes when nothing follows the meta", () => {
    expect(decodeHandoff(frame(7, meta('{"a":1}')))).toEqual({ meta: { a: 1 }, bytes: null });
  });

  it("answers the bytes after the meta", () => {
    const decoded = decodeHandoff(frame(10, [...meta('{"n":"é"}'), 37, 80]).buffer);
    expect(decoded?.meta).toEqual({ n: "é" });
    expect(Array.from(decoded?.bytes ?? [])).toEqual([37, 80]);
  });

  it("throws on meta that is not JSON", () => {
    expect(() => decodeHandoff(frame(3, meta("{no")))).toThrow();
  });
});
