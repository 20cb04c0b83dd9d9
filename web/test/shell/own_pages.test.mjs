// Only our own pages reach the bridge: a stale secret, another origin, another Host name and an iframe are
// all refused, and nothing they ask for runs.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { request } from "../harness/http.mjs";
import { hostBinary, missingTool, waitFor, withHost } from "../harness/loopback_host.mjs";
import { openPage } from "../harness/page_client.mjs";

const skip = missingTool(hostBinary()) ?? browserMissing() ?? false;
const REFUSAL = "only Ulvo's own pages may call the shell";

const opened = async (host) => (await host.acts()).filter((e) => e.startsWith("open "));

/** Sends open_url from inside a browser page with the secret given, as a page script could. */
const postFromPage = (page, target, secret, url) => page.evaluate(async ([t, s, u]) => {
  try {
    const r = await fetch(t, {
      method: "POST",
      headers: { "content-type": "application/json", "x-ulvo-secret": s },
      body: JSON.stringify({ call: 1, cmd: "plugin:opener|open_url", args: JSON.stringify({ url: u }) }),
    });
    return { status: r.status, text: await r.text() };
  } catch (e) {
    return { failed: String(e) };
  }
}, [target, secret, url]);

describe("only our own pages", { skip }, () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(() => browser?.close());

  test("a previous load's secret is refused after a reload", () => withHost(async (host) => {
    const page = await browser.context.newPage();
    const first = page.waitForResponse((r) => r.url().includes("/__fixture/index.html"));
    await openFixture(browser.context, host.fixtureUrl("index.html"), page);
    const stale = /"secret":"([0-9a-f]{32})"/.exec(await (await first).text())[1];

    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => document.documentElement.dataset.fixture === "ready");
    assert.deepEqual(await postFromPage(page, "/__shell/invoke", stale, "https://stale.example/"),
                     { status: 403, text: REFUSAL });
    // The new load's own bridge works.
    assert.deepEqual(await page.evaluate(() => window.fixture.call("plugin:opener|open_url", { url: "https://fresh.example/" })),
                     { ok: true, value: null });
    assert.deepEqual(await opened(host), ["open https://fresh.example/"]);
    await page.close();
  }));

  test("a page of another local server cannot call the shell, even with a current secret", () => withHost(async (host) => {
    // A current secret of the main window, taken as only a test can.
    const client = await openPage(host, host.ready.main);
    const other = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    try {
      const otherOrigin = `http://127.0.0.1:${other.address().port}`;
      const page = await browser.context.newPage();
      await page.goto(`${otherOrigin}/`, { waitUntil: "load" });
      const got = await postFromPage(page, `${host.origin}/__shell/invoke`, client.secret, "https://evil.example/");
      assert.ok(got.failed, `the cross-origin call went through: ${JSON.stringify(got)}`);
      // The same secret sent with that Origin by hand: refused with the text.
      assert.deepEqual(await client.invoke("plugin:opener|open_url", { url: "https://evil.example/" }, { origin: otherOrigin }),
                       { refused: 403, text: REFUSAL });
      // A call without an Origin is no page's call either.
      assert.deepEqual(await client.invoke("plugin:opener|open_url", { url: "https://evil.example/" }, { origin: null }),
                       { refused: 403, text: REFUSAL });
      // The secret itself was good: from our origin it works.
      assert.deepEqual(await client.invoke("plugin:opener|open_url", { url: "https://ours.example/" }), { ok: true, value: null });
      assert.deepEqual(await opened(host), ["open https://ours.example/"]);
      await page.close();
    } finally {
      client.close();
      // The browser keeps its connection alive; close it rather than wait for it.
      other.closeAllConnections();
      await new Promise((resolve) => other.close(resolve));
    }
  }));

  test("requests naming the host as localhost are refused", () => withHost(async (host) => {
    const client = await openPage(host, host.ready.main);
    try {
      const hostName = `localhost:${host.port}`;
      for (const path of ["/", "/index.html", "/__fixture/index.html"]) {
        const res = await request({ port: host.port, path, headers: { host: hostName, "sec-fetch-dest": "document" } });
        assert.deepEqual([res.status, res.body], [403, REFUSAL], path);
      }
      assert.deepEqual(
        await client.invoke("plugin:opener|open_url", { url: "https://named.example/" },
                            { host: hostName, origin: `http://${hostName}` }),
        { refused: 403, text: REFUSAL });
      const control = await request({ port: host.port, path: "/__shell/control/log",
                                      headers: { host: hostName, "x-ulvo-key": host.ready.key } });
      assert.equal(control.status, 403);
      assert.deepEqual(await opened(host), []);
      // Without the launch key the control endpoint answers nothing either.
      const keyless = await request({ port: host.port, path: "/__shell/control/log" });
      assert.equal(keyless.status, 403);
    } finally {
      client.close();
    }
  }));

  test("an iframe of our own origin gets no bridge", () => withHost(async (host) => {
    const page = await browser.context.newPage();
    const child = page.waitForResponse((r) => r.url().includes("/__fixture/child.html"));
    await page.goto(host.fixtureUrl("frame.html"), { waitUntil: "load" });
    const seen = await waitFor(() => page.evaluate(() => window.__child), { what: "the child's report" });
    assert.deepEqual(seen, { shellType: "undefined", top: false });
    assert.doesNotMatch(await (await child).text(), /"secret"/);
    // The parent has its bridge, and its document no longer shows its secret to the child.
    assert.equal(await page.evaluate(() => typeof window.__ULVO_SHELL__), "object");
    assert.equal(await page.frames()[1].evaluate(() => parent.document.documentElement.outerHTML.includes('"secret"')), false);
    await page.close();
  }));
});
