// Files named at start and by later launches reach the page through
// startup_files; a later launch hands over to the running instance and ends.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { startApp, waitFor } from "./driver.mjs";
import { makePdf } from "./make-pdf.mjs";

// Real files: a path that names no PDF gets no tab.
const pdfDir = mkdtempSync(join(tmpdir(), "sw-instance-"));
after(() => rmSync(pdfDir, { recursive: true, force: true }));
function pdfIn(name) {
  const path = join(pdfDir, name);
  writeFileSync(path, makePdf({ pages: 1 }));
  return path;
}

// One command through the page's own channel, as the front end calls it.
function invoke(app, name, args = {}) {
  return app.executeAsync(
    `const [name, args, done] = arguments;
     fetch("ipc://localhost/" + name, {
       method: "POST",
       headers: { "Content-Type": "application/json", "sw-ipc-key": window.__swChannel.key },
       body: JSON.stringify(args),
     }).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`,
    name,
    args,
  );
}

// The names on the window's document tabs.
function tabs(app) {
  return app.execute(
    "return Array.from(document.querySelectorAll('[data-doc-tab] button:first-child'), (b) => b.textContent)",
  );
}

async function tabsBecome(app, expected) {
  await waitFor(async () => JSON.stringify(await tabs(app)) === JSON.stringify(expected), {
    what: `the tabs ${expected.join(", ")}`,
    timeout: 20000,
  });
}

async function startupFiles(app) {
  const [status, text] = await invoke(app, "startup_files");
  assert.equal(status, 200, text);
  return JSON.parse(text);
}

function windowsNamed(name) {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", `^${name}$`], { encoding: "utf8" });
  return r.stdout.split("\n").filter(Boolean);
}

// A plain process from the app's own copy, with the app's environment.
function launch(app, args) {
  const started = Date.now();
  const child = spawn(join(app.work, "bin/sorrelwick-desktop"), args, { env: app.env, stdio: "ignore" });
  return new Promise((ok) => child.once("exit", (code) => ok({ code, ms: Date.now() - started })));
}

// A window of another program that takes the keyboard focus.
function focusThief() {
  const child = spawn(
    "python3",
    [
      "-c",
      `import tkinter, sys
root = tkinter.Tk(); root.title("thief"); root.geometry("200x100+0+0")
root.after(300, root.focus_force)
root.after(600, lambda: (print("ready", flush=True)))
root.mainloop()`,
    ],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const ready = new Promise((ok) => child.stdout.on("data", (d) => String(d).includes("ready") && ok()));
  return { ready, stop: () => child.kill("SIGKILL") };
}

const hasFocus = (app) => app.execute("return document.hasFocus()");

test("documents on the command line and from a later launch reach the page", async () => {
  const app = await startApp({ args: [pdfIn("a.PDF"), "b.txt"] });
  try {
    await waitFor(() => app.execute("return !!window.__swChannel"), { what: "the channel" });
    await waitFor(async () => (await invoke(app, "health_check"))[0] === 200, { what: "the setup step" });
    // The window takes the files waiting at start itself, once.
    await tabsBecome(app, ["a.PDF"]);
    assert.deepEqual(await startupFiles(app), []);

    const dir = join(app.env.XDG_RUNTIME_DIR, "com.sorrelwick.desktop");
    assert.equal(statSync(dir).mode & 0o777, 0o700);
    assert.ok(statSync(join(dir, "instance.sock")).isSocket());

    // The instance's log, just over the rotation size: a later launch must
    // not rotate it under the instance.
    const log = join(app.env.XDG_STATE_HOME, "com.sorrelwick.desktop/sorrelwick.log");
    const size = statSync(log).size;
    appendFileSync(log, Buffer.alloc(5_242_881 - size, "x"));
    assert.equal(statSync(log).size, 5_242_881);

    await app.execute(
      "window.__swEvents = []; window.__swChannel.subscribe((name, payload) => window.__swEvents.push([name, payload])); return true",
    );
    const thief = focusThief();
    try {
      await thief.ready;
      await waitFor(async () => !(await hasFocus(app)), { what: "another window to take the focus" });

      const second = await launch(app, [pdfIn("c.pdf")]);
      assert.equal(second.code, 0);
      // The figure is printed, not judged: timing belongs to benchmarks. Only a
      // launch that sat out the 5 s acknowledgement wait is a failure.
      console.log(`second launch handed over in ${second.ms} ms (target < 1000)`);
      assert.ok(second.ms < 5000, `the second launch took ${second.ms} ms`);

      await waitFor(async () => (await app.execute("return window.__swEvents.length")) > 0, { what: "open-files" });
      assert.deepEqual(await app.execute("return window.__swEvents"), [["open-files", null]]);
      await waitFor(() => hasFocus(app), { what: "the window to come forward" });
    } finally {
      thief.stop();
    }
    await tabsBecome(app, ["a.PDF", "c.pdf"]);
    assert.deepEqual(await startupFiles(app), []);
    await waitFor(() => windowsNamed("c.pdf - Sorrelwick").length === 1, { what: "the title of c.pdf" });
    assert.equal(app.running().length, 1);

    assert.ok(statSync(log).size >= 5_242_881, "the log was rotated");
    assert.ok(!existsSync(log + ".old"), "the log was rotated");
    assert.ok(!readFileSync(log, "latin1").includes("c.pdf"), "the second launch wrote to the log");

    // A later launch without documents only brings the window forward.
    await app.execute("window.__swEvents = []; return true");
    assert.equal((await launch(app, ["notes.txt"])).code, 0);
    await new Promise((ok) => setTimeout(ok, 300));
    assert.deepEqual(await app.execute("return window.__swEvents"), []);
    assert.deepEqual(await tabs(app), ["a.PDF", "c.pdf"]);
  } finally {
    await app.quit();
  }
});

test("after kill -9 a new start takes over the stale socket", async () => {
  const first = await startApp({ keep: true });
  const dir = join(first.env.XDG_RUNTIME_DIR, "com.sorrelwick.desktop");
  try {
    await waitFor(() => existsSync(join(dir, "instance.sock")), { what: "the socket" });
    for (const pid of first.running()) process.kill(pid, "SIGKILL");
    await waitFor(() => first.running().length === 0, { what: "the instance to die" });
    assert.ok(existsSync(join(dir, "instance.sock")), "the socket file stays behind");
    await first.quit().catch(() => {});

    const second = await startApp({ work: first.work, args: [pdfIn("d.pdf")] });
    try {
      await waitFor(async () => (await invoke(second, "health_check"))[0] === 200, { what: "the setup step" });
      await tabsBecome(second, ["d.pdf"]);
      assert.equal(statSync(dir).mode & 0o777, 0o700);
      const log = readFileSync(join(second.env.XDG_STATE_HOME, "com.sorrelwick.desktop/sorrelwick.log"), "utf8");
      assert.ok(!log.includes("single-instance guard off"), log);
      // It is the instance now: a later launch hands over to it.
      const later = await launch(second, [pdfIn("e.pdf")]);
      assert.equal(later.code, 0);
      await tabsBecome(second, ["d.pdf", "e.pdf"]);
    } finally {
      await second.quit();
    }
  } finally {
    rmSync(first.work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
