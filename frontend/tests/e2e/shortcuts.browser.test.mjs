// Key help and the shortcut editor in the built front end (browser version,
// Japanese, Linux): the list, changing keys, refusals, the reset question and
// which layer each key reaches.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { frontend, openPage, startRig } from "./browser.mjs";

let rig;
before(async () => (rig = await startRig()));
after(async () => rig?.stop());

const STORAGE = "sorrelwick.shortcuts.v1";
// The wording of this refusal belongs to the text tables.
const shell = JSON.parse(readFileSync(join(frontend, "src/i18n/tables/shell.json"), "utf8"));
const ALT_REFUSED = shell["shortcuts.altNotAllowed"].ja;

async function withPage(body) {
  const { page, context, errors } = await openPage(rig.browser, rig.url);
  try {
    await page.waitForSelector('[data-view="home"]');
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const dialog = (page) => page.locator('[data-dialog="keyHelp"]');
const heading = (page) => dialog(page).locator("h2");
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), STORAGE);
const row = (page, id) => page.locator(`[data-command="${id}"]`);
const message = (page) => dialog(page).getByRole("alert");

async function openEditor(page) {
  await page.keyboard.press("F1");
  await dialog(page).getByRole("button", { name: "ショートカットを変える" }).click();
  await page.getByText("キーを押してください").waitFor({ state: "detached" });
}

async function change(page, id, key) {
  await row(page, id).getByRole("button", { name: "変更" }).click();
  await row(page, id).getByText("キーを押してください").waitFor();
  if (key) await page.keyboard.press(key);
}

test("F1 shows the keys, and F1 or Escape closes them", async () => {
  await withPage(async (page) => {
    await page.keyboard.press("F1");
    assert.equal(await heading(page).textContent(), "キーボード・マウスの操作");
    const save = dialog(page).locator("[data-key-row]", { hasText: "上書き保存" });
    assert.equal(await save.locator("dt").textContent(), "Ctrl+S");
    const open = dialog(page).locator("[data-key-row]", { hasText: "Ctrl+O" });
    assert.equal(await open.locator("dd").textContent(), "PDFを開く");
    const desk = dialog(page).locator('[data-section="desk"] dt');
    assert.ok(!(await desk.allTextContents()).includes("Delete"));
    await page.keyboard.press("F1");
    await dialog(page).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "キー操作の一覧（F1）" }).click();
    await dialog(page).waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    // A click on the dimmed layer outside the panel closes it too.
    await page.keyboard.press("F1");
    await page.mouse.click(5, 5);
    await dialog(page).waitFor({ state: "detached" });
  });
});

test("a key taken from another command says so and is stored", async () => {
  await withPage(async (page) => {
    await openEditor(page);
    assert.equal(await heading(page).textContent(), "ショートカットを変える");
    await change(page, "save", "Control+P");
    await page
      .getByRole("status")
      .filter({ hasText: "「上書き保存」を Ctrl+P にしました（「印刷」の Ctrl+P は外しました）" })
      .waitFor();
    assert.equal(await stored(page), '{"print":null,"save":"Ctrl+P"}');
    assert.equal(await row(page, "print").locator("[data-key-cell]").textContent(), "なし");
    assert.equal(await row(page, "save").locator("kbd[data-custom]").textContent(), "Ctrl+P");
    assert.equal(await row(page, "print").getByRole("button", { name: "外す" }).isDisabled(), true);
  });
});

test("while it waits, refused keys say why and the dialog stays; Escape only stops the waiting", async () => {
  await withPage(async (page) => {
    await openEditor(page);
    await change(page, "saveAs");
    for (const [key, text] of [
      ["Alt+K", ALT_REFUSED],
      ["Control+C", "Ctrl+C は基本の操作に使うため、割り当てられません"],
      ["F5", "F5 は基本の操作に使うため、割り当てられません"],
      ["Enter", "Enter は基本の操作に使うため、割り当てられません"],
      ["Shift+A", "Shift と文字だけのキーは、文字の入力と重なるため割り当てられません"],
      ["Control+Shift+Equal", "拡大・縮小のキーは割り当てられません"],
      ["Control+Equal", "拡大・縮小のキーは割り当てられません"],
      ["Control+Minus", "拡大・縮小のキーは割り当てられません"],
      ["Control+NumpadAdd", "拡大・縮小のキーは割り当てられません"],
      ["F1", "F1 は基本の操作に使うため、割り当てられません"],
      ["Control+Q", "Ctrl+Q は基本の操作に使うため、割り当てられません"],
      // The window's own key: refused here, and the window does not step to the desk.
      ["Control+Tab", "Ctrl+Tab は基本の操作に使うため、割り当てられません"],
    ]) {
      await page.keyboard.press(key);
      assert.equal(await message(page).textContent(), text, key);
      assert.equal(await row(page, "saveAs").getByText("キーを押してください").count(), 1, key);
    }
    assert.equal(await stored(page), null);
    assert.equal(await page.locator('[data-view="home"]').count(), 1);

    // A lone Shift keeps waiting; "変更" clears the message.
    await row(page, "saveAs").getByRole("button", { name: "やめる" }).click();
    await change(page, "saveAs", "Shift");
    assert.equal(await row(page, "saveAs").getByText("キーを押してください").count(), 1);
    assert.equal(await message(page).count(), 0);

    // A composition key goes on to the page untouched.
    const passed = await page.evaluate(() => {
      let seen = false;
      const listener = () => (seen = true);
      document.addEventListener("keydown", listener);
      const event = new KeyboardEvent("keydown", { key: "Process", code: "KeyA", bubbles: true, cancelable: true });
      Object.defineProperty(event, "keyCode", { value: 229 });
      document.body.dispatchEvent(event);
      document.removeEventListener("keydown", listener);
      return { seen, prevented: event.defaultPrevented };
    });
    assert.deepEqual(passed, { seen: true, prevented: false });
    assert.equal(await row(page, "saveAs").getByText("キーを押してください").count(), 1);

    await page.keyboard.press("Escape");
    await row(page, "saveAs").getByRole("button", { name: "変更" }).waitFor();
    assert.equal(await dialog(page).count(), 1);

    // F1 while waiting is refused, not taken by the window.
    await change(page, "saveAs", "F1");
    assert.equal(await dialog(page).count(), 1);
    await page.keyboard.press("K");
    await page.getByRole("status").filter({ hasText: "「名前を付けて保存」を K にしました" }).waitFor();
    assert.equal(await stored(page), '{"saveAs":"K"}');
  });
});

