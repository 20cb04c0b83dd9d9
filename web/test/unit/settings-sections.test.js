import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { providerName, resetIdentities } from "../../src/account/identities.js";
import { resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform, publishRouter } from "../../src/app/page.js";
import { helpUrl } from "../../src/assistant/guides.js";
import { aboutSection, legalUrl, releaseNotesUrl } from "../../src/settings/about.js";
import { deviceLine, devicesSection } from "../../src/settings/devices.js";
import { doorLine, doorsSection } from "../../src/settings/doors.js";
import { linkLine, linksSection, readLinks } from "../../src/settings/links.js";
import { privacySection } from "../../src/settings/privacy.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

// 11:00 in Sofia; "yesterday" below is the 27th.
const NOW = Date.UTC(2026, 2, 28, 9, 0, 0);
const YESTERDAY = "2026-03-27T08:30:00Z";
const HOSTILE = "<img src=x onerror=alert(1)> Q3 $& costs";

const bed = pageBed({
  start: NOW,
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {[string, boolean][]} */
let said;
/** @type {string[]} */
let opened;
/** @type {unknown[]} */
let assistantTrips;

const say = (/** @type {string} */ text, /** @type {boolean | undefined} */ bad) => void said.push([text, bad === true]);

beforeEach(() => {
  page = installFakePage();
  said = [];
  opened = [];
  assistantTrips = [];
  resetIdentities();
  resetAccountFlags();
  keepPlatform({ build: "0.1.144-096b35fc", surface: "windows", openExternal: (/** @type {string} */ url) => void opened.push(url) });
  publishRouter({ toAssistant: (/** @type {unknown} */ options) => void assistantTrips.push(options) });
});

/** Every line of a section as a user reads it: [name, value, hint, button text]. */
function lines(/** @type {HTMLElement} */ node) {
  return [...node.querySelectorAll(".set-act")].map((line) => [
    line.querySelector(".set-name")?.textContent ?? null,
    line.querySelector(".set-sub")?.textContent ?? null,
    line.querySelector(".set-hint")?.textContent ?? null,
    line.querySelector(":scope > button")?.textContent ?? null,
  ]);
}

/** The text of the section's paragraphs ("muted" notes, error boxes). */
const notes = (/** @type {HTMLElement} */ node) => [...node.querySelectorAll(".set-group p")].map((p) => p.textContent);

/** Presses an armed button twice: the first press arms it, the second acts. */
function pressArmed(/** @type {Element | null} */ button) {
  assert.ok(button, "the button is there");
  const b = /** @type {HTMLButtonElement} */ (button);
  b.click();
  b.click();
}

const warned = (/** @type {string} */ kind) =>
  bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

describe("ways to sign in", () => {
  it("names the providers the same in every language, and unknown ones as they are", () => {
    const table = [
      ["apple", "Apple"],
      ["google", "Google"],
      ["microsoft", "Microsoft"],
      ["admin", "Улво"],
      ["email", "Email"],
      ["github", "github"],
      [undefined, ""],
      ["toString", "toString"],
    ];
    for (const [provider, name] of table) assert.equal(providerName(provider), name, String(provider));
    assert.deepEqual(doorLine({ provider: "email", created_at: YESTERDAY }, NOW), { label: "Email", value: "Yesterday 10:30" });
    assert.deepEqual(doorLine({ provider: "google", email: " ana@example.test ", created_at: YESTERDAY }, NOW), {
      label: "Google",
      value: "ana@example.test",
    });
  });

  it("offers removal only beside another way in, and never of the service's own sign-in", async () => {
    const rows = [
      {
        what: "one identity",
        identities: [{ id: "i1", provider: "google", email: "ana@example.test" }],
        expected: [["Google", "ana@example.test", null, null]],
      },
      {
        what: "two, one of them the service's own",
        identities: [
          { id: "i1", provider: "admin", created_at: YESTERDAY },
          { id: "i2", provider: "apple", email: "ana@icloud.test" },
        ],
        expected: [
          ["Улво", "Yesterday 10:30", null, null],
          ["Apple", "ana@icloud.test", null, "Remove"],
        ],
      },
    ];
    for (const row of rows) {
      page.service.on("GET /v1/identities", () => ({ identities: row.identities }));
      const section = doorsSection(say);
      await settle();
      assert.equal(section.node.querySelector(".set-head")?.textContent, "Ways to sign in", row.what);
      assert.equal(section.node.getAttribute("data-load"), "ok", row.what);
      assert.deepEqual(lines(section.node), row.expected, row.what);
    }
  });

  it("removes one after the second press, says which and reads the list again", async () => {
    let identities = [
      { id: "i/1", provider: "google", email: "ana@example.test" },
      { id: "i2", provider: "microsoft", email: "ana@work.test" },
    ];
    page.service.on("GET /v1/identities", () => ({ identities }));
    page.service.on("DELETE /v1/identities/i%2F1", () => {
      identities = identities.slice(1);
      return { provider: "google" };
    });
    const section = doorsSection(say);
    await settle();
    const remove = section.node.querySelector(".set-act button");
    /** @type {HTMLButtonElement} */ (remove).click();
    assert.equal(remove?.textContent, "Remove this way of signing in?");
    assert.equal(page.service.count("DELETE /v1/identities/i%2F1"), 0, "the first press only arms");
    /** @type {HTMLButtonElement} */ (remove).click();
    await settle();
    assert.deepEqual(said, [["Removed: Google", false]]);
    assert.equal(page.service.count("GET /v1/identities"), 2);
    assert.deepEqual(lines(section.node), [["Microsoft", "ana@work.test", null, null]]);
  });

  it("says why a removal failed, reports it and gives the button back", async () => {
    const rows = [
      { status: 409, says: "This is your only way in. Add another before removing this one." },
      { status: 500, says: "That way of signing in was not removed. Try again." },
    ];
    for (const row of rows) {
      said = [];
      page.service.on("GET /v1/identities", () => ({
        identities: [
          { id: "i1", provider: "google", email: "a@x.test" },
          { id: "i2", provider: "apple", email: "b@x.test" },
        ],
      }));
      page.service.on("DELETE /v1/identities/i1", () => {
        throw new ApiError("no", row.status);
      });
      const before = warned("identity_unlink");
      const section = doorsSection(say);
      await settle();
      const remove = /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-act button"));
      pressArmed(remove);
      assert.ok(remove.disabled, "disabled while the removal runs");
      await settle();
      assert.deepEqual(said, [[row.says, true]], String(row.status));
      assert.ok(!remove.disabled);
      assert.equal(warned("identity_unlink"), before + 1);
    }
  });

  it("shows the error box when the list does not load, and its retry reads again", async () => {
    let fail = true;
    page.service.on("GET /v1/identities", () => {
      if (fail) throw new Error("could not connect");
      return { identities: [{ id: "i1", provider: "email", email: "a@x.test" }] };
    });
    const section = doorsSection(say);
    assert.deepEqual(notes(section.node), ["Loading…"]);
    await settle();
    assert.equal(section.node.getAttribute("data-load"), "failed");
    assert.deepEqual(notes(section.node), ["This did not load."]);
    fail = false;
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".errbox button")).click();
    await settle();
    assert.deepEqual(lines(section.node), [["Email", "a@x.test", null, null]]);
  });
});

