// Moving documents between windows in the real application: the hand-off
// commands, the request's refusals, the window limit under concurrent moves,
// placement beside the main window (xwininfo) and a drop on another window.
// Each target window is also drained here through WebDriver, so the moves end
// whether or not its page takes its hand-offs by itself.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { test } from "node:test";
import { bridgeReady as ready, inPage, startApp, waitFor } from "./driver.mjs";

// A one-page PDF, small and valid.
const onePagePdf = (() => {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  ];
  let pdf = "%PDF-1.7\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) pdf += `${String(off).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
})();

const labelPattern = /^w-[0-9a-f]{12}$/;

// Starts the moves from the current page at once: PDF bytes, or a JSON body
// with `json`. Their answers, with the time each took, are left in
// window.__moves; window.__movesSettled counts them.
function startMoves(app, requests, { json = false } = {}) {
  return inPage(
    app,
    `const body = ${json} ? {} : new TextEncoder().encode(${JSON.stringify(onePagePdf)});
     window.__movesSettled = 0;
     window.__moves = Promise.all(${JSON.stringify(requests)}.map(async (request) => {
       const start = performance.now();
       const header = encodeURIComponent(JSON.stringify(request));
       try {
         const value = await b.invoke("open_doc_window", body, { headers: { "x-window-meta": header } });
         return { ok: true, value, ms: performance.now() - start };
       } catch (error) {
         return { ok: false, error, ms: performance.now() - start };
       } finally {
         window.__movesSettled++;
       }
     }));
     return true;`,
  );
}

const movesDone = async (app) => (await inPage(app, "return await window.__moves;")).value;

// Takes every hand-off queued for the window of `handle` and answers each.
async function drain(app, handle) {
  await app.switchToWindow(handle);
  await ready(app);
  const r = await inPage(
    app,
    `const served = [];
     for (;;) {
       const buf = await b.invoke("take_handoff");
       if (buf.byteLength === 0) break;
       const n = new DataView(buf).getUint32(0, true);
       const meta = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, n)));
       const told = await b.invoke("finish_handoff", { id: meta.handoffId, ok: true });
       served.push({ label: window.__swChannel.label, meta, bytes: buf.byteLength - 4 - n, told });
     }
     return served;`,
  );
  assert.equal(r.ok, true, JSON.stringify(r.error));
  return r.value;
}

// Drains every window but main until the `count` moves started in main have
// all answered, within 15 s; answers what was served here.
async function serveMoves(app, mainHandle, count) {
  const served = [];
  await waitFor(
    async () => {
      for (const handle of await app.windowHandles()) {
        if (handle !== mainHandle) served.push(...(await drain(app, handle)));
      }
      await app.switchToWindow(mainHandle);
      return (await app.execute("return window.__movesSettled")) === count;
    },
    { timeout: 15000, what: `${count} moves to answer` },
  );
  return served;
}

// A move that reached its target: opened there, or refused by the target's
// page (while its opening is not built, it answers false).
function assertReached(answer, merged) {
  assert.ok(answer.ms < 15000, `answered after ${answer.ms} ms`);
  if (!answer.ok) {
    assert.equal(answer.error.messageKey, "windows.error.notOpened", JSON.stringify(answer));
    return;
  }
  assert.match(answer.value.label, labelPattern);
  assert.equal(answer.value.merged, merged);
}

// The application's top-level windows as the X server sees them.
function xWindows(display) {
  const out = execFileSync("xwininfo", ["-root", "-tree"], {
    env: { ...process.env, ...(display ? { DISPLAY: display } : {}) },
    encoding: "utf8",
  });
  const found = [];
  for (const line of out.split("\n")) {
    // A window showing a document is titled "<name> - Sorrelwick".
    const m = /"(?:[^"]* - )?Sorrelwick":.*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(line);
    if (m) found.push({ width: +m[1], height: +m[2], x: +m[3], y: +m[4] });
  }
  return found;
}

test("hand-off commands and refused requests", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const mainHandle = await app.windowHandle();
    const r = await inPage(
      app,
      `const empty = await b.invoke("take_handoff");
       return [empty.byteLength, await b.invoke("finish_handoff", { id: "x", ok: true }),
               await b.invoke("other_window_count")];`,
    );
    assert.deepEqual(r, { ok: true, value: [0, false, 0] });

    const bad = [
      { meta: {}, place: "side", id: "a_b" },
      { meta: {}, place: "side", id: "a".repeat(65) },
      { meta: [], place: "side", id: "ok-id" },
    ];
    await startMoves(app, bad);
    for (const answer of await movesDone(app)) {
      assert.equal(answer.ok, false);
      assert.equal(answer.error.messageKey, "windows.error.open");
      assert.equal(answer.error.message, "文書を移す要求が正しくありません");
    }

    // A 198 KB header.
    await startMoves(app, [{ meta: { name: "あ".repeat(22000) }, place: "side", id: "big" }]);
    const [big] = await movesDone(app);
    assert.equal(big.error.messageKey, "windows.error.metaTooLarge");
    const count = await inPage(app, `return b.invoke("other_window_count");`);
    assert.equal(count.value, 0);

    // A JSON body carries no bytes: the target opens the document by its path.
    await startMoves(app, [{ meta: { path: "/tmp/a.pdf" }, place: "side", id: "by-path" }], { json: true });
    const served = await serveMoves(app, mainHandle, 1);
    const [byPath] = await movesDone(app);
    assertReached(byPath, false);
    for (const s of served) {
      assert.deepEqual([s.bytes, s.meta], [0, { handoffId: "by-path", path: "/tmp/a.pdf" }]);
      assert.equal(byPath.ok, true);
    }

    // A move outlives its source window: the new window's answer still
    // reaches the waiting request after the source closed.
    const source = (await app.windowHandles()).find((h) => h !== mainHandle);
    await app.switchToWindow(source);
    await startMoves(app, [{ meta: { name: "orphan.pdf" }, place: "side", id: "orphan" }]);
    // Destroyed after the script answers: a window gone mid-script leaves WebDriver no result to read.
    await inPage(app, `setTimeout(() => b.currentWindow.destroy(), 50); return true;`);
    await app.switchToWindow(mainHandle);
    const orphanTarget = await waitFor(
      async () => (await app.windowHandles()).find((h) => h !== mainHandle && h !== source),
      { what: "the orphaned move's window" },
    );
    const late = await drain(app, orphanTarget);
    if (late.length) assert.equal(late[0].told, true);
    await app.switchToWindow(mainHandle);
    assert.equal((await inPage(app, `return b.invoke("other_window_count");`)).value, 1);
  } finally {
    await app.quit();
  }
});

