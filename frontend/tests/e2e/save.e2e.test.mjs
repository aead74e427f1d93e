// Saving in the real application: an annotation added through the engine
// marks the title, Ctrl+S writes it over the file through the verified save
// and keeps the old contents as a version; after an outside rewrite the
// save stops at the conflict question, and Overwrite (Return) saves.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { startApp, waitFor } from "./driver.mjs";
import { makePdf } from "./make-pdf.mjs";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const CONTROL = "\uE009";
const RETURN = "\uE006";

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

function windowNames() {
  const r = spawnSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  return [...r.stdout.matchAll(/^\s*0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
}

function qpdf(...args) {
  return spawnSync("qpdf", args, { encoding: "utf8" });
}

function invoke(app, command, args) {
  const r = spawnSync(join(top, "build/sw-invoke"), [...(args ? ["--json", JSON.stringify(args)] : []), command], {
    env: app.env,
    encoding: "utf8",
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const versions = (app, path) => invoke(app, "list_versions", { path });

const shownDoc = "return document.querySelector('[data-view=doc]:not([hidden] *)')?.dataset.doc ?? null";

test(
  "Ctrl+S saves an added square over the file, keeps the old contents as a version, and a version restores",
  { timeout: 180000 },
  async () => {
    const dir = mkdtempSync(join(tmpdir(), "sw-save-"));
    const pdf = join(dir, "doc.pdf");
    writeFileSync(pdf, makePdf({ pages: 3 }));
    const before = sha256(pdf);
    const app = await startApp({ args: [pdf], resources: true });
    try {
      await waitFor(() => app.execute("return !!document.querySelector('[data-state=viewer]:not([hidden] *)')"), {
        what: "the viewer",
        timeout: 30000,
      });
      await waitFor(() => windowNames().includes("doc.pdf - Sorrelwick"), { what: "the clean title", timeout: 20000 });
      const recent = await waitFor(() => invoke(app, "list_recent").find((r) => r.filePath === pdf), {
        what: "the recent entry",
      });
      assert.equal(recent.pageCount, 3);
      const id = await app.execute(shownDoc);
      await app.execute("return window.__swViewer.addSquare(arguments[0])", id);
      await waitFor(() => windowNames().includes("● doc.pdf - Sorrelwick"), {
        what: "the dirty title",
        timeout: 20000,
      });

      await app.pressKeys(CONTROL, "s");
      await waitFor(() => windowNames().includes("doc.pdf - Sorrelwick"), { what: "the saved title", timeout: 30000 });
      const after = sha256(pdf);
      assert.notEqual(after, before);
      assert.equal(qpdf("--check", pdf).status, 0);
      assert.equal(qpdf("--show-npages", pdf).stdout.trim(), "3");
      const expanded = qpdf("--qdf", "--object-streams=disable", pdf, "-").stdout;
      assert.match(expanded, /\/Subtype \/Square/);
      const listed = versions(app, pdf);
      assert.deepEqual(
        listed.map((v) => [v.reason, v.sha256]),
        [["before_save", before]],
      );

      // Another program rewrites the file: the save stops at the question and leaves it alone.
      writeFileSync(pdf, makePdf({ pages: 3, japanese: "外" }));
      const outside = sha256(pdf);
      await app.pressKeys(CONTROL, "s");
      await waitFor(
        () => app.execute("return document.querySelector('[role=dialog], [data-modal]')?.textContent ?? null"),
        {
          what: "the conflict question",
          timeout: 20000,
        },
      ).then((text) => assert.match(text, /ファイルが他で変更されています|The file was changed elsewhere/));
      assert.equal(sha256(pdf), outside);
      // The question takes the keys once it has the focus.
      await waitFor(() => app.execute("return !!document.activeElement?.closest('[data-modal]')"), {
        what: "the question's focus",
      });
      await app.pressKeys(RETURN);
      // sw-invoke starts a back end of its own, whose start-up recovery would
      // take a save still running: it is asked only once the window shows the save done.
      const rows = () =>
        app.execute("return Array.from(document.querySelectorAll('[data-version]'), (r) => r.dataset.version)");
      await waitFor(async () => (await rows()).length === 2, { what: "two rows in the history panel", timeout: 30000 });
      assert.notEqual(sha256(pdf), outside);
      assert.equal(qpdf("--check", pdf).status, 0);
      const two = versions(app, pdf);
      assert.deepEqual(
        two.map((v) => v.sha256),
        [outside, before],
      );

      // Restoring the first contents keeps the current ones and leaves the tab clean.
      await app.execute(`document.querySelector('[data-version="${two[1].id}"] button').click(); return true`);
      await waitFor(() => app.execute("return !!document.activeElement?.closest('[data-modal]')"), {
        what: "the restore question",
      });
      await app.pressKeys(RETURN);
      await waitFor(async () => (await rows()).length === 3, { what: "three rows", timeout: 30000 });
      await waitFor(
        () => app.execute("return !!document.querySelector('[data-state=viewer]:not([hidden] *) .sw-page')"),
        {
          what: "the restored pages",
        },
      );
      assert.equal(sha256(pdf), before);
      assert.equal(versions(app, pdf)[0].reason, "before_restore");
      await waitFor(() => windowNames().includes("doc.pdf - Sorrelwick"), {
        what: "the clean title after the restore",
      });
      assert.ok(!windowNames().includes("● doc.pdf - Sorrelwick"));
    } finally {
      await app.quit();
      rmSync(dir, { recursive: true, force: true });
    }
  },
);
