import { describe, expect, it } from "vitest";
import {
  compareFileNames,
  defaultSavePath,
  isOpenablePath,
  pdfPathFilters,
  platformKeyLabel,
  withExtension,
  type Platform,
} from "./platform";

describe("platform helpers", () => {
  it.each<[string, string | undefined, Platform, string]>([
    ["a.pdf", "/home/u/docs", "linux", "/home/u/docs/a.pdf"],
    ["a.pdf", "/home/u/docs///", "linux", "/home/u/docs/a.pdf"],
    ["a.pdf", "/", "linux", "/a.pdf"],
    ["a.pdf", undefined, "linux", "a.pdf"],
    ["a.pdf", "/home/u", "mac", "a.pdf"],
    ["a.pdf", "C:/Users/u/", "windows", "C:/Users/u/a.pdf"],
    ["a.pdf", "C:\\Users\\u\\", "windows", "C:\\Users\\u\\a.pdf"],
    ["a.pdf", "\\\\server\\share/\\", "windows", "\\\\server\\share\\a.pdf"],
  ])("the save panel starts %s in %s on %s at %s", (name, folder, on, expected) => {
    expect(defaultSavePath(name, folder, on)).toBe(expected);
  });

  it.each([
    ["a", "pdf", "a.pdf"],
    ["a.PDF", "pdf", "a.PDF"],
    ["x", "json", "x.json"],
    ["report.TXT", "txt", "report.TXT"],
  ])("withExtension(%s, %s) is %s", (path, ext, expected) => {
    expect(withExtension(path, ext)).toBe(expected);
  });

  it.each<[Platform, string, string]>([
    ["mac", "Ctrl+Y", "Cmd+Shift+Z"],
    ["mac", "Ctrl+S", "Cmd+S"],
    ["mac", "Ctrl+Tab / Ctrl+Shift+Tab", "Ctrl+Tab / Ctrl+Shift+Tab"],
    ["mac", "エクスプローラーで開く", "Finderで開く"],
    ["linux", "Ctrl+Y", "Ctrl+Y"],
    ["linux", "PDF・DocuWorks文書を開く", "PDFを開く"],
    ["windows", "PDF・DocuWorks文書を開く", "PDF・DocuWorks文書を開く"],
  ])("on %s %s is shown as %s", (on, text, expected) => {
    expect(platformKeyLabel(text, on)).toBe(expected);
  });

  it("takes documents and images from a drop, nothing else", () => {
    expect(
      ["/a.PDF", "/b.Xdw", "/c.xbd", "/d.JPG", "/e.heic", "/f.txt", "/pdf", "/g.pdf.zip"].filter(isOpenablePath),
    ).toEqual(["/a.PDF", "/b.Xdw", "/c.xbd", "/d.JPG", "/e.heic"]);
  });

  it("builds the open panel's filters, broadest first", () => {
    expect(pdfPathFilters(false, false, true)).toEqual([{ name: "PDF", extensions: ["pdf"] }]);
    expect(pdfPathFilters(true, false, true)).toEqual([
      { name: "PDF・DocuWorks", extensions: ["pdf", "xdw", "xbd"] },
      { name: "PDF", extensions: ["pdf"] },
      { name: "DocuWorks", extensions: ["xdw", "xbd"] },
    ]);
    const images = ["jpg", "jpeg", "jpe", "jfif", "png"];
    expect(pdfPathFilters(false, true, true)).toEqual([
      { name: "PDF・画像", extensions: ["pdf", ...images] },
      { name: "PDF", extensions: ["pdf"] },
      { name: "画像（JPEG・PNG）", extensions: images },
    ]);
    const all = pdfPathFilters(true, true, false);
    expect(all.map((f) => f.name)).toEqual(["PDF・DocuWorks・画像", "PDF", "DocuWorks", "画像（JPEG・PNG・TIFFなど）"]);
    expect(all[3].extensions).toHaveLength(13);
  });

  it("orders file names by number value, ignoring case and the folders", () => {
    const names = ["/z/scan10.jpg", "/a/Scan2.jpg", "/m/scan1.jpg", "/b/ｓｃａｎ3.jpg"];
    expect([...names].sort(compareFileNames)).toEqual([
      "/m/scan1.jpg",
      "/a/Scan2.jpg",
      "/b/ｓｃａｎ3.jpg",
      "/z/scan10.jpg",
    ]);
  });
});
