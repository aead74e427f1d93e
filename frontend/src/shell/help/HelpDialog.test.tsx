import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeDesktop, settle, type FakeDesktop } from "../../../tests/fakeDesktop";
import { setPreference } from "../../i18n";
import type * as Bug from "../bugReport";
import type * as Help from ".";

let fake: FakeDesktop;
let help: typeof Help;
let bug: typeof Bug;
beforeAll(async () => {
  fake = installFakeDesktop();
  help = await import(".");
  bug = await import("../bugReport");
});
beforeEach(() => {
  setPreference("ja");
  bug.BugReportStore.getState().hide();
});
afterEach(() => cleanup());

async function mount(onClose = vi.fn()) {
  render(
    <>
      <help.HelpDialog onClose={onClose} />
      <bug.BugReportDialog />
    </>,
  );
  await act(() => settle());
  return onClose;
}

const tab = (id: string) => document.querySelector(`[data-tab="${id}"]`)!;
const search = () => screen.getByRole("searchbox");
const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

describe("HelpDialog", () => {
  it("shows the version from health in the footer", async () => {
    await mount();
    expect(document.querySelector("[data-help-version]")?.textContent).toBe("版 0.3.9");
    const maker = screen.getByRole("link", { name: "Sorrelwick Software" });
    expect(maker.parentElement?.textContent).toBe("開発・提供：Sorrelwick Software");
    expect(maker.getAttribute("href")).toBe(
      "https://www.sorrelwick.example/ja?utm_source=sorrelwick&utm_medium=app&utm_content=help_site",
    );
  });

  it("a search found nowhere shows the empty text and zero on both tabs", async () => {
    await mount();
    fireEvent.change(search(), { target: { value: "zzqqzz" } });
    expect(screen.getByText(/見つかりませんでした/)).toBeTruthy();
    expect(tab("manual").textContent).toMatch(/（0）$/);
    expect(tab("faq").textContent).toMatch(/（0）$/);
    fireEvent.click(tab("faq"));
    expect(screen.getByText(/見つかりませんでした/)).toBeTruthy();
  });

  it("typing while the keys are shown switches to the guide", async () => {
    await mount();
    fireEvent.click(tab("keys"));
    expect(document.querySelector("[data-help-page]")?.getAttribute("data-help-page")).toBe("keys");
    fireEvent.change(search(), { target: { value: "PDF" } });
    expect(document.querySelector("[data-help-page]")?.getAttribute("data-help-page")).toBe("manual");
  });

  it("Escape in the bug report above closes only the report", async () => {
    const onClose = await mount();
    fireEvent.click(screen.getByRole("button", { name: "不具合を報告" }));
    await act(() => settle());
    expect(document.querySelector('[data-dialog="bugReport"]')).not.toBeNull();
    escape();
    await act(() => settle());
    expect(document.querySelector('[data-dialog="bugReport"]')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a link that cannot be opened names the address in an error toast", async () => {
    const { DialogStore } = await import("../dialogs");
    fake.replies["plugin:opener|open_url"] = fake.reject({
      code: "general",
      message: "no",
      messageKey: "x",
      messageParams: {},
    });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "利用規約" }));
    await act(() => settle());
    const toast = DialogStore.getState().toasts.at(-1);
    expect(toast?.kind).toBe("error");
    expect(toast?.text).toContain("https://www.sorrelwick.example/ja/sorrelwick/terms");
    delete fake.replies["plugin:opener|open_url"];
  });
});
