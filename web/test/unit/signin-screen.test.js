import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { signInScreen } from "../../src/signin/screen.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {Awaited<ReturnType<typeof installDom>>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock();
});
afterEach(() => {
  time.restore();
});

const BUILD = "0.1.144-096b35fc";
const SIGNING_IN = "Signing in…";
const FAILED = "Sign-in did not work. Try again.";

const settle = () => new Promise((resolve) => setImmediate(resolve));

/**
 * The sign-in screen over a platform whose sign-ins and copies the test answers by hand.
 * @param {{ error?: string, postDiag?: (kind: string, detail: string) => unknown }} [options]
 */
function mount(options = {}) {
  /** @type {{ provider: string, resolve: (v: unknown) => void, reject: (e: unknown) => void }[]} */
  const signIns = [];
  /** @type {{ text: string, resolve: (v?: unknown) => void, reject: (e: unknown) => void }[]} */
  const copies = [];
  /** @type {[string, string][]} */
  const diags = [];
  /** @type {[string, Record<string, unknown> | undefined][]} */
  const events = [];
  /** @type {[string, unknown][]} */
  const reports = [];
  /** @type {number[]} */
  const signedIn = [];
  /** @type {string[]} */
  const order = [];
  const platform = {
    build: BUILD,
    signInProviders: ["apple", "google", "microsoft"],
    /** @param {string} provider */
    signIn: (provider) =>
      new Promise((resolve, reject) => {
        order.push("signIn");
        signIns.push({ provider, resolve, reject });
      }),
    textOut: {
      /** @param {string} text */
      copy: (text) =>
        new Promise((resolve, reject) => {
          copies.push({ text, resolve, reject });
        }),
    },
  };
  const screen = signInScreen((adopted) => signedIn.push(adopted), options.error, {
    platform,
    postDiag: (kind, detail) => {
      order.push("diag " + kind);
      diags.push([kind, detail]);
      return options.postDiag ? options.postDiag(kind, detail) : Promise.resolve(true);
    },
    record: (name, properties) => events.push([name, properties]),
    report: (kind, failure) => reports.push([kind, failure]),
  });
  document.body.replaceChildren(screen.node);
  const q = (/** @type {string} */ selector) => /** @type {HTMLElement} */ (screen.node.querySelector(selector));
  const click = (/** @type {string} */ provider) =>
    q({ apple: ".apple-btn", google: ".google-btn", microsoft: ".ms-btn" }[provider] ?? "none").click();
  /** What the state and detail lines show: null when hidden. */
  const lines = () => {
    const state = q(".state");
    const detail = q(".diag");
    return {
      state: state.hidden ? null : state.textContent,
      bad: !state.hidden && state.classList.contains("bad"),
      detail: detail.hidden ? null : detail.textContent,
    };
  };
  return { screen, signIns, copies, diags, events, reports, signedIn, order, q, click, lines };
}

describe("sign-in screen: building", () => {
  it("holds its parts in order, with the texts and the stamp", () => {
    const { screen, q, lines } = mount();
    assert.equal(screen.name, "signin");
    assert.equal(screen.node.tagName, "SECTION");
    assert.equal(screen.node.className, "screen signin");
    assert.deepEqual(
      [...screen.node.children].map((c) => c.className),
      ["mark", "title-lg", "signin-hint", "signin-doors", "state", "diag", "copy-at"],
    );
    const mark = q(".mark");
    assert.equal(mark.tagName, "SPAN");
    assert.equal(mark.getAttribute("role"), "img");
    assert.equal(mark.getAttribute("aria-label"), "Ulvo");
    assert.equal(q(".title-lg").textContent, "Ulvo");
    assert.equal(q(".signin-hint").textContent, "Sign in so your meetings are yours — and still there on a new phone.");
    const doors = [...q(".signin-doors").children].map((b) => ({
      tag: b.tagName,
      cls: b.className,
      parts: [...b.children].map((s) => [s.tagName, s.className, s.textContent]),
    }));
    assert.deepEqual(doors, [
      { tag: "BUTTON", cls: "apple-btn", parts: [["SPAN", "apple-logo", ""], ["SPAN", "", "Sign in with Apple"]] },
      { tag: "BUTTON", cls: "google-btn", parts: [["SPAN", "google-logo", ""], ["SPAN", "", "Sign in with Google"]] },
      { tag: "BUTTON", cls: "ms-btn", parts: [["SPAN", "ms-logo", ""], ["SPAN", "", "Sign in with Microsoft"]] },
    ]);
    assert.deepEqual(lines(), { state: null, bad: false, detail: null });
    const copyAt = [...q(".copy-at").children];
    assert.deepEqual(
      copyAt.map((c) => [c.tagName, c.className]),
      [["SPAN", "build-stamp"], ["BUTTON", "take-out"], ["SPAN", "take-out-said"]],
    );
    assert.equal(copyAt[0].textContent, "build " + BUILD);
    assert.equal(copyAt[1].getAttribute("title"), "Copy");
    assert.equal(copyAt[2].getAttribute("role"), "status");
  });

  it("shows a given error text at once, as text", () => {
    const hostile = "<img src=x onerror=alert(1)> Q3 $& costs";
    const { screen, lines } = mount({ error: hostile });
    assert.deepEqual(lines(), { state: hostile, bad: true, detail: null });
    assert.equal(screen.node.querySelectorAll("img").length, 0);
  });
});

