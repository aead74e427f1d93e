// The update notice, the home view and the bug report in the real
// application: a version change after a reload is told and logged, the home
// view has no update row here, a report's log carries no home folder, and a
// report that cannot reach the maker is told as not sent.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { bridgeReady, inPage, startApp, waitFor } from "./driver.mjs";

process.env.LANGUAGE = "ja";

const logText = (app) => {
  try {
    return readFileSync(join(app.env.XDG_STATE_HOME, "com.sorrelwick.desktop", "sorrelwick.log"), "utf8");
  } catch {
    return "";
  }
};

const clickText = (app, selector, text) =>
  app.execute(
    `const b = Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.trim() === arguments[1]);
     if (!b) return false; b.click(); return true`,
    selector,
    text,
  );

test("a new version is told once after a reload, and the report masks the home folder", async () => {
  const app = await startApp();
  try {
    await waitFor(() => app.execute("return !!document.querySelector('[data-view]')"), {
      what: "the first view",
      timeout: 20000,
    });
    await waitFor(() => app.execute("return localStorage.getItem('sw.update.lastVersion')"), {
      what: "the stored version",
    });
    await app.execute("localStorage.setItem('sw.update.lastVersion', '0.3.8'); location.reload(); return true");
    await waitFor(
      () =>
        app
          .execute("return Array.from(document.querySelectorAll('[data-toast]'), (t) => t.textContent).join('\\n')")
          .then((text) => text.includes("Sorrelwickを版 0.3.9 に更新しました。")),
      { what: "the version toast", timeout: 20000 },
    );
    await waitFor(() => logText(app).includes("update: now running 0.3.9 (was 0.3.8)"), { what: "the log line" });
    assert.equal(await app.execute("return localStorage.getItem('sw.update.lastVersion')"), "0.3.9");

    // The home view: the settings row, and no update row on this platform.
    assert.ok(
      await app.execute(
        "const b = document.querySelector('[title=\"' + arguments[0] + '\"]'); b?.click(); return !!b",
        "PDFを開く・最近使ったファイル",
      ),
    );
    await waitFor(() => app.execute("return !!document.querySelector('[data-view=home] [data-settings-transfer]')"), {
      what: "the home view",
    });
    assert.equal(await app.execute("return document.querySelector('[data-update-row]')"), null);

    // A path under HOME that the app logs reaches the report as ~/….
    await bridgeReady(app);
    const home = app.env.HOME;
    const logged = await inPage(
      app,
      `await b.invoke("update_log", { message: "opened ${home}/Documents/secret.pdf", error: false }); return true;`,
    );
    assert.deepEqual(logged, { ok: true, value: true });
    await waitFor(() => logText(app).includes(`${home}/Documents/secret.pdf`), { what: "the logged path" });

    assert.ok(
      await app.execute(
        "const b = document.querySelector('button[aria-label=\"' + arguments[0] + '\"]'); b?.click(); return !!b",
        "不具合を報告",
      ),
    );
    await waitFor(() => app.execute("return !!document.querySelector('[data-dialog=bugReport] textarea')"), {
      what: "the report form",
    });
    await app.execute(`
      const area = document.querySelectorAll('[data-dialog=bugReport] textarea')[1];
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, '保存が終わらない');
      area.dispatchEvent(new Event('input', { bubbles: true }));
      return true`);
    assert.ok(await clickText(app, "[data-dialog=bugReport] button", "内容を確認"));
    const text = await waitFor(
      () =>
        app.execute(
          "return document.querySelector('[data-dialog=bugReport] [data-step=review] textarea')?.value ?? null",
        ),
      { what: "the review", timeout: 20000 },
    );
    assert.ok(text.includes("~/Documents/secret.pdf"), text);
    assert.ok(!text.includes(home), text);

    // The policy lets the page reach the maker's origin; the endpoint cannot
    // be reached from here, and that is told as a failure, never as sent.
    const policy = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      fetch("/index.html", { method: "HEAD" }).then((r) => done(r.headers.get("content-security-policy")), (e) => done(String(e)));`);
    assert.match(policy, /connect-src [^;]*https:\/\/www\.sorrelwick\.example/);
    assert.ok(await clickText(app, "[data-dialog=bugReport] button", "送信"));
    const toast = await waitFor(
      () =>
        app.execute(
          "return Array.from(document.querySelectorAll('[data-toast=error]'), (t) => t.textContent).find((t) => t.startsWith('送信できませんでした')) ?? null",
        ),
      { what: "the send failure", timeout: 30000 },
    );
    assert.ok(toast);
    assert.equal(
      await app.execute(
        "return Array.from(document.querySelectorAll('[data-toast]')).some((t) => t.textContent.startsWith('送信しました'))",
      ),
      false,
    );
    assert.equal(await app.execute("return !!document.querySelector('[data-dialog=bugReport]')"), true);
  } finally {
    await app.quit();
  }
});

const toastTexts = (app) =>
  app.execute("return Array.from(document.querySelectorAll('[data-toast]'), (t) => t.textContent)");
const goHome = async (app) => {
  await waitFor(
    () =>
      app.execute(
        "const b = document.querySelector('[title=\"' + arguments[0] + '\"]'); b?.click(); return !!b",
        "PDFを開く・最近使ったファイル",
      ),
    { what: "the open tab", timeout: 20000 },
  );
  await waitFor(() => app.execute("return !!document.querySelector('[data-view=home] [data-settings-transfer]')"), {
    what: "the home view",
  });
};

test("settings go out through the save panel and come back through the open panel", async () => {
  const app = await startApp();
  try {
    await goHome(app);
    await bridgeReady(app);
    const out = join(app.env.HOME, "exported.json");
    await app.execute(
      "localStorage.setItem('sorrelwick.shortcuts.v1', '{\"print\":null,\"save\":\"Ctrl+P\"}'); localStorage.setItem('other', 'x'); return true",
    );
    assert.deepEqual(
      await inPage(app, `return b.invoke("sw_automation_panel_answers", { answers: [${JSON.stringify(out)}] });`),
      { ok: true, value: null },
    );
    assert.ok(await clickText(app, "[data-settings-transfer] button", "書き出す"));
    await waitFor(async () => (await toastTexts(app)).some((t) => t.includes("自分のショートカット 2 件")), {
      what: "the export toast",
    });
    const text = readFileSync(out, "utf8");
    const object = JSON.parse(text);
    assert.equal(text, JSON.stringify(object, null, 1));
    assert.equal(object.items["sorrelwick.shortcuts.v1"], '{"print":null,"save":"Ctrl+P"}');
    assert.equal(object.items.other, undefined);

    // Back in, from a file without a date: the question, then a reload with the item written.
    const back = join(app.env.HOME, "back.json");
    writeFileSync(
      back,
      JSON.stringify({ format: "Sorrelwick.settings", version: 1, items: { "sw.update.auto": "0" } }),
    );
    await inPage(app, `return b.invoke("sw_automation_panel_answers", { answers: [${JSON.stringify(back)}] });`);
    assert.ok(await clickText(app, "[data-settings-transfer] button", "読み込む"));
    await waitFor(
      () =>
        app.execute(
          "return document.querySelector('[data-dialog=dialog]')?.textContent.includes('不明 に書き出した設定です。') ?? false",
        ),
      { what: "the question" },
    );
    assert.ok(await clickText(app, "[data-dialog=dialog] button", "読み込む"));
    await waitFor(
      () =>
        app.execute(
          "return localStorage.getItem('sw.update.auto') === '0' && !document.querySelector('[data-dialog=dialog]') && !!document.querySelector('[data-view]')",
        ),
      { what: "the reloaded page", timeout: 20000 },
    );
    assert.equal(
      await app.execute("return localStorage.getItem('sorrelwick.shortcuts.v1')"),
      '{"print":null,"save":"Ctrl+P"}',
    );

    // A cancelled panel says nothing.
    await goHome(app);
    await bridgeReady(app);
    await inPage(app, `return b.invoke("sw_automation_panel_answers", { answers: [null] });`);
    const before = (await toastTexts(app)).length;
    assert.ok(await clickText(app, "[data-settings-transfer] button", "書き出す"));
    await new Promise((ok) => setTimeout(ok, 300));
    assert.equal((await toastTexts(app)).length, before);
  } finally {
    await app.quit();
  }
});
