// Without --automation the app starts but no WebDriver session can take it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startApp } from "./driver.mjs";

test("automation is off without --automation", async () => {
  await assert.rejects(startApp({ automation: false, sessionTimeout: 3000 }), (e) => {
    assert.equal(e.name, "TimeoutError");
    assert.equal(e.appWasRunning, true);
    return true;
  });
});
