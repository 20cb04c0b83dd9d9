import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { loadCompany, resetCompany } from "../../src/account/company.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform } from "../../src/app/page.js";
import { crumbText } from "../../src/diag/trail.js";
import { meetingCalls, typedScreen } from "../../src/meeting/typed.js";
import {
  chooserRows,
  currentChoice,
  linkOf,
  personalFallback,
  qrFits,
  saysKeyOf,
  showsLevels,
  wantsShareButton,
} from "../../src/share/choices.js";
import { closeShareSheet, shareButton, shareSheet, tellShareSheet } from "../../src/share/sheet.js";
import { shareSlot } from "../../src/share/slot.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

const START = Date.UTC(2026, 2, 28, 9, 0, 0);
const PATH = "/v1/recordings/m-1";
const LINK_PATH = PATH + "/link";

const OWNER = Object.freeze({ id: "t-1", name: "Studio $& Co", role: "owner", shareDefault: null, members: 3 });
const MEMBER = Object.freeze({ ...OWNER, role: "member" });

/** A meeting of the user's own, with the given members over it. @param {Record<string, unknown>} [over] */
const meeting = (over = {}) => ({
  id: "m-1",
  title: "Q3 $& costs",
  startedAt: "2026-03-28T08:00:00Z",
  status: "done",
  mine: true,
  summary: "",
  link: null,
  visibility: "own",
  ...over,
});

const LINK = Object.freeze({ url: "http://127.0.0.1:9/s/abc", opens: 3, level: "summary", token: "t-abc" });

/** @type {ReturnType<typeof installFakePage>} */
let page;

const bed = pageBed({
  start: START,
  teardown: () => {
    closeShareSheet();
    bed.time.clock.advance(1000);
  },
});

before(() => {
  /** @type {any} */ (globalThis).HTMLDialogElement = /** @type {any} */ (globalThis.window).HTMLDialogElement;
});
after(() => {
  delete (/** @type {any} */ (globalThis).HTMLDialogElement);
});

beforeEach(() => {
  resetCompany();
  page = installFakePage();
  keepPlatform({ textOut: { copy: async () => {} } });
});

/** Loads the organisation record the page works with. @param {object | null} team */
async function withCompany(team) {
  page.service.on("GET /v1/me", () => ({ id: "u-ana", team }));
  await loadCompany();
}

/** @param {string} selector @returns {HTMLElement | null} */
const $ = (selector) => document.querySelector(selector);
/** @param {string} selector @returns {HTMLElement[]} */
const $$ = (selector) => [...document.querySelectorAll(selector)].map((node) => /** @type {HTMLElement} */ (node));

/** The values of the chooser's rows, the current one marked with a star. */
const rowsShown = () =>
  $$(".share-who .share-who-row").map((row) => (row.classList.contains("on") ? "*" : "") + (row.dataset.value ?? ""));

/** @param {string} value */
const row = (value) => /** @type {HTMLButtonElement} */ ($(`.share-who-row[data-value="${value}"]`));

/** Opens the sheet with the screen's side played by a real typedScreen. @param {any} shown */
function open(shown) {
  const typed = typedScreen(["link", "visibility"]);
  /** @type {{ links: unknown[], visibilities: unknown[], opens: number }} */
  const seen = { links: [], visibilities: [], opens: 0 };
  const handlers = {
    onLink: (/** @type {unknown} */ link) => seen.links.push(link),
    onVisibility: (/** @type {unknown} */ value) => seen.visibilities.push(value),
    linkState: typed.field("link"),
    visState: typed.field("visibility"),
    onOpen: () => {
      seen.opens += 1;
    },
  };
  assert.equal(shareSheet(shown, handlers), true);
  bed.time.clock.runFrames();
  return { typed, seen, handlers };
}

/** @param {HTMLElement | null} node */
const click = (node) => {
  assert.ok(node, "the control is there");
  // A pressed button takes the focus, as it does in the browser.
  node.focus();
  node.dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
};

/** @param {EventTarget} target */
const escape = (target = document.activeElement ?? document.body) =>
  target.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));

