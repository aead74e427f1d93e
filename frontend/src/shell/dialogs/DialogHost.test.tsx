import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreference } from "../../i18n";
import { DialogHost } from "./DialogHost";
import { confirmDialog, DialogStore, dismissToast, showDialog, showToast } from "./DialogStore";

beforeEach(() => {
  setPreference("ja");
  DialogStore.setState({ dialogs: [], toasts: [] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const two = [
  { label: "No", value: "no" },
  { label: "Yes", value: "yes", primary: true },
];

describe("dialogs", () => {
  it("shows three requests one after another, oldest first", async () => {
    render(<DialogHost />);
    const answers = ["1", "2", "3"].map((n) =>
      showDialog({ title: `Q${n}`, message: "", buttons: [{ label: `A${n}`, value: n, primary: true }] }),
    );
    for (const n of ["1", "2", "3"]) {
      const button = await screen.findByRole("button", { name: `A${n}` });
      expect(screen.getAllByRole("dialog")).toHaveLength(1);
      expect(screen.getByRole("heading").textContent).toBe(`Q${n}`);
      await userEvent.click(button);
    }
    expect(await Promise.all(answers.map((a) => a.then((x) => x.choice)))).toEqual(["1", "2", "3"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("answers Escape with the first non-primary button, or null without one", async () => {
    render(<DialogHost />);
    const only = showDialog({ title: "t", message: "", buttons: [{ label: "OK", value: "ok", primary: true }] });
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(only).resolves.toEqual({ choice: null, input: "", selection: "" });
    const confirm = confirmDialog("t", "m");
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(confirm).resolves.toBe(false);
  });

  it("answers Enter in the text field with the primary button and the field's text", async () => {
    render(<DialogHost />);
    const answer = showDialog({
      title: "Rename",
      message: "",
      buttons: two,
      input: { label: "Name", type: "text", initial: "a" },
      select: {
        label: "Kind",
        initial: "y",
        options: [
          { value: "x", label: "X" },
          { value: "y", label: "Y" },
        ],
      },
    });
    const field = await screen.findByLabelText("Name");
    expect(document.activeElement).toBe(field);
    await userEvent.type(field, "bc{Enter}");
    await expect(answer).resolves.toEqual({ choice: "yes", input: "abc", selection: "y" });
  });

  it("answers Enter on a focused non-primary button with that button", async () => {
    render(<DialogHost />);
    const answer = showDialog({ title: "t", message: "", buttons: two });
    (await screen.findByRole("button", { name: "No" })).focus();
    await userEvent.keyboard("{Enter}");
    await expect(answer).resolves.toMatchObject({ choice: "no" });
  });

  it("leaves keys of an input-method composition alone", async () => {
    render(<DialogHost />);
    let answered = false;
    void showDialog({ title: "t", message: "", buttons: two }).then(() => (answered = true));
    await screen.findByRole("dialog");
    fireEvent.keyDown(window, { key: "Enter", isComposing: true });
    fireEvent.keyDown(window, { key: "Escape", keyCode: 229 });
    await act(async () => undefined);
    expect(answered).toBe(false);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("shows names as text, never as markup", async () => {
    render(<DialogHost />);
    void showDialog({ title: "<b>x</b>", message: '<img src=x onerror="alert(1)">', buttons: two });
    await screen.findByRole("dialog");
    expect(document.querySelector("img, b")).toBeNull();
    expect(screen.getByText('<img src=x onerror="alert(1)">')).toBeTruthy();
  });
});

describe("toasts", () => {
  it("keeps info 4 s and errors 8 s; a dismissed toast's timer does nothing", () => {
    vi.useFakeTimers();
    showToast("saved", "success");
    showToast("failed", "error");
    showToast("note");
    const texts = () => DialogStore.getState().toasts.map((t) => t.text);
    expect(texts()).toEqual(["saved", "failed", "note"]);
    dismissToast(DialogStore.getState().toasts[2].id);
    showToast("later");
    vi.advanceTimersByTime(3999);
    expect(texts()).toEqual(["saved", "failed", "later"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(["failed"]);
    vi.advanceTimersByTime(4000);
    expect(texts()).toEqual([]);
  });

  it("numbers dialogs and toasts from one counter", () => {
    void showDialog({ title: "t", message: "", buttons: [] });
    showToast("x");
    const dialogId = DialogStore.getState().dialogs[0].id;
    expect(DialogStore.getState().toasts[0].id).toBe(dialogId + 1);
  });
});