test("tool and mode keys, the count, the list, and the reset question", async () => {
  await withPage(async (page) => {
    await openEditor(page);
    await change(page, "save", "Control+P");
    await change(page, "tool:ink", "H");
    assert.equal(await row(page, "hand").locator("[data-key-cell]").textContent(), "なし");
    await change(page, "mode:view", "K");
    await change(page, "save", "K");
    await row(page, "save").locator("kbd", { hasText: "K" }).waitFor();
    assert.deepEqual(JSON.parse(await stored(page)), { print: null, save: "K", hand: null, "tool:ink": "H" });
    assert.equal(
      await dialog(page).locator("[data-changed-count]").textContent(),
      "4 件を変えています（青い枠のキー）",
    );

    await dialog(page).getByRole("button", { name: "一覧に戻る" }).click();
    const hand = dialog(page).locator("[data-key-row]", { hasText: "手のひら（ドラッグで移動）の切り替え" });
    assert.equal(await hand.locator("dt").textContent(), "（なし）");
    const custom = dialog(page).locator("section").last();
    assert.equal(await custom.locator("h3").textContent(), "自分で割り当てたキー");
    assert.deepEqual(await custom.locator("[data-key-row]").allTextContents(), ["H道具：ペン"]);
    assert.equal(
      await dialog(page).locator("[data-key-row]", { hasText: "上書き保存" }).locator("dt.text-brand").textContent(),
      "K",
    );

    // Escape in the question closes only the question.
    await dialog(page).getByRole("button", { name: "ショートカットを変える" }).click();
    await dialog(page).getByRole("button", { name: "すべて最初の設定に戻す" }).click();
    const question = page.locator('[data-dialog="dialog"]');
    await question.getByText("ショートカットを最初の設定に戻しますか？").waitFor();
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    assert.equal(await heading(page).textContent(), "ショートカットを変える");
    assert.notEqual(await stored(page), null);

    await dialog(page).getByRole("button", { name: "すべて最初の設定に戻す" }).click();
    await question.getByRole("button", { name: "最初に戻す" }).click();
    await page.getByRole("status").filter({ hasText: "ショートカットを最初の設定に戻しました" }).waitFor();
    assert.equal(await stored(page), null);
    assert.equal(await dialog(page).locator("[data-changed-count]").textContent(), "すべて最初の設定です");
    assert.equal(await dialog(page).getByRole("button", { name: "すべて最初の設定に戻す" }).isDisabled(), true);

    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
  });
});

test("a reassigned open key opens, the old one no longer does, and the change survives a reload", async () => {
  await withPage(async (page) => {
    // Listening early: Playwright turns on its file-chooser interception with the first listener.
    let choosers = 0;
    page.on("filechooser", () => choosers++);
    await openEditor(page);
    await change(page, "open", "F9");
    await row(page, "open").locator("kbd", { hasText: "F9" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await page.keyboard.press("F9");
    for (let i = 0; choosers === 0 && i < 60; i++) await page.waitForTimeout(50);
    assert.equal(choosers, 1);
    await page.keyboard.press("Control+O");
    await page.waitForTimeout(300);
    assert.equal(choosers, 1);

    await page.reload();
    await page.waitForSelector('[data-view="home"]');
    await page.keyboard.press("F1");
    assert.equal(
      await dialog(page).locator("[data-key-row]", { hasText: "PDFを開く" }).locator("dt").textContent(),
      "F9",
    );
  });
});
