// The pages' figures, printed as a small table: the bridge's round trip in the product's WebKitGTK view and
// in Chromium against the test host, the start to the first screen in the WebKitGTK view, and the sizes of
// the built pages beside the reference sizes. Nothing is asserted.
//   node bench/page_bench/page_bench.mjs [--only=bundle,gtk-bridge,gtk-starts,chromium] [--invokes=N]
//                                        [--events=N] [--runs=N]
// The binaries come from the environment (ctest sets it): ULVO_PAGE_BENCH_GTK, ULVO_LOOPBACK, ULVO_FAKE_SERVICE,
// ULVO_WEB_SETTINGS, ULVO_WEB_DIST and ULVO_WITH_DISPLAY; without them, the files of build/bench-release.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startFake } from "../../web/test/harness/fake.js";
import { buildPages } from "../../web/test/harness/pages.js";
import { brotli, bundleFigures, filesUnder } from "./bundle_sizes.mjs";
import { loopbackBridge } from "./loopback_bridge.mjs";
import { printTable } from "./table.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const build = path.join(root, "build/bench-release");
const env = (name, fallback) => process.env[name] || fallback;
process.env.ULVO_LOOPBACK = env("ULVO_LOOPBACK", path.join(build, "app/ulvo-loopback"));
process.env.ULVO_FAKE_SERVICE = env("ULVO_FAKE_SERVICE", path.join(build, "upload/testing/ulvo-fake-service"));
process.env.ULVO_WEB_SETTINGS = env("ULVO_WEB_SETTINGS", path.join(build, "web/web-settings.json"));
const GTK_BENCH = env("ULVO_PAGE_BENCH_GTK", path.join(build, "bench/ulvo_page_bench_gtk"));
const DIST = env("ULVO_WEB_DIST", path.join(build, "web/dist"));
const WITH_DISPLAY = env("ULVO_WITH_DISPLAY", path.join(root, "shell/gtk/tests/with-display"));

const options = Object.fromEntries(process.argv.slice(2).map((a) => {
  const m = /^--([a-z]+)=(.*)$/.exec(a);
  if (!m) throw new Error(`unknown argument ${a}`);
  return [m[1], m[2]];
}));
const only = new Set((options.only ?? "bundle,gtk-bridge,gtk-starts,chromium").split(","));
const invokes = Number(options.invokes ?? 10000);
const events = Number(options.events ?? 1000);
const runs = Number(options.runs ?? 10);

const USER = { id: "u-bench", name: "Bench User", email: "bench@example.org" };
const TOKEN = "tok-page-bench";
const SESSION = JSON.stringify({ token: TOKEN, user: USER });

/** The pages with each file packed as the embedded table packs it, for the WebKitGTK binary's --pages. */
function packPages(dir) {
  const packed = mkdtempSync(path.join(os.tmpdir(), "ulvo-bench-packed-"));
  for (const { path: file, full } of filesUnder(dir)) {
    const out = path.join(packed, `${file}.br`);
    mkdirSync(path.dirname(out), { recursive: true });
    writeFileSync(out, brotli(readFileSync(full)));
  }
  return packed;
}

/**
 * Runs the WebKitGTK binary under with-display and answers the JSON of its "page_bench <what>" line. The run
 * has a process group of its own, ended by its id when it outlives the bound.
 */
function gtkRun(what, args, timeoutMs) {
  return new Promise((resolve) => {
    const child = spawn(WITH_DISPLAY, [GTK_BENCH, ...args], { stdio: ["ignore", "pipe", "pipe"], detached: true });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (c) => { stdout += c; });
    child.stderr.on("data", (c) => { stderr += c; });
    const timer = setTimeout(() => { try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ } }, timeoutMs);
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      const line = stdout.split("\n").find((l) => l.startsWith(`page_bench ${what} `));
      if (line) return resolve(JSON.parse(line.slice(`page_bench ${what} `.length)));
      resolve({ error: `${what}: no figures (exit ${code ?? signal}); stderr: ${stderr.slice(-2000)}` });
    });
  });
}

const figures = {};
if (only.has("bundle")) figures.bundle = bundleFigures(DIST);

if (only.has("gtk-bridge") || only.has("gtk-starts") || only.has("chromium")) {
  const fake = await startFake();
  let packed = null;
  try {
    await fake.accounts([{ token: TOKEN, user: USER }]);
    const pages = buildPages(fake.origin);
    packed = packPages(pages.dir);
    if (only.has("gtk-bridge"))
      figures.gtkBridge = await gtkRun("gtk-bridge", ["bridge", `--pages=${packed}`, `--invokes=${invokes}`, `--events=${events}`], 600000);
    if (only.has("gtk-starts"))
      figures.gtkStarts = await gtkRun("gtk-starts", ["starts", `--pages=${packed}`, `--session=${SESSION}`, `--runs=${runs}`], 600000);
    if (only.has("chromium")) figures.chromium = await loopbackBridge(pages.dir, { invokes, events });
  } finally {
    if (packed) rmSync(packed, { recursive: true, force: true });
    await fake.stop();
  }
}

printTable(figures, { invokes, events, runs });
console.log(`page_bench figures ${JSON.stringify(figures)}`);
