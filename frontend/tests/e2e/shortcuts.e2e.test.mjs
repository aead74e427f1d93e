// Key help in the real application: F1 typed on the X server opens it with
// this platform's labels, and a key changed in the editor is still changed
// after the app was quit and started again (the web view keeps local storage).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startApp, waitFor } from "./driver.mjs";

// A new profile takes the first language of the environment.
process.env.LANGUAGE = "ja";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const shots = join(top, "build/e2e-shots");

function xdotool(...args) {
  const r = spawnSync("xdotool", args, { encoding: "utf8" });
  assert.equal(r.status, 0, `xdotool ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

// Brings the app's window forward and types the keys into it.
async function typeKeys(...keys) {
  const wid = await waitFor(
    () => xdotool("search", "--onlyvisible", "--name", "^Sorrelwick$").split("\n").filter(Boolean)[0],
    { what: "the window", timeout: 20000 },
  );
  const focused = spawnSync("xdotool", ["windowactivate", "--sync", wid]);
  if (focused.status !== 0) xdotool("windowfocus", "--sync", wid);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

const onDesk = (app, what) =>
  waitFor(() => app.execute("return !!document.querySelector('[data-view=desk]')"), { what, timeout: 20000 });

const shown = (app) => app.execute("return !!document.querySelector('[data-dialog=keyHelp]')");

// The key-help rows as [keys, description].
const rows = (app, section) =>
  app.execute(
    `return Array.from(document.querySelectorAll('[data-dialog=keyHelp] ${section ? `[data-section=${section}]` : ""} [data-key-row]'),
       (r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent])`,
  );

const click = (app, selector, text) =>
  app.execute(
    `const b = Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent === arguments[1]);
     if (!b) return false; b.click(); return true`,
    selector,
    text,
  );

test("F1 opens key help, and a changed key outlives a restart", async () => {
  const first = await startApp({ keep: true });
  let running = true;
  try {
    await onDesk(first, "the desk");
    await typeKeys("F1");
    await waitFor(() => shown(first), { what: "key help" });
    const list = await rows(first);
    assert.ok(
      list.some(([k, d]) => k === "Ctrl+S" && d === "上書き保存"),
      JSON.stringify(list),
    );
    assert.ok(list.some(([k, d]) => k === "Ctrl+O" && d === "PDFを開く"));
    assert.ok(
      list.some(([k]) => k === "Ctrl+Z / Ctrl+Y"),
      "Ctrl labels",
    );
    assert.ok(!list.some(([k]) => k.includes("Cmd")));
    assert.ok(!(await rows(first, "desk")).some(([k]) => k === "Delete"), "no desk Delete row");
    mkdirSync(shots, { recursive: true });
    const shot = join(shots, "key-help.png");
    writeFileSync(shot, await first.screenshot());
    console.log(`key help screenshot: ${shot}`);

    assert.ok(await click(first, "[data-dialog=keyHelp] button", "ショートカットを変える"));
    assert.ok(await click(first, "[data-command=save] button", "変更"));
    await typeKeys("ctrl+k");
    await waitFor(
      async () =>
        (await first.execute("return localStorage.getItem('sorrelwick.shortcuts.v1')")) === '{"save":"Ctrl+K"}',
      { what: "the stored key" },
    );
    await typeKeys("Escape");
    await waitFor(async () => !(await shown(first)), { what: "key help to close" });
    running = false;
    await first.quit();

    const second = await startApp({ work: first.work });
    try {
      await onDesk(second, "the desk again");
      await typeKeys("F1");
      await waitFor(() => shown(second), { what: "key help after the restart" });
      assert.ok((await rows(second)).some(([k, d]) => k === "Ctrl+K" && d === "上書き保存"));
      await typeKeys("F1");
      await waitFor(async () => !(await shown(second)), { what: "F1 to close key help" });
    } finally {
      await second.quit();
    }
  } finally {
    if (running) await first.quit().catch(() => {});
    rmSync(first.work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