describe("devices", () => {
  const THREE = [
    { id: "s1", name: "Windows · 2026-03-01", current: true, last_seen_at: YESTERDAY },
    { id: "s2", name: HOSTILE, current: false, last_seen_at: YESTERDAY },
    { id: "s3", name: "iPhone", current: false },
  ];

  it("values each device by whether it is this one, when it was last seen, or that it never was", () => {
    const table = [
      [{ name: "Here", current: true, last_seen_at: YESTERDAY }, { label: "Here", value: "this device" }],
      [{ name: "There", current: false, last_seen_at: YESTERDAY }, { label: "There", value: "Yesterday 10:30" }],
      [{ name: "Never", current: false }, { label: "Never", value: "no activity" }],
      [{ name: "Never", current: "true", last_seen_at: "" }, { label: "Never", value: "no activity" }],
    ];
    for (const [device, expected] of table) assert.deepEqual(deviceLine(device, NOW), expected, JSON.stringify(device));
  });

  it("lists the devices after the way to the assistant, with a sign-out for every other one", async () => {
    page.service.on("GET /v1/sessions", () => ({ sessions: THREE }));
    const section = devicesSection(say, { from: { screen: "meetings" } });
    const rows = () => [...section.node.querySelectorAll(".set-group > *")].map((n) => n.className);
    assert.deepEqual(rows(), ["set-row", "muted"]);
    await settle();
    assert.equal(section.node.querySelector(".set-head")?.textContent, "Devices");
    assert.deepEqual(rows(), ["set-row", "set-line set-act", "set-line set-act", "set-line set-act", "set-actions"]);
    assert.deepEqual(lines(section.node), [
      ["Windows · 2026-03-01", "this device", null, null],
      [HOSTILE, "Yesterday 10:30", null, "Sign out"],
      ["iPhone", "no activity", null, "Sign out"],
    ]);
    assert.equal(section.node.querySelectorAll("img").length, 0, "a name is text, not markup");
    assert.equal(section.node.querySelector(".set-actions")?.textContent, "Sign out the other devices");
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-row")).click();
    assert.deepEqual(assistantTrips, [{ from: { screen: "profile", from: { screen: "meetings" } } }]);
  });

  it("with one device says no other is signed in and offers no sign-out", async () => {
    page.service.on("GET /v1/sessions", () => ({ sessions: [THREE[0]] }));
    const section = devicesSection(say);
    await settle();
    assert.deepEqual(lines(section.node), [["Windows · 2026-03-01", "this device", null, null]]);
    assert.deepEqual(notes(section.node), ["No other device is signed in."]);
    assert.equal(section.node.querySelectorAll(".set-btn").length, 0);
  });

  it("signs one device or all the others out, then reads the list and the account flags again", async () => {
    let sessions = THREE;
    page.service.on("GET /v1/sessions", () => ({ sessions }));
    page.service.on("GET /v1/me", () => ({ user: { id: "u-ana" } }));
    page.service.on("DELETE /v1/sessions/s3", () => {
      sessions = sessions.filter((s) => s.id !== "s3");
      return {};
    });
    page.service.on("DELETE /v1/sessions", () => {
      sessions = sessions.filter((s) => s.current);
      return { revoked: 1 };
    });
    const section = devicesSection(say);
    await settle();
    pressArmed(section.node.querySelectorAll(".set-act button")[1]);
    assert.equal(section.node.querySelectorAll(".set-act button")[1]?.textContent, "Sign out");
    await settle();
    assert.equal(page.service.count("GET /v1/sessions"), 2);
    assert.equal(page.service.count("GET /v1/me"), 1, "the reload refreshed the flags");
    assert.deepEqual(lines(section.node).map((l) => l[0]), ["Windows · 2026-03-01", HOSTILE]);
    pressArmed(section.node.querySelector(".set-actions button"));
    await settle();
    assert.deepEqual(said, [["Devices signed out: 1", false]]);
    assert.deepEqual(notes(section.node), ["No other device is signed in."]);
    assert.equal(page.service.count("GET /v1/me"), 2);
  });

  it("says a failed sign-out, reports it and gives the button back", async () => {
    const rows = [
      { route: "DELETE /v1/sessions/s2", at: ".set-act button", kind: "session_revoke", says: "That device was not signed out. Try again." },
      { route: "DELETE /v1/sessions", at: ".set-actions button", kind: "other_sessions_revoke", says: "The other devices were not signed out. Try again." },
    ];
    for (const row of rows) {
      said = [];
      page.service.on("GET /v1/sessions", () => ({ sessions: THREE }));
      page.service.on(row.route, () => {
        throw new ApiError("busy", 503);
      });
      const section = devicesSection(say);
      await settle();
      const button = /** @type {HTMLButtonElement} */ (section.node.querySelector(row.at));
      const before = warned(row.kind);
      pressArmed(button);
      await settle();
      assert.deepEqual(said, [[row.says, true]], row.kind);
      assert.ok(!button.disabled, row.kind);
      assert.equal(warned(row.kind), before + 1, row.kind);
    }
  });

  it("drops a read a reload overtook, however late it answers", async () => {
    const first = held();
    let reads = 0;
    page.service.on("GET /v1/sessions", () => (++reads === 1 ? first.promise : { sessions: [THREE[0]] }));
    page.service.on("GET /v1/me", () => ({}));
    const section = devicesSection(say);
    const reloaded = section.reload();
    await reloaded;
    assert.deepEqual(notes(section.node), ["No other device is signed in."]);
    first.resolve({ sessions: THREE });
    await settle();
    assert.equal(lines(section.node).length, 1, "the overtaken answer is not drawn");
    assert.equal(reads, 2);
  });

  it("retries a failed read from its error box, keeping the way to the assistant", async () => {
    const first = held();
    page.service.on("GET /v1/sessions", () => first.promise);
    const section = devicesSection(say);
    await settle();
    first.reject(new Error("could not connect"));
    await settle();
    assert.equal(section.node.getAttribute("data-load"), "failed");
    page.service.on("GET /v1/sessions", () => ({ sessions: THREE }));
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".errbox button")).click();
    await settle();
    assert.equal(lines(section.node).length, 3);
    assert.equal(page.service.count("GET /v1/sessions"), 2);
    assert.ok(section.node.querySelector(".set-group > .set-row"), "the way to the assistant stays");
  });
});

