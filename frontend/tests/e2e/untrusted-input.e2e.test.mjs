// The real application against input that used to stall or end it: a FIFO
// or a device where a file should be, a body of a million members, length
// hints of 2 GiB under an address-space limit, and a second process on the
// same profile while a save runs. Each call must answer, and every other
// call must go on answering meanwhile. The times printed are figures, not
// checks; the checks only tell an answer from a hang.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createHash } from "node:crypto";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startApp, waitFor } from "./driver.mjs";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const swInvoke = process.env.SW_INVOKE ?? join(top, "build/sw-invoke");

// Runs `body` (the text of an async function of `b`, the page's bridge, and
// `raw`, a fetch on the channel with headers of the caller's choosing).
async function inPage(app, body, ...args) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const raw = async (name, body, headers = {}) => {
       const r = await fetch("ipc://localhost/" + encodeURIComponent(name), {
         method: "POST", headers: { "sw-ipc-key": window.__swChannel.key, ...headers }, body });
       return { status: r.status, kind: r.headers.get("sw-ipc-reply"), text: await r.text() };
     };
     (async (b, raw, args) => { ${body} })(window.__swBridge, raw, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`,
    ...args,
  );
}

async function ready(app) {
  await waitFor(() => app.execute("return !!window.__swBridge"), { what: "the bridge", timeout: 20000 });
}

// A valid one-page PDF whose content stream is `size` spaces.
function bigPdf(size) {
  const parts = [];
  const offsets = [];
  let offset = 0;
  const add = (b) => {
    parts.push(b);
    offset += b.length;
  };
  add(Buffer.from("%PDF-1.7\n"));
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
  ];
  objects.forEach((text, i) => {
    offsets.push(offset);
    add(Buffer.from(`${i + 1} 0 obj ${text} endobj\n`));
  });
  offsets.push(offset);
  add(Buffer.from(`4 0 obj << /Length ${size} >> stream\n`));
  add(Buffer.alloc(size, " "));
  add(Buffer.from("\nendstream endobj\n"));
  const xref = offset;
  let table = "xref\n0 5\n0000000000 65535 f \n";
  for (const o of offsets) table += `${String(o).padStart(10, "0")} 00000 n \n`;
  add(Buffer.from(`${table}trailer << /Size 5 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
  return Buffer.concat(parts);
}

test("a FIFO or a device answers a refusal at once and holds no other call", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const home = app.env.HOME;
    const fifo = join(home, "waiting.json");
    execFileSync("mkfifo", [fifo]);
    const zero = join(home, "zero.pdf");
    symlinkSync("/dev/zero", zero);
    const result = await inPage(
      app,
      `const [fifo, zero] = args;
       const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
       const start = performance.now();
       const reading = settle(b.invoke("read_settings_file", { path: fifo }))
         .then((r) => ({ ...r, ms: performance.now() - start }));
       const small = performance.now();
       await b.invoke("fonts_present", { files: [] });
       const smallMs = performance.now() - small;
       const fifoRead = await reading;
       const before = (await b.invoke("sw_automation_echo", {})).vmHwmKiB;
       const device = await settle(b.invoke("read_pdf_file", { path: zero }));
       const after = (await b.invoke("sw_automation_echo", {})).vmHwmKiB;
       return { fifoRead, smallMs, device, grewKiB: after - before };`,
      fifo,
      zero,
    );
    assert.equal(result.ok, true, JSON.stringify(result.error));
    const r = result.value;
    assert.equal(r.fifoRead.ok, false);
    assert.equal(r.fifoRead.error.code, "io");
    assert.match(r.fifoRead.error.message, /waiting\.json: not a regular file/);
    assert.ok(r.fifoRead.ms < 5000, `the FIFO read took ${r.fifoRead.ms} ms`);
    assert.ok(r.smallMs < 5000, `a call beside it took ${r.smallMs} ms`);
    assert.equal(r.device.ok, false);
    assert.equal(r.device.error.code, "io");
    assert.match(r.device.error.message, /zero\.pdf: not a regular file/);
    assert.ok(r.grewKiB < 64 * 1024, `reading /dev/zero grew the process by ${r.grewKiB} KiB`);
    console.log(
      `FIFO refusal: ${r.fifoRead.ms.toFixed(1)} ms; a call beside it: ${r.smallMs.toFixed(1)} ms (target < 100 ms)`,
    );
    console.log(`peak memory growth over the /dev/zero read: ${r.grewKiB} KiB (target: a few MB)`);
  } finally {
    await app.quit();
  }
});

