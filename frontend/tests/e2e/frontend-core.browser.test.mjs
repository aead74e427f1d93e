// The built front end in Chromium: the home view of the browser version, the
// engine check, and the main window on the fake desktop.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startRig } from "./browser.mjs";

let rig;
before(async () => (rig = await startRig()));
after(async () => rig?.stop());

async function withPage(options, body) {
  const { page, context, errors } = await openPage(rig.browser, rig.url, options);
  try {
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

const engine = "**/pdf-engine/pdfium.wasm";

test("the browser version shows the home view with the tab strip", async () => {
  await withPage({}, async (page) => {
    await page.waitForSelector('[data-view="home"]');
    assert.equal(await page.title(), "Sorrelwick");
    const strip = page.getByRole("tab");
    assert.deepEqual(await strip.allTextContents(), ["デスク", "開く"]);
    await page.getByRole("button", { name: "不具合を報告" }).waitFor();
    await page.getByRole("button", { name: "キー操作の一覧（F1）" }).waitFor();
    await page.getByRole("button", { name: "ヘルプ" }).waitFor();
    assert.equal(await page.getByRole("group", { name: "表示言語" }).locator("select").count(), 1);
    // No scan button outside the app.
    assert.equal(await page.getByRole("button", { name: "スキャン" }).count(), 0);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(233, 236, 232)");
  });
});

for (const [what, reply, text] of [
  ["a missing engine", { status: 404, body: "" }, "PDFエンジンが見つかりません（404）"],
  [
    "the page in place of the engine",
    { status: 200, contentType: "text/html; charset=utf-8", body: "<html></html>" },
    "PDFエンジンが見つかりません（text/html）",
  ],
]) {
  test(`${what} stops the start with its reason`, async () => {
    await withPage({ setup: () => undefined }, async (page) => {
      await page.route(engine, (route) => route.fulfill(reply));
      await page.reload();
      await page.getByText("起動できませんでした").waitFor();
      await page.getByText(text).waitFor();
      assert.equal(await page.locator("[data-view]").count(), 0);
    });
  });
}

test("a failed engine request is told with the failure", async () => {
  await withPage({}, async (page) => {
    await page.route(engine, (route) => route.abort());
    await page.reload();
    await page.getByText("起動できませんでした").waitFor();
    await page.getByText(/^PDFエンジンを読み込めません：/).waitFor();
  });
});

test("on the desktop the window opens its start-up files, listens for its events and titles itself", async () => {
  const setup = () => {
    window.__fakeDesktop.replies.startup_files = (() => {
      const lists = [["/home/u/a.pdf"]];
      return () => lists.shift() ?? [];
    })();
  };
  await withPage({ desktop: true, setup }, async (page) => {
    await page.waitForSelector('[data-view="doc"]');
    assert.deepEqual(await page.locator("[data-doc-tab]").allTextContents(), ["a.pdf×"]);
    await page.getByRole("button", { name: "スキャン" }).click();
    await page.waitForSelector('[data-view="desk"]');
    const fake = await page.evaluate(() => ({
      title: window.__fakeDesktop.title,
      listening: window.__fakeDesktop.listening,
      names: window.__fakeDesktop.requests.map((r) => r.name),
    }));
    assert.equal(fake.title, "Sorrelwick");
    for (const event of ["open-files", "sw-handoff", "sw-drag-drop", "sw-close-requested"]) {
      assert.equal(fake.listening[event], 1, event);
    }
    assert.ok(fake.names.includes("set_ui_locale"), "the back end hears the language");
    assert.equal(fake.names.filter((n) => n === "startup_files").length, 2);
  });
});

test("a name from the back end is shown as text", async () => {
  const setup = () => {
    window.__fakeDesktop.replies.startup_files = (() => {
      const lists = [['/tmp/<img src=x onerror="window.__ran=1">.pdf']];
      return () => lists.shift() ?? [];
    })();
  };
  await withPage({ desktop: true, setup }, async (page) => {
    await page.waitForSelector("[data-doc-tab]");
    assert.equal(await page.locator("[data-doc-tab] img").count(), 0);
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    assert.match(await page.locator("[data-doc-tab]").textContent(), /<img src=x/);
  });
});

test("the locale answer that never comes holds the start at most about 2 s", async () => {
  const setup = () => {
    window.__fakeDesktop.replies.ui_locale_bootstrap = () => new Promise(() => {});
  };
  await withPage({ desktop: true, setup }, async (page) => {
    const started = Date.now();
    await page.waitForSelector('[data-view="desk"]', { timeout: 6000 });
    const waited = Date.now() - started;
    assert.ok(waited >= 1500, `drawn after ${waited} ms`);
    assert.equal(await page.locator("html").getAttribute("lang"), "ja");
  });
});

test("on the desktop a missing engine takes no waiting files and leaves the close button alone", async () => {
  const setup = () => {
    window.__fakeDesktop.replies.startup_files = ["/home/u/a.pdf"];
  };
  await withPage({ desktop: true, setup }, async (page) => {
    await page.route(engine, (route) => route.fulfill({ status: 404, body: "" }));
    await page.reload();
    await page.getByText("PDFエンジンが見つかりません（404）").waitFor();
    await page.waitForTimeout(300);
    const fake = await page.evaluate(() => ({
      names: window.__fakeDesktop.requests.map((r) => r.name),
      close: window.__fakeDesktop.listening["sw-close-requested"] ?? 0,
    }));
    assert.ok(!fake.names.includes("startup_files"), fake.names.join(" "));
    assert.equal(fake.close, 0);
  });
});
