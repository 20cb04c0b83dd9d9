import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { isCancelRefusal, readRefusal, sheetMillis } from "../../src/signin/refusal.js";
import { initLanguage } from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

const FAILED = "Sign-in did not work. Try again.";
const RETRY = "Apple interrupted the sign-in. Try again.";
const SHEET = "The phone could not open the sign-in window. Try again — if it happens again, close Ulvo and open it again.";
const APPLE_UNAVAILABLE =
  "Apple could not complete the sign-in. Check that you are fully signed in to your Apple Account (Settings → your name) and try again.";
const TOO_OLD = "This phone is running a version of iOS that is too old. Update iOS and try again.";
/** @param {string} door */
const exists = (door) => `An account with this email already exists. Sign in with ${door}.`;

describe("readRefusal", () => {
  /** @type {[string, string, string | null][]} text, message, detail */
  const cases = [
    ["account_exists:google", exists("Google"), null],
    ["account_exists:apple", exists("Apple"), null],
    ["account_exists:microsoft|", exists("Microsoft"), null],
    ["account_exists:github|linked to another sign-in", exists("github"), "linked to another sign-in"],
    ["account_exists:x-2", exists("x-2"), null],
    // Not a provider word: read as any other text.
    ["account_exists:Google", "account_exists:Google", null],
    ["account_exists:2fa|x", FAILED, "account_exists:2fa|x"],
    ["account_exists:", "account_exists:", null],
    ["sheet-failed", SHEET, null],
    ["web-auth|code 3", SHEET, "code 3"],
    ["apple-unavailable", APPLE_UNAVAILABLE, null],
    ["apple-no-token", APPLE_UNAVAILABLE, null],
    ["apple-not-handled", RETRY, null],
    ["apple-invalid-response", RETRY, null],
    ["apple-failed|1001", RETRY, "1001"],
    ["too-old|x|y", TOO_OLD, "x|y"],
    ["bad-url|no port in the redirect", FAILED, "no port in the redirect"],
    ["bad-url|", FAILED, null],
    ["mystery|something broke", FAILED, "mystery|something broke"],
    ["mystery|", FAILED, "mystery|"],
    ["|only a detail", FAILED, "|only a detail"],
    ["signing in timed out — try again", "signing in timed out — try again", null],
    ["could not reach the server: timed out: 127.0.0.1", "could not reach the server: timed out: 127.0.0.1", null],
    ["<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>", null],
    ["Q3 $& costs", "Q3 $& costs", null],
    ["account_exists:q|Q3 $& costs", exists("q"), "Q3 $& costs"],
    ["", "", null],
  ];
  for (const [text, message, detail] of cases) {
    it(JSON.stringify(text), () => {
      assert.deepEqual(readRefusal(text), { message, detail });
    });
  }
});

describe("isCancelRefusal", () => {
  /** @type {[string, boolean][]} */
  const cases = [
    ["canceled", true],
    ["canceled|ms=812", true],
    ["canceled|", true],
    // A "|" ends the code, and the detail is not a transport text here ("d|" is not ": ").
    ["canceled|could not connect: refused", true],
    ["canceled|at: no answer: 5", false],
    ["could not reach the server: timed out: canceled", false],
    ["timed out: canceled", false],
    ["cancelled", false],
    ["Canceled", false],
    ["user canceled", false],
    ["canceled by the user", false],
    ["", false],
  ];
  for (const [text, cancel] of cases) {
    it(JSON.stringify(text), () => {
      assert.equal(isCancelRefusal(text), cancel);
    });
  }
});

describe("sheetMillis", () => {
  /** @type {[string, number | null][]} */
  const cases = [
    ["canceled|ms=812", 812],
    ["ms=5", 5],
    ["closed after ms=40 of waiting", 40],
    ["ms=007", 7],
    ["a ms=1 ms=2", 1],
    ["xms=5", null],
    ["ms=5s", null],
    ["ms=", null],
    ["ms=-3", null],
    ["canceled|ms=812|more", null],
    ["canceled", null],
  ];
  for (const [text, ms] of cases) {
    it(JSON.stringify(text), () => {
      assert.equal(sheetMillis(text), ms);
    });
  }
});