test("a body of a million members holds no other call up", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const result = await inPage(
      app,
      `const parts = ['{"files":[]'];
       for (let i = 0; i < 1000000; i++) parts.push(',"m' + i + '":' + i);
       const text = parts.join("") + "}";
       const start = performance.now();
       const big = raw("fonts_present", text, { "Content-Type": "application/json" })
         .then((r) => ({ ...r, ms: performance.now() - start }));
       // Small calls while the large one is read and parsed.
       const small = [];
       for (let i = 0; i < 5; i++) {
         const t = performance.now();
         await b.invoke("fonts_present", { files: [] });
         small.push(performance.now() - t);
       }
       const answered = await big;
       return { bytes: text.length, status: answered.status, body: answered.text, ms: answered.ms,
                slowestSmall: Math.max(...small) };`,
    );
    assert.equal(result.ok, true, JSON.stringify(result.error));
    const r = result.value;
    assert.equal(r.status, 200, r.body);
    assert.equal(r.body, "[]");
    assert.ok(r.slowestSmall < 5000, `a small call took ${r.slowestSmall} ms`);
    console.log(
      `1,000,000 members (${r.bytes} bytes) answered in ${r.ms.toFixed(0)} ms; ` +
        `slowest small call meanwhile ${r.slowestSmall.toFixed(1)} ms (target < 200 ms)`,
    );
  } finally {
    await app.quit();
  }
});

test("length hints of 2 GiB under an address-space limit leave the app answering", async () => {
  const app = await startApp();
  try {
    await ready(app);
    const [pid] = app.running();
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    const vmKiB = Number(/VmSize:\s+(\d+)/.exec(status)[1]);
    // Room for ordinary work, far less than one 2 GiB reservation.
    const limit = (vmKiB + 1024 * 1024) * 1024;
    execFileSync("prlimit", [`--pid=${pid}`, `--as=${limit}:`]);
    let result;
    try {
      result = await inPage(
        app,
        `const calls = [];
         for (let i = 0; i < 4; i++)
           calls.push(raw("fonts_present", JSON.stringify({ files: [] }),
             { "Content-Type": "application/json", "sw-ipc-length": "2147483648" }));
         const answers = await Promise.all(calls);
         const after = await b.invoke("fonts_present", { files: ["x.ttf"] });
         return { answers: answers.map((a) => a.status + " " + a.text), after };`,
      );
    } finally {
      execFileSync("prlimit", [`--pid=${pid}`, "--as=unlimited:"]);
    }
    assert.equal(result.ok, true, JSON.stringify(result.error));
    assert.deepEqual(result.value.answers, ["200 []", "200 []", "200 []", "200 []"]);
    assert.deepEqual(result.value.after, [false]);
    assert.deepEqual(app.running(), [pid]);
  } finally {
    await app.quit();
  }
});

// A start whose copy of the binary finds the built engines beside it, as the
// installed app does: the save validates with the real qpdf and PDFium.
function workWithEngines() {
  const work = mkdtempSync(join(tmpdir(), "sw-e2e-"));
  for (const sub of ["home", "state", "data", "cache", "config", "runtime"])
    mkdirSync(join(work, sub), { mode: 0o700 });
  mkdirSync(join(work, "bin"));
  symlinkSync(join(top, "build/resources"), join(work, "bin/resources"));
  return work;
}

test("a second process on the profile leaves a running save alone", async () => {
  const app = await startApp({ work: workWithEngines() });
  try {
    await ready(app);
    const home = app.env.HOME;
    const source = join(home, "big.pdf");
    const target = join(home, "Docs", "saved.pdf");
    mkdirSync(dirname(target));
    const bytes = bigPdf(40 * 1024 * 1024);
    writeFileSync(source, bytes);
    const jobs = join(app.env.XDG_DATA_HOME, "com.sorrelwick.desktop", "jobs");
    const started = await inPage(
      app,
      `const [source, target] = args;
       const data = await b.invoke("read_pdf_file", { path: source });
       window.__swSave = fetch("ipc://localhost/save_pdf", {
         method: "POST",
         headers: { "sw-ipc-key": window.__swChannel.key,
                    "x-save-options": encodeURIComponent(JSON.stringify({ targetPath: target })) },
         body: data,
       }).then(async (r) => ({ status: r.status, text: await r.text() }));
       return data.byteLength;`,
      source,
      target,
    );
    assert.equal(started.ok, true, JSON.stringify(started.error));
    // The save's work folder is there: the save is under way.
    await waitFor(() => existsSync(jobs) && readdirSync(jobs).some((n) => /^[0-9a-f-]{36}$/.test(n)), {
      what: "the save's work folder",
      timeout: 20000,
    });
    // A second process on the same profile that never hands over, as one
    // whose hand-over failed goes on: it starts, and must not recover.
    const second = spawn(swInvoke, ["ocr_languages"], { env: app.env, stdio: ["ignore", "pipe", "inherit"] });
    const code = await new Promise((ok) => second.once("exit", ok));
    assert.equal(code, 0);
    const saved = await app.executeAsync(
      `const done = arguments[arguments.length - 1]; window.__swSave.then(done, (e) => done(String(e)));`,
    );
    assert.equal(saved.status, 200, saved.text);
    const answer = JSON.parse(saved.text);
    assert.equal(answer.sha256, createHash("sha256").update(readFileSync(target)).digest("hex"));
    const log = readFileSync(join(app.env.XDG_STATE_HOME, "com.sorrelwick.desktop", "sorrelwick.log"), "utf8");
    assert.match(log, /Start-up recovery and the stale sweep skipped: another process holds .*profile\.lock/);
    assert.doesNotMatch(log, /Recovered \d+ unfinished job/);
  } finally {
    await app.quit();
  }
});
