// The real app's page, its origin and its content-security policy.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startApp, waitFor } from "./driver.mjs";

let app;
before(async () => {
  app = await startApp();
  await waitFor(() => app.execute("return document.getElementById('root')?.innerHTML ?? ''"), {
    what: "the page to draw into #root",
  });
});
after(async () => {
  await app?.quit();
});

test("the page is on the app origin and draws the desk into #root", async () => {
  const href = await app.execute("return location.href");
  assert.match(href, /^sorrelwick:\/\/localhost\//);
  await waitFor(() => app.execute("return !!document.querySelector('#root [data-view=desk]')"), {
    what: "the desk",
    timeout: 20000,
  });
  assert.equal(await app.execute("return document.title"), "Sorrelwick");
});

test("an inline script added to the page does not run", async () => {
  const [ran, violated] = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__inlineRan = false;
    let violated = null;
    document.addEventListener("securitypolicyviolation", (e) => { violated = e.effectiveDirective; });
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s);
    setTimeout(() => done([window.__inlineRan, violated]), 200);
  `);
  assert.equal(ran, false);
  assert.match(violated, /^script-src/);
});

test("a path not in the table answers the page with 200", async () => {
  const [status, body, page] = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    Promise.all([fetch("/no/such/file.js"), fetch("/index.html")])
      .then(async ([a, b]) => done([a.status, await a.text(), await b.text()]))
      .catch((e) => done([0, String(e), ""]));
  `);
  assert.equal(status, 200);
  assert.equal(body, page);
  assert.match(body, /<div id="root"><\/div>/);
});

test("HEAD answers the headers without a body", async () => {
  const [status, type, length] = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch("/index.html", { method: "HEAD" })
      .then(async (r) => done([r.status, r.headers.get("content-type"), (await r.arrayBuffer()).byteLength]))
      .catch((e) => done([0, String(e), -1]));
  `);
  assert.equal(status, 200);
  assert.match(type, /^text\/html/);
  assert.equal(length, 0);
});

test("the page's policy allows the scripts by hash and no objects", async () => {
  const csp = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch("/").then((r) => done(r.headers.get("content-security-policy"))).catch((e) => done(String(e)));
  `);
  assert.match(csp, /script-src 'self' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/]{43}='/);
  assert.match(csp, /(^|; )object-src 'none'(;|$)/);
  assert.match(csp, /(^|; )connect-src 'self' ipc: blob: data: https:\/\/www\.sorrelwick\.example(;|$)/);
});
