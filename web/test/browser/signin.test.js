// Signed out in Chromium: the first start's sign-in screen, a sign-in through the test host's sign_in (held
// until the test lets it answer) to the meetings list, the refusals as the user reads them, and two attempts
// whose answers come back in reverse order.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { waitFor } from "../harness/loopback_host.mjs";
import { headerOf } from "../harness/fake.js";
import { WEB_DIR, projectVersion } from "../harness/pages.js";
import { lookAt, shot } from "../harness/shots.js";
import { ADA, BOB, account, screenShown, skip, spineRun } from "./support/app.js";

const SIGNING_IN = "Signing in…";
const DEVICE = "Desktop · 2026-03-28";  // UTC's day: in Sofia it is already the 29th

/** What the sign-in screen shows, read in one go. */
const signInFacts = (page) => page.evaluate(() => {
  const s = /** @type {HTMLElement} */ (document.querySelector("section.screen.signin"));
  const state = /** @type {HTMLElement} */ (s.querySelector(":scope > .state"));
  const detail = /** @type {HTMLElement} */ (s.querySelector(":scope > .diag"));
  const mark = /** @type {HTMLElement} */ (s.querySelector(":scope > .mark"));
  const copy = /** @type {HTMLElement} */ (s.querySelector(".copy-at > button.take-out"));
  return {
    children: [...s.children].map((c) => `${c.tagName.toLowerCase()}.${[...c.classList].join(".")}`),
    mark: [mark.tagName.toLowerCase(), mark.getAttribute("role"), mark.getAttribute("aria-label")],
    title: s.querySelector(":scope > .title-lg")?.textContent,
    hint: s.querySelector(":scope > .signin-hint")?.textContent,
    doors: [...s.querySelectorAll(".signin-doors > button")].map((b) => [
      b.className, [...b.children].map((c) => c.className || c.textContent).join(" + "), b.textContent, b.disabled]),
    state: state.hidden ? null : [state.className, state.textContent],
    detail: detail.hidden ? null : detail.textContent,
    copyAt: [...(s.querySelector(".copy-at")?.children ?? [])].map((c) => c.className),
    stamp: s.querySelector(".copy-at > span.build-stamp")?.textContent,
    copyLabel: [copy.getAttribute("aria-label"), copy.title],
    saidRole: s.querySelector(".copy-at > .take-out-said")?.getAttribute("role"),
    title_: document.title,
    rail: (() => {
      const rail = document.querySelector("nav.rail");
      return rail ? getComputedStyle(rail).display !== "none" && !(/** @type {HTMLElement} */ (rail)).hidden : false;
    })(),
    tabbar: document.querySelectorAll("nav.tabbar").length,
    shell: document.querySelector(".shell")?.className,
  };
});

/** Waits (bounded) until the state line no longer reads "Signing in…", and answers the screen's facts. */
async function settled(page, what) {
  await waitFor(async () => {
    const f = await signInFacts(page);
    return !(f.state && f.state[1] === SIGNING_IN);
  }, { what: `the sign-in screen after ${what}` });
  return signInFacts(page);
}

/** The diagnostics the fake took, as [kind, detail] pairs. */
async function diagPairs(fake) {
  return (await fake.diag()).map((d) => [d.kind, d.detail]);
}

/** The calendar welcome that follows a sign-in of a user without a calendar, passed with "Later". */
async function passWelcome(page) {
  await screenShown(page, "calendar-welcome");
  await page.click(".welcome .link-btn", { timeout: 10000 });
}

// The page sends each diagnostic on its own request without waiting for the last, so two sent a moment apart
// may reach the fake in either order: compare what arrived, not the order it arrived in.
function assertSameDiags(actual, expected, message) {
  const sorted = (pairs) => pairs.map((p) => JSON.stringify(p)).sort();
  assert.deepEqual(sorted(actual), sorted(expected), message);
}

