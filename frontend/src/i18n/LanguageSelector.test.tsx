import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageSelector } from "./LanguageSelector";
import { LOCALE_STORAGE_KEY, initLocale, type PreferenceStorage } from "./locale";
import { setTextTables } from "./runtime";
import { buildTables, defaultTables } from "./tables";

const LABEL = "Language / 言語 / Хэл";

function storage(refuseWrites = false): PreferenceStorage {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      if (refuseWrites) throw new Error("QuotaExceededError");
      items.set(key, value);
    },
  };
}

// Every text of the selector in all three languages, so a switch is visible everywhere.
const small = buildTables([
  {
    "core.language": { ja: "表示言語", en: "Display language", mn: "Дэлгэцийн хэл" },
    "core.system": { ja: "システム設定", en: "System default", mn: "Системийн тохиргоо" },
    "core.languageHelp": { ja: "そのままです。", en: "Stays as it is.", mn: "Хэвээр үлдэнэ." },
    "core.languageSession": { ja: "保存できません。", en: "Cannot be saved.", mn: "Хадгалж чадсангүй." },
  },
]);

afterEach(() => {
  cleanup();
  setTextTables(defaultTables);
  act(() => initLocale({ storage: storage(), languages: ["ja"], existingProfile: true }));
});

const optionTexts = () =>
  within(screen.getByRole("combobox", { name: LABEL }))
    .getAllByRole("option")
    .map((o) => o.textContent);

describe("LanguageSelector", () => {
  it("shows the system choice in Mongolian on a Mongolian system, options in order", () => {
    initLocale({ storage: storage(), languages: ["mn-MN"], existingProfile: false });
    render(<LanguageSelector />);
    const list = screen.getByRole("combobox", { name: LABEL }) as HTMLSelectElement;
    expect(list.value).toBe("system");
    expect(optionTexts()).toEqual(["Системийн тохиргоо", "English", "日本語", "Монгол"]);
    expect(document.documentElement.lang).toBe("mn");
  });

  it("choosing English re-renders every text, the list's own system label included", async () => {
    setTextTables(small);
    initLocale({ storage: storage(), languages: ["mn"], existingProfile: false });
    render(<LanguageSelector />);
    expect(screen.getByRole("heading").textContent).toBe(`Дэлгэцийн хэл · ${LABEL}`);
    expect(screen.getByText("Хэвээр үлдэнэ.")).toBeTruthy();

    await userEvent.selectOptions(screen.getByRole("combobox", { name: LABEL }), "en");

    expect(screen.getByRole("heading").textContent).toBe(`Display language · ${LABEL}`);
    expect(screen.getByText("Stays as it is.")).toBeTruthy();
    expect(optionTexts()[0]).toBe("System default");
    expect((screen.getByRole("combobox", { name: LABEL }) as HTMLSelectElement).value).toBe("en");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("after a refused write the full form says the choice holds only for now; the compact form says nothing", async () => {
    setTextTables(small);
    const refusing = storage(true);
    refusing.getItem = (key) => (key === LOCALE_STORAGE_KEY ? JSON.stringify({ version: 1, preference: "ja" }) : null);
    initLocale({ storage: refusing, languages: ["ja"], existingProfile: true });
    render(
      <>
        <div data-testid="full">
          <LanguageSelector />
        </div>
        <div data-testid="compact">
          <LanguageSelector compact />
        </div>
      </>,
    );
    expect(screen.queryByRole("status")).toBeNull();

    const compact = within(screen.getByTestId("compact"));
    await userEvent.selectOptions(compact.getByRole("combobox", { name: LABEL }), "en");

    const full = within(screen.getByTestId("full"));
    expect(full.getByRole("status").textContent).toBe("Cannot be saved.");
    expect(compact.queryByRole("status")).toBeNull();
    expect(compact.getByRole("group", { name: "Display language" }).getAttribute("title")).toBe("Display language");
    expect(compact.queryByRole("heading")).toBeNull();
  });
});
