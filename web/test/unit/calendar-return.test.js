import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { readIdentities, resetIdentities } from "../../src/account/identities.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { adminApprovalBox } from "../../src/calendar/admin-box.js";
import { calendarsSection } from "../../src/calendar/calendars-section.js";
import {
  calendarSectionShowing,
  CONNECTABLE,
  connectOptions,
  deliverCalendarOutcome,
  optionLabel,
  providerName,
  readCalendarReturn,
  registerCalendarSection,
  resetCalendarConnect,
  runCalendarConnect,
  takeParkedOutcome,
} from "../../src/calendar/connect.js";
import { readUpcomingResult, resetUpcoming } from "../../src/calendar/upcoming.js";
import { calendarWelcome } from "../../src/calendar/welcome.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

const CALENDARS = "GET /v1/calendars";
const IDENTITIES = "GET /v1/identities";
const CLAIM = "POST /v1/calendars/claim";
const HOSTILE = "<img src=x onerror=alert(1)> Q3 $& costs";

const escape = () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
const bed = pageBed({
  start: Date.UTC(2026, 2, 30, 7, 50, 0),
  teardown: () => {
    escape();
    bed.time.clock.advance(1000);
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {ReturnType<typeof fakePlatform>} */
let shell;

/**
 * The platform's parts these screens use: each connection waits for the test to answer it.
 * @param {{ calendars?: boolean }} [options]
 */
function fakePlatform({ calendars = true } = {}) {
  /** @type {{ provider: string, hint: unknown, answer: ReturnType<typeof held> }[]} */
  const attempts = [];
  /** @type {string[]} */
  const opened = [];
  /** @type {string[]} */
  const copied = [];
  const state = { copyFails: false };
  const platform = {
    openExternal: (/** @type {string} */ url) => void opened.push(url),
    textOut: {
      copy: async (/** @type {string} */ text) => {
        if (state.copyFails) throw new Error("the clipboard is busy");
        copied.push(text);
      },
    },
    ...(calendars
      ? {
          calendars: {
            connect: (/** @type {string} */ provider, /** @type {unknown} */ hint) => {
              const answer = held();
              attempts.push({ provider, hint, answer });
              return answer.promise;
            },
          },
        }
      : {}),
  };
  return { platform, attempts, opened, copied, state };
}

beforeEach(() => {
  resetCalendarConnect();
  resetUpcoming();
  resetIdentities();
  page = installFakePage({ user: { id: "u-ann" } });
  shell = fakePlatform();
  keepPlatform(shell.platform);
});

/** @param {string} kind @returns {string[]} what the reports of that kind said */
const reports = (kind) =>
  bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).map((l) => l.text);

const $ = (/** @type {ParentNode} */ root, /** @type {string} */ selector) =>
  /** @type {HTMLElement} */ (root.querySelector(selector));
const texts = (/** @type {ParentNode} */ root, /** @type {string} */ selector) =>
  [...root.querySelectorAll(selector)].map((n) => n.textContent);

describe("what to offer for connecting", () => {
  it("proposes the identity used last whose address has no calendar yet, then a plain connect", () => {
    const first = (/** @type {string} */ provider) => ({ provider, hint: null, kind: "first" });
    const other = (/** @type {string} */ provider) => ({ provider, hint: null, kind: "other" });
    const guess = (/** @type {string} */ provider, /** @type {string} */ hint) => ({ provider, hint, kind: "guess" });
    const rows = [
      { what: "no identities, no calendars", identities: [], calendars: [], want: [first("google"), first("microsoft")] },
      { what: "nothing readable at all", identities: null, calendars: undefined, want: [first("google"), first("microsoft")] },
      {
        what: "an address that differs from a connected account only in case is no guess",
        identities: [{ provider: "google", email: "Ann@Example.com", last_used_at: "2026-03-01T08:00:00Z" }],
        calendars: [{ provider: "google", account: "ann@example.COM" }],
        want: [other("google"), first("microsoft")],
      },
      {
        what: "of two identities the one used last",
        identities: [
          { provider: "google", email: "ann@example.com", last_used_at: "2026-03-01T08:00:00Z" },
          { provider: "google", email: "ann.work@example.com", last_used_at: "2026-03-20T08:00:00Z" },
        ],
        calendars: [],
        want: [guess("google", "ann.work@example.com"), other("google"), first("microsoft")],
      },
      {
        what: "a tie keeps the earlier",
        identities: [
          { provider: "microsoft", email: "bob@corp.example", last_used_at: "2026-03-20T08:00:00Z" },
          { provider: "microsoft", email: "bob2@corp.example", last_used_at: "2026-03-20T08:00:00Z" },
        ],
        calendars: [],
        want: [first("google"), guess("microsoft", "bob@corp.example"), other("microsoft")],
      },
      {
        what: "a missing last use counts as the empty text",
        identities: [
          { provider: "google", email: "never@example.com" },
          { provider: "google", email: "once@example.com", last_used_at: "2026-01-01T00:00:00Z" },
          { provider: "microsoft", email: "m1@example.com" },
          { provider: "microsoft", email: "m2@example.com", last_used_at: null },
        ],
        calendars: [],
        want: [guess("google", "once@example.com"), other("google"), guess("microsoft", "m1@example.com"), other("microsoft")],
      },
      {
        what: "a calendar of one provider hides no identity of another",
        identities: [{ provider: "microsoft", email: "ann@example.com" }],
        calendars: [{ provider: "google", account: "ann@example.com" }],
        want: [other("google"), guess("microsoft", "ann@example.com"), other("microsoft")],
      },
      {
        what: "identities without an address, of other providers, and junk are passed by",
        identities: [{ provider: "google" }, { provider: "google", email: "" }, { provider: "apple", email: "a@b.c" }, null, "ann", [1]],
        calendars: [null, { provider: "apple", account: "a@b.c" }],
        want: [first("google"), first("microsoft")],
      },
    ];
    for (const row of rows) {
      assert.deepEqual(connectOptions(CONNECTABLE, /** @type {any} */ (row.identities), /** @type {any} */ (row.calendars)), row.want, row.what);
    }
  });

  it("labels each option with the provider's name, and a guess with its address", () => {
    const rows = [
      { option: { provider: "google", hint: "ann@example.com", kind: "guess" }, want: "Connect Google Calendar · ann@example.com" },
      { option: { provider: "google", hint: null, kind: "other" }, want: "Connect another account · Google Calendar" },
      { option: { provider: "microsoft", hint: null, kind: "first" }, want: "Connect Outlook" },
      { option: { provider: "icloud", hint: null, kind: "first" }, want: "Connect icloud" },
      { option: { provider: "google", hint: "Q3 $& {name}", kind: "guess" }, want: "Connect Google Calendar · Q3 $& {name}" },
    ];
    for (const row of rows) assert.equal(optionLabel(/** @type {any} */ (row.option)), row.want);
    assert.deepEqual([providerName("google"), providerName("microsoft"), providerName("caldav"), providerName(undefined)], [
      "Google Calendar",
      "Outlook",
      "caldav",
      "",
    ]);
  });
});

describe("reading the browser's return", () => {
  const ADMIN = "HTTPS://Login.Example.com/adminconsent?client_id=c1&state=z";

  it("turns each return into its outcome, sending the claim only when there is no error", async () => {
    page.service.on(CLAIM, (call) => {
      if (call.body !== JSON.stringify({ code: "abc" })) throw new ApiError("claim already used", 400);
      return { calendar: { id: "c9", provider: "google", account: "ann@example.com" } };
    });
    const rows = [
      {
        what: "an error beside a claim",
        query: "calendar_error=Nope&calendar_claim=abc",
        want: { refusal: { provider: "google", kind: "other", message: "Nope" } },
        claims: 0,
      },
      {
        what: "an administrator's approval with a web address, kept as it came",
        query: "calendar_error=Approval+required&calendar_error_kind=admin&calendar_admin_url=" + encodeURIComponent(ADMIN),
        want: { refusal: { provider: "google", kind: "admin", message: "Approval required", adminUrl: ADMIN } },
        claims: 0,
      },
      {
        what: "declined",
        query: "calendar_error=access_denied&calendar_error_kind=declined",
        want: { refusal: { provider: "google", kind: "declined", message: "access_denied" } },
        claims: 0,
      },
      {
        what: "a kind the page does not know, shown as the error says",
        query: "calendar_error=" + encodeURIComponent(HOSTILE) + "&calendar_error_kind=quota",
        want: { refusal: { provider: "google", kind: "other", message: HOSTILE } },
        claims: 0,
      },
      {
        what: "a javascript: administrator address counts as none",
        query: "calendar_error=Ask&calendar_error_kind=admin&calendar_admin_url=" + encodeURIComponent("javascript:alert(1)"),
        want: { refusal: { provider: "google", kind: "admin", message: "Ask" } },
        claims: 0,
      },
      {
        what: "a relative administrator address counts as none",
        query: "calendar_error=Ask&calendar_error_kind=admin&calendar_admin_url=%2Fadminconsent%3Fclient_id%3Dc1",
        want: { refusal: { provider: "google", kind: "admin", message: "Ask" } },
        claims: 0,
      },
      {
        what: "a repeated key is read by its first value",
        query: "calendar_error=first&calendar_error=second&calendar_error_kind=declined&calendar_error_kind=admin",
        want: { refusal: { provider: "google", kind: "declined", message: "first" } },
        claims: 0,
      },
      {
        what: "an empty error counts as absent, so the claim is made",
        query: "calendar_error=&calendar_error_kind=admin&calendar_claim=abc",
        want: { connected: { provider: "google", account: "ann@example.com" } },
        claims: 1,
      },
      {
        what: "an empty claim with an account",
        query: "calendar_claim=&calendar_account=ann%40example.com",
        want: { error: "google came back without anything to finish the connection with" },
        claims: 0,
      },
      {
        what: "neither, and a provider's own error key is not read",
        query: "error=access_denied&calendar_account=",
        want: { error: "google came back without saying what happened" },
        claims: 0,
      },
      { what: "a claim the service refuses", query: "calendar_claim=used", want: { error: "The calendar was not connected. Try again." }, claims: 1 },
    ];
    for (const row of rows) {
      const before = page.service.count(CLAIM);
      assert.deepEqual(await readCalendarReturn("google", new URLSearchParams(row.query)), row.want, row.what);
      assert.equal(page.service.count(CLAIM) - before, row.claims, row.what + ": claims sent");
    }
    assert.equal(reports("calendar_claim").length, 1);
    assert.match(reports("calendar_claim")[0], /claim already used/);
  });
});

describe("one connection attempt", () => {
  it("settles every way the platform answers, showing only what there is to show", async () => {
    const rows = [
      {
        what: "a native failure text is shown as it came",
        answer: { reject: new Error("connecting the calendar timed out — try again") },
        want: [["outcome", { error: "connecting the calendar timed out — try again" }], ["settled"]],
        reported: 1,
      },
      {
        what: "a coded refusal is read like a sign-in's",
        answer: { reject: "bad-url|no address" },
        want: [["outcome", { error: "Sign-in did not work. Try again." }], ["settled"]],
        reported: 1,
      },
      { what: "the user closed the browser", answer: { reject: "canceled|closed by the user" }, want: [["settled"]], reported: 0 },
      { what: "a dismissed attempt", answer: { resolve: null }, want: [["settled"]], reported: 0 },
      {
        what: "a return",
        answer: { resolve: new URLSearchParams("calendar_error=x&calendar_error_kind=declined") },
        want: [["outcome", { refusal: { provider: "microsoft", kind: "declined", message: "x" } }], ["settled"]],
        reported: 0,
      },
    ];
    for (const row of rows) {
      /** @type {unknown[][]} */
      const heard = [];
      const before = reports("calendar_connect").length;
      const done = runCalendarConnect({
        calendars: /** @type {any} */ (shell.platform).calendars,
        provider: "microsoft",
        hint: "bob@corp.example",
        how: "guess",
        door: "profile",
        onOutcome: (outcome) => void heard.push(["outcome", outcome]),
        onSettled: () => void heard.push(["settled"]),
      });
      const attempt = shell.attempts[shell.attempts.length - 1];
      assert.deepEqual([attempt.provider, attempt.hint], ["microsoft", "bob@corp.example"], row.what);
      assert.deepEqual(heard, [], row.what + ": nothing before the platform answers");
      if ("reject" in row.answer) attempt.answer.reject(row.answer.reject);
      else attempt.answer.resolve(row.answer.resolve);
      await done;
      assert.deepEqual(heard, row.want, row.what);
      assert.equal(reports("calendar_connect").length - before, row.reported, row.what + ": reports");
    }
  });

  it("still settles when the outcome's receiver throws", async () => {
    let settled = 0;
    const done = runCalendarConnect({
      calendars: /** @type {any} */ (shell.platform).calendars,
      provider: "google",
      how: "picker",
      door: "welcome",
      onOutcome: () => {
        throw new Error("receiver broke");
      },
      onSettled: () => void settled++,
    });
    shell.attempts[0].answer.resolve(new URLSearchParams(""));
    await done;
    assert.equal(settled, 1);
    assert.equal(shell.attempts[0].hint, null);
    assert.match(reports("crash")[0], /receiver broke/);
  });
});

describe("the identities read", () => {
  it("shares one request among callers while it runs, reads again after, and fails every sharer", async () => {
    const first = held();
    page.service.on(IDENTITIES, () => first.promise);
    const both = [readIdentities(), readIdentities()];
    assert.equal(page.service.count(IDENTITIES), 1);
    first.resolve({ identities: [{ provider: "google", email: "ann@example.com" }, null, "junk"] });
    for (const list of await Promise.all(both)) assert.deepEqual(list, [{ provider: "google", email: "ann@example.com" }]);

    page.service.on(IDENTITIES, () => Promise.reject(new ApiError("upstream down", 502)));
    const failing = [readIdentities(), readIdentities()];
    assert.equal(page.service.count(IDENTITIES), 2);
    for (const read of failing) await assert.rejects(read, /upstream down/);

    page.service.on(IDENTITIES, () => ({}));
    assert.deepEqual(await readIdentities(), [], "an answer without a list is an empty list");
  });
});

describe("the outcome slot", () => {
  const DECLINED = { refusal: { provider: "google", kind: /** @type {const} */ ("declined"), message: "no" } };
  const FAILED = { error: "google came back without saying what happened" };

  it("parks an outcome nobody shows, a newer one replacing it, and hands it out once", () => {
    deliverCalendarOutcome(DECLINED);
    deliverCalendarOutcome(FAILED);
    deliverCalendarOutcome(null);
    assert.equal(takeParkedOutcome(), FAILED, "the newer outcome, and a dismissed attempt replaces nothing");
    assert.equal(takeParkedOutcome(), null);
  });

  it("hands outcomes to the registered section only while it is in the document", () => {
    /** @type {unknown[]} */
    const applied = [];
    const node = document.createElement("div");
    const unregister = registerCalendarSection({ node, apply: (o) => void applied.push(o) });
    assert.equal(calendarSectionShowing(), false);
    deliverCalendarOutcome(DECLINED);
    assert.deepEqual(applied, [], "built but not shown: parked");
    document.body.append(node);
    assert.equal(calendarSectionShowing(), true);
    deliverCalendarOutcome(FAILED);
    assert.deepEqual(applied, [FAILED]);
    assert.equal(takeParkedOutcome(), DECLINED);

    const newer = document.createElement("div");
    document.body.append(newer);
    const unregisterNewer = registerCalendarSection({ node: newer, apply: (o) => void applied.push(["newer", o]) });
    unregister();
    assert.equal(calendarSectionShowing(), true, "the older section's unregister leaves the newer one");
    deliverCalendarOutcome(DECLINED);
    assert.deepEqual(applied, [FAILED, ["newer", DECLINED]]);
    unregisterNewer();
    assert.equal(calendarSectionShowing(), false);
  });
});

describe("the administrator box", () => {
  it("mails the address in the body and copies it, every character as it came", async () => {
    const url = "https://login.example.com/consent?client_id=c1&state=a$&b#frag";
    const box = adminApprovalBox("microsoft", url);
    document.body.append(box);
    assert.ok(box.classList.contains("errbox"));
    assert.deepEqual(
      [...box.children].map((n) => n.tagName.toLowerCase() + "." + n.className),
      ["p.bad", "p.", "button.btn", "div.copy-at copy-box"],
    );
    assert.equal($(box, "p.bad").textContent, "Your administrator has to approve Ulvo");
    assert.equal($(box, ".copy-val").textContent, url);

    $(box, "button.btn").click();
    assert.deepEqual(shell.opened, [
      "mailto:?subject=Approval%20for%20Ulvo%20(calendar%20access)&body=Hello%2C%0A%0AI%20use%20Ulvo%20for%20meeting%20" +
        "notes%20and%20it%20needs%20to%20read%20my%20calendar%20so%20it%20knows%20when%20a%20meeting%20starts.%20That%20" +
        "needs%20your%20approval%3A%0A%0Ahttps%3A%2F%2Flogin.example.com%2Fconsent%3Fclient_id%3Dc1%26state%3Da%24%26b%23" +
        "frag%0A%0AThe%20access%20is%20read-only.%0A%0AThank%20you!",
    ]);

    $(box, ".take-out").click();
    await settle();
    assert.deepEqual(shell.copied, [url]);
    shell.state.copyFails = true;
    $(box, ".take-out").click();
    await settle();
    assert.equal($(box, ".take-out-said").textContent, "Didn't work");
    assert.match(reports("calendar_admin_link_copy_failed")[0], /the clipboard is busy/);
  });
});

/** @param {Record<string, unknown>[]} calendars @param {Record<string, unknown>[]} [identities] */
function serve(calendars, identities = []) {
  page.service.on(CALENDARS, () => ({ calendars }));
  page.service.on(IDENTITIES, () => ({ identities }));
}

const GOOGLE_GAP = { id: "c1", provider: "google", account: "ann@example.com", read_state: "reconnect", scope_gap: true };
const OUTLOOK = { id: "c2", provider: "microsoft", account: "bob@corp.example", read_state: "ok", scope_gap: false };

/**
 * A calendars section in the page, with the state line's words kept.
 * @param {{ door?: string, via?: string, scrollToSelf?: boolean }} [options]
 */
function section(options = {}) {
  /** @type {[string, boolean][]} */
  const said = [];
  const built = calendarsSection((text, bad = false) => void said.push([text, bad]), readIdentities, options);
  /** @type {unknown[]} */
  const scrolls = [];
  built.node.scrollIntoView = (/** @type {any} */ how) => void scrolls.push(how);
  document.body.append(built.node);
  return { ...built, said, scrolls };
}

/** @param {HTMLElement} node @returns {string[]} the body's children, as tag.class */
const shape = (node) => [...$(node, ".set-group").children].map((n) => n.tagName.toLowerCase() + "." + n.className);

describe("the calendars section", () => {
  it("lists each calendar with its reconnect or removal, then the connections to offer, and the erase rows last", async () => {
    serve([GOOGLE_GAP, OUTLOOK], [{ provider: "google", email: "ann@example.com" }, { provider: "microsoft", email: "new@corp.example" }]);
    const s = section();
    assert.equal(s.node.hidden, true, "hidden until it loaded");
    await settle();
    assert.equal(s.node.hidden, false);
    assert.equal(s.node.getAttribute("data-load"), "ok");
    assert.equal(page.service.count(IDENTITIES), 1);
    assert.deepEqual(shape(s.node), ["div.set-line set-act", "div.set-line set-act", "div.set-actions", "button.set-erase"]);
    const [google, outlook] = s.node.querySelectorAll(".set-act");
    assert.deepEqual(texts(google, ".set-name, .set-sub, .set-hint, button"), [
      "Google Calendar",
      "ann@example.com",
      "Allow calendar access when you connect again",
      "Reconnect",
    ]);
    assert.ok($(google, "button").classList.contains("go"));
    assert.deepEqual(texts(outlook, ".set-name, .set-sub, .set-hint, button"), ["Outlook", "bob@corp.example", "Remove"]);
    assert.ok($(outlook, "button").classList.contains("rm"));
    assert.deepEqual(texts(s.node, ".set-actions > button"), [
      "Connect another account · Google Calendar",
      "Connect Outlook · new@corp.example",
      "Connect another account · Outlook",
    ]);
    assert.ok([...s.node.querySelectorAll(".set-actions > button")].every((b) => b.querySelector("svg")), "each with the plus");
    assert.deepEqual(texts(s.node, ".set-erase > span"), ["Remove", "ann@example.com"]);
    assert.equal(s.node.querySelector(".consent-copy"), null);
  });

  it("draws what the platform allows: the hint without calendars, the bare list without a way to connect", async () => {
    const rows = [
      {
        what: "no calendar yet",
        calendars: true,
        served: [],
        hidden: false,
        shape: ["p.consent-copy", "div.set-actions"],
        buttons: ["Connect Google Calendar", "Connect Outlook"],
      },
      { what: "no way to connect and nothing connected", calendars: false, served: [], hidden: true, shape: [], buttons: [] },
      {
        what: "no way to connect: no reconnect, each calendar removed from its line",
        calendars: false,
        served: [GOOGLE_GAP],
        hidden: false,
        shape: ["div.set-line set-act"],
        buttons: ["Remove"],
      },
    ];
    for (const row of rows) {
      document.body.replaceChildren();
      shell = fakePlatform({ calendars: row.calendars });
      keepPlatform(shell.platform);
      serve(/** @type {any} */ (row.served));
      const before = page.service.count(IDENTITIES);
      const s = section();
      await settle();
      assert.equal(s.node.hidden, row.hidden, row.what);
      assert.deepEqual(row.hidden ? [] : shape(s.node), row.shape, row.what);
      assert.deepEqual(texts(s.node, "button"), row.buttons, row.what);
      assert.equal(page.service.count(IDENTITIES) - before, row.calendars ? 1 : 0, row.what + ": identities read");
      s.stop();
    }
  });

  it("removes a calendar after asking, forgetting the upcoming meetings, and fails the sheet when the service refuses", async () => {
    serve([OUTLOOK]);
    const s = section();
    await settle();
    const upcoming = held();
    page.service.on("GET /v1/calendar/upcoming", () => upcoming.promise);
    const read = readUpcomingResult();

    let refuse = true;
    page.service.on("DELETE /v1/calendars/c2", () => {
      if (refuse) throw new ApiError("calendar is busy", 500);
      return { provider: "microsoft", revoked: true, events: 4 };
    });
    $(s.node, ".set-btn.rm").click();
    assert.equal($(document, ".sheet-ask").textContent, "Remove access to bob@corp.example?");
    assert.equal(
      $(document, ".sheet-detail").textContent,
      "Ulvo stops seeing this calendar, and the meetings it took from it are deleted from our server.",
    );
    $(document, ".sheet-btn.danger").click();
    await settle();
    assert.equal($(document, ".sheet-error").textContent, "calendar is busy");
    assert.equal(reports("calendar_disconnect").length, 1);
    assert.deepEqual(s.said, []);

    refuse = false;
    serve([]);
    $(document, ".sheet-btn.danger").click();
    await settle();
    assert.equal(page.service.count("DELETE /v1/calendars/c2"), 2);
    assert.deepEqual(s.said, [["Calendar removed: Outlook", false]]);
    assert.equal(page.service.count(CALENDARS), 2, "reloaded");
    assert.deepEqual(texts(s.node, ".set-actions > button"), ["Connect Google Calendar", "Connect Outlook"]);
    upcoming.resolve({ events: [] });
    assert.equal((await read).ok, false, "the read from before the removal no longer counts");
  });

  it("shows the error box when loading fails, and keeps only the newest load", async () => {
    const first = held();
    page.service.on(CALENDARS, () => first.promise);
    page.service.on(IDENTITIES, () => ({ identities: [] }));
    const s = section();
    first.reject(new ApiError("upstream down", 500));
    await settle();
    assert.equal(s.node.hidden, false);
    assert.equal(s.node.getAttribute("data-load"), "failed");
    assert.equal($(s.node, ".errbox .bad").textContent, "This did not load.");
    assert.equal(reports("calendars").length, 1);

    const slow = held();
    page.service.on(CALENDARS, () => slow.promise);
    $(s.node, ".errbox .btn").click();
    serve([OUTLOOK]);
    void s.reload();
    await settle();
    assert.deepEqual(texts(s.node, ".set-sub"), ["bob@corp.example"]);
    slow.resolve({ calendars: [] });
    await settle();
    assert.deepEqual(texts(s.node, ".set-sub"), ["bob@corp.example"], "the older load's answer is dropped");
  });

  it("reconnects with the calendar's account and says what came back, as text", async () => {
    serve([GOOGLE_GAP]);
    const s = section();
    await settle();
    const again = /** @type {HTMLButtonElement} */ ($(s.node, ".set-btn.go"));
    again.click();
    assert.equal(again.disabled, true);
    assert.deepEqual([shell.attempts[0].provider, shell.attempts[0].hint], ["google", "ann@example.com"]);
    page.service.on(CLAIM, () => ({ calendar: { id: "c1", provider: "google", account: HOSTILE } }));
    serve([{ ...GOOGLE_GAP, read_state: "ok" }]);
    shell.attempts[0].answer.resolve(new URLSearchParams("calendar_claim=abc"));
    await settle();
    assert.deepEqual(s.said, [["Calendar connected: " + HOSTILE, false]]);
    assert.equal(page.service.count(CALENDARS), 2, "reloaded after the outcome");
    assert.equal(s.node.querySelector(".set-btn.go"), null);
    assert.equal(document.querySelector("img"), null);
  });

  it("keeps an administrator's refusal as a box under the lines, until the next press", async () => {
    serve([]);
    const s = section();
    await settle();
    $(s.node, ".set-actions > button").click();
    shell.attempts[0].answer.resolve(
      new URLSearchParams("calendar_error=Needs+approval&calendar_error_kind=admin&calendar_admin_url=https%3A%2F%2Fa.example%2Fok"),
    );
    await settle();
    assert.deepEqual(shape(s.node), ["div.errbox admin-box", "p.consent-copy", "div.set-actions"]);
    assert.equal($(s.node, ".copy-val").textContent, "https://a.example/ok");
    assert.deepEqual(s.said, [], "the box says it all");

    $(s.node, ".set-actions > button").click();
    assert.equal(s.node.querySelector(".admin-box"), null, "a new attempt forgets it");
  });

  it("shows an outcome that came back while no section was shown, the next time one is built", async () => {
    const rows = [
      { what: "declined", outcome: { refusal: { provider: "google", kind: "declined", message: "x" } }, said: [["Access was declined. Try again if you did not mean to.", true]], box: false },
      { what: "another refusal", outcome: { refusal: { provider: "google", kind: "other", message: HOSTILE } }, said: [[HOSTILE, true]], box: false },
      { what: "an error", outcome: { error: "Boom" }, said: [["Boom", true]], box: false },
      { what: "the administrator", outcome: { refusal: { provider: "google", kind: "admin", message: "m", adminUrl: "https://a.example/x" } }, said: [], box: true },
    ];
    for (const row of rows) {
      document.body.replaceChildren();
      serve([]);
      deliverCalendarOutcome(/** @type {any} */ (row.outcome));
      const s = section();
      assert.deepEqual(s.said, row.said, row.what + ": at once");
      await settle();
      assert.equal(s.node.querySelector(".admin-box") !== null, row.box, row.what);
      assert.equal(takeParkedOutcome(), null, row.what + ": taken");
      s.stop();
    }
  });

  it("scrolls itself into view once after its first load, unless the user moved the pane first", async () => {
    const parkedOutcome = { error: "Boom" };
    const pane = document.createElement("div");
    const rows = [
      { what: "opened for the calendars", options: { door: "calendar", scrollToSelf: true }, act: () => {}, scrolls: 1 },
      { what: "not in a pane of its own", options: { door: "calendar", scrollToSelf: false }, act: () => {}, scrolls: 0 },
      { what: "opened for something else", options: { door: "reminders", scrollToSelf: true }, act: () => {}, scrolls: 0 },
      { what: "with a parked outcome", options: { scrollToSelf: true }, parked: parkedOutcome, act: () => {}, scrolls: 1 },
      {
        what: "after a wheel",
        options: { door: "calendar", scrollToSelf: true },
        act: () => pane.dispatchEvent(new window.Event("wheel")),
        scrolls: 0,
      },
      {
        what: "after a touch move",
        options: { door: "calendar", scrollToSelf: true },
        act: () => pane.dispatchEvent(new window.Event("touchmove")),
        scrolls: 0,
      },
      {
        what: "after the pane was scrolled down",
        options: { door: "calendar", scrollToSelf: true },
        act: () => {
          pane.scrollTop = 120;
          pane.dispatchEvent(new window.Event("scroll"));
        },
        scrolls: 0,
      },
      {
        what: "after a scroll that left the pane at its top",
        options: { door: "calendar", scrollToSelf: true },
        act: () => {
          pane.scrollTop = 0;
          pane.dispatchEvent(new window.Event("scroll"));
        },
        scrolls: 1,
      },
    ];
    for (const row of rows) {
      document.body.replaceChildren(pane);
      const slow = held();
      page.service.on(CALENDARS, () => slow.promise);
      page.service.on(IDENTITIES, () => ({ identities: [] }));
      if (row.parked) deliverCalendarOutcome(row.parked);
      const s = section(row.options);
      row.act();
      slow.resolve({ calendars: [OUTLOOK] });
      await settle();
      assert.equal(s.scrolls.length, row.scrolls, row.what);
      if (row.scrolls) assert.deepEqual(s.scrolls[0], { block: "start" }, row.what);
      page.service.on(CALENDARS, () => ({ calendars: [OUTLOOK] }));
      await s.reload();
      assert.equal(s.scrolls.length, row.scrolls, row.what + ": not again on a reload");
      s.stop();
    }
  });
});

/** A welcome screen in the page, counting its continuations. */
function welcome() {
  let left = 0;
  const screen = calendarWelcome(() => void left++);
  document.body.append(screen.node);
  return {
    screen,
    node: screen.node,
    left: () => left,
  };
}

/** @param {HTMLElement} node @returns {string[]} the classes of the welcome's parts that show */
const shown = (node) => [...node.children].filter((n) => !(/** @type {HTMLElement} */ (n).hidden)).map((n) => n.className);

describe("the welcome after sign-in", () => {
  it("waits 6,000 ms for the service: at 5,999 ms it still waits, at 6,000 ms it lets the user through", async () => {
    const slow = held();
    page.service.on(CALENDARS, () => slow.promise);
    page.service.on(IDENTITIES, () => ({ identities: [] }));
    const w = welcome();
    assert.deepEqual(shown(w.node), ["mark"]);
    assert.equal(w.node.querySelector(".mark")?.getAttribute("aria-label"), "Ulvo");
    bed.time.clock.advance(5999);
    await settle();
    assert.equal(w.left(), 0);
    bed.time.clock.advance(1);
    await settle();
    assert.equal(w.left(), 1);
    slow.resolve({ calendars: [] });
    await settle();
    assert.deepEqual(shown(w.node), ["mark"], "a late answer shows nothing");
    assert.equal(w.left(), 1);
  });

  it("an answer at 5,999 ms wins the race and its timer goes", async () => {
    const slow = held();
    page.service.on(CALENDARS, () => slow.promise);
    page.service.on(IDENTITIES, () => ({ identities: [] }));
    const w = welcome();
    bed.time.clock.advance(5999);
    slow.resolve({ calendars: [] });
    await settle();
    assert.equal(bed.time.clock.pending(), 0);
    bed.time.clock.advance(10_000);
    await settle();
    assert.equal(w.left(), 0);
    assert.deepEqual(shown(w.node), ["mark", "title-lg", "welcome-why consent-copy", "set-group", "link-btn"]);
  });

  it("goes straight on when there is nothing to offer, once, and only while shown and signed in", async () => {
    const rows = [
      { what: "a calendar connected already", set: () => serve([OUTLOOK]), left: 1, reports: 0 },
      { what: "no way to connect", set: () => keepPlatform(fakePlatform({ calendars: false }).platform), left: 1, reports: 0 },
      {
        what: "the service failing",
        set: () => page.service.on(CALENDARS, () => Promise.reject(new ApiError("upstream down", 502))),
        left: 1,
        reports: 1,
      },
      {
        what: "signed out meanwhile",
        set: () => {
          serve([OUTLOOK]);
          page.setToken(null);
        },
        left: 0,
        reports: 0,
      },
    ];
    for (const row of rows) {
      document.body.replaceChildren();
      keepPlatform(shell.platform);
      page.setToken("tok-ana");
      serve([]);
      row.set();
      const before = reports("calendar_welcome").length;
      const w = welcome();
      await settle();
      w.node.querySelector(".link-btn")?.dispatchEvent(new window.Event("click"));
      await settle();
      assert.equal(w.left(), row.left, row.what);
      assert.equal(reports("calendar_welcome").length - before, row.reports, row.what + ": reports");
    }
    page.setToken("tok-ana");
    document.body.replaceChildren();
    serve([OUTLOOK]);
    const gone = welcome();
    gone.node.remove();
    await settle();
    assert.equal(gone.left(), 0, "a screen that is no longer shown does not lead on");

    document.body.replaceChildren();
    serve([]);
    const under = welcome();
    section();
    await settle();
    assert.deepEqual(shown(under.node), ["mark"], "with the settings' calendars showing, the welcome offers nothing");
    assert.equal(under.left(), 0);
  });

  it("offers the guessed providers first, and leaves on Later only once", async () => {
    serve([], [{ provider: "microsoft", email: "bob@corp.example" }]);
    const w = welcome();
    await settle();
    const buttons = [...w.node.querySelectorAll(".set-group > button")];
    assert.deepEqual(
      buttons.map((b) => [b.textContent, b.classList.contains("go")]),
      [
        ["Connect Outlook · bob@corp.example", true],
        ["Connect another account · Outlook", false],
        ["Connect Google Calendar", false],
      ],
    );
    assert.ok(buttons.every((b) => !b.querySelector("svg")), "no icons");
    const later = $(w.node, ".link-btn");
    later.click();
    later.click();
    await settle();
    assert.equal(w.left(), 1);
  });

  it("shows each outcome of a press in place, and leaves on a connection", async () => {
    serve([], [{ provider: "google", email: "ann@example.com" }]);
    page.service.on(CLAIM, () => ({ calendar: { id: "c1", provider: "google", account: "ann@example.com" } }));
    const w = welcome();
    await settle();
    const state = $(w.node, "p.state");
    const buttons = () => /** @type {HTMLButtonElement[]} */ ([...w.node.querySelectorAll(".set-group > button")]);
    const rows = [
      {
        what: "declined",
        query: "calendar_error=x&calendar_error_kind=declined",
        state: ["state bad", "Access was declined. Try again if you did not mean to."],
      },
      { what: "another refusal, as text", query: "calendar_error=" + encodeURIComponent(HOSTILE), state: ["state bad", HOSTILE] },
      { what: "nothing to finish with", query: "calendar_account=ann%40example.com", state: ["state bad", "google came back without anything to finish the connection with"] },
    ];
    for (const row of rows) {
      buttons()[0].click();
      assert.ok(buttons().every((b) => b.disabled), row.what + ": all off while it runs");
      assert.equal(state.hidden, true, row.what + ": the state line hides");
      shell.attempts[shell.attempts.length - 1].answer.resolve(new URLSearchParams(row.query));
      await settle();
      assert.deepEqual([state.className, state.textContent, state.hidden], [...row.state, false], row.what);
      assert.ok(buttons().every((b) => !b.disabled), row.what + ": back on");
    }
    assert.equal(document.querySelector("img"), null);
    assert.equal(shell.attempts[0].hint, "ann@example.com");

    buttons()[0].click();
    shell.attempts[shell.attempts.length - 1].answer.resolve(
      new URLSearchParams("calendar_error=Ask&calendar_error_kind=admin&calendar_admin_url=https%3A%2F%2Fa.example%2Fok"),
    );
    await settle();
    assert.deepEqual([...$(w.node, ".set-group").children].map((n) => n.className), ["errbox admin-box"]);
    assert.equal(state.hidden, true);
    assert.equal(w.left(), 0);
  });

  it("leaves with a connection, and hands anything else to the settings once the user went on", async () => {
    serve([], []);
    page.service.on(CLAIM, () => ({ calendar: { id: "c1", provider: "google", account: "ann@example.com" } }));
    const w = welcome();
    await settle();
    const upcoming = held();
    page.service.on("GET /v1/calendar/upcoming", () => upcoming.promise);
    const read = readUpcomingResult();
    $(w.node, ".set-group > button").click();
    shell.attempts[0].answer.resolve(new URLSearchParams("calendar_claim=abc"));
    await settle();
    assert.equal(w.left(), 1);
    upcoming.resolve({ events: [] });
    assert.equal((await read).ok, false, "the upcoming meetings are read again");
    assert.equal(takeParkedOutcome(), null, "a connection is not parked");

    document.body.replaceChildren();
    const w2 = welcome();
    await settle();
    $(w2.node, ".set-group > button").click();
    $(w2.node, ".link-btn").click();
    await settle();
    w2.node.remove();
    shell.attempts[1].answer.resolve(new URLSearchParams("calendar_error=x&calendar_error_kind=declined"));
    await settle();
    assert.deepEqual(takeParkedOutcome(), { refusal: { provider: "google", kind: "declined", message: "x" } });
    assert.equal(w2.node.querySelector("p.state")?.hidden, true);

    // The settings opened over the welcome while the browser was out: they show it, the welcome does not.
    document.body.replaceChildren();
    const w3 = welcome();
    await settle();
    $(w3.node, ".set-group > button").click();
    const s = section();
    await settle();
    shell.attempts[2].answer.resolve(new URLSearchParams("calendar_error=Nope"));
    await settle();
    assert.deepEqual(s.said, [["Nope", true]]);
    assert.equal(w3.node.querySelector("p.state")?.hidden, true);
    assert.equal(w3.left(), 0);
  });
});
