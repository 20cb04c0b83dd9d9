import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { companyRecord, loadCompany, resetCompany } from "../../src/account/company.js";
import { resetAccountFlags } from "../../src/account/flags.js";
import { resetIdentities } from "../../src/account/identities.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform, publishRouter } from "../../src/app/page.js";
import { leaveBlocked, memberLabel, orgSection, shareChoice } from "../../src/settings/org-section.js";
import { SETTINGS_PLACES, isPlaceKey, placeOf } from "../../src/settings/places.js";
import { headerLines, settingsScreen } from "../../src/settings/screen.js";
import { initLanguage } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { eventWith } from "../fakes/dom.js";
import { installFakePage, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const HOSTILE = "<img src=x onerror=alert(1)> Q3 $& costs";
const TEAM = { id: "t-1", name: HOSTILE, role: "owner", shareDefault: "private", members: 3 };

/** @type {(() => void)[]} */
let stops = [];
const bed = pageBed({
  start: Date.UTC(2026, 2, 28, 9, 0, 0),
  teardown: () => {
    for (const stop of stops.splice(0)) stop();
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {[string, boolean][]} */
let said;
/** @type {[string, unknown][]} */
let trips;
let hostStops = 0;

const say = (/** @type {string} */ text, /** @type {boolean | undefined} */ bad) => void said.push([text, bad === true]);

/** A router that notes where each call would have gone. */
function recordingRouter() {
  /** @param {string} name */
  const to = (name) => (/** @type {unknown} */ options) => void trips.push([name, options]);
  return {
    toProfile: to("profile"),
    toList: to("list"),
    toPeople: to("people"),
    toPerson: to("person"),
    toAssistant: to("assistant"),
    toSignIn: to("signin"),
  };
}

/** This computer's block, as the platform builds it, with its stop counted. */
function hostSettings() {
  const node = document.createElement("div");
  node.className = "set-section host-block";
  return { node, reload: () => {}, stop: () => void (hostStops += 1) };
}

beforeEach(() => {
  page = installFakePage();
  said = [];
  trips = [];
  hostStops = 0;
  resetCompany();
  resetAccountFlags();
  resetIdentities();
  keepPlatform({ build: "0.1.144-096b35fc", surface: "windows", hostSettings, openExternal: () => {} });
  publishRouter(recordingRouter());
});

/** Builds the screen and keeps it stopped after the test. @param {any} options @param {() => void} [closer] */
function build(options = {}, closer) {
  const screen = settingsScreen(recordingRouter(), options, closer);
  document.body.append(screen.node);
  stops.push(screen.stop);
  return screen;
}

/** @param {{ node: HTMLElement }} screen @returns {string[]} the content's parts in order */
const parts = (screen) => [...screen.node.querySelectorAll(".settings-body > [data-part]")].map((n) => /** @type {HTMLElement} */ (n).dataset.part ?? "");

/** @param {Partial<typeof TEAM>} team @param {unknown[]} [members] */
async function withTeam(team, members) {
  page.service.on("GET /v1/me", () => ({ team: { ...TEAM, ...team } }));
  if (members) page.service.on("GET /v1/orgs/me", () => ({ org: { members } }));
  await loadCompany();
}

/** The share row as a user reads it: the shown value, the hint and, once opened, the choices. */
function shareFacts(/** @type {HTMLElement} */ node) {
  const row = /** @type {HTMLElement} */ (node.querySelector('[data-setting="sharedefault"]'));
  const head = /** @type {HTMLButtonElement} */ (row.querySelector(":scope > .set-row"));
  if (head.getAttribute("aria-expanded") !== "true") head.click();
  return {
    shown: row.querySelector(":scope > .set-row .set-value")?.textContent,
    hint: row.querySelector(".set-hint")?.textContent,
    options: [...row.querySelectorAll(".set-choice .set-name")].map((n) => n.textContent),
    choose: (/** @type {string} */ name) =>
      /** @type {HTMLButtonElement} */ ([...row.querySelectorAll(".set-choice")].find((c) => c.textContent === name)).click(),
  };
}

const members = (/** @type {HTMLElement} */ node) => [...node.querySelectorAll(".set-act")].map((l) => l.querySelector(".set-name")?.textContent);
const sheetText = (/** @type {string} */ selector) => document.querySelector(selector)?.textContent ?? null;
const warned = (/** @type {string} */ kind) =>
  bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] " + kind + ":")).length;

describe("the places", () => {
  it("are the seven, in order, each with its glyph and title", () => {
    assert.deepEqual(
      SETTINGS_PLACES.map((p) => [p.key, p.glyph, p.title]),
      [
        ["signin", "key-round", "signInMethods"],
        ["calendar", "calendar", "calendars"],
        ["reminders", "bell", "reminderGroup"],
        ["devices", "monitor-smartphone", "devices"],
        ["shared", "link", "sharedLinks"],
        ["privacy", "shield", "settingsPrivacy"],
        ["about", "info", "about"],
      ],
    );
    for (const p of SETTINGS_PLACES) assert.equal(placeOf(p.key), p);
    assert.ok(Object.isFrozen(SETTINGS_PLACES) && Object.isFrozen(SETTINGS_PLACES[0]));
  });

  it("throw the same Cyrillic text in every language for any other key", () => {
    for (const lang of ["en", "bg", "de"]) {
      initLanguage({ storage: new MemoryStorage({ lang }) });
      for (const key of ["profile", "", "Signin", "toString"]) {
        assert.throws(() => placeOf(key), { message: `Настройки has no place named ${key}` }, `${lang} ${key}`);
        assert.equal(isPlaceKey(key), false);
      }
    }
    initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
  });
});

describe("the settings' three forms", () => {
  const FRAME = ["header", "app", "host", "org"];
  const ALL = ["signin", "calendar", "reminders", "devices", "shared", "privacy", "about"];
  const PEOPLE = { screen: "people" };
  const rows = [
    { what: "the main page", options: { from: PEOPLE }, close: false, parts: [...FRAME, "places", "out", "state"],
      back: "‹ People", trip: ["people", undefined] },
    { what: "the main page from the list", options: {}, close: false, parts: [...FRAME, "places", "out", "state"],
      back: "‹ Meetings", trip: ["list", undefined] },
    { what: "a door page", options: { from: PEOPLE, door: "devices" }, close: false, parts: ["devices", "state"],
      back: "‹ Settings", trip: ["profile", { from: PEOPLE }] },
    { what: "the calendar's door page", options: { door: "calendar", via: "list" }, close: false, parts: ["calendar", "state"],
      back: "‹ Settings", trip: ["profile", { from: undefined }] },
    { what: "the overlay", options: { from: PEOPLE }, close: true, parts: [...FRAME, ...ALL, "out", "state"],
      back: "‹ People", trip: null },
    { what: "the overlay opened for a door", options: { door: "calendar" }, close: true, parts: [...FRAME, ...ALL, "out", "state"],
      back: "‹ Meetings", trip: null },
  ];
  for (const row of rows) {
    it(row.what, () => {
      let closed = 0;
      const screen = build(row.options, row.close ? () => void (closed += 1) : undefined);
      assert.equal(screen.name, "profile");
      assert.equal(screen.from, /** @type {any} */ (row.options).from);
      assert.equal(screen.node.dataset.screen, "profile");
      assert.deepEqual(parts(screen), row.parts);
      assert.equal(screen.node.classList.contains("panel"), row.close);
      const back = /** @type {HTMLButtonElement} */ (screen.node.querySelector(".bar > .back"));
      assert.equal(back.textContent, row.back);
      back.click();
      if (row.close) {
        assert.equal(closed, 1);
        assert.deepEqual(trips, [], "the overlay's back navigated instead of closing");
        assert.equal(screen.node.querySelector(".bar > .panel-title")?.textContent, "Settings");
        assert.ok(screen.node.querySelector(":scope > .panel-cols > .panel-rail + .panel-pane > .settings-body"));
      } else {
        assert.deepEqual(trips, [row.trip]);
        assert.equal(screen.node.querySelector(".panel-cols, .panel-rail"), null);
      }
    });
  }

  it("takes the overlay's closer from the options too", () => {
    let closed = 0;
    const screen = build({ close: () => void (closed += 1) });
    assert.ok(screen.node.classList.contains("panel"));
    /** @type {HTMLButtonElement} */ (screen.node.querySelector(".bar > .back")).click();
    assert.equal(closed, 1);
  });

  it("refuses a door that names no place", () => {
    assert.throws(() => settingsScreen(recordingRouter(), { door: "billing" }), { message: "Настройки has no place named billing" });
  });

  it("lists the places on the main page, each opening its own page from the same origin", () => {
    const from = { screen: "people" };
    const router = recordingRouter();
    const screen = settingsScreen(router, { from });
    stops.push(screen.stop);
    const doors = [...screen.node.querySelectorAll(".set-places .set-door")];
    assert.deepEqual(
      doors.map((d) => d.querySelector(".set-name")?.textContent),
      ["Ways to sign in", "Calendar", "Meeting reminders", "Devices", "Public links", "Privacy", "About"],
    );
    /** @type {HTMLButtonElement} */ (doors[3]).click();
    /** @type {HTMLButtonElement} */ (doors[6]).click();
    assert.deepEqual(trips, [["profile", { from, door: "devices" }], ["profile", { from, door: "about" }]]);
  });

  it("says through the hidden state line, plainly or as a failure", async () => {
    await withTeam({ role: "owner" }, [{ userId: "u-ana", role: "owner" }, { userId: "u-bo", name: "Bo", role: "member" }]);
    const screen = build({});
    await settle();
    const state = /** @type {HTMLElement} */ (screen.node.querySelector(".settings-body > p.state"));
    assert.ok(state.hidden);
    /** @type {HTMLButtonElement} */ ([...screen.node.querySelectorAll(".set-row")].find((r) => r.textContent?.startsWith("Leave"))).click();
    assert.deepEqual([state.hidden, state.className, state.textContent], [false, "state bad", "You are the only owner — remove everybody else first."]);
    assert.equal(document.querySelector(".sheet-back") === null, true, "a sheet opened all the same");
  });
});

describe("the header", () => {
  const rows = [
    { user: { id: "u-1", name: "Ana Petrova", email: "ana@example.test" }, name: "Ana Petrova", sub: "ana@example.test" },
    { user: { id: "u-1", name: "  Ana  ", email: "" }, name: "Ana", sub: null },
    { user: { id: "u-1", name: " ", email: "ana@example.test" }, name: "ana@example.test", sub: null },
    { user: { id: "0123456789abcdef", name: null }, name: "#01234567", sub: "Apple account" },
    { user: { id: "abc" }, name: "#abc", sub: "Apple account" },
    { user: null, name: "#", sub: "Apple account" },
  ];
  it("names the user by the first thing the account has", () => {
    for (const row of rows) assert.deepEqual(headerLines(row.user), { name: row.name, sub: row.sub }, JSON.stringify(row.user));
  });

  it("shows the name as text over a 56 px avatar", () => {
    page = installFakePage({ user: { id: "u-x", name: HOSTILE, email: "x@example.test" } });
    const screen = build({});
    const header = /** @type {HTMLElement} */ (screen.node.querySelector(".profile-id"));
    const avatar = /** @type {HTMLElement} */ (header.querySelector(".avatar"));
    assert.equal(avatar.style.getPropertyValue("width"), "56px");
    assert.equal(header.querySelector(".profile-name")?.textContent, HOSTILE);
    assert.equal(header.querySelector("img"), null);
    assert.equal(header.querySelector(".profile-sub")?.textContent, "x@example.test");
  });
});

describe("the organisation", () => {
  const OWN = `You and the owner of “${HOSTILE}”.`;
  const ORG = `Everyone at “${HOSTILE}” can see it.`;
  const PRIVATE = `Only you. Not even the owner of “${HOSTILE}”.`;
  const rows = [
    { role: "owner", value: "own", options: ["Mine", "The team"], shown: "Mine", hint: "Only you can see it." },
    { role: "owner", value: "org", options: ["Mine", "The team"], shown: "The team", hint: ORG },
    { role: "owner", value: "private", options: ["Mine", "The team"], shown: "Mine", hint: "Only you can see it." },
    { role: "member", value: "own", options: ["Private", "Mine", "The team"], shown: "Mine", hint: OWN },
    { role: "member", value: "org", options: ["Private", "Mine", "The team"], shown: "The team", hint: ORG },
    { role: "member", value: "private", options: ["Private", "Mine", "The team"], shown: "Private", hint: PRIVATE },
  ];
  for (const row of rows) {
    it(`offers, shows and explains the default for a ${row.role} with "${row.value}"`, async () => {
      await withTeam({ role: row.role, shareDefault: /** @type {any} */ (row.value) }, []);
      const section = orgSection(say);
      stops.push(section.stop);
      assert.equal(section.node.querySelector(".set-head")?.textContent, HOSTILE);
      assert.equal(section.node.querySelector(".set-head")?.getAttribute("data-glyph"), "user");
      const facts = shareFacts(section.node);
      assert.deepEqual([facts.options, facts.shown, facts.hint], [row.options, row.shown, row.hint]);
      const company = /** @type {any} */ (companyRecord());
      assert.equal(shareChoice(company).shown, { Mine: "own", "The team": "org", Private: "private" }[row.shown]);
    });
  }

  it("sends a new default, shows the answer, and sends nothing for the one shown", async () => {
    await withTeam({ role: "owner", shareDefault: "private" }, []);
    page.service.on("PUT /v1/me/sharing", (call) => ({ shareDefault: JSON.parse(String(call.body)).default }));
    const section = orgSection(say);
    stops.push(section.stop);
    shareFacts(section.node).choose("Mine");
    await settle();
    assert.equal(page.service.count("PUT /v1/me/sharing"), 0, "picking the shown value sent a change");
    shareFacts(section.node).choose("The team");
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.method === "PUT").map((c) => c.body), ['{"default":"org"}']);
    const facts = shareFacts(section.node);
    assert.deepEqual([facts.shown, facts.hint], ["The team", `Everyone at “${HOSTILE}” can see it.`]);
    assert.equal(companyRecord()?.shareDefault, "org");
  });

  it("says a failed change and keeps what was shown", async () => {
    await withTeam({ role: "member", shareDefault: "own" }, []);
    page.service.on("PUT /v1/me/sharing", () => {
      throw new ApiError("no team", 409);
    });
    const section = orgSection(say);
    stops.push(section.stop);
    shareFacts(section.node).choose("Private");
    await settle();
    assert.deepEqual(said, [["That did not change. Try again.", true]]);
    assert.equal(shareFacts(section.node).shown, "Mine");
  });

  it("labels each other member by trimmed name, e-mail or id, as text", async () => {
    const table = [
      [{ userId: "u-1", name: "  Bo Ek ", email: "bo@x.test" }, "Bo Ek"],
      [{ userId: "u-2", name: "   ", email: " cy@x.test " }, "cy@x.test"],
      [{ userId: "0123456789", name: "", email: "" }, "01234567"],
      [{ userId: "u-4", name: HOSTILE }, HOSTILE],
    ];
    for (const [member, label] of table) assert.equal(memberLabel(/** @type {any} */ (member)), label);
    await withTeam({ role: "owner" }, [
      { userId: "u-ana", name: "Ana Petrova", role: "owner" },
      ...table.map(([member]) => ({ role: "member", ...(/** @type {object} */ (member)) })),
    ]);
    const section = orgSection(say);
    stops.push(section.stop);
    await settle();
    assert.deepEqual(members(section.node), table.map(([, label]) => label), "the user is listed among the members");
    assert.equal(section.node.querySelector("img"), null);
  });

  it("shows members only to the owner, and leaves the list out when it does not load", async () => {
    await withTeam({ role: "member" }, [{ userId: "u-bo", name: "Bo", role: "owner" }]);
    let section = orgSection(say);
    stops.push(section.stop);
    await settle();
    assert.deepEqual(members(section.node), []);
    assert.equal(page.service.count("GET /v1/orgs/me"), 0, "a member's settings read the members");
    await withTeam({ role: "owner" });
    page.service.on("GET /v1/orgs/me", () => {
      throw new ApiError("down", 500);
    });
    section = orgSection(say);
    stops.push(section.stop);
    await settle();
    assert.deepEqual(members(section.node), []);
    assert.deepEqual(
      [...section.node.querySelectorAll(".set-group > *")].map((n) => n.className),
      ["set-choice-row", "set-row"],
    );
  });

  it("removes a member after the sheet, by an id that stays one path segment, and reads again", async () => {
    await withTeam({ role: "owner" }, [{ userId: "u-ana", role: "owner" }, { userId: "u/bo?", name: "Bo", role: "member" }]);
    page.service.on("DELETE /v1/orgs/members/u%2Fbo%3F", () => ({}));
    const section = orgSection(say);
    stops.push(section.stop);
    await settle();
    /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-act .set-btn.rm")).click();
    assert.equal(sheetText(".sheet-ask"), `Remove Bo from «${HOSTILE}»?`);
    assert.equal(sheetText(".sheet-detail"), "They will stop seeing the team’s shared meetings. Existing recordings do not change.");
    const before = page.service.count("GET /v1/me");
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    assert.equal(page.service.count("DELETE /v1/orgs/members/u%2Fbo%3F"), 1);
    assert.equal(page.service.count("GET /v1/me"), before + 1, "the record was not read again");
  });
});

describe("leaving the organisation", () => {
  const rows = [
    { what: "an owner with members and no other owner", role: "owner",
      members: [{ userId: "u-ana", role: "owner" }, { userId: "u-bo", role: "member" }], blocked: true },
    { what: "an owner alone", role: "owner", members: [{ userId: "u-ana", role: "owner" }], blocked: false },
    { what: "an owner beside another owner", role: "owner",
      members: [{ userId: "u-ana", role: "owner" }, { userId: "u-bo", role: "member" }, { userId: "u-cy", role: "owner" }], blocked: false },
    { what: "an owner whose members did not load", role: "owner", members: null, blocked: false },
    { what: "a member", role: "member", members: [{ userId: "u-bo", role: "owner" }, { userId: "u-ana", role: "member" }], blocked: false },
  ];
  for (const row of rows) {
    it(row.what, async () => {
      page.service.on("GET /v1/me", () => ({ team: { ...TEAM, role: row.role } }));
      if (row.members) page.service.on("GET /v1/orgs/me", () => ({ org: { members: row.members } }));
      await loadCompany();
      const others = row.members ? row.members.filter((m) => m.userId !== "u-ana").map((m) => ({ name: "", email: "", ...m })) : null;
      assert.equal(leaveBlocked(/** @type {any} */ (companyRecord()), row.role === "owner" ? others : null), row.blocked);
      const section = orgSection(say);
      stops.push(section.stop);
      await settle();
      const leave = /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-group > .set-row"));
      assert.equal(leave.querySelector(".set-name")?.textContent, `Leave «${HOSTILE}»`);
      leave.click();
      if (row.blocked) {
        assert.deepEqual(said, [["You are the only owner — remove everybody else first.", true]]);
        assert.equal(document.querySelector(".sheet-back") === null, true, "a sheet opened");
      } else {
        assert.deepEqual(said, []);
        assert.equal(sheetText(".sheet-ask"), `Leave «${HOSTILE}»?`);
        assert.equal(sheetText(".sheet-btn.danger"), "Leave");
      }
    });
  }

  it("leaves as \"me\", and the screen drops the section once the record says no team", async () => {
    await withTeam({ role: "member" });
    page.service.on("DELETE /v1/orgs/members/me", () => {
      page.service.on("GET /v1/me", () => ({ team: null }));
      return {};
    });
    const screen = build({});
    const org = /** @type {HTMLElement} */ (screen.node.querySelector('[data-part="org"]'));
    assert.equal(org.querySelector(".set-head")?.textContent, HOSTILE);
    /** @type {HTMLButtonElement} */ (org.querySelector(".set-group > .set-row")).click();
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
    await settle();
    assert.equal(page.service.count("DELETE /v1/orgs/members/me"), 1);
    assert.equal(companyRecord(), null);
    assert.equal(org.children.length, 0);
    bed.time.clock.advance(1000);
    assert.equal(document.querySelector(".sheet-back") === null, true, "the sheet stayed open");
  });

  it("fails the sheet with the only-owner text on a 409, else with the service's words, and reports both", async () => {
    await withTeam({ role: "member" });
    const section = orgSection(say);
    stops.push(section.stop);
    for (const [failure, shown] of [
      [new ApiError("only owner", 409), "You are the only owner — remove everybody else first."],
      [new ApiError("the team is locked", 423), "the team is locked"],
    ]) {
      page.service.on("DELETE /v1/orgs/members/me", () => {
        throw failure;
      });
      const before = warned("company_change_failed");
      /** @type {HTMLButtonElement} */ (section.node.querySelector(".set-group > .set-row")).click();
      /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-btn.danger")).click();
      await settle();
      assert.equal(sheetText(".sheet-error"), shown);
      assert.equal(warned("company_change_failed"), before + 1);
      document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
      bed.time.clock.advance(1000);
    }
  });
});

describe("the screen over time", () => {
  it("draws the organisation anew on every change of the record", async () => {
    const screen = build({});
    const org = /** @type {HTMLElement} */ (screen.node.querySelector('[data-part="org"]'));
    await settle();
    assert.equal(org.children.length, 0, "a section stood for no record");
    await withTeam({ role: "member", name: "First" });
    assert.equal(org.querySelector(".set-head")?.textContent, "First");
    await withTeam({ role: "member", name: "Second" });
    assert.equal(org.querySelector(".set-head")?.textContent, "Second");
    assert.equal(org.querySelectorAll(".set-section").length, 1);
  });

  it("reads the notices, links and devices again on a window focus, until it stops", async () => {
    page.service.on("GET /v1/sessions", () => ({ sessions: [] }));
    page.service.on("GET /v1/links", () => ({ links: [] }));
    const screen = build({}, () => {});
    await settle();
    const counts = () => [page.service.count("GET /v1/sessions"), page.service.count("GET /v1/links")];
    const first = counts();
    window.dispatchEvent(new window.Event("focus"));
    await settle();
    assert.deepEqual(counts(), first.map((n) => n + 1));
    screen.stop();
    window.dispatchEvent(new window.Event("focus"));
    await settle();
    assert.deepEqual(counts(), first.map((n) => n + 1), "a stopped screen still read");
  });

  it("reads every section again on a pull, the organisation through its record", async () => {
    let hostReloads = 0;
    keepPlatform({ build: "dev", surface: "windows", openExternal: () => {},
                   hostSettings: () => ({ ...hostSettings(), reload: () => void (hostReloads += 1) }) });
    await withTeam({ role: "member" });
    const routes = ["GET /v1/sessions", "GET /v1/identities", "GET /v1/calendars", "GET /v1/me", "GET /v1/links"];
    const counts = () => routes.map((r) => page.service.count(r));
    const screen = build({}, () => {});
    await settle();
    const before = counts();
    page.service.on("GET /v1/me", () => ({ team: { ...TEAM, role: "member", name: "Renamed" } }));
    const fire = (/** @type {string} */ type, /** @type {number | null} */ y) =>
      document.dispatchEvent(eventWith(type, { touches: y === null ? [] : [{ clientX: 10, clientY: y }] }));
    fire("touchstart", 100);
    fire("touchmove", 300);
    fire("touchend", null);
    await settle();
    const after = counts();
    for (const [i, route] of routes.entries()) assert.ok(after[i] > before[i], `${route} was not read again`);
    assert.equal(hostReloads, 1);
    assert.equal(screen.node.querySelector('[data-part="org"] .set-head')?.textContent, "Renamed");
  });

  it("stops this computer's block, and no longer follows the record once stopped", async () => {
    const screen = build({});
    const org = /** @type {HTMLElement} */ (screen.node.querySelector('[data-part="org"]'));
    screen.stop();
    screen.stop();
    assert.equal(hostStops, 1);
    await withTeam({ role: "member", name: "Later" });
    assert.equal(org.children.length, 0);
  });

  it("does not watch the focus on a page that has nothing to read again", async () => {
    page.service.on("GET /v1/identities", () => ({ identities: [] }));
    build({ door: "signin" });
    await settle();
    const before = page.service.calls.length;
    window.dispatchEvent(new window.Event("focus"));
    await settle();
    assert.equal(page.service.calls.length, before);
  });
});
