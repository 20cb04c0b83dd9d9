import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import { crumbText } from "../../src/diag/trail.js";
import { typedScreen } from "../../src/meeting/typed.js";
import { resetRoster } from "../../src/people/roster.js";
import { nameSpeaker } from "../../src/transcript/naming.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @typedef {{ label: string, name: string, source?: string }} Entry */

/** @type {ReturnType<typeof installFakePage>} */
let page;
/**
 * What the next PUTs do, in turn: answer as the service would, hold, or fail. An empty script answers.
 * @type {(((body: { label: string, name: string }) => any) | "store")[]}
 */
let script;
/** @type {Entry[]} the service's speakers of m-sync */
let stored;

const PUT = "PUT /v1/recordings/m-sync/speakers";
const ANA = Object.freeze({ label: "speaker_0", name: "Ana Petrova", source: "user" });

const bed = pageBed({
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});
beforeEach(() => {
  resetRoster();
  page = installFakePage();
  script = [];
  stored = [{ ...ANA }];
  page.service.on("GET /v1/people", () => ({ people: [] }));
  page.service.on(PUT, (call) => {
    const body = JSON.parse(String(call.body));
    const step = script.shift() ?? "store";
    const answer = () => {
      stored = stored.filter((s) => s.label !== body.label);
      if (body.name !== "") stored.push({ label: body.label, name: body.name, source: "user" });
      return { speakers: structuredClone(stored) };
    };
    if (step === "store") return answer();
    return Promise.resolve(step(body)).then(answer);
  });
});

/** A meeting screen's speakers field holding the given list, and what was shown of it. @param {Entry[]} [speakers] */
function screenField(speakers = [{ ...ANA }]) {
  const typed = typedScreen(["title", "speakers", "link", "visibility"]);
  typed.settle({ speakers }, typed.stamp());
  const field = typed.field("speakers");
  /** @type {{ names: Record<string, string>, list: Entry[] }[]} */
  const shown = [];
  /** @param {string} label @param {string} text */
  const name = (label, text) =>
    nameSpeaker({ meetingId: "m-sync", label, text, field, apply: (names, list) => shown.push({ names, list }), where: "header" });
  /** @param {string} label @returns {string | undefined} the name the page shows now */
  const showing = (label) => shown.at(-1)?.names[label];
  return { typed, field, shown, name, showing };
}

/** @returns {{ label: string, name: string }[]} the bodies of the PUTs so far */
const puts = () => page.service.calls.filter((c) => c.method + " " + c.path === PUT).map((c) => JSON.parse(String(c.body)));
const reports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] speaker_name:")).map((l) => l.text);
/** An element of the open sheet (it comes on at the next frame). @param {string} selector */
const $ = (selector) => {
  bed.time.clock.runFrames();
  return /** @type {HTMLElement | null} */ (document.querySelector(".sheet-back.on " + selector));
};
const sheetShown = () => {
  bed.time.clock.runFrames();
  return document.querySelector(".sheet-back.on") !== null;
};
/** @param {string} [why] */
const refuse = (why = "busy", status = 500) => () => {
  throw new ApiError(why, status);
};

