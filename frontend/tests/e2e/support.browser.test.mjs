// Settings transfer, help and the bug report in the built front end
// (browser version, Japanese): downloads, file choosers, the confirmation and
// reload, the guide's Linux variants, and the report's POST through page.route.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { frontend, openPage, startRig } from "./browser.mjs";

let rig;
before(async () => (rig = await startRig()));
after(async () => rig?.stop());

const support = JSON.parse(readFileSync(join(frontend, "src/i18n/tables/support.json"), "utf8"));
const REPORT_API = "https://www.sorrelwick.example/api/sorrelwick/report";

async function withPage(body, options = {}) {
  const { page, context, errors } = await openPage(rig.browser, rig.url, options);
  try {
    await page.waitForSelector('[data-view="home"]');
    await body(page, context);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const toast = (page, text) => page.locator("[data-toast]", { hasText: text });
const question = (page) => page.locator('[data-dialog="dialog"]');
const help = (page) => page.locator('[data-dialog="help"]');
const report = (page) => page.locator('[data-dialog="bugReport"]');

async function importFile(page, text) {
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "読み込む" }).click();
  await (await chooser).setFiles({ name: "settings.json", mimeType: "application/json", buffer: Buffer.from(text) });
}

test("export downloads the settings file with the summary in the toast", async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      localStorage.setItem("sorrelwick.shortcuts.v1", '{"print":null,"save":"Ctrl+P"}');
      localStorage.setItem("foreign.key", "x");
    });
    const download = page.waitForEvent("download");
    await page.getByRole("button", { name: "書き出す" }).click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^Sorrelwick_設定_\d{4}-\d{2}-\d{2}\.json$/);
    const text = readFileSync(await file.path(), "utf8");
    const object = JSON.parse(text);
    assert.equal(text, JSON.stringify(object, null, 1));
    assert.deepEqual(Object.keys(object), ["format", "version", "exportedAt", "items"]);
    assert.equal(object.format, "Sorrelwick.settings");
    assert.equal(object.version, 1);
    assert.match(object.exportedAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    assert.equal(object.items["foreign.key"], undefined);
    assert.equal(object.items["sorrelwick.shortcuts.v1"], '{"print":null,"save":"Ctrl+P"}');
    await toast(page, "自分のショートカット 2 件").waitFor();
  });
});

test("import refuses a version-2 file, and confirms and reloads a good one", async () => {
  await withPage(async (page) => {
    await importFile(page, JSON.stringify({ format: "Sorrelwick.settings", version: 2, exportedAt: "", items: {} }));
    await toast(page, "読み込めませんでした：Sorrelwickの設定ファイルではありません").waitFor();

    await page.evaluate(() => localStorage.setItem("sorrelwick.keep", "mine"));
    await importFile(
      page,
      JSON.stringify({ format: "Sorrelwick.settings", version: 1, items: { "sw.update.auto": "0" } }),
    );
    await question(page).getByText("不明 に書き出した設定です。", { exact: false }).waitFor();
    assert.match(await question(page).textContent(), /表示などの設定 1 件/);
    const reloaded = page.waitForEvent("load");
    await question(page).getByRole("button", { name: "読み込む" }).click();
    await reloaded;
    await page.waitForSelector('[data-view="home"]');
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem("sw.update.auto"), localStorage.getItem("sorrelwick.keep")]),
      ["0", "mine"],
    );
  });
});

test("help: the Linux guide, a search found nowhere, and bold licence headers", async () => {
  await withPage(async (page) => {
    // The help button is the rightmost of the tab strip.
    await page.getByRole("button", { name: "ヘルプ", exact: true }).click();
    await help(page).waitFor();
    const guide = await help(page).locator("[data-help-page]").textContent();
    assert.ok(!guide.includes("エクスプローラー"));
    const others = Object.entries(support).filter(([key]) => /\.(windows|explorer)$/.test(key));
    for (const [key, text] of others) assert.ok(!guide.includes(text.ja), key);
    assert.ok(guide.includes(support["support.manual.save.mac"].ja));

    await help(page).getByRole("searchbox").fill("zzqqzz");
    await help(page).getByText(support["support.help.empty"].ja).waitFor();
    assert.match(await help(page).locator('[data-tab="manual"]').textContent(), /（0）$/);
    assert.match(await help(page).locator('[data-tab="faq"]').textContent(), /（0）$/);

    await help(page).getByRole("button", { name: support["support.help.thirdParty"].ja }).click();
    const tables = help(page).locator("[data-licences] table");
    assert.ok((await tables.count()) >= 2);
    for (const weight of await tables.evaluateAll((all) => all.map((t) => getComputedStyle(t.rows[0]).fontWeight))) {
      assert.equal(weight, "700");
    }
    assert.ok(!(await help(page).locator("[data-licences]").textContent()).includes("Generated by"));
  });
});

test("bug report: review, send refusals and success, and Escape over help", async () => {
  await withPage(async (page) => {
    const posts = [];
    let status = 429;
    await page.route(REPORT_API, async (route) => {
      const request = route.request();
      if (request.method() === "POST")
        posts.push({ type: request.headers()["content-type"], body: request.postData() });
      await route.fulfill({ status, headers: { "Access-Control-Allow-Origin": "*" }, body: "" });
    });
    await page.getByRole("button", { name: "ヘルプ", exact: true }).click();
    await help(page).getByRole("button", { name: support["support.help.report"].ja }).click();
    await report(page).waitFor();

    const review = report(page).getByRole("button", { name: support["support.bug.review"].ja });
    assert.equal(await review.isDisabled(), true);
    await report(page).getByLabel(support["support.bug.happened"].ja).fill("保存が終わらない");
    await report(page).getByLabel(support["support.bug.reply"].ja).fill("  me@example.org  ");
    assert.equal(await review.isDisabled(), false);
    await review.click();
    const text = await report(page).locator("textarea").inputValue();
    assert.ok(text.startsWith("【Sorrelwick 不具合の報告】\n種類：不具合\n版：不明"), text);
    assert.ok(text.includes("■ 返信先\nme@example.org"));
    assert.ok(/~ に置き換え）\n（記録なし）$/.test(text), text);

    const sendButton = report(page).getByRole("button", { name: support["support.bug.send"].ja, exact: true });
    await sendButton.click();
    await toast(page, support["support.bug.rateLimited"].ja).waitFor();
    assert.equal(await report(page).count(), 1);
    assert.equal(posts[0].type, "text/plain;charset=UTF-8");
    assert.deepEqual(Object.keys(JSON.parse(posts[0].body)), ["app", "version", "kind", "text", "reply"]);
    assert.deepEqual(JSON.parse(posts[0].body), {
      app: "Sorrelwick",
      version: null,
      kind: "不具合",
      text,
      reply: "me@example.org",
    });

    status = 200;
    await sendButton.click();
    await toast(page, "送信しました。ご報告ありがとうございます").waitFor();
    await report(page).waitFor({ state: "detached" });
    await help(page).getByRole("button", { name: support["support.help.report"].ja }).click();
    assert.equal(await report(page).getByLabel(support["support.bug.happened"].ja).inputValue(), "");
    assert.equal(await report(page).getByLabel(support["support.bug.reply"].ja).inputValue(), "  me@example.org  ");

    // Escape goes to the report above, and help stays.
    await report(page).locator("h2").click();
    await page.keyboard.press("Escape");
    await report(page).waitFor({ state: "detached" });
    assert.equal(await help(page).count(), 1);
  });
});