describe("public links", () => {
  it("reads a list of links and nothing else", () => {
    assert.deepEqual(readLinks({ links: [{ id: "m1" }, null, "x"] }), [{ id: "m1" }]);
    for (const answer of [{ links: null }, { links: { id: "m1" } }, {}, null, [{ id: "m1" }]]) {
      assert.throws(() => readLinks(answer), /^Error: the server did not answer with a list of links$/, JSON.stringify(answer));
    }
  });

  it("says when each link was published and how often it was opened", () => {
    const table = [
      [
        { id: "m1", title: HOSTILE, startedAt: YESTERDAY, createdAt: YESTERDAY, opens: 0 },
        { label: HOSTILE, value: "Yesterday 10:30", hint: "Published Yesterday 10:30. Nobody has opened it yet." },
      ],
      [
        { id: "m2", title: "Plan", startedAt: "2026-03-28T07:00:00Z", createdAt: YESTERDAY, opens: 3 },
        { label: "Plan", value: "Today 09:00", hint: "Published Yesterday 10:30. Opened 3 times." },
      ],
      [
        { id: "m3", title: "  ", startedAt: YESTERDAY, createdAt: YESTERDAY, opens: "3" },
        { label: "Untitled", value: "Yesterday 10:30", hint: "Published Yesterday 10:30. Nobody has opened it yet." },
      ],
      [{ id: "m4" }, { label: "Untitled", value: "", hint: "Published . Nobody has opened it yet." }],
    ];
    for (const [link, expected] of table) assert.deepEqual(linkLine(link, NOW), expected, String(link.id));
  });

  it("fails its load on an answer that is no list, and says when there are no links", async () => {
    page.service.on("GET /v1/links", () => ({ links: "none" }));
    const section = linksSection(say);
    assert.deepEqual(notes(section.node), ["Loading links…"]);
    await settle();
    assert.equal(section.node.getAttribute("data-load"), "failed");
    assert.equal(warned("links"), 1);
    page.service.on("GET /v1/links", () => ({ links: [] }));
    await section.reload();
    assert.deepEqual(notes(section.node), ["No public links."]);
  });

  it("stops a link with its token after the sheet, and reads the list again", async () => {
    let links = [{ id: "m1", title: HOSTILE, startedAt: YESTERDAY, createdAt: YESTERDAY, opens: 3, token: "tk-1" }];
    page.service.on("GET /v1/links", () => ({ links }));
    page.service.on("DELETE /v1/recordings/m1/link", () => {
      links = [];
      return { link: null };
    });
    const section = linksSection(say);
    document.body.append(section.node);
    await settle();
    assert.deepEqual(lines(section.node), [[HOSTILE, "Yesterday 10:30", "Published Yesterday 10:30. Opened 3 times.", "Stop the link"]]);
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-btn.rm")).click();
    assert.equal(document.querySelector(".sheet-ask")?.textContent, `Stop the link to “${HOSTILE}” from Yesterday 10:30?`);
    assert.equal(page.service.count("DELETE /v1/recordings/m1/link"), 0, "nothing stops before the confirm");
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    const stop = page.service.calls.find((c) => c.method === "DELETE");
    assert.deepEqual(JSON.parse(String(stop?.body)), { token: "tk-1" });
    assert.deepEqual(notes(section.node), ["No public links."]);
    assert.equal(document.querySelectorAll("img").length, 0);
  });

  it("keeps the sheet with the failure and reports it", async () => {
    page.service.on("GET /v1/links", () => ({ links: [{ id: "m1", title: "Plan", opens: 0, token: "tk-1" }] }));
    page.service.on("DELETE /v1/recordings/m1/link", () => {
      throw new ApiError("the link changed", 409);
    });
    const section = linksSection(say);
    await settle();
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-btn.rm")).click();
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    assert.equal(document.querySelector(".sheet-error")?.textContent, "the link changed");
    assert.equal(warned("meeting_link_failed"), 1);
    assert.equal(page.service.count("GET /v1/links"), 1);
  });
});

