import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeDesktop, removeFakeDesktop, settle, type FakeDesktop } from "../../tests/fakeDesktop";
import { setPreference } from "../i18n";
import { createBrowserBackend, createDesktopBackend, type BackendAdapter } from "../shell/backend";
import { HomeView } from "./HomeView";

let fake: FakeDesktop;
let opened: string[][];

const entry = (filePath: string, extra: object = {}) => ({
  filePath,
  name: filePath.split("/").pop(),
  pageCount: 3,
  openedAt: "2026-03-04T05:06:07",
  exists: true,
  ...extra,
});

async function mount(adapter: BackendAdapter = createDesktopBackend()) {
  render(<HomeView adapter={adapter} onOpenPaths={(p) => opened.push(p)} onPick={() => opened.push(["pick"])} />);
  await act(() => settle());
}

const rows = () => Array.from(document.querySelectorAll<HTMLElement>("[data-recent]"));

beforeEach(() => {
  fake = installFakeDesktop();
  setPreference("ja");
  opened = [];
});
afterEach(() => {
  cleanup();
  removeFakeDesktop();
});

describe("home view", () => {
  it("lists recent files: pages and date, a moved file dimmed and not clickable, an unknown count left out", async () => {
    fake.replies.list_recent = [
      entry("/d/a.pdf"),
      entry("/d/gone.pdf", { exists: false }),
      entry("/d/b.pdf", { pageCount: null, openedAt: "yesterday" }),
    ];
    await mount();
    const [a, gone, b] = rows();
    expect(a.textContent).toContain("/d/a.pdf");
    expect(a.textContent).toMatch(/3ページ・03\/04 05:06|3ページ・3\/4 05:06/);
    expect(gone.querySelector("button")!.disabled).toBe(true);
    expect(gone.textContent).toContain("見つかりません：/d/gone.pdf");
    expect(b.textContent).not.toContain("ページ");
    expect(b.textContent).toContain("yesterday");
    fireEvent.click(a.querySelector("button")!);
    fireEvent.click(gone.querySelector("button")!);
    expect(opened).toEqual([["/d/a.pdf"]]);
    expect(screen.getByText("版 0.3.9")).toBeTruthy();
  });

  it("removes an entry and loads the list again from the back end", async () => {
    const lists = [[entry("/d/a.pdf"), entry("/d/gone.pdf", { exists: false })], [entry("/d/a.pdf")]];
    fake.replies.list_recent = () => lists.shift() ?? [];
    await mount();
    fireEvent.click(rows()[1].querySelector('[aria-label="一覧から削除（ファイルは削除しません）"]')!);
    await act(() => settle());
    expect(fake.calls("remove_recent").map((r) => r.args)).toEqual([{ path: "/d/gone.pdf" }]);
    expect(rows().map((r) => r.dataset.recent)).toEqual(["/d/a.pdf"]);
  });

  it("says when there is nothing yet, also after a failed load", async () => {
    fake.replies.list_recent = fake.reject({ code: "database", message: "locked" });
    await mount();
    expect(screen.getByText("まだありません。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /PDFを開く/ }));
    expect(opened).toEqual([["pick"]]);
  });

  it("has no list in the browser version", async () => {
    removeFakeDesktop();
    await mount(createBrowserBackend());
    expect(screen.getByText(/ブラウザ表示では履歴と上書き保存を使えません/)).toBeTruthy();
    expect(screen.queryByText("まだありません。")).toBeNull();
  });
});
