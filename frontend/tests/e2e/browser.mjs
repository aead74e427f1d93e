// The browser rig: the built front end under `vite preview` on a free
// loopback port, and Debian's chromium driven by playwright-core (Playwright
// cannot download browsers here). Browser tests are *.browser.test.mjs files
// run by node's test runner (tests/e2e/browser.sh).
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { freePort } from "./driver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const frontend = resolve(here, "../..");
export const fakeBridgeSource = readFileSync(join(here, "fake-bridge.js"), "utf8");

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** Serves frontend/dist; answers { url, stop() }. */
export async function startPreview() {
  const port = await freePort();
  const vite = join(frontend, "node_modules/vite/bin/vite.js");
  // Vite 8 locks a project's preview; the rig's previews run side by side.
  const child = spawn(
    process.execPath,
    [vite, "preview", "--host", "127.0.0.1", "--port", String(port), "--strictPort", "--bypass-lock"],
    { cwd: frontend, stdio: ["ignore", "pipe", "inherit"] },
  );
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`vite preview ended with status ${child.exitCode}`);
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      // not listening yet
    }
    if (i > 200) throw new Error("vite preview did not answer");
    await sleep(50);
  }
  return {
    url,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill();
      await new Promise((ok) => child.once("exit", ok));
    },
  };
}

export function chromiumPath() {
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
  if (!found) throw new Error("chromium is not on PATH");
  return found;
}

export function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox"] });
}

/**
 * A page of the preview in a fresh context. `desktop` loads the fake desktop
 * first; `setup` (a function or script text) runs after it, before the
 * page's own scripts, to set replies.
 */
export async function openPage(browser, url, { desktop = false, setup, locale = "ja-JP", path = "" } = {}) {
  const context = await browser.newContext({ locale });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  if (desktop) await page.addInitScript(fakeBridgeSource);
  if (setup) await page.addInitScript(setup);
  await page.goto(url + path);
  return { page, context, errors };
}

/** Starts the preview and the browser once for a test file; answers { url, browser, stop() }. */
export async function startRig() {
  const preview = await startPreview();
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await preview.stop();
    throw error;
  }
  return {
    url: preview.url,
    browser,
    async stop() {
      await browser.close().catch(() => {});
      await preview.stop();
    },
  };
}