describe("signed out", { skip }, () => {
  const run = spineRun();

  test("the first start shows the sign-in screen alone, asks no capture status and calls no service", () =>
    run.withApp({}, async ({ host, page, fake }) => {
      await screenShown(page, "signin");
      const facts = await signInFacts(page);
      assert.deepEqual(facts.children, [
        "span.mark", "h1.title-lg", "p.signin-hint", "div.signin-doors", "p.state", "p.diag", "div.copy-at"]);
      assert.deepEqual(facts.mark, ["span", "img", "Ulvo"]);
      assert.equal(facts.title, "Ulvo");
      assert.equal(facts.hint, "Sign in so your meetings are yours — and still there on a new phone.");
      assert.deepEqual(facts.doors, [
        ["apple-btn", "apple-logo + Sign in with Apple", "Sign in with Apple", false],
        ["google-btn", "google-logo + Sign in with Google", "Sign in with Google", false],
        ["ms-btn", "ms-logo + Sign in with Microsoft", "Sign in with Microsoft", false],
      ]);
      assert.equal(facts.state, null);
      assert.equal(facts.detail, null);
      assert.deepEqual(facts.copyAt, ["build-stamp", "take-out", "take-out-said"]);
      assert.equal(facts.stamp, `build ${run.pages?.build}`);
      assert.match(facts.stamp ?? "", new RegExp(`^build ${projectVersion().replace(/\./g, "\\.")}-[0-9a-f]{8}$`));
      assert.deepEqual(facts.copyLabel, ["Copy", "Copy"]);
      assert.equal(facts.saidRole, "status");
      assert.equal(facts.title_, "Ulvo");
      assert.equal(facts.rail, false, "a rail beside the sign-in screen");
      assert.equal(facts.tabbar, 0, "a tab bar under the sign-in screen");

      await lookAt(page, "idle", { what: "the sign-in screen" });
      // Every call the page made at start has come back by now (the screenshots took a round trip each).
      const invokes = await host.invokes();
      assert.deepEqual(invokes.filter((e) => e.outcome === "pending"), []);
      assert.deepEqual(invokes.filter((e) => e.cmd === "plugin:capture|capture_status"), []);
      assert.deepEqual(await fake.log(), [], "a signed-out start called the service");
    }));

  test("in German, the screen speaks German", () =>
    run.withApp({ locale: "de-DE", colorScheme: "light" }, async ({ page }) => {
      await screenShown(page, "signin");
      const de = JSON.parse(readFileSync(path.join(WEB_DIR, "src/strings/de.json"), "utf8")).strings;
      const facts = await signInFacts(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
      assert.equal(facts.hint, de.signInHint);
      assert.deepEqual(facts.doors.map((d) => d[2]), [de.signInApple, de.signInGoogle, de.signInMicrosoft]);
      await shot(page, "idle-de");
    }));

  test("a sign-in goes through to the meetings list and keeps exactly the session it was given", () =>
    run.withApp({
      accounts: [account("tok-ada", ADA)],
      beforeOpen: (host) => host.script("sign_in", [{ hold: true, resolve: { token: "tok-ada", user: ADA, adopted: 0 } }]),
    }, async ({ host, page, fake, app }) => {
      await screenShown(page, "signin");
      await page.click("button.google-btn");
      const [call] = await host.waitInvokes("sign_in", 1);
      assert.equal(call.outcome, "pending");
      assert.deepEqual(call.args, { apiBase: fake.origin, deviceName: DEVICE, provider: "google" });
      const facts = await signInFacts(page);
      assert.deepEqual(facts.state, ["state", SIGNING_IN]);
      assert.equal(facts.detail, null);
      assert.ok(facts.doors.every((d) => d[3] === false), "the buttons were disabled while signing in");
      await lookAt(page, "signing-in", { what: "the sign-in screen while signing in" });

      assert.deepEqual(await host.release("sign_in"), { released: 1 });
      await passWelcome(page);
      await screenShown(page, "meetings");
      const shell = await page.evaluate(() => ({
        classes: document.querySelector(".shell")?.className,
        railShown: !(/** @type {HTMLElement} */ (document.querySelector("nav.rail"))).hidden,
        account: document.querySelector(".rail-account-name")?.textContent,
      }));
      assert.match(shell.classes ?? "", /\bwide\b/);
      assert.equal(shell.railShown, true);
      assert.equal(shell.account, "Ada Lovelace");
      assert.equal((await app.storage())["ulvo.session"], JSON.stringify({ token: "tok-ada", user: ADA }));

      await waitFor(async () => (await diagPairs(fake)).some(([k]) => k === "signin-ok"), { what: "signin-ok at the fake" });
      const pairs = await diagPairs(fake);
      assertSameDiags(pairs.filter(([k]) => k.startsWith("signin")),
                      [["signin-start", "google attempt 1"], ["signin-ok", "google attempt 1"]]);
      for (const body of await fake.diag()) {
        assert.deepEqual(Object.keys(body).sort(), ["build", "detail", "kind"]);
        assert.equal(body.build, run.pages?.build);
        assert.doesNotMatch(JSON.stringify(body), /tok-ada/, "a diagnostic holds the token");
      }
      const posted = (await fake.log()).filter((e) => e.route === "diag" && e.method === "POST");
      assert.ok(posted.length >= 2, JSON.stringify(posted));
      for (const e of posted) assert.equal(headerOf(e, "authorization"), undefined, "a diagnostic carried the token");
    }));

  test("refusals read as the user should read them", () => {
    const ACCOUNT_EXISTS = "An account with this email already exists. Sign in with {door}.";
    const cases = [
      { refusal: "canceled|ms=812", state: null, detail: null, diag: "signin-cancel" },
      { refusal: "account_exists:google", state: ["state bad", ACCOUNT_EXISTS.replace("{door}", "Google")], detail: null, diag: "signin" },
      { refusal: "could not reach the server: timed out: connect 127.0.0.1", diag: "signin",
        state: ["state bad", "could not reach the server: timed out: connect 127.0.0.1"], detail: null },
      { refusal: "account_exists:github|use the door you signed up with", diag: "signin", shot: "refused",
        state: ["state bad", ACCOUNT_EXISTS.replace("{door}", "github")], detail: "use the door you signed up with" },
      { refusal: "no-such-code|<img src=x onerror=alert(1)>", diag: "signin",
        state: ["state bad", "Sign-in did not work. Try again."], detail: "no-such-code|<img src=x onerror=alert(1)>" },
    ];
    return run.withApp({
      beforeOpen: (host) => host.script("sign_in", cases.map((c) => ({ reject: c.refusal }))),
    }, async ({ page, fake }) => {
      await screenShown(page, "signin");
      for (const [i, c] of cases.entries()) {
        await page.click("button.google-btn");
        const facts = await settled(page, c.refusal);
        assert.deepEqual(facts.state, c.state, c.refusal);
        assert.equal(facts.detail, c.detail, c.refusal);
        await waitFor(async () => (await diagPairs(fake)).length >= 2 * (i + 1), { what: `the diagnostics of ${c.refusal}` });
        assertSameDiags((await diagPairs(fake)).slice(2 * i),
                        [["signin-start", `google attempt ${i + 1}`], [c.diag, c.refusal]], c.refusal);
        if (c.shot) await lookAt(page, c.shot, { what: "the sign-in screen after a refusal with a detail" });
      }
      assert.equal(await page.evaluate(() => document.querySelectorAll(".signin img").length), 0, "a refusal became markup");
    });
  });

  test("of two attempts answered in reverse order only the newest is kept", () =>
    run.withApp({
      accounts: [account("tok-ada", ADA), account("tok-bob", BOB)],
      beforeOpen: (host) => host.script("sign_in", [
        { hold: true, resolve: { token: "tok-ada", user: ADA, adopted: 0 } },
        { hold: true, resolve: { token: "tok-bob", user: BOB, adopted: 0 } },
      ]),
    }, async ({ host, page, fake, app }) => {
      await screenShown(page, "signin");
      await page.click("button.google-btn");
      await host.waitInvokes("sign_in", 1);
      await page.click("button.ms-btn");
      await host.waitInvokes("sign_in", 2);

      assert.deepEqual(await host.release("sign_in", { newest: true }), { released: 1 });
      await passWelcome(page);
      await screenShown(page, "meetings");
      assert.deepEqual(await host.release("sign_in"), { released: 1 });
      await waitFor(async () => (await diagPairs(fake)).some(([k]) => k === "signin-superseded"),
                    { what: "the older answer to reach the page" });
      assertSameDiags((await diagPairs(fake)).filter(([k]) => k.startsWith("signin")).map(([k, d]) => k === "signin-superseded" ? [k] : [k, d]), [
        ["signin-start", "google attempt 1"], ["signin-start", "microsoft attempt 2"],
        ["signin-ok", "microsoft attempt 2"], ["signin-superseded"]]);
      assert.equal((await app.storage())["ulvo.session"], JSON.stringify({ token: "tok-bob", user: BOB }));
      assert.equal(await page.textContent(".rail-account-name"), "Bob Byron");
      await screenShown(page, "meetings");
    }));
});
