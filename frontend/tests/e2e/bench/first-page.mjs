// By hand, not part of the test run: how long the viewer takes from opening
// a path to page 1's bitmap, against pdftoppm drawing the same page at the
// same size, for PDFs of 100 and 1,000 pages with text and shapes on every
// page. A 16 ms heartbeat in the page tells the longest pause of the page.
//
//   (cd frontend && npx vite build && node tests/e2e/bench/first-page.mjs)
//
// Prints the medians of 5 runs: pages app_ms pdftoppm_ms ratio longest_pause_ms
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage, startRig } from "../browser.mjs";
import { makePdf } from "../make-pdf.mjs";

const RUNS = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const setup = `
  (() => {
    const fake = window.__fakeDesktop;
    const lists = [["/bench/doc.pdf"]];
    window.__bench = { gaps: 0 };
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.__bench.gaps = Math.max(window.__bench.gaps, now - last);
      last = now;
    }, 16);
    fake.replies.startup_files = () => {
      const next = lists.shift();
      if (next) window.__bench.start = performance.now();
      return next ?? [];
    };
    fake.replies.file_snapshot = () => ({ name: "doc.pdf", stamp: { size: 1, modifiedMs: 1 } });
    fake.replies.read_pdf_file = async () => fake.bytes(new Uint8Array(await (await window.__fakeDesktopRealFetch("/bench/doc.pdf")).arrayBuffer()));
    new MutationObserver(() => {
      const img = document.querySelector('.sw-page[data-page-index="0"] img');
      if (img && img.complete && img.naturalWidth > 0 && !window.__bench.end) {
        window.__bench.end = performance.now();
        window.__bench.width = img.naturalWidth;
        window.__bench.height = img.naturalHeight;
      }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  })();`;

async function appRun(rig, bytes) {
  const { page, context } = await openPage(rig.browser, rig.url, { desktop: true, setup });
  try {
    await page.route("**/bench/doc.pdf", (route) =>
      route.fulfill({ status: 200, contentType: "application/pdf", body: Buffer.from(bytes) }),
    );
    await page.reload();
    await page.waitForFunction(() => window.__bench?.end, null, { timeout: 120000, polling: 20 });
    return await page.evaluate(() => ({
      ms: window.__bench.end - window.__bench.start,
      width: window.__bench.width,
      height: window.__bench.height,
      gaps: window.__bench.gaps,
    }));
  } finally {
    await context.close();
  }
}

function pdftoppm(file, width, height, out) {
  const started = process.hrtime.bigint();
  execFileSync("pdftoppm", [
    "-f",
    "1",
    "-l",
    "1",
    "-scale-to-x",
    String(width),
    "-scale-to-y",
    String(height),
    "-png",
    file,
    out,
  ]);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

const rig = await startRig();
const scratch = mkdtempSync(join(tmpdir(), "sw-bench-"));
try {
  console.log("pages app_ms pdftoppm_ms ratio longest_pause_ms");
  for (const pages of [100, 1000]) {
    const bytes = makePdf({ pages });
    const file = join(scratch, `doc-${pages}.pdf`);
    writeFileSync(file, bytes);
    const app = [];
    const reference = [];
    const pauses = [];
    for (let i = 0; i < RUNS; i++) {
      const run = await appRun(rig, bytes);
      app.push(run.ms);
      pauses.push(run.gaps);
      reference.push(pdftoppm(file, run.width, run.height, join(scratch, "page")));
    }
    const a = median(app);
    const r = median(reference);
    console.log(`${pages} ${a.toFixed(0)} ${r.toFixed(0)} ${(a / r).toFixed(2)} ${median(pauses).toFixed(0)}`);
  }
} finally {
  await rig.stop();
  rmSync(scratch, { recursive: true, force: true });
}
