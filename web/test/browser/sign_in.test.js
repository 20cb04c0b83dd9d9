// Signing in through the test host: a page calls sign_in, the host's opener log names the authorize address,
// and a real Chromium tab sent there goes through the fake service's redirect to the host's receiver, which
// finishes the call. The host listens on ports of this test's own and waits a bounded time.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { browserMissing, launchBrowser, openFixture } from "../harness/browser.mjs";
import { fakeBinary, startFake } from "../harness/fake.js";
import { freePorts, hostBinary, missingTool, waitFor, withHost } from "../harness/loopback_host.mjs";

const skip = missingTool(hostBinary()) ?? missingTool(fakeBinary()) ?? browserMissing() ?? false;

describe("sign_in through the test host", { skip }, () => {
  /** @type {import("../harness/fake.js").FakeService | undefined} */
  let fake;
  /** @type {Awaited<ReturnType<typeof launchBrowser>> | undefined} */
  let browser;
  before(async () => {
    fake = await startFake();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
  });

  test("the opener's address, opened in a tab, completes the call", async () => {
    const service = /** @type {import("../harness/fake.js").FakeService} */ (fake);
    const context = /** @type {NonNullable<typeof browser>} */ (browser).context;
    const ports = await freePorts(5);
    await withHost(async (host) => {
      const page = await openFixture(context, host.fixtureUrl("index.html"));
      const call = page.evaluate((req) => window.__ULVO_SHELL__.invoke("sign_in", req).then(
        (value) => ({ value }), (error) => ({ error: String(error) })),
      { apiBase: `${service.url}/`, deviceName: "Desktop · test", provider: "google" });

      const opened = await waitFor(async () => (await host.acts()).find((a) => a.startsWith("open ")),
        { what: "the opener's address" });
      const url = opened.slice("open ".length);
      assert.ok(url.startsWith(`${service.url}/oauth/authorize?client_id=ulvo-desktop&redirect_uri=` +
        `http%3A%2F%2F127.0.0.1%3A${ports[0]}%2Fcallback&`), url);

      const tab = await context.newPage();
      await tab.goto(url, { waitUntil: "load", timeout: 15000 });
      assert.equal(await tab.textContent("p"), "Ulvo is finishing signing you in. You can close this tab.");

      const answer = await call;
      assert.deepEqual(answer, {
        value: { token: service.token, user: { id: "u-fake", name: "Fake User", email: "fake@example.test" }, adopted: 0 },
      });
      const routes = (await service.log()).map((e) => e.route).filter((r) => r === "authorize" || r === "token");
      assert.deepEqual(routes, ["authorize", "token"]);
      await tab.close();
      await page.close();
    }, { args: [`--loopback-ports=${ports.join(",")}`, "--browser-wait-ms=30000"] });
  });
});