describe("naming a voice", () => {
  it("shows the name at once, sends the trimmed name, and lands the service's list", async () => {
    const { field, name, showing, shown } = screenField();
    const saving = name("speaker_1", "   Ivan Georgiev  ");
    assert.ok(saving);
    assert.equal(showing("speaker_1"), "Ivan Georgiev", "shown before the service answers");
    assert.equal(showing("speaker_0"), "Ana Petrova");
    assert.equal(await saving, true);
    assert.deepEqual(puts(), [{ label: "speaker_1", name: "Ivan Georgiev" }]);
    assert.deepEqual(field.saved(), [ANA, { label: "speaker_1", name: "Ivan Georgiev", source: "user" }]);
    assert.deepEqual(field.showing(), field.saved());
    assert.deepEqual(shown.at(-1)?.list, field.saved());
    assert.equal(page.service.count("GET /v1/people"), 1, "the people are fetched again");
    assert.match(crumbText(), /speaker_named where=header cleared=0 retries=0/);
    assert.equal(sheetShown(), false);
  });

  it("sends nothing for the name it already has, and cuts a long name without splitting a character", async () => {
    const { name } = screenField();
    assert.equal(name("speaker_0", "  Ana Petrova "), null);
    assert.equal(name("speaker_1", "   "), null, "an unnamed voice cleared is no change");
    const long = "x".repeat(59) + "😀" + "tail";
    await name("speaker_1", long);
    const sent = puts().map((p) => p.name);
    assert.deepEqual(sent, ["x".repeat(59)]);
  });

  it("sends two names of one voice in order; the first failing after the second was given changes nothing", async () => {
    const { field, name, showing } = screenField();
    const first = held();
    script = [() => first.promise, "store"];
    const one = name("speaker_1", "Zora");
    await settle();
    const two = name("speaker_1", "Mira");
    assert.equal(showing("speaker_1"), "Mira");
    await settle();
    assert.equal(puts().length, 1, "the second waits for the first");
    first.reject(new ApiError("down", 500));
    assert.equal(await one, false);
    assert.equal(await two, true);
    assert.deepEqual(puts(), [{ label: "speaker_1", name: "Zora" }, { label: "speaker_1", name: "Mira" }]);
    assert.equal(showing("speaker_1"), "Mira", "the older failure did not roll the newer name back");
    assert.equal(sheetShown(), false, "the older failure asked");
    assert.deepEqual(field.saved(), [ANA, { label: "speaker_1", name: "Mira", source: "user" }]);
    assert.equal(reports().length, 1, "the failure is still reported");
    assert.match(reports()[0], /down.*answered=true status=500/);
  });

  it("an older save landing while a newer one is under way does not show its name", async () => {
    const { name, showing } = screenField();
    const first = held();
    const second = held();
    script = [() => first.promise, () => second.promise];
    void name("speaker_1", "Zora");
    await settle();
    const two = name("speaker_1", "Mira");
    first.resolve();
    await settle();
    await settle();
    assert.equal(showing("speaker_1"), "Mira");
    second.resolve();
    assert.equal(await two, true);
    assert.equal(showing("speaker_1"), "Mira");
  });

  it("saves of different voices do not wait for each other, nor overrule each other", async () => {
    const { name, showing } = screenField();
    const slow = held();
    script = [() => slow.promise, refuse()];
    void name("speaker_1", "Zora");
    const other = name("speaker_2", "Mira");
    assert.equal(await other, false, "the second voice's save went out and failed on its own");
    assert.equal(showing("speaker_2"), undefined, "rolled back");
    assert.equal(showing("speaker_1"), "Zora", "the other voice's name stays");
    assert.equal(sheetShown(), true, "its failure asks, though another voice's save is under way");
    slow.resolve();
    await settle();
    await settle();
    assert.equal(showing("speaker_1"), "Zora");
  });

  it("keeps a voice's source when its name did not change, and calls every changed one the user's", async () => {
    const { field, name } = screenField([{ label: "speaker_0", name: "Ana Petrova", source: "auto" }]);
    stored = [{ label: "speaker_0", name: "Ana Petrova" }, { label: "speaker_3", name: "Dana", source: "auto" }];
    await name("speaker_1", "Zora");
    assert.deepEqual(field.saved(), [
      { label: "speaker_0", name: "Ana Petrova", source: "auto" },
      { label: "speaker_3", name: "Dana", source: "user" },
      { label: "speaker_1", name: "Zora", source: "user" },
    ]);
  });
});