describe("who may see a meeting", () => {
  /**
   * @type {{ name: string, meeting: any, company: any, button: boolean, rows: string[], current: string,
   *          says: string, levels: boolean }[]}
   */
  const cases = [
    {
      name: "someone else's meeting, even with a summary and a link",
      meeting: meeting({ mine: false, summary: "Done.", link: LINK, share: "company", visibility: "org" }),
      company: MEMBER,
      button: false,
      rows: ["private", "own", "org"],
      current: "link",
      says: "linkOnSays",
      levels: true,
    },
    {
      name: "a personal meeting without summary or link",
      meeting: meeting({ summary: "  \n" }),
      company: null,
      button: false,
      rows: ["own"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "a personal meeting with a summary",
      meeting: meeting({ summary: "Decided." }),
      company: null,
      button: true,
      rows: ["own", "link"],
      current: "own",
      says: "linkOffSays",
      levels: false,
    },
    {
      name: "a personal meeting with a link to the transcript",
      meeting: meeting({ link: { ...LINK, level: "transcript" } }),
      company: null,
      button: true,
      rows: ["own", "link"],
      current: "link",
      says: "linkOnSaysFull",
      levels: true,
    },
    {
      name: "a link of an unknown level and without a token",
      meeting: meeting({ link: { url: LINK.url, opens: 0, level: "everything" } }),
      company: null,
      button: true,
      rows: ["own", "link"],
      current: "link",
      says: "linkOnSays",
      levels: false,
    },
    {
      name: "the owner's company meeting seen by the team",
      meeting: meeting({ share: "company", visibility: "org", summary: "Decided." }),
      company: OWNER,
      button: true,
      rows: ["own", "org", "link"],
      current: "org",
      says: "shareOrgSays",
      levels: false,
    },
    {
      name: "the owner's company meeting kept to the owner",
      meeting: meeting({ share: "company", visibility: "own" }),
      company: OWNER,
      button: true,
      rows: ["own", "org"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "the owner's company meeting marked private, which the owner has no row for",
      meeting: meeting({ share: "company", visibility: "private" }),
      company: OWNER,
      button: true,
      rows: ["own", "org"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "a member's private company meeting without a summary",
      meeting: meeting({ share: "company", visibility: "private" }),
      company: MEMBER,
      button: true,
      rows: ["private", "own", "org"],
      current: "private",
      says: "sharePrivateSays",
      levels: false,
    },
    {
      name: "a member's company meeting shown to the owner",
      meeting: meeting({ share: "company", visibility: "own", summary: "Decided." }),
      company: MEMBER,
      button: true,
      rows: ["private", "own", "org", "link"],
      current: "own",
      says: "shareOwnSays",
      levels: false,
    },
    {
      name: "a member's personal meeting",
      meeting: meeting({ summary: "Decided." }),
      company: MEMBER,
      button: true,
      rows: ["own", "link"],
      current: "own",
      says: "linkOffSays",
      levels: false,
    },
    {
      name: "a meeting still seen by the company it was recorded in",
      meeting: meeting({ share: "past", visibility: "org" }),
      company: null,
      button: true,
      rows: ["own"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "a past meeting already private",
      meeting: meeting({ share: "past", visibility: "private" }),
      company: MEMBER,
      button: false,
      rows: ["own"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "a company meeting without an organisation",
      meeting: meeting({ share: "company", visibility: "org" }),
      company: null,
      button: false,
      rows: ["own"],
      current: "own",
      says: "shareOwnerSays",
      levels: false,
    },
    {
      name: "a company meeting without an organisation, with a summary",
      meeting: meeting({ share: "company", visibility: "org", summary: "Decided." }),
      company: null,
      button: true,
      rows: ["own", "link"],
      current: "own",
      says: "linkOffSays",
      levels: false,
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      assert.equal(wantsShareButton(c.meeting, c.company), c.button, "button");
      const current = currentChoice(c.meeting, c.company);
      assert.deepEqual(
        chooserRows(c.meeting, c.company).map((r) => r.value),
        c.rows,
        "rows",
      );
      assert.equal(current, c.current, "current row");
      assert.equal(saysKeyOf(c.meeting, c.company, current), c.says, "says");
      assert.equal(showsLevels(c.meeting, c.company), c.levels, "level block");
    });
  }

  it("labels the rows by audience, the company's as the organisation names them", () => {
    const company = meeting({ share: "company", summary: "Decided." });
    assert.deepEqual(chooserRows(company, MEMBER).map((r) => r.key), ["sharePrivate", "shareOwn", "shareOrg", "shareWhoLink"]);
    assert.deepEqual(chooserRows(company, null).map((r) => r.key), ["shareWhoMe", "shareWhoLink"]);
  });

  it("takes a meeting back from its link to the owner alone, or to nobody else for a member", () => {
    assert.equal(personalFallback(OWNER), "own");
    assert.equal(personalFallback(MEMBER), "private");
    assert.equal(personalFallback(null), null);
  });

  it("fits a QR code from 1 to 213 bytes of UTF-8", () => {
    /** @type {[unknown, boolean][]} */
    const table = [
      ["", false],
      ["a", true],
      ["a".repeat(213), true],
      ["a".repeat(214), false],
      ["я".repeat(106) + "a", true],
      ["я".repeat(107), false],
      ["😀".repeat(53) + "a", true],
      [null, false],
    ];
    for (const [text, fits] of table) assert.equal(qrFits(text), fits, String(text).slice(0, 12));
  });

  it("reads a link defensively", () => {
    assert.equal(linkOf(meeting()), null);
    assert.equal(linkOf({ link: "http://x" }), null);
    assert.deepEqual(linkOf({ link: { url: "u", opens: -2, level: "full" } }), { url: "u", opens: 0, level: "summary", token: "" });
  });
});

describe("the share button", () => {
  it("keeps the screen polling before it opens the sheet of a meeting with a link", async () => {
    await withCompany(null);
    let opens = 0;
    const typed = typedScreen(["link", "visibility"]);
    const handlers = {
      onLink: () => {},
      onVisibility: () => {},
      linkState: typed.field("link"),
      visState: typed.field("visibility"),
      onOpen: () => {
        opens += 1;
        assert.equal($(".sheet-back"), null, "onOpen runs before the sheet opens");
      },
    };
    assert.equal(shareButton(meeting(), handlers), null);
    const button = /** @type {HTMLButtonElement} */ (shareButton(meeting({ link: LINK }), handlers));
    assert.equal(button.className, "icon-btn detail-share");
    assert.equal(button.type, "button");
    assert.equal(button.getAttribute("aria-label"), "Share this meeting");
    assert.equal(button.title, "Share this meeting");
    assert.equal(button.querySelector("svg")?.getAttribute("width"), "20");
    document.body.append(button);
    click(button);
    assert.equal(opens, 1);
    assert.ok($(".sheet-back .share-sheet"));

    closeShareSheet();
    const plain = /** @type {HTMLButtonElement} */ (shareButton(meeting({ summary: "Decided." }), handlers));
    click(plain);
    assert.equal(opens, 1, "no link, no polling");
    assert.ok($(".sheet-back .share-sheet"));
  });
});

describe("the share sheet", () => {
  it("has the frame, the order of its content and the meeting's texts as text", async () => {
    await withCompany(MEMBER);
    open(meeting({ share: "company", visibility: "org", link: LINK, summary: "Decided." }));
    const sheet = /** @type {HTMLElement} */ ($(".sheet-back.on > .sheet"));
    assert.equal(sheet.getAttribute("role"), "dialog");
    assert.equal(sheet.getAttribute("aria-modal"), "true");
    const ask = document.getElementById(sheet.getAttribute("aria-labelledby") ?? "");
    assert.match(ask?.id ?? "", /^share-ask-[0-9a-z]{6}$/);
    assert.equal(ask?.className, "sheet-ask");
    assert.equal(ask?.textContent, "Who can see this meeting");
    assert.equal(document.activeElement, $(".sheet > .sheet-btn.sheet-cancel"));
    assert.deepEqual(
      [...(/** @type {HTMLElement} */ ($(".sheet-card > .share-sheet")).children)].map((n) => n.className),
      ["copy-at copy-box", "btn ghost share-qr", "share", "share-state", "share-says share-opens", "btn danger-ghost link-do"],
    );
    assert.equal($(".copy-at .copy-val")?.textContent, LINK.url);
    assert.equal($(".share-qr")?.textContent, "QR code");
    assert.equal($(".share-qr svg")?.getAttribute("width"), "18");
    assert.deepEqual(rowsShown(), ["private", "own", "org", "*link"]);
    assert.equal(row("link").getAttribute("aria-current"), "true");
    assert.equal(row("link").querySelector("svg")?.getAttribute("width"), "18");
    assert.equal(row("org").getAttribute("aria-current"), null);
    assert.deepEqual(
      $$(".share-level .share-who-row").map((r) => (r.classList.contains("on") ? "*" : "") + r.textContent),
      ["*The summary only", "The summary and the transcript"],
    );
    assert.equal($(".share-level-note")?.textContent, "The change takes effect at once for everybody who already has the link.");
    assert.equal(/** @type {HTMLElement} */ ($(".share-state")).hidden, true);
    assert.equal($(".share-opens")?.textContent, "Opened 3 times.");
    assert.match(crumbText(), /share_sheet_opened link=1/);
  });

  it("names the organisation literally in its sentences", async () => {
    await withCompany(MEMBER);
    open(meeting({ share: "company", visibility: "private" }));
    assert.equal($(".share > .share-says")?.textContent, "Only you. Not even the owner of “Studio $& Co”.");
  });

  it("draws the chooser only once the organisation record is known", async () => {
    const me = held();
    page.service.on("GET /v1/me", () => me.promise);
    open(meeting({ share: "company", visibility: "org" }));
    assert.equal($(".share"), null);
    me.resolve({ id: "u-ana", team: OWNER });
    await settle();
    assert.deepEqual(rowsShown(), ["own", "*org"]);
    assert.equal($(".share > .share-says")?.textContent, "Everyone at “Studio $& Co” can see it.");
  });

  it("with a link, choosing a company audience stops the link, then changes who sees it on the visibility queue", async () => {
    await withCompany(MEMBER);
    const stop = held();
    const patch = held();
    page.service.on("DELETE " + LINK_PATH, () => stop.promise);
    page.service.on("PATCH " + PATH, () => patch.promise);
    const { typed, seen } = open(meeting({ share: "company", visibility: "org", link: LINK }));
    click(row("own"));
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.method !== "GET").map((c) => c.method + " " + c.path), ["DELETE " + LINK_PATH]);
    assert.equal(page.service.calls.at(-1)?.body, null, "no token: the sheet stops whatever link the meeting has");
    assert.ok(meetingCalls.pendingFor("link:m-1"));
    assert.ok($$(".share-sheet button").every((b) => /** @type {HTMLButtonElement} */ (b).disabled));

    stop.resolve({ link: null });
    await settle();
    assert.deepEqual(seen.links, [null]);
    const last = page.service.calls.at(-1);
    assert.equal(last?.method + " " + last?.path, "PATCH " + PATH);
    assert.deepEqual(JSON.parse(String(last?.body)), { visibility: "own" });
    assert.ok(meetingCalls.pendingFor("visibility:m-1"), "the visibility change runs on its queue");

    patch.resolve({ id: "m-1", visibility: "own" });
    await settle();
    assert.deepEqual(seen.visibilities, ["own"]);
    assert.equal(typed.field("link").showing(), null);
    assert.equal(typed.field("link").saved(), null);
    assert.equal(typed.field("visibility").showing(), "own");
    assert.equal(typed.field("visibility").saved(), "own");
    assert.deepEqual(rowsShown(), ["private", "*own", "org"]);
    assert.equal($(".copy-at"), null);
    assert.equal($(".share-qr"), null);
    assert.equal($(".share-opens"), null);
    assert.equal(document.activeElement, row("own"), "the focus stays on the picked row");
    assert.match(crumbText(), /meeting_link_stopped opens=3 from=sheet/);
    assert.doesNotMatch(crumbText(), /t-abc|127\.0\.0\.1/);
  });

  it("a personal meeting taken back from its link only stops the link", async () => {
    await withCompany(OWNER);
    page.service.on("DELETE " + LINK_PATH, () => ({ link: null }));
    const { seen } = open(meeting({ link: LINK, visibility: "org" }));
    click(row("own"));
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.method !== "GET").map((c) => c.method), ["DELETE"]);
    assert.deepEqual(seen.visibilities, []);
    assert.deepEqual(rowsShown(), ["*own"], "no summary: without the link there is nothing left to offer");
    assert.equal($(".share > .share-says")?.textContent, "Only you can see it.");
  });

  it("a company meeting already at the chosen audience sends nothing more than the stop", async () => {
    await withCompany(OWNER);
    page.service.on("DELETE " + LINK_PATH, () => ({ link: null }));
    open(meeting({ share: "company", link: LINK, visibility: "org", summary: "Decided." }));
    click(row("org"));
    await settle();
    assert.deepEqual(page.service.calls.filter((c) => c.method !== "GET").map((c) => c.method), ["DELETE"]);
    assert.deepEqual(rowsShown(), ["own", "*org", "link"]);
  });

  it("makes a link, levels it and stops it", async () => {
    await withCompany(null);
    page.service.on("POST " + LINK_PATH, () => ({ link: { url: LINK.url, opens: 0, level: "summary", token: "t-new" } }));
    page.service.on("PATCH " + LINK_PATH, () => ({ link: { url: LINK.url, opens: 0, level: "transcript", token: "t-new" } }));
    page.service.on("DELETE " + LINK_PATH, () => ({ link: null }));
    const { typed, seen } = open(meeting({ summary: "Decided." }));
    assert.equal($(".share > .share-says")?.textContent, "Anybody with the link can read the summary. The recording and the transcript stay with you.");

    click(row("link"));
    await settle();
    const made = page.service.calls.at(-1);
    assert.equal(made?.method, "POST");
    assert.equal(made?.body, null, "no body");
    assert.equal(seen.opens, 1, "a new link keeps the screen polling");
    assert.equal(typed.field("link").saved()?.token, "t-new");
    assert.equal($(".copy-val")?.textContent, LINK.url);
    assert.equal($(".share-opens")?.textContent, "Nobody has opened it yet.");
    assert.equal($(".share > .share-says")?.textContent, "Anyone with the link reads the summary. The recording and the transcript stay with you.");

    click(/** @type {HTMLElement} */ ($('.share-level .share-who-row[data-value="summary"]')));
    await settle();
    assert.equal(page.service.calls.length, made ? page.service.calls.indexOf(made) + 1 : -1, "the current level is no change");
    click(/** @type {HTMLElement} */ ($('.share-level .share-who-row[data-value="transcript"]')));
    await settle();
    assert.deepEqual(JSON.parse(String(page.service.calls.at(-1)?.body)), { level: "transcript", token: "t-new" });
    assert.equal($(".share > .share-says")?.textContent, "Anyone with the link reads the summary and the whole transcript. The recording stays with you.");
    assert.equal($(".share-level .on")?.dataset.value, "transcript");

    click($(".link-do"));
    await settle();
    assert.equal(page.service.calls.at(-1)?.method, "DELETE");
    assert.equal(seen.links.at(-1), null);
    assert.deepEqual(rowsShown(), ["*own", "link"]);
    assert.match(crumbText(), /meeting_link_made[\s\S]*meeting_link_level level=transcript from=sheet[\s\S]*meeting_link_stopped opens=0 from=sheet/);
  });

  it("a level change answered 404 shows no link and says it did not work", async () => {
    await withCompany(null);
    page.service.on("PATCH " + LINK_PATH, () => {
      throw new ApiError("not found", 404);
    });
    const { typed, seen } = open(meeting({ link: LINK }));
    typed.field("link").shows(LINK);
    click(/** @type {HTMLElement} */ ($('.share-level .share-who-row[data-value="transcript"]')));
    await settle();
    assert.deepEqual(JSON.parse(String(page.service.calls.at(-1)?.body)), { level: "transcript", token: "t-abc" });
    assert.deepEqual(seen.links, [null]);
    assert.equal(typed.field("link").showing(), null);
    assert.equal($(".copy-at"), null);
    assert.equal($(".share-level"), null);
    const state = /** @type {HTMLElement} */ ($(".share-state"));
    assert.equal(state.hidden, false);
    assert.equal(state.textContent, "That did not work. Try again.");
    assert.ok(bed.out.lines.some((l) => l.text.includes("share_failed")));
  });

  it("a second action while one runs does nothing, and a failure enables the rows again", async () => {
    await withCompany(null);
    const made = held();
    page.service.on("POST " + LINK_PATH, () => made.promise);
    const { typed, seen } = open(meeting({ summary: "Decided." }));
    click(row("link"));
    await settle();
    for (const button of $$(".share-sheet button")) {
      assert.equal(/** @type {HTMLButtonElement} */ (button).disabled, true);
      button.removeAttribute("disabled");
    }
    click(row("link"));
    click(row("own"));
    await settle();
    assert.equal(page.service.count("POST " + LINK_PATH), 1);
    assert.equal(page.service.calls.filter((c) => c.method !== "GET").length, 1);

    made.reject(new ApiError("boom", 500));
    await settle();
    assert.deepEqual(seen.links, []);
    assert.equal(typed.field("link").failed(1), false, "the ticket was already marked failed");
    assert.equal(typed.field("link").showing(), undefined, "the field keeps what the service last said");
    const state = /** @type {HTMLElement} */ ($(".share-state"));
    assert.equal(state.hidden, false);
    assert.equal(state.textContent, "That did not work. Try again.");
    assert.ok($$(".share-who-row").every((b) => !(/** @type {HTMLButtonElement} */ (b).disabled)));
    assert.deepEqual(rowsShown(), ["*own", "link"]);

    page.service.on("POST " + LINK_PATH, () => ({ link: LINK }));
    click(row("link"));
    await settle();
    assert.equal(/** @type {HTMLElement} */ ($(".share-state")).hidden, true, "the next action hides the error line");
  });

  it("the past block makes the meeting private straight away, or says it could not", async () => {
    await withCompany(null);
    const answer = held();
    page.service.on("PATCH " + PATH, () => answer.promise);
    const { typed, seen } = open(meeting({ share: "past", visibility: "org", summary: "Decided." }));
    assert.equal($(".share-who"), null);
    assert.equal($(".share > .share-says")?.textContent, "This meeting is still visible to the company you recorded it in.");
    const take = /** @type {HTMLButtonElement} */ ($(".share-pick"));
    assert.equal(take.textContent, "Make it private");
    assert.equal(/** @type {HTMLElement} */ ($(".share > .share-state")).hidden, true);

    click(take);
    await settle();
    assert.deepEqual(JSON.parse(String(page.service.calls.at(-1)?.body)), { visibility: "private" });
    assert.equal(meetingCalls.pendingFor("visibility:m-1"), null, "not through the queue");
    assert.equal(/** @type {HTMLButtonElement} */ ($(".share-pick")).disabled, true);
    answer.reject(new ApiError("boom", 500));
    await settle();
    const line = /** @type {HTMLElement} */ ($(".share > .share-state"));
    assert.equal(line.hidden, false);
    assert.equal(line.textContent, "That did not work. Try again.");
    assert.equal(/** @type {HTMLButtonElement} */ ($(".share-pick")).disabled, false);
    assert.equal(/** @type {HTMLElement} */ ($(".share-sheet > .share-state")).hidden, true, "the sheet's own line stays quiet");

    page.service.on("PATCH " + PATH, () => ({ id: "m-1", visibility: "private" }));
    click($(".share-pick"));
    await settle();
    assert.deepEqual(seen.visibilities, ["private"]);
    assert.equal(typed.field("visibility").saved(), "private");
    assert.equal($(".share-pick"), null);
    assert.deepEqual(rowsShown(), ["*own", "link"]);
  });

  it("redraws for a newer meeting only when what it shows changed", async () => {
    await withCompany(MEMBER);
    const first = meeting({ share: "company", visibility: "org", link: LINK, summary: "Decided." });
    open(first);
    const content = /** @type {HTMLElement} */ ($(".share-sheet"));
    let drawn = content.firstElementChild;
    const redrew = () => {
      const now = content.firstElementChild;
      const changed = now !== drawn;
      drawn = now;
      return changed;
    };
    /** @type {[string, any, boolean][]} */
    const table = [
      ["the same meeting again", { ...first }, false],
      ["another summary, status and length", { ...first, summary: "Other.", status: "processing", durationSec: 9 }, false],
      ["another meeting's answer", { ...first, id: "m-2", title: "Else" }, false],
      ["the link's openings", { ...first, link: { ...LINK, opens: 4 } }, true],
      ["the link's level", { ...first, link: { ...LINK, opens: 4, level: "transcript" } }, true],
      ["the link's address", { ...first, link: { ...LINK, opens: 4, level: "transcript", url: LINK.url + "x" } }, true],
      ["a new token only", { ...first, link: { ...LINK, opens: 4, level: "transcript", url: LINK.url + "x", token: "t-2" } }, false],
      ["the visibility", { ...first, visibility: "own", link: { ...LINK, opens: 4, level: "transcript", url: LINK.url + "x" } }, true],
      ["the title", { ...first, visibility: "own", title: "Renamed", link: { ...LINK, opens: 4, level: "transcript", url: LINK.url + "x" } }, true],
      ["the link gone", { ...first, visibility: "own", title: "Renamed", link: null }, true],
    ];
    for (const [what, next, redraws] of table) {
      tellShareSheet(next);
      assert.equal(redrew(), redraws, what);
    }
    assert.equal($(".copy-at"), null);

    const stop = held();
    page.service.on("PATCH " + PATH, () => stop.promise);
    click(row("org"));
    await settle();
    redrew();
    tellShareSheet({ ...first, title: "While it runs" });
    assert.equal(redrew(), false, "not while an action runs");
    stop.resolve({});
    await settle();
    assert.equal(redrew(), true);
  });

  it("Escape hides the QR code before it closes the sheet", async () => {
    await withCompany(null);
    const { seen } = open(meeting({ link: LINK }));
    click($(".share-qr"));
    const dialog = /** @type {HTMLDialogElement} */ ($("dialog.qr-back"));
    assert.ok(dialog.open);
    assert.equal(dialog.getAttribute("aria-label"), "A QR code holding the link to the meeting");
    assert.deepEqual([...dialog.children].map((n) => n.getAttribute("class")), ["qr-name", "qr-art", "qr-close"]);
    assert.equal($(".qr-name")?.textContent, "Q3 $& costs");
    assert.equal($(".qr-close")?.textContent, "Close");
    assert.equal(document.activeElement, $(".qr-close"));
    assert.equal(seen.opens, 1);
    assert.match(crumbText(), /meeting_link_qr_shown bytes=24/);
    const cancel = new window.Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    assert.equal(cancel.defaultPrevented, true, "the dialog's own Escape is held back");

    tellShareSheet(meeting({ link: LINK, title: "" }));
    assert.equal($("dialog.qr-back"), dialog, "the same address keeps the dialog");
    assert.equal($(".qr-name")?.textContent, "Today 10:00", "an untitled meeting is named by its time");

    escape();
    assert.equal($("dialog.qr-back"), null);
    assert.ok($(".sheet-back.on"), "the sheet stays");
    assert.equal(document.activeElement, $(".share-qr"));

    escape();
    assert.equal($(".sheet-back.on"), null);
    bed.time.clock.advance(400);
    assert.equal($(".sheet-back"), null);
  });

  it("the QR code goes when the link's address changes, and its close button gives the focus back", async () => {
    await withCompany(null);
    open(meeting({ link: LINK }));
    click($(".share-qr"));
    tellShareSheet(meeting({ link: { ...LINK, url: LINK.url + "2" } }));
    assert.equal($("dialog.qr-back"), null);
    assert.equal(document.activeElement, $(".share-qr"));
    click($(".share-qr"));
    click($(".qr-close"));
    assert.equal($("dialog.qr-back"), null);
    assert.equal(document.activeElement, $(".share-qr"));
    assert.ok($(".sheet-back.on"));
  });

  it("keeps the screen polling every 30 s while the QR code shows, and stops with the dialog and with the sheet", async () => {
    await withCompany(null);
    const { seen } = open(meeting({ link: LINK }));
    click($(".share-qr"));
    assert.equal(seen.opens, 1, "at once");
    bed.time.clock.advance(29_999);
    assert.equal(seen.opens, 1);
    bed.time.clock.advance(1);
    assert.equal(seen.opens, 2);
    bed.time.clock.advance(30_000);
    assert.equal(seen.opens, 3);
    click($(".qr-close"));
    bed.time.clock.advance(90_000);
    assert.equal(seen.opens, 3, "stopped with the dialog");

    click($(".share-qr"));
    assert.equal(seen.opens, 4);
    closeShareSheet();
    assert.equal($("dialog.qr-back"), null);
    bed.time.clock.advance(90_000);
    assert.equal(seen.opens, 4, "stopped with the sheet");
    assert.equal(bed.time.clock.pending(), 0);
  });

  it("offers no QR code for an address over 213 bytes or without modal dialogs", async () => {
    await withCompany(null);
    open(meeting({ link: { ...LINK, url: "http://127.0.0.1:9/s/" + "a".repeat(192) } }));
    assert.ok($(".share-qr"), "213 bytes");
    open(meeting({ link: { ...LINK, url: "http://127.0.0.1:9/s/" + "a".repeat(193) } }));
    assert.equal($(".sheet-back.on .share-qr"), null, "214 bytes");
    assert.ok($(".sheet-back.on .copy-at"));
    const Dialog = /** @type {any} */ (globalThis).HTMLDialogElement;
    delete (/** @type {any} */ (globalThis).HTMLDialogElement);
    try {
      open(meeting({ link: LINK }));
      assert.equal($(".sheet-back.on .share-qr"), null);
    } finally {
      /** @type {any} */ (globalThis).HTMLDialogElement = Dialog;
    }
  });

  it("copies the address through the platform", async () => {
    await withCompany(null);
    /** @type {string[]} */
    const copied = [];
    keepPlatform({
      textOut: {
        copy: async (/** @type {string} */ text) => {
          copied.push(text);
        },
      },
    });
    open(meeting({ link: LINK }));
    click($(".copy-at button"));
    await settle();
    assert.deepEqual(copied, [LINK.url]);
    assert.match(crumbText(), /meeting_link_copied/);
  });

  it("opening one sheet closes the other, and the cancel button closes it", async () => {
    await withCompany(null);
    open(meeting({ link: LINK }));
    click($(".share-qr"));
    open(meeting({ id: "m-2", summary: "Decided." }));
    assert.equal($$(".sheet-back.on").length, 1);
    assert.equal($("dialog.qr-back"), null, "the first sheet's QR code went with it");
    tellShareSheet(meeting({ id: "m-2", summary: "Decided.", title: "Renamed" }));
    click($(".sheet-back.on .sheet-cancel"));
    assert.equal($(".sheet-back.on"), null);
  });
});