describe("privacy", () => {
  it("shows the choice it read and sends the flipped one, keeping what the service answered", async () => {
    page.service.on("GET /v1/me", () => ({ privacy: { improve: false } }));
    page.service.on("PUT /v1/me/privacy", (call) => ({ privacy: JSON.parse(String(call.body)) }));
    const section = privacySection(say);
    assert.deepEqual(notes(section.node), ["Loading…"]);
    await settle();
    const row = /** @type {HTMLButtonElement} */ (section.node.querySelector('[data-setting="improve"]'));
    assert.equal(row.getAttribute("aria-checked"), "false");
    assert.equal(row.querySelector(".set-name")?.textContent, "Improving Ulvo");
    row.click();
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.method === "PUT").map((c) => c.body), ['{"improve":true}']);
    assert.equal(row.getAttribute("aria-checked"), "true");
  });

  it("runs a reload asked during a change after it, so the reload reads what the change left", async () => {
    let improve = true;
    const put = held();
    page.service.on("GET /v1/me", () => ({ privacy: { improve } }));
    page.service.on("PUT /v1/me/privacy", () => put.promise);
    const section = privacySection(say);
    await settle();
    const row = /** @type {HTMLButtonElement} */ (section.node.querySelector('[data-setting="improve"]'));
    row.click();
    const reload = section.reload();
    await settle();
    assert.deepEqual(page.service.calls.map((c) => c.method), ["GET", "PUT"], "the reload waits for the change");
    improve = false;
    put.resolve({ privacy: { improve: false } });
    await reload;
    assert.deepEqual(page.service.calls.map((c) => c.method), ["GET", "PUT", "GET"]);
    const now = /** @type {HTMLElement} */ (section.node.querySelector('[data-setting="improve"]'));
    assert.equal(now.getAttribute("aria-checked"), "false");
  });

  it("says a failed change and shows the error box for a failed load", async () => {
    page.service.on("GET /v1/me", () => ({ privacy: { improve: true } }));
    page.service.on("PUT /v1/me/privacy", () => {
      throw new ApiError("no", 500);
    });
    const section = privacySection(say);
    await settle();
    const row = /** @type {HTMLButtonElement} */ (section.node.querySelector('[data-setting="improve"]'));
    row.click();
    await settle();
    assert.deepEqual(said, [["That did not change. Try again.", true]]);
    assert.equal(row.getAttribute("aria-checked"), "true");
    page.service.on("GET /v1/me", () => {
      throw new Error("timed out");
    });
    await section.reload();
    assert.equal(section.node.getAttribute("data-load"), "failed");
    assert.deepEqual(notes(section.node), ["This did not load."]);
  });
});

