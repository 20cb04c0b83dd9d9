import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { resetCompany } from "../../src/account/company.js";
import { resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform, pageSession, publishRouter } from "../../src/app/page.js";
import { publishLive, resetLive } from "../../src/record/live.js";
import { settingsScreen } from "../../src/settings/screen.js";
import { SIGN_OUT_WAIT_MS, signOutGroup } from "../../src/settings/signout.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @type {(() => void)[]} */
let stops = [];
const bed = pageBed({
  start: Date.UTC(2026, 2, 28, 9, 0, 0),
  teardown: () => {
    for (const stop of stops.splice(0)) stop();
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
    resetLive();
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** What happened to the session and the router, in order. @type {string[]} */
let acts;
/** @type {[string, boolean][]} */
let said;
const say = (/** @type {string} */ text, /** @type {boolean | undefined} */ bad) => void said.push([text, bad === true]);

const SESSIONS = { sessions: [{ id: "s1", name: "iPhone", current: false }, { id: "s/2", name: "Windows", current: true }] };
const DELETE_CURRENT = "DELETE /v1/sessions/s%2F2";

beforeEach(() => {
  page = installFakePage();
  acts = [];
  said = [];
  resetCompany();
  resetAccountFlags();
  pageSession().signOut = () => void acts.push("signOut");
  keepPlatform({ build: "dev", surface: "windows" });
  publishRouter({
    toSignIn: (/** @type {string | undefined} */ error) => void acts.push(error === undefined ? "toSignIn" : "toSignIn: " + error),
    toProfile: () => {},
  });
});

function group() {
  const built = signOutGroup(say);
  document.body.append(built.node);
  return built.node;
}

/** Presses the sign-out twice: the first press only arms it. */
function signOutTwice(/** @type {HTMLElement} */ node) {
  const button = /** @type {HTMLButtonElement} */ (node.querySelector(".armed-btn"));
  button.click();
  assert.equal(button.textContent, "Sign out?");
  assert.equal(page.service.calls.length, 0, "the first press acted");
  button.click();
  return button;
}

const routes = () => page.service.calls.map((c) => c.method + " " + c.path);

const LIVE = { writtenSec: 12, state: /** @type {const} */ ("recording"), meetingId: "m1", eventKey: null, held: false, hold: () => {}, stop: () => {} };

describe("signing out", () => {
  it("forgets this device at the service, then signs out here and shows the sign-in", async () => {
    page.service.on("GET /v1/sessions", () => SESSIONS);
    page.service.on(DELETE_CURRENT, () => ({}));
    const node = group();
    assert.deepEqual([...node.children].map((c) => c.className), ["set-group profile-out-group", "set-group profile-erase-group"]);
    assert.ok(node.classList.contains("set-section") && node.classList.contains("profile-out"));
    const button = signOutTwice(node);
    button.click();
    await settle();
    assert.deepEqual(routes(), ["GET /v1/sessions", DELETE_CURRENT], "a third press asked again");
    assert.deepEqual(acts, ["signOut", "toSignIn"]);
    assert.equal(bed.time.clock.pending(), 0, "the bound's timer outlived the sign-out");
  });

  const failures = [
    { what: "the list fails", on: () => page.service.on("GET /v1/sessions", () => Promise.reject(new ApiError("down", 500))), routes: ["GET /v1/sessions"] },
    { what: "the revoke fails", on: () => {
      page.service.on("GET /v1/sessions", () => SESSIONS);
      page.service.on(DELETE_CURRENT, () => Promise.reject(new Error("could not connect")));
    }, routes: ["GET /v1/sessions", DELETE_CURRENT] },
    { what: "no sign-in is this device's", on: () => page.service.on("GET /v1/sessions", () => ({ sessions: [{ id: "s1", current: false }] })),
      routes: ["GET /v1/sessions"] },
    { what: "the list is no list", on: () => page.service.on("GET /v1/sessions", () => ({ sessions: "all" })), routes: ["GET /v1/sessions"] },
  ];
  for (const row of failures) {
    it(`still signs out at once when ${row.what}`, async () => {
      row.on();
      signOutTwice(group());
      await settle();
      assert.deepEqual(routes(), row.routes);
      assert.deepEqual(acts, ["signOut", "toSignIn"]);
    });
  }

  for (const stage of ["GET", "DELETE"]) {
    it(`signs out at ${SIGN_OUT_WAIT_MS} ms when the ${stage} hangs, and its late answer changes nothing`, async () => {
      const list = held();
      const revoke = held();
      page.service.on("GET /v1/sessions", () => (stage === "GET" ? list.promise : SESSIONS));
      page.service.on(DELETE_CURRENT, () => revoke.promise);
      signOutTwice(group());
      await settle();
      bed.time.clock.advance(SIGN_OUT_WAIT_MS - 1);
      await settle();
      assert.deepEqual(acts, [], "signed out before the bound");
      bed.time.clock.advance(1);
      assert.deepEqual(acts, ["signOut", "toSignIn"]);
      const sent = routes();
      list.resolve(SESSIONS);
      revoke.resolve({});
      await settle();
      assert.deepEqual(routes(), sent, "the late list still sent the revoke");
      assert.deepEqual(acts, ["signOut", "toSignIn"]);
    });
  }
});

describe("deleting the account", () => {
  const open = (/** @type {HTMLElement} */ node) => /** @type {HTMLButtonElement} */ (node.querySelector(".profile-erase")).click();
  const confirm = () => /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
  const text = (/** @type {string} */ selector) => document.querySelector(selector)?.textContent ?? null;
  const warned = (/** @type {string} */ kind) =>
    bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

  it("asks first, then deletes, signs out and shows the sign-in", async () => {
    page.service.on("DELETE /v1/me", () => ({}));
    const node = group();
    assert.equal(node.querySelector(".profile-erase")?.textContent, "Delete my account");
    open(node);
    assert.deepEqual([text(".sheet-ask"), text(".sheet-detail"), text(".sheet-btn.danger")], [
      "Delete your account?",
      "Every meeting, its audio, transcript, summary and notes, the people and the connected calendars are deleted for ever. There is no recovery.",
      "Delete for good",
    ]);
    assert.deepEqual(routes(), []);
    confirm();
    await settle();
    assert.deepEqual(routes(), ["DELETE /v1/me"]);
    assert.deepEqual(acts, ["signOut", "toSignIn"]);
  });

  it("refuses while recording, before the sheet and again at the confirm", async () => {
    page.service.on("DELETE /v1/me", () => ({}));
    const node = group();
    publishLive(LIVE);
    open(node);
    assert.deepEqual(said, [["Stop the recording before you delete the account.", true]]);
    assert.equal(document.querySelector(".sheet-back") === null, true, "the sheet opened while recording");
    publishLive(null);
    open(node);
    publishLive(LIVE);
    confirm();
    await settle();
    assert.equal(text(".sheet-error"), "Stop the recording before you delete the account.");
    assert.deepEqual(routes(), [], "the account was deleted under a recording");
    assert.deepEqual(acts, []);
  });

  it("reaches the sign-in with the ended session's words after a 401 replaced the settings", async () => {
    const router = { toSignIn: (/** @type {string | undefined} */ e) => void acts.push(e === undefined ? "toSignIn" : "toSignIn: " + e), toProfile: () => {} };
    publishRouter(router);
    const screen = settingsScreen(router, {});
    document.body.append(screen.node);
    page.service.on("DELETE /v1/me", () => {
      // What the session's lost handler does on a 401: the sign-in screen replaces (and stops) the settings.
      router.toSignIn();
      screen.stop();
      throw new ApiError("unauthorized", 401);
    });
    open(screen.node);
    confirm();
    await settle();
    assert.deepEqual(acts, ["toSignIn", "toSignIn: Your session ended. Sign in again and check whether the account was deleted."]);
    assert.equal(warned("account_delete"), 0);
  });

  const refusals = [
    { what: "a status alone", failure: new ApiError("HTTP 500", 500), shown: "The account was not deleted. Try again." },
    { what: "an empty message", failure: new ApiError("", 500), shown: "The account was not deleted. Try again." },
    { what: "the service's words", failure: new ApiError("account is locked", 423), shown: "account is locked" },
    { what: "a transport failure", failure: new Error("could not connect: refused"), shown: "could not connect: refused" },
  ];
  for (const row of refusals) {
    it(`keeps the sheet with ${row.what}, reported`, async () => {
      page.service.on("DELETE /v1/me", () => Promise.reject(row.failure));
      open(group());
      confirm();
      await settle();
      assert.equal(text(".sheet-error"), row.shown);
      assert.equal(warned("account_delete"), 1);
      assert.deepEqual(acts, []);
    });
  }
});
