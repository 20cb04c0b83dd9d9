// The test host on a folder of pages (--pages=DIR): the folder's files are served as the built-in pages are,
// with the bridge in the main window's document, and its calls go through the control endpoint's log and
// scripts. Spoken from node, as a page would.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { request } from "../harness/http.mjs";
import { hostBinary, missingTool, startHost, waitFor, withHost } from "../harness/loopback_host.mjs";
import { openPage } from "../harness/page_client.mjs";

const skip = missingTool(hostBinary()) ?? false;

const INDEX = "<!doctype html><html><head><title>folder page</title></head><body><p>from the folder</p></body></html>";
const SCRIPT = "export const fromTheFolder = true;\n";

describe("the host on a folder of pages", { skip }, () => {
  let dir;
  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), "ulvo-pages-"));
    await mkdir(path.join(dir, "assets"));
    await writeFile(path.join(dir, "index.html"), INDEX);
    await writeFile(path.join(dir, "assets", "app-1.js"), SCRIPT);
  });
  after(() => rm(dir, { recursive: true, force: true }));

  const get = (host, target, headers = {}) => request({ port: host.port, path: target, headers });

  test("serves the folder's files: the document with the bridge, the rest as they are", () =>
    withHost(async (host) => {
      const doc = await get(host, new URL(host.ready.main).pathname + new URL(host.ready.main).search,
                            { "sec-fetch-dest": "document" });
      assert.equal(doc.status, 200);
      assert.equal(doc.headers["content-type"], "text/html; charset=utf-8");
      assert.match(doc.body, /"secret":"[0-9a-f]{32}"/);
      // The bridge comes first in <head>, before anything of the page.
      assert.ok(doc.body.indexOf("<script>") < doc.body.indexOf("<title>folder page</title>"));
      assert.ok(doc.body.endsWith("<body><p>from the folder</p></body></html>"));

      const cases = [
        { target: "/assets/app-1.js", type: "text/javascript; charset=utf-8", body: SCRIPT },
        { target: "/index.html", type: "text/html; charset=utf-8", body: INDEX },  // not a document load: no bridge
        { target: "/no/such/page", type: "text/html; charset=utf-8", body: INDEX },  // the lookup's fallback
      ];
      for (const c of cases) {
        const res = await get(host, c.target);
        assert.equal(res.status, 200, c.target);
        assert.equal(res.headers["content-type"], c.type, c.target);
        assert.equal(res.body, c.body, c.target);
      }

      // The page is one of our own: its calls reach the shell, and the log tells them.
      const page = await openPage(host, host.ready.main);
      assert.deepEqual(await page.invoke("early_take", { event: "e" }), { ok: true, value: [] });
      assert.deepEqual(await page.invoke("early_take", { event: "e" }, { origin: "http://127.0.0.1:1" }),
                       { refused: 403, text: "only Ulvo's own pages may call the shell" });
      assert.deepEqual(await host.invokes(), [{ label: "main", cmd: "early_take", outcome: "resolved" }]);
      page.close();
    }, { args: [`--pages=${dir}`] }));

  test("a scripted call is released through the control endpoint, and one still held does not stop the exit", async () => {
    const host = await startHost({ args: [`--pages=${dir}`] });
    try {
      const page = await openPage(host, host.ready.main);
      assert.deepEqual(await host.control("POST", "script", {
        cmd: "sign_in", answers: [{ hold: true, resolve: { token: "t1" } }, { hold: true }],
      }), { queued: 2 });
      const first = page.invoke("sign_in", { provider: "google", session: { token: "secret" } });
      await waitFor(async () => (await host.invokes()).some((e) => e.cmd === "sign_in"), { what: "the held call" });
      assert.deepEqual(await host.invokes(), [{
        label: "main", cmd: "sign_in", outcome: "pending", args: { provider: "google", session: { token: "…" } },
      }]);
      assert.deepEqual(await host.control("POST", "release", { cmd: "sign_in" }), { released: 1 });
      assert.deepEqual(await first, { ok: true, value: { token: "t1" } });
      assert.deepEqual(await host.control("POST", "release", { cmd: "sign_in" }), { released: 0 });

      // Sent as it is, without waiting for an answer that will never come.
      const sent = await request({
        port: host.port, method: "POST", path: "/__shell/invoke",
        headers: { "content-type": "application/json", "x-ulvo-secret": page.secret, origin: host.origin },
        body: JSON.stringify({ call: 1000000, cmd: "sign_in", args: "{}" }),
      });
      assert.equal(sent.status, 202);
      await waitFor(async () => (await host.invokes()).length === 2, { what: "the second held call" });
      process.kill(host.pid, "SIGTERM");
      assert.deepEqual(await host.waitExit(), { code: 0, signal: null });
      page.close();
    } finally {
      await host.stop();
    }
  });

  test("a folder that cannot be read ends the host with 2 and one line", async () => {
    const missing = path.join(dir, "missing");
    const host = await startHost({ args: [`--pages=${missing}`], waitReady: false });
    try {
      assert.deepEqual(await host.waitExit(), { code: 2, signal: null });
      assert.equal(host.stderr, `ulvo-loopback: --pages: ${missing} is not a folder that can be read\n`);
      assert.deepEqual(host.readies, []);
    } finally {
      await host.stop();
    }
  });
});
