// The page's local storage (all preferences) lives in the data folder and
// survives a restart.
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startApp } from "./driver.mjs";

test("local storage survives a restart", async () => {
  const first = await startApp({ keep: true, args: [] });
  try {
    await first.execute("localStorage.setItem('sw-e2e', 'kept'); return true");
    await first.quit();
    assert.ok(existsSync(join(first.env.XDG_DATA_HOME, "com.sorrelwick.desktop/webview")));
    const second = await startApp({ work: first.work });
    try {
      assert.equal(await second.execute("return localStorage.getItem('sw-e2e')"), "kept");
    } finally {
      await second.quit();
    }
  } finally {
    rmSync(first.work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
