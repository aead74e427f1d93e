// The command channel in the real application, driven through WebKitWebDriver:
// answers of each form, channel texts, events, a 50 MiB round trip, and the
// main window's size kept across starts.
import assert from "node:assert/strict";
import { test } from "node:test";
import { bridgeReady as ready, inPage, startApp, waitFor } from "./driver.mjs";

test("answers, channel texts and events", async () => {
  const app = await startApp();
  try {
    await ready(app);
    assert.deepEqual(await inPage(app, `return b.invoke("fonts_present", { files: ["HGRSMP.TTF", "../x", ""] });`), {
      ok: true,
      value: [false, false, false],
    });
    assert.deepEqual(await inPage(app, `return b.invoke("desk_trash", { paths: ["rel/a.pdf"] });`), {
      ok: false,
      error: {
        code: "general",
        message: "使えないパスです：rel/a.pdf",
        messageKey: "native.command.invalidPath",
        messageParams: { path: "rel/a.pdf" },
      },
    });
    assert.deepEqual(await inPage(app, `return b.invoke("Ocr_languages");`), {
      ok: false,
      error: "Command Ocr_languages not found",
    });
    assert.deepEqual(await inPage(app, `return b.invoke("plugin:window|set_size", { value: 1 });`), {
      ok: false,
      error: "Command plugin:window|set_size not allowed by ACL",
    });
    const bytes = await inPage(
      app,
      `const r = await b.invoke("clipboard_image"); return [r instanceof ArrayBuffer, r.byteLength];`,
    );
    assert.deepEqual(bytes, { ok: true, value: [true, 0] });

    // An event sent to "main" reaches the page's listener with its payload.
    const event = await inPage(
      app,
      `const got = [];
       const stop = await b.listen("open-files", (e) => got.push(e.payload));
       await b.invoke("plugin:event|emit_to", { target: "main", event: "open-files", payload: null });
       const tricky = { q: "\\"quoted\\"", s: "</script><b>", u: "a\\u2028b\\u2029c" };
       await b.invoke("plugin:event|emit_to", { target: "main", event: "open-files", payload: tricky });
       for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
       stop();
       return [got.length, got[0], JSON.stringify(got[1]) === JSON.stringify(tricky)];`,
    );
    assert.deepEqual(event, { ok: true, value: [2, null, true] });
  } finally {
    await app.quit();
  }
});

test("50 MiB echoed unchanged", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const result = await inPage(
      app,
      `const size = 50 * 1024 * 1024;
       const body = new Uint8Array(size);
       let x = 2463534242;
       for (let i = 0; i < size; i += 4) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; body[i] = x & 255; body[i + 1] = (x >>> 8) & 255; }
       const hex = async (data) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", data)),
         (v) => v.toString(16).padStart(2, "0")).join("");
       const sent = await hex(body);
       const before = (await b.invoke("sw_automation_echo", {})).vmHwmKiB;
       const start = performance.now();
       const back = await b.invoke("sw_automation_echo", body);
       const ms = performance.now() - start;
       const after = (await b.invoke("sw_automation_echo", {})).vmHwmKiB;
       const empty = await b.invoke("sw_automation_echo", new Uint8Array(0));
       return { sent, back: await hex(back), length: back.byteLength, ms, before, after, empty: empty.byteLength };`,
    );
    assert.equal(result.ok, true, JSON.stringify(result.error));
    const r = result.value;
    assert.equal(r.length, 50 * 1024 * 1024);
    assert.equal(r.back, r.sent);
    assert.equal(r.empty, 0);
    const perByte = ((r.after - r.before) * 1024) / r.length;
    console.log(`50 MiB round trip: ${r.ms.toFixed(0)} ms (target < 1500 ms on CI)`);
    console.log(`peak RSS growth: ${perByte.toFixed(2)} bytes per body byte (target <= 3)`);
  } finally {
    await app.quit();
  }
});

test("a second start restores the main window's size", async () => {
  let app = await startApp({ keep: true });
  const work = app.work;
  let size;
  try {
    await ready(app);
    await app.setWindowRect({ width: 1200, height: 800 });
    size = await waitFor(
      async () => {
        const rect = await app.windowRect();
        return rect.width === 1200 && rect.height === 800 ? rect : null;
      },
      { what: "the window to take its new size" },
    );
  } finally {
    await app.quit();
  }
  app = await startApp({ work });
  try {
    await ready(app);
    const rect = await app.windowRect();
    assert.deepEqual([rect.width, rect.height], [size.width, size.height]);
  } finally {
    await app.quit();
  }
});