describe("sign-in screen: an attempt", () => {
  it("says it is signing in, leaves the buttons enabled and announces the attempt first", async () => {
    const { signIns, diags, events, order, click, lines, q } = mount();
    click("google");
    assert.deepEqual(lines(), { state: SIGNING_IN, bad: false, detail: null });
    assert.ok([...q(".signin-doors").querySelectorAll("button")].every((b) => !b.hasAttribute("disabled")));
    assert.deepEqual(signIns.map((s) => s.provider), ["google"]);
    assert.deepEqual(order, ["diag signin-start", "signIn"]);
    assert.deepEqual(diags, [["signin-start", "google attempt 1"]]);
    assert.equal(events[0][0], "signin_started");
    assert.equal(events[0][1]?.provider, "google");
    assert.equal(typeof events[0][1]?.sinceLaunch, "number");
    signIns[0].resolve({ adopted: 2, stored: true });
    await settle();
    assert.deepEqual(diags[1], ["signin-ok", "google attempt 1"]);
    assert.deepEqual(events[1], ["signin_succeeded", { provider: "google", attempt: 1, adopted: 2 }]);
  });

  /** Diagnostics that misbehave; the sign-in must go on regardless. */
  /** @type {[string, () => unknown][]} */
  const badDiags = [
    ["never settles", () => new Promise(() => {})],
    ["rejects", () => Promise.reject(new Error("offline"))],
    [
      "throws",
      () => {
        throw new Error("not bound");
      },
    ],
  ];
  for (const [name, postDiag] of badDiags) {
    it(`moves on when the diagnostic ${name}`, async () => {
      const { signIns, signedIn, click } = mount({ postDiag });
      click("apple");
      assert.equal(signIns.length, 1);
      signIns[0].resolve({ adopted: 0, stored: true });
      await settle();
      assert.deepEqual(signedIn, [0]);
    });
  }

  /** @type {[unknown, number][]} */
  const adoptedCases = [
    [3, 3],
    [0, 0],
    [-1, 0],
    [2.5, 0],
    ["4", 0],
    [undefined, 0],
  ];
  for (const [adopted, count] of adoptedCases) {
    it(`passes on ${String(adopted)} adopted recordings as ${count}`, async () => {
      const { signIns, signedIn, click } = mount();
      click("microsoft");
      signIns[0].resolve({ adopted, stored: true });
      await settle();
      assert.deepEqual(signedIn, [count]);
    });
  }
});

describe("sign-in screen: refusals", () => {
  /**
   * text, what the lines show afterwards, the diagnostic kind, the event and its ms label.
   * @type {[unknown, { state: string | null, bad: boolean, detail: string | null }, string, string, number | null][]}
   */
  const cases = [
    ["canceled", { state: null, bad: false, detail: null }, "signin-cancel", "signin_cancelled", null],
    ["canceled|ms=812", { state: null, bad: false, detail: null }, "signin-cancel", "signin_cancelled", 812],
    [
      "could not reach the server: timed out: canceled",
      { state: "could not reach the server: timed out: canceled", bad: true, detail: null },
      "signin",
      "signin_failed",
      null,
    ],
    [
      "account_exists:google",
      { state: "An account with this email already exists. Sign in with Google.", bad: true, detail: null },
      "signin",
      "signin_failed",
      null,
    ],
    [
      "account_exists:github|ms=30 elsewhere",
      { state: "An account with this email already exists. Sign in with github.", bad: true, detail: "ms=30 elsewhere" },
      "signin",
      "signin_failed",
      30,
    ],
    ["bad-url|port 0", { state: FAILED, bad: true, detail: "port 0" }, "signin", "signin_failed", null],
    ["mystery|x", { state: FAILED, bad: true, detail: "mystery|x" }, "signin", "signin_failed", null],
    ["apple-failed|", { state: "Apple interrupted the sign-in. Try again.", bad: true, detail: null }, "signin", "signin_failed", null],
    ["<img src=x onerror=alert(1)>", { state: "<img src=x onerror=alert(1)>", bad: true, detail: null }, "signin", "signin_failed", null],
    ["Q3 $& costs", { state: "Q3 $& costs", bad: true, detail: null }, "signin", "signin_failed", null],
    [new Error("the server returned no access token"), { state: "the server returned no access token", bad: true, detail: null }, "signin", "signin_failed", null],
  ];
  for (const [refusal, shown, kind, event, ms] of cases) {
    it(String(refusal), async () => {
      const { screen, signIns, diags, events, signedIn, click, lines } = mount();
      click("google");
      signIns[0].reject(refusal);
      await settle();
      assert.deepEqual(lines(), shown);
      const text = refusal instanceof Error ? refusal.message : String(refusal);
      assert.deepEqual(diags.at(-1), [kind, text]);
      const [name, props] = /** @type {[string, Record<string, unknown>]} */ (events.at(-1));
      assert.equal(name, event);
      assert.equal(props.ms, ms);
      if (event === "signin_failed") assert.equal(props.reason, text);
      assert.equal(screen.node.querySelectorAll("img").length, 0);
      assert.deepEqual(signedIn, []);
    });
  }

  it("a new click hides the last refusal's detail line", async () => {
    const { signIns, click, lines } = mount();
    click("google");
    signIns[0].reject("bad-url|port 0");
    await settle();
    click("google");
    assert.deepEqual(lines(), { state: SIGNING_IN, bad: false, detail: null });
  });
});