describe("the share slot", () => {
  it("places the button while it is wanted, keeps it across polls and closes the sheet when the screen stops", async () => {
    await withCompany(null);
    const typed = typedScreen(["title", "speakers", "link", "visibility"]);
    /** @type {any} */
    let current = meeting();
    let quiet = 0;
    /** @type {Record<string, unknown>[]} */
    const changes = [];
    const slot = shareSlot({
      meetingId: "m-1",
      meeting: () => current,
      field: typed.field,
      calls: meetingCalls,
      change: (members) => {
        changes.push(members);
        current = { ...current, ...members };
      },
      extendQuiet: () => {
        quiet += 1;
      },
      reload: async () => {},
    });
    document.body.append(slot.node);
    slot.update?.(current);
    assert.equal(slot.node.children.length, 0, "nothing to share yet");

    current = meeting({ summary: "Decided." });
    slot.update?.(current);
    const button = slot.node.querySelector(".detail-share");
    assert.ok(button);
    slot.update?.({ ...current, status: "done" });
    assert.equal(slot.node.querySelector(".detail-share"), button, "the same button");

    page.service.on("POST " + LINK_PATH, () => ({ link: LINK }));
    click(/** @type {HTMLElement} */ (button));
    bed.time.clock.runFrames();
    click(row("link"));
    await settle();
    assert.deepEqual(changes, [{ link: linkOf({ link: LINK }) }]);
    assert.equal(quiet, 1, "the new link keeps the screen polling");

    slot.update?.({ ...current, title: "Renamed" });
    assert.equal($(".sheet-back.on") !== null, true);
    slot.stop?.();
    assert.equal($(".sheet-back.on"), null);
  });
});
