// The viewer with the real PDF engine in Chromium, on the fake desktop: a
// document read from the back end opens into pages drawn from our own
// assets only; passwords, unreadable files and a broken engine are told.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage, startRig } from "./browser.mjs";
import { makePdf } from "./make-pdf.mjs";

let rig;
let scratch;
before(async () => {
  rig = await startRig();
  scratch = mkdtempSync(join(tmpdir(), "sw-viewer-"));
});
after(async () => {
  await rig?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** The fake desktop's start-up file /d/<name> with these bytes. */
function startupFile(name, bytes) {
  return `
    (() => {
      const fake = window.__fakeDesktop;
      const lists = [["/d/${name}"]];
      fake.replies.startup_files = () => lists.shift() ?? [];
      fake.replies.file_snapshot = (r) => ({ name: r.args.path.split("/").pop(), stamp: { size: ${bytes.length}, modifiedMs: 1 } });
      fake.replies.read_pdf_file = () => fake.bytes(${JSON.stringify(Array.from(bytes))});
    })();`;
}

async function withPage(setup, body) {
  const { page, context, errors } = await openPage(rig.browser, rig.url, { desktop: true, setup });
  const outside = [];
  const fonts = [];
  context.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(rig.url) && !url.startsWith("blob:") && !url.startsWith("data:")) outside.push(url);
  });
  context.on("response", (response) => {
    if (response.url().includes("/pdf-engine/fonts/")) fonts.push([response.url().split("/").pop(), response.status()]);
  });
  try {
    await body(page, { fonts });
    assert.deepEqual(outside, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

test("a document from the back end opens into drawn pages, with nothing fetched from outside", async () => {
  const bytes = makePdf({ pages: 3, japanese: "日本語のテキスト" });
  await withPage(startupFile("doc.pdf", bytes), async (page, { fonts }) => {
    await page.waitForSelector('[data-view="doc"][data-state="viewer"]', { timeout: 30000 });
    const first = page.locator('.sw-page[data-page-index="0"]');
    await first.waitFor();
    assert.ok((await first.getAttribute("data-sw-document-id")).startsWith("doc-"));
    await first.locator("img").first().waitFor({ timeout: 20000 });
    assert.deepEqual(await page.locator("[data-doc-tab]").allTextContents(), ["doc.pdf×"]);
    await page.getByRole("tab", { name: "保存履歴" }).waitFor();
    // The Japanese line has no embedded font: the engine asked for ours.
    for (let i = 0; i < 100 && fonts.length === 0; i++) await page.waitForTimeout(100);
    assert.deepEqual(fonts, [["NotoSansJP-Regular.otf", 200]]);
    const marked = await page.evaluate(() => window.__fakeDesktop.calls("mark_opened").map((r) => r.args));
    assert.deepEqual(marked, [{ path: "/d/doc.pdf", pageCount: 3 }]);
  });
});

test("an encrypted document asks for its password, says when it is wrong, then opens", async () => {
  const plain = join(scratch, "plain.pdf");
  const locked = join(scratch, "locked.pdf");
  writeFileSync(plain, makePdf({ pages: 2 }));
  execFileSync("qpdf", ["--encrypt", "u", "owner", "256", "--", plain, locked]);
  await withPage(startupFile("locked.pdf", readFileSync(locked)), async (page) => {
    await page.getByText("パスワードが必要です").first().waitFor({ timeout: 30000 });
    assert.equal(await page.getByText("パスワードが違います。").count(), 0);
    const field = page.locator('input[type="password"]');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("type")), "password");
    await field.fill("wrong");
    await page.locator("form").getByRole("button", { name: "開く", exact: true }).click();
    await page.getByText("パスワードが違います。").waitFor({ timeout: 20000 });
    await page.locator('input[type="password"]').fill("u");
    await page.locator("form").getByRole("button", { name: "開く", exact: true }).click();
    await page.waitForSelector('[data-view="doc"][data-state="viewer"]', { timeout: 20000 });
    await page.locator('.sw-page[data-page-index="0"]').waitFor();
  });
});

test("bytes that are no PDF show the reason and a button that closes the tab", async () => {
  const garbage = new Uint8Array(2048).map((_, i) => (i * 7919) % 251);
  await withPage(startupFile("random.pdf", garbage), async (page) => {
    await page
      .getByText("PDFとして読み取れません（壊れているか、PDF以外のファイルです）。")
      .waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "タブを閉じる" }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-doc-tab]").length === 0);
  });
});

test("an engine that cannot start shows the failure, not a spinner for ever", { timeout: 60000 }, async () => {
  await withPage(undefined, async (page) => {
    await page.route("**/pdf-engine/pdfium.wasm", (route) =>
      route.fulfill({ status: 200, contentType: "application/wasm", body: Buffer.from("\0asm broken") }),
    );
    await page.reload();
    await page.getByText("起動できませんでした").waitFor({ timeout: 40000 });
    await page.getByText(/^PDFエンジンのエラー：/).waitFor();
  });
});
