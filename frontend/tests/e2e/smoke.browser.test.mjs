import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage, startRig } from "./browser.mjs";

let rig;
before(async () => (rig = await startRig()));
after(async () => rig?.stop());

test("the preview shows the home view", async () => {
  const { page, context } = await openPage(rig.browser, rig.url);
  await page.waitForSelector('[data-view="home"]');
  assert.equal(await page.title(), "Sorrelwick");
  await context.close();
});