describe("about", () => {
  it("addresses the legal pages in Bulgarian only for Bulgarian, and the notes and help pages as they are", () => {
    const site = "https://ulvo.test";
    const table = [
      ["en", "https://ulvo.test/privacy", "https://ulvo.test/terms", "https://ulvo.test/claude?lang=en"],
      ["bg", "https://ulvo.test/privacy-bg", "https://ulvo.test/terms-bg", "https://ulvo.test/claude?lang=bg"],
      ["de", "https://ulvo.test/privacy", "https://ulvo.test/terms", "https://ulvo.test/claude?lang=de"],
    ];
    for (const [language, privacy, terms, help] of table) {
      assert.equal(legalUrl(site, "privacy", language), privacy, language);
      assert.equal(legalUrl(site, "terms", language), terms, language);
      assert.equal(helpUrl(site, "claude", language), help, language);
    }
    assert.equal(releaseNotesUrl(site), "https://ulvo.test/release-notes");
  });

  it("shows the build and opens each page through the platform", () => {
    const { node } = aboutSection(say);
    const rows = [...node.querySelectorAll(".set-row")];
    assert.deepEqual(
      rows.map((r) => [r.querySelector(".set-name")?.textContent, r.querySelector(".set-value")?.textContent ?? null]),
      [
        ["Version", "0.1.144-096b35fc"],
        ["What’s new", null],
        ["Report a problem", null],
        ["Privacy policy", null],
        ["Terms of use", null],
      ],
    );
    assert.ok(rows[0].classList.contains("set-stamp"));
    for (const at of [1, 3, 4]) /** @type {HTMLButtonElement} */ (rows[at]).click();
    // Unbundled, the build names no web site: the addresses are the pages' own paths.
    assert.deepEqual(opened, ["/release-notes", "/privacy", "/terms"]);
    /** @type {HTMLButtonElement} */ (rows[2]).click();
    assert.equal(document.querySelector(".sheet-ask")?.textContent, "Report a problem");
  });
});
