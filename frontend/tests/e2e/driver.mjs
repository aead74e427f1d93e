// Drives the real application through WebKitWebDriver on loopback: the W3C
// WebDriver protocol over fetch, nothing else. The app runs from a copy of
// the binary in an empty folder, with HOME and XDG folders of its own.
import { spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const appBinary = process.env.SW_APP ?? join(top, "build/sorrelwick-desktop");

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Processes running this very binary (the copy is unique to one start).
function runningCopies(binary) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === binary) found.push(Number(pid));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

async function call(base, method, path, body, timeout) {
  const res = await fetch(base + path, {
    method,
    signal: timeout ? AbortSignal.timeout(timeout) : undefined,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}

// Starts the driver and a session on a fresh copy of the app.
// Returns { execute(script, ...args), executeAsync, url(), quit() }.
// `sessionTimeout` bounds the wait for the app to take the session.
// `keep` leaves the folders behind at quit, and `work` starts again in
// folders kept by an earlier start. `env` adds to the app's environment;
// `resources` gives the copy the build's bundled programs (qpdf, PDFium), which saving needs.
export async function startApp({
  args = [],
  automation = true,
  sessionTimeout = 60000,
  keep = false,
  work,
  env: extra = {},
  resources = false,
} = {}) {
  const fresh = !work;
  work ??= mkdtempSync(join(tmpdir(), "sw-e2e-"));
  const binDir = join(work, "bin");
  mkdirSync(binDir, { recursive: true });
  const binary = join(binDir, "sorrelwick-desktop");
  copyFileSync(appBinary, binary);
  const bundled = join(dirname(appBinary), "resources");
  if (resources && !existsSync(join(binDir, "resources"))) symlinkSync(bundled, join(binDir, "resources"));
  // No shader cache: the web process may still be writing one while the work folder is removed.
  const env = {
    ...process.env,
    GTK_OVERLAY_SCROLLING: "0",
    MESA_SHADER_CACHE_DISABLE: "true",
    HOME: join(work, "home"),
    ...extra,
  };
  for (const [name, sub] of [
    ["XDG_STATE_HOME", "state"],
    ["XDG_DATA_HOME", "data"],
    ["XDG_CACHE_HOME", "cache"],
    ["XDG_CONFIG_HOME", "config"],
    ["XDG_RUNTIME_DIR", "runtime"],
  ]) {
    env[name] = join(work, sub);
    if (fresh) mkdirSync(env[name], { mode: 0o700 });
  }
  if (fresh) mkdirSync(env.HOME);

  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
    env,
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await call(base, "GET", "/status");
      break;
    } catch (e) {
      if (i > 100) throw e;
      await sleep(50);
    }
  }
  let sessionId;
  try {
    const session = await call(
      base,
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary, args: [...(automation ? ["--automation"] : []), ...args] },
          },
        },
      },
      sessionTimeout,
    );
    sessionId = session.sessionId;
  } catch (e) {
    e.appWasRunning = runningCopies(binary).length > 0;
    for (const pid of runningCopies(binary)) process.kill(pid, "SIGKILL");
    driver.kill();
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    throw e;
  }
  const s = `/session/${sessionId}`;
  return {
    work,
    env,
    execute: (script, ...a) => call(base, "POST", `${s}/execute/sync`, { script, args: a }),
    executeAsync: (script, ...a) => call(base, "POST", `${s}/execute/async`, { script, args: a }),
    /** The page as PNG bytes (a grab of the X screen misses the web view's drawing). */
    screenshot: async () => Buffer.from(await call(base, "GET", `${s}/screenshot`), "base64"),
    url: () => call(base, "GET", `${s}/url`),
    windowRect: () => call(base, "GET", `${s}/window/rect`),
    // Presses keys as the user would: each value a key ("\uE009" is Control), all held, then all let go.
    pressKeys: (...keys) =>
      call(base, "POST", `${s}/actions`, {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [
              ...keys.map((value) => ({ type: "keyDown", value })),
              ...keys.reverse().map((value) => ({ type: "keyUp", value })),
            ],
          },
        ],
      }),
    setWindowRect: (rect) => call(base, "POST", `${s}/window/rect`, rect),
    windowHandles: () => call(base, "GET", `${s}/window/handles`),
    windowHandle: () => call(base, "GET", `${s}/window`),
    switchToWindow: (handle) => call(base, "POST", `${s}/window`, { handle }),
    running: () => runningCopies(binary),
    // Ends the session; the app must then end by itself.
    async quit() {
      try {
        await call(base, "DELETE", s);
        await waitFor(() => runningCopies(binary).length === 0, { what: "the app to end" });
      } finally {
        for (const pid of runningCopies(binary)) process.kill(pid, "SIGKILL");
        driver.kill();
        await new Promise((ok) => (driver.exitCode !== null ? ok() : driver.once("exit", ok)));
        if (!keep) rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      }
    },
  };
}

// Polls until `check` answers truthy or the time is up.
export async function waitFor(check, { timeout = 10000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Runs `body` (the text of an async function of `b`, the page's bridge) in
// the current page: {ok: true, value} or {ok: false, error}.
export async function inPage(app, body) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (b) => { ${body} })(window.__swBridge).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`,
  );
}

export async function bridgeReady(app) {
  await waitFor(() => app.execute("return !!window.__swBridge"), { what: "the bridge", timeout: 20000 });
}
