// The front end's frame in the real application: the engine file is there,
// the window starts on the desk, opens the file named on the command line in
// a tab and carries its name in the title.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startApp, waitFor } from "./driver.mjs";

function windowNames() {
  const r = spawnSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  return [...r.stdout.matchAll(/^\s*0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

test("a command-line start shows the desk, then the file in a tab and the title", async () => {
  const dir = mkdtempSync(join(tmpdir(), "sw-core-"));
  const pdf = join(dir, "a.pdf");
  const made = spawnSync("qpdf", ["--empty", pdf]);
  assert.equal(made.status, 0, String(made.stderr));
  const app = await startApp({ args: [pdf] });
  try {
    await waitFor(() => app.execute("return !!document.querySelector('[data-view]')"), {
      what: "the first view",
      timeout: 20000,
    });
    const tabs = await waitFor(
      async () => {
        const names = await app.execute(
          "return Array.from(document.querySelectorAll('[data-doc-tab] button:first-child'), (b) => b.textContent)",
        );
        return names.length > 0 ? names : null;
      },
      { what: "a document tab", timeout: 20000 },
    );
    assert.deepEqual(tabs, ["a.pdf"]);
    assert.equal(
      await app.execute("return document.querySelector('[data-view]:not([hidden] *)')?.dataset.view"),
      "doc",
    );
    await waitFor(() => windowNames().includes("a.pdf - Sorrelwick"), { what: "the window title", timeout: 20000 });

    // The scan button shows the desk, and the title goes back to the name alone.
    await app.execute("document.querySelector('.tool-btn').click(); return true");
    await waitFor(() => app.execute("return !!document.querySelector('[data-view=desk]')"), { what: "the desk" });
    await waitFor(() => windowNames().includes("Sorrelwick"), { what: "the plain title" });

    const [status, type] = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      fetch("pdf-engine/pdfium.wasm", { method: "HEAD" })
        .then((r) => done([r.status, r.headers.get("content-type")]), (e) => done([0, String(e)]));
    `);
    assert.equal(status, 200);
    assert.match(type, /^application\/wasm/);
  } finally {
    await app.quit();
    rmSync(dir, { recursive: true, force: true });
  }
});