describe("sign-in screen: several attempts", () => {
  it("an earlier refusal after a later success changes nothing", async () => {
    const { signIns, diags, events, signedIn, click, lines } = mount();
    click("google");
    click("apple");
    signIns[1].resolve({ adopted: 3, stored: true });
    await settle();
    assert.deepEqual(signedIn, [3]);
    const before = lines();
    signIns[0].reject("account_exists:google|x");
    await settle();
    assert.deepEqual(lines(), before);
    assert.deepEqual(signedIn, [3]);
    assert.deepEqual(diags.at(-1), ["signin-superseded", "account_exists:google|x"]);
    assert.deepEqual(events.at(-1), ["signin_superseded", { provider: "google", attempt: 1 }]);
  });

  it("an earlier success the platform did not keep moves nothing; the latest outcome shows", async () => {
    const { signIns, diags, events, signedIn, click, lines } = mount();
    click("google");
    click("microsoft");
    signIns[0].resolve({ adopted: 5, stored: false });
    await settle();
    assert.deepEqual(signedIn, []);
    assert.deepEqual(diags.at(-1), ["signin-superseded", "google attempt 1"]);
    assert.deepEqual(events.at(-1), ["signin_superseded", { provider: "google", attempt: 1 }]);
    assert.deepEqual(lines(), { state: SIGNING_IN, bad: false, detail: null });
    signIns[1].reject("bad-url|port 0");
    await settle();
    assert.deepEqual(lines(), { state: FAILED, bad: true, detail: "port 0" });
  });

  it("an earlier success the platform kept still does not move the page past the latest attempt", async () => {
    const { signIns, signedIn, click } = mount();
    click("google");
    click("apple");
    signIns[0].resolve({ adopted: 1, stored: true });
    await settle();
    assert.deepEqual(signedIn, []);
    signIns[1].resolve({ adopted: 2, stored: true });
    await settle();
    assert.deepEqual(signedIn, [2]);
  });

  it("a lone answer that was not kept does not move the page", async () => {
    const { signIns, signedIn, click } = mount();
    click("apple");
    signIns[0].resolve({ adopted: 0, stored: false });
    await settle();
    assert.deepEqual(signedIn, []);
  });
});

describe("sign-in screen: after the router replaced it", () => {
  it("a success does not move the page", async () => {
    const { screen, signIns, signedIn, diags, click } = mount();
    click("google");
    screen.stop();
    signIns[0].resolve({ adopted: 1, stored: true });
    await settle();
    assert.deepEqual(signedIn, []);
    assert.deepEqual(diags.at(-1), ["signin-ok", "google attempt 1"], "the outcome is still told");
  });

  it("a refusal leaves the screen as it was", async () => {
    const { screen, signIns, click, lines } = mount();
    click("google");
    screen.stop();
    signIns[0].reject("bad-url|port 0");
    await settle();
    assert.deepEqual(lines(), { state: SIGNING_IN, bad: false, detail: null });
  });
});

describe("sign-in screen: the build stamp's copy button", () => {
  it("copies the stamp and records it", async () => {
    const { copies, events, q } = mount();
    q(".take-out").click();
    assert.deepEqual(copies.map((c) => c.text), ["build " + BUILD]);
    copies[0].resolve();
    await settle();
    assert.deepEqual(events.at(-1), ["signin_build_copied", undefined]);
  });

  it("reports a failed copy under its kind and says so", async () => {
    const { copies, reports, q } = mount();
    q(".take-out").click();
    const failure = new Error("this browser would not take the text");
    copies[0].reject(failure);
    await settle();
    assert.deepEqual(reports, [["signin_build_copy_failed", failure]]);
    assert.equal(q(".take-out-said").textContent, "Didn't work");
    assert.equal(q(".take-out").title, "Didn't work");
  });
});
