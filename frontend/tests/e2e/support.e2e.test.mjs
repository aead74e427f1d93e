// The update notice, the home view and the bug report in the real
// application: a version change after a reload is told and logged, the home
// view has no update row here, a report's log carries no home folder, and a
// report that cannot reach the maker is told as not sent.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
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
    await waitFor(() => app.execute("return !!document.querySelector('[data-view]')"), { what: "the first view", timeout: 20000 });
    await waitFor(() => app.execute("return localStorage.getItem('sw.update.lastVersion')"), { what: "the stored version" });
    await app.execute("localStorage.setItem('sw.update.lastVersion', '0.3.8'); location.reload(); return true");
    await waitFor(
      () => app.execute("return Array.from(document.querySelectorAll('[data-toast]'), (t) => t.textContent).join('\\n')")
        .then((text) => text.includes("Sorrelwickを版 0.3.9 に更新しました。")),
      { what: "the version toast", timeout: 20000 },
    );
    await waitFor(() => logText(app).includes("update: now running 0.3.9 (was 0.3.8)"), { what: "the log line" });
    assert.equal(await app.execute("return localStorage.getItem('sw.update.lastVersion')"), "0.3.9");

    // The home view: the settings row, and no update row on this platform.
    assert.ok(await app.execute("const b = document.querySelector('[title=\"' + arguments[0] + '\"]'); b?.click(); return !!b", "PDFを開く・最近使ったファイル"));
    await waitFor(() => app.execute("return !!document.querySelector('[data-view=home] [data-settings-transfer]')"), { what: "the home view" });
    assert.equal(await app.execute("return document.querySelector('[data-update-row]')"), null);

    // A path under HOME that the app logs reaches the report as ~/….
    await bridgeReady(app);
    const home = app.env.HOME;
    const logged = await inPage(app, `await b.invoke("update_log", { message: "opened ${home}/Documents/secret.pdf", error: false }); return true;`);
    assert.deepEqual(logged, { ok: true, value: true });
    await waitFor(() => logText(app).includes(`${home}/Documents/secret.pdf`), { what: "the logged path" });

    assert.ok(await app.execute("const b = document.querySelector('button[aria-label=\"' + arguments[0] + '\"]'); b?.click(); return !!b", "不具合を報告"));
    await waitFor(() => app.execute("return !!document.querySelector('[data-dialog=bugReport] textarea')"), { what: "the report form" });
    await app.execute(`
      const area = document.querySelectorAll('[data-dialog=bugReport] textarea')[1];
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, '保存が終わらない');
      area.dispatchEvent(new Event('input', { bubbles: true }));
      return true`);
    assert.ok(await clickText(app, "[data-dialog=bugReport] button", "内容を確認"));
    const text = await waitFor(
      () => app.execute("return document.querySelector('[data-dialog=bugReport] [data-step=review] textarea')?.value ?? null"),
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
      () => app.execute("return Array.from(document.querySelectorAll('[data-toast=error]'), (t) => t.textContent).find((t) => t.startsWith('送信できませんでした')) ?? null"),
      { what: "the send failure", timeout: 30000 },
    );
    assert.ok(toast);
    assert.equal(await app.execute("return Array.from(document.querySelectorAll('[data-toast]')).some((t) => t.textContent.startsWith('送信しました'))"), false);
    assert.equal(await app.execute("return !!document.querySelector('[data-dialog=bugReport]')"), true);
  } finally {
    await app.quit();
  }
});
