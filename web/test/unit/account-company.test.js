import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import {
  companyKnown,
  companyRecord,
  ensureCompany,
  loadCompany,
  onCompanyChange,
  readCompany,
  resetCompany,
  setShareDefault,
  teamShareDefault,
} from "../../src/account/company.js";
import { accountFlags, onAccountFlags, refreshAccountFlags, resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { resetPage } from "../../src/app/page.js";
import { held, installFakePage, settle } from "../fakes/page.js";

const TEAM = { id: "t-1", name: "Studio $& Co", role: "member", shareDefault: "org", members: 3 };

/** @type {ReturnType<typeof installFakePage>} */
let page;
/** @type {(() => void)[]} */
let offs = [];

beforeEach(() => {
  resetPage();
  resetCompany();
  resetAccountFlags();
  page = installFakePage();
});
afterEach(() => {
  for (const off of offs) off();
  offs = [];
  resetPage();
});

/** @param {() => void} fn @returns {() => number} how often it was called */
function counted(fn = () => {}) {
  let n = 0;
  offs.push(
    onCompanyChange(() => {
      n += 1;
      fn();
    }),
  );
  return () => n;
}

describe("the organisation record", () => {
  it("loads once, however often the list opens, and keeps what the service said", async () => {
    const answer = held();
    page.service.on("GET /v1/me", () => answer.promise);
    const changes = counted();
    const first = ensureCompany();
    void ensureCompany();
    assert.equal(page.service.count("GET /v1/me"), 1, "a second ask while loading asked again");
    assert.equal(companyKnown(), false);
    answer.resolve({ user: { id: "u-ana" }, team: TEAM });
    await first;
    await ensureCompany();
    assert.equal(page.service.count("GET /v1/me"), 1, "a loaded record was asked for again");
    assert.deepEqual(companyRecord(), TEAM);
    assert.equal(changes(), 1);
  });

  it("drops an answer that comes after the token changed, and loads anew for the next user", async () => {
    const answer = held();
    page.service.on("GET /v1/me", () => answer.promise);
    const changes = counted();
    const loading = ensureCompany();
    page.setToken("tok-boris");
    answer.resolve({ team: TEAM });
    await loading;
    assert.equal(companyRecord(), null);
    assert.equal(companyKnown(), false, "an answer for the old token made the record known");
    assert.equal(changes(), 0);
    page.service.on("GET /v1/me", () => ({ team: { ...TEAM, role: "owner" } }));
    await ensureCompany();
    assert.equal(companyRecord()?.role, "owner");
    assert.equal(page.service.count("GET /v1/me"), 2);
  });

  it("drops an answer that comes after a sign-out's reset", async () => {
    const answer = held();
    page.service.on("GET /v1/me", () => answer.promise);
    const loading = ensureCompany();
    resetCompany();
    answer.resolve({ team: TEAM });
    await loading;
    assert.equal(companyKnown(), false);
    // The reset forgot the load in flight too: the next ask goes out.
    void ensureCompany();
    assert.equal(page.service.count("GET /v1/me"), 2);
  });

  it("a failure makes an unknown record none, keeps a known one, and is tried again", async () => {
    page.service.on("GET /v1/me", () => {
      throw new ApiError("down", 500);
    });
    const changes = counted();
    await ensureCompany();
    assert.equal(companyKnown(), true);
    assert.equal(companyRecord(), null);
    assert.equal(changes(), 1, "the screens were not told to stop waiting");
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    await ensureCompany();
    assert.equal(companyRecord()?.id, "t-1");
    page.service.on("GET /v1/me", () => {
      throw new ApiError("down", 500);
    });
    assert.equal((await loadCompany())?.id, "t-1");
    assert.equal(changes(), 2);
  });

  it("a user without a team has none", async () => {
    page.service.on("GET /v1/me", () => ({ user: { id: "u-solo" }, team: null }));
    await ensureCompany();
    assert.equal(companyKnown(), true);
    assert.equal(companyRecord(), null);
  });

  it("takes the answered share default into the record", async () => {
    page.service.on("GET /v1/me", () => ({ team: TEAM }));
    page.service.on("PUT /v1/me/sharing", () => ({ shareDefault: "own" }));
    await ensureCompany();
    assert.equal(await setShareDefault("own"), "own");
    assert.equal(companyRecord()?.shareDefault, "own");
    assert.deepEqual(page.service.calls.at(-1), { method: "PUT", path: "/v1/me/sharing", body: '{"default":"own"}' });
  });
});

describe("reading the team member", () => {
  /** @type {[string, unknown, any][]} */
  const cases = [
    ["the fixture's team", TEAM, TEAM],
    ["no team", null, null],
    ["a team without an id", { name: "x" }, null],
    ["odd members", { id: "t", name: 7, shareDefault: "everyone", members: "3" },
      { id: "t", name: "", role: "member", shareDefault: null, members: 0 }],
  ];
  for (const [what, team, expected] of cases) it(what, () => assert.deepEqual(readCompany(team), expected));

  /** @type {[string, string, string | null][]} */
  const defaults = [
    ["owner", "private", "own"],
    ["owner", "org", "org"],
    ["member", "private", "private"],
    ["member", "own", "own"],
  ];
  for (const [role, share, expected] of defaults) {
    it(`an ${role}'s "${share}" reads as ${expected}`, () => {
      assert.equal(teamShareDefault({ ...TEAM, role, shareDefault: /** @type {any} */ (share) }), expected);
    });
  }
});

describe("the account flags", () => {
  /** @returns {{ answers: ReturnType<typeof held>[], heard: unknown[] }} */
  function scripted() {
    /** @type {ReturnType<typeof held>[]} */
    const answers = [];
    page.service.on("GET /v1/me", () => {
      const answer = held();
      answers.push(answer);
      return answer.promise;
    });
    /** @type {unknown[]} */
    const heard = [];
    offs.push(onAccountFlags((flags) => heard.push(flags)));
    return { answers, heard };
  }

  it("runs one read at a time, and one more after it however often it was asked", async () => {
    const { answers, heard } = scripted();
    const first = refreshAccountFlags();
    void refreshAccountFlags();
    void refreshAccountFlags();
    assert.equal(answers.length, 1);
    answers[0].resolve({ already: { mac: true } });
    await settle();
    assert.equal(answers.length, 2, "the asks made while reading got no read of their own");
    answers[1].resolve({ already: { mac: true, assistant: true } });
    await first;
    assert.equal(answers.length, 2);
    assert.deepEqual(heard, [{ mac: true, assistant: false }, { mac: true, assistant: true }]);
    assert.deepEqual(accountFlags(), { mac: true, assistant: true });
  });

  it("keeps the defaults when the account has no member for them, and changes nothing on a failure", async () => {
    const { answers, heard } = scripted();
    assert.equal(accountFlags(), undefined);
    const read = refreshAccountFlags();
    answers[0].resolve({ user: {} });
    await read;
    assert.deepEqual(accountFlags(), { mac: false, assistant: false });
    const failing = refreshAccountFlags();
    answers[1].reject(new ApiError("down", 500));
    await failing;
    assert.deepEqual(accountFlags(), { mac: false, assistant: false });
    assert.equal(heard.length, 1);
  });

  it("a reset drops the read under way and its repeat, forgets the flags and says so", async () => {
    const { answers, heard } = scripted();
    const read = refreshAccountFlags();
    void refreshAccountFlags();
    resetAccountFlags();
    answers[0].resolve({ already: { mac: true } });
    await read;
    await settle();
    assert.equal(answers.length, 1, "the repeat asked before the reset still ran");
    assert.equal(accountFlags(), undefined);
    assert.deepEqual(heard, [undefined]);
    // A refresh after the reset runs at once, not behind the dropped one.
    void refreshAccountFlags();
    assert.equal(answers.length, 2);
  });

  it("drops an answer read under another token", async () => {
    const { answers } = scripted();
    const read = refreshAccountFlags();
    page.setToken("tok-boris");
    answers[0].resolve({ already: { mac: true } });
    await read;
    assert.equal(accountFlags(), undefined);
  });
});
