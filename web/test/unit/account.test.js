import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { TEAM_TOLD_KEY, companyRecord, loadCompany, resetCompany, setShareDefault, teamGreeting } from "../../src/account/company.js";
import { refreshAccountFlags, resetAccountFlags } from "../../src/account/flags.js";
import { isInviteAway, putInviteAway } from "../../src/calendar/invites.js";
import { useHost } from "../../src/shared/host.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";
import { MemoryStorage } from "../fakes/storage.js";

const HOSTILE = "<img src=x onerror=alert(1)> Q3 $& costs";
const TEAM = { id: "t-1", name: HOSTILE, role: "member", shareDefault: "own", members: 3 };

pageBed({ start: Date.UTC(2026, 2, 28, 9, 0, 0) });

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {MemoryStorage} */
let storage;

/** @param {Record<string, string>} [initial] @param {{ failRead?: boolean, failWrite?: boolean }} [faults] */
function useStorage(initial = {}, faults = {}) {
  storage = new MemoryStorage(initial, faults);
  useHost({ storage: () => storage });
}

beforeEach(() => {
  useStorage();
  resetCompany();
  resetAccountFlags();
  page = installFakePage();
});

/** @param {Partial<typeof TEAM>} [team] */
async function withTeam(team = {}) {
  page.service.on("GET /v1/me", () => ({ team: { ...TEAM, ...team } }));
  await loadCompany();
}

describe("the share default", () => {
  it("sends exactly the value and takes the answer into the record", async () => {
    await withTeam();
    page.service.on("PUT /v1/me/sharing", () => ({ shareDefault: "private" }));
    assert.equal(await setShareDefault("private"), "private");
    assert.deepEqual(page.service.calls.at(-1), { method: "PUT", path: "/v1/me/sharing", body: '{"default":"private"}' });
    assert.equal(companyRecord()?.shareDefault, "private");
  });

  it("keeps an answer that came for another token out of the record", async () => {
    const rows = [
      { what: "the token changed", between: () => page.setToken("tok-boris") },
      { what: "the user signed out", between: () => resetCompany() },
    ];
    for (const row of rows) {
      page = installFakePage();
      resetCompany();
      await withTeam();
      const answer = held();
      page.service.on("PUT /v1/me/sharing", () => answer.promise);
      const setting = setShareDefault("org");
      row.between();
      answer.resolve({ shareDefault: "org" });
      assert.equal(await setting, "org", row.what);
      assert.notEqual(companyRecord()?.shareDefault, "org", row.what);
    }
  });

  it("writes nothing for an answer that names no default, and passes a refusal on", async () => {
    await withTeam();
    page.service.on("PUT /v1/me/sharing", () => ({ shareDefault: "everyone" }));
    assert.equal(await setShareDefault("org"), null);
    assert.equal(companyRecord()?.shareDefault, "own");
    page.service.on("PUT /v1/me/sharing", () => Promise.reject(new Error("could not connect")));
    await assert.rejects(setShareDefault("org"), { message: "could not connect" });
  });
});

describe("the team greeting", () => {
  /** @param {HTMLElement | null} card */
  const read = (card) =>
    card && [card.className, ...[...card.children].map((c) => [c.tagName.toLowerCase(), c.className, c.textContent])];

  it("greets an owner and a member each in their words, with the name as text", async () => {
    for (const [role, says] of [
      ["owner", `You own “${HOSTILE}”, so you can see every meeting in the team except the ones marked private.`],
      ["member", `The owner of “${HOSTILE}” can see every meeting of yours except the ones you mark private. Your colleagues see nothing until you share it.`],
    ]) {
      await withTeam({ role });
      assert.deepEqual(read(teamGreeting(() => {})), [
        "team-hello",
        ["p", "team-hello-title", "You are in a team now"],
        ["p", "team-hello-says", says],
        ["button", "btn", "Got it"],
      ]);
    }
  });

  it("is read once: the button remembers it here and in storage, then tells the list", async () => {
    await withTeam();
    let told = 0;
    const card = /** @type {HTMLElement} */ (teamGreeting(() => void (told += 1)));
    /** @type {HTMLButtonElement} */ (card.querySelector("button")).click();
    assert.equal(told, 1);
    assert.equal(storage.map.get(TEAM_TOLD_KEY), "u-ana:t-1");
    assert.equal(teamGreeting(() => {}), null);
    // A new page life reads it from storage alone.
    resetCompany();
    await withTeam();
    assert.equal(teamGreeting(() => {}), null);
  });

  it("greets again for another organisation or another user, and never without one", async () => {
    useStorage({ [TEAM_TOLD_KEY]: "u-ana:t-1" });
    assert.equal(teamGreeting(() => {}), null, "a card before the record was known");
    await withTeam();
    assert.equal(teamGreeting(() => {}), null);
    await withTeam({ id: "t-2" });
    assert.ok(teamGreeting(() => {}));
    page = installFakePage({ user: { id: "u-bo", name: "Bo" } });
    resetCompany();
    await withTeam();
    assert.ok(teamGreeting(() => {}));
    page.service.on("GET /v1/me", () => ({ team: null }));
    await loadCompany();
    assert.equal(teamGreeting(() => {}), null);
  });

  it("holds for this page life when storage refuses, until the sign-out's reset", async () => {
    useStorage({}, { failWrite: true });
    await withTeam();
    let told = 0;
    /** @type {HTMLButtonElement} */ (/** @type {HTMLElement} */ (teamGreeting(() => void (told += 1))).querySelector("button")).click();
    assert.equal(told, 1, "a refused write kept the list from hearing");
    assert.equal(teamGreeting(() => {}), null);
    resetCompany();
    await withTeam();
    assert.ok(teamGreeting(() => {}), "the reset kept the memory");
  });

  it("greets when storage cannot be read at all", async () => {
    useStorage({ [TEAM_TOLD_KEY]: "u-ana:t-1" }, { failRead: true });
    await withTeam();
    assert.ok(teamGreeting(() => {}));
  });
});

describe("the account flags' reset", () => {
  it("empties the invite cards' put-aways of this page life", async () => {
    useStorage({}, { failWrite: true });
    page.service.on("GET /v1/me", () => ({ already: { mac: false, assistant: false } }));
    await refreshAccountFlags();
    putInviteAway("assistant");
    assert.equal(isInviteAway("assistant", Date.now()), true);
    resetAccountFlags();
    await settle();
    assert.equal(isInviteAway("assistant", Date.now()), false, "a put-away outlived the sign-out");
  });

  it("leaves the stored put-aways, which belong to the user across sign-ins", () => {
    putInviteAway("assistant");
    resetAccountFlags();
    assert.equal(isInviteAway("assistant", Date.now()), true);
  });
});