describe("a refused name", () => {
  it("goes back to the saved name and asks; a retry that fails keeps the sheet with the new reason", async () => {
    const { field, name, showing } = screenField();
    script = [refuse("busy"), refuse("overloaded", 503), "store"];
    assert.equal(await name("speaker_1", "Ivan Georgiev"), false);
    assert.equal(showing("speaker_1"), undefined, "the saved name (none) is back");
    assert.deepEqual(field.showing(), [ANA]);
    assert.equal(sheetShown(), true);
    assert.equal($(".sheet-ask")?.textContent, "The name was not saved");
    assert.equal($(".sheet-detail")?.textContent, "«Ivan Georgiev»");
    assert.equal($(".sheet-error")?.textContent, "busy");
    const retry = /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain"));
    assert.equal(retry.textContent, "Retry");

    retry.click();
    await settle();
    await settle();
    assert.equal(sheetShown(), true, "a failed retry keeps the sheet");
    assert.equal($(".sheet-error")?.textContent, "overloaded");
    assert.equal($(".sheet-error")?.hidden, false);
    assert.equal(showing("speaker_1"), undefined);

    retry.click();
    await settle();
    await settle();
    assert.equal(sheetShown(), false, "a retry that went through closes the sheet");
    assert.equal(showing("speaker_1"), "Ivan Georgiev");
    assert.deepEqual(puts().map((p) => p.name), ["Ivan Georgiev", "Ivan Georgiev", "Ivan Georgiev"]);
    assert.match(crumbText(), /speaker_named where=header cleared=0 retries=2/);
    assert.equal(reports().length, 2);
  });

  it("a cleared name that is refused comes back, and the sheet says it was not removed", async () => {
    const { name, showing } = screenField();
    script = [refuse("busy")];
    const saving = name("speaker_0", "  ");
    assert.equal(showing("speaker_0"), undefined, "taken away at once");
    await saving;
    assert.deepEqual(puts(), [{ label: "speaker_0", name: "" }]);
    assert.equal(showing("speaker_0"), "Ana Petrova");
    assert.equal(sheetShown(), true);
    assert.equal($(".sheet-ask")?.textContent, "The name was not removed");
    assert.equal($(".sheet-detail")?.textContent, "«Ana Petrova»");
  });

  const reasons = [
    { what: "the service's own words", fail: refuse("busy"), reason: "busy", answered: true },
    { what: "a refusal without words reads Failed", fail: refuse("HTTP 502", 502), reason: "Failed", answered: true },
    {
      what: "no answer at all reads No connection",
      fail: () => {
        throw new TypeError("Failed to fetch");
      },
      reason: "No connection",
      answered: false,
    },
  ];
  for (const c of reasons) {
    it(`gives the reason: ${c.what}`, async () => {
      const { name } = screenField();
      script = [c.fail];
      await name("speaker_2", "Mira");
      assert.equal(sheetShown(), true);
      assert.equal($(".sheet-error")?.textContent, c.reason);
      assert.equal(reports().length, 1);
      assert.match(reports()[0], new RegExp("answered=" + c.answered));
    });
  }

  const quiet = [
    { what: "a 401", fail: refuse("expired", 401) },
    {
      what: "a user signed out meanwhile",
      fail: () => {
        page.setToken(null);
        throw new ApiError("busy", 500);
      },
    },
  ];
  for (const c of quiet) {
    it(`rolls back without asking after ${c.what}`, async () => {
      const { name, showing } = screenField();
      script = [c.fail];
      await name("speaker_1", "Zora");
      assert.equal(showing("speaker_1"), undefined);
      assert.equal(sheetShown(), false);
    });
    it(`closes the sheet when a retry meets ${c.what}`, async () => {
      const { name } = screenField();
      script = [refuse("busy"), c.fail];
      await name("speaker_1", "Zora");
      assert.equal(sheetShown(), true);
      /** @type {HTMLButtonElement} */ ($(".sheet-btn.plain")).click();
      await settle();
      await settle();
      assert.equal(sheetShown(), false);
      assert.doesNotMatch(crumbText(), /speaker_name_gave_up/, "closing is not the user giving up");
    });
  }

  it("cancelling gives up: the saved name stays and nothing more is sent", async () => {
    const { name, showing } = screenField();
    script = [refuse("busy")];
    await name("speaker_1", "Zora");
    /** @type {HTMLButtonElement} */ ($(".sheet-cancel")).click();
    assert.equal(sheetShown(), false);
    assert.match(crumbText(), /speaker_name_gave_up where=header retries=0/);
    await settle();
    assert.equal(puts().length, 1);
    assert.equal(showing("speaker_1"), undefined);
  });
});