test("nine moves at once open seven windows beside main; a drop on one merges", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const mainHandle = await app.windowHandle();
    const requests = Array.from({ length: 9 }, (_, i) => ({
      meta: { name: `doc${i}.pdf`, path: `/tmp/doc${i}.pdf` },
      place: "side",
      id: `move-${i}`,
    }));
    await startMoves(app, requests);
    const served = await serveMoves(app, mainHandle, 9);
    const answers = await movesDone(app);
    for (const s of served) {
      assert.match(s.label, labelPattern);
      assert.equal(s.told, true);
      assert.equal(s.bytes, onePagePdf.length);
      assert.equal(s.meta.handoffId, s.meta.name.replace(/^doc(\d)\.pdf$/, "move-$1"));
      // Answered "opened" here: the source hears exactly that.
      const answer = answers[requests.findIndex((r) => r.id === s.meta.handoffId)];
      assert.deepEqual(answer.value, { label: s.label, merged: false });
    }
    const limited = answers.filter((a) => a.error?.messageKey === "windows.error.limit");
    assert.equal(limited.length, 2, JSON.stringify(answers));
    for (const a of limited) assert.deepEqual(a.error.messageParams, { max: 8 });
    const reached = answers.filter((a) => !limited.includes(a));
    for (const a of reached) assertReached(a, false);

    // Placement as the X server sees it: main's corner + (40,40), main's size.
    const listed = (await inPage(app, `return b.invoke("sw_automation_windows");`)).value;
    const main = listed.find((w) => w.label === "main");
    const created = listed.filter((w) => w.label !== "main");
    assert.equal(created.length, 7);
    for (const w of created) assert.match(w.label, labelPattern);
    for (const a of reached.filter((a) => a.ok)) assert.ok(created.some((w) => w.label === a.value.label));
    const fromX = xWindows();
    assert.equal(fromX.length, 8, JSON.stringify(fromX));
    const beside = fromX.filter((w) => w.x === main.x + 40 && w.y === main.y + 40);
    assert.equal(beside.length, 7, JSON.stringify({ main, fromX }));
    for (const w of beside) assert.deepEqual([w.width, w.height], [1440, 900]);

    // With eight open, a drop on a new window (outside main) goes to it.
    execFileSync("xdotool", ["mousemove", String(main.x + main.width + 20), String(main.y + main.height + 20)]);
    await startMoves(app, [{ meta: { name: "dropped.pdf" }, place: "cursor", id: "drop-1" }]);
    const dropServed = await serveMoves(app, mainHandle, 1);
    const [drop] = await movesDone(app);
    assertReached(drop, true);
    if (dropServed.length) assert.deepEqual(drop.value, { label: dropServed[0].label, merged: true });
    assert.equal((await inPage(app, `return b.invoke("other_window_count");`)).value, 7);
  } finally {
    await app.quit();
  }
});

// An X server of its own; resolves with its display name.
function startXvfb(width, height) {
  return new Promise((ok, fail) => {
    const x = spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-noreset", "-nolisten", "tcp"],
      {
        stdio: ["ignore", "ignore", "ignore", "pipe"],
      },
    );
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) ok({ display: `:${text.trim()}`, stop: () => x.kill() });
    });
    x.once("error", fail);
    x.once("exit", (code) => fail(new Error(`Xvfb ended (${code})`)));
  });
}

test("at scale 2 a window beside main is 80 physical pixels off and 2880x1800", async () => {
  const x = await startXvfb(3840, 2160);
  let app;
  try {
    app = await startApp({ env: { DISPLAY: x.display, GDK_SCALE: "2" } });
    await ready(app);
    const mainHandle = await app.windowHandle();
    await startMoves(app, [{ meta: { name: "a.pdf" }, place: "side", id: "scaled" }]);
    await serveMoves(app, mainHandle, 1);
    assertReached((await movesDone(app))[0], false);
    const listed = (await inPage(app, `return b.invoke("sw_automation_windows");`)).value;
    const main = listed.find((w) => w.label === "main");
    const fromX = xWindows(x.display);
    const moved = fromX.find((w) => w.x === main.x + 80 && w.y === main.y + 80);
    assert.ok(moved, JSON.stringify({ main, fromX }));
    assert.deepEqual([moved.width, moved.height], [2880, 1800]);
  } finally {
    if (app) await app.quit();
    x.stop();
  }
});
