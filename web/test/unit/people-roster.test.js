import assert from "node:assert/strict";
import { beforeEach, describe, it } from "node:test";
import { ApiError } from "../../src/api/request.js";
import {
  dropPerson,
  findByName,
  loadRoster,
  peopleRoster,
  personName,
  reloadRoster,
  resetRoster,
  rosterFailed,
  rosterNow,
} from "../../src/people/roster.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage } from "../fakes/page.js";

const ANA_PEOPLE = [
  { id: "p-1", name: "Ivan Georgiev", meetings: 4 },
  { id: "p-2", name: "Ivo Ivanov", meetings: 1 },
];
const BORIS_PEOPLE = [{ id: "p-9", name: "Мария Колева", meetings: 2 }];

/** The signed-in user; a test changes who it is by changing its id. */
const user = { id: "u-ana" };
/** @type {ReturnType<typeof installFakePage>} */
let page;

const bed = pageBed({ clock: false });
beforeEach(() => {
  resetRoster();
  user.id = "u-ana";
  page = installFakePage({ user });
});

const GET = "GET /v1/people";
const reports = () => bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] people:"));

describe("the people roster", () => {
  it("serves three callers with one request, and keeps answering from memory until forced", async () => {
    page.service.on(GET, () => ({ people: ANA_PEOPLE }));
    const answers = await Promise.all([loadRoster(), loadRoster(false), loadRoster()]);
    assert.equal(page.service.count(GET), 1);
    for (const answer of answers) assert.deepEqual(answer, ANA_PEOPLE);
    assert.deepEqual(rosterNow(), ANA_PEOPLE);
    assert.equal(peopleRoster.owner, "u-ana");

    await loadRoster();
    assert.equal(page.service.count(GET), 1, "a finished load still answers");
    page.service.on(GET, () => ({ people: [...ANA_PEOPLE, { id: "p-3", name: "Zora", meetings: 1 }] }));
    const fresh = await reloadRoster();
    assert.equal(page.service.count(GET), 2);
    assert.deepEqual(fresh.map((p) => p.name), ["Ivan Georgiev", "Ivo Ivanov", "Zora"]);
    assert.equal(personName("p-3"), "Zora");
  });

  it("drops the answer of a load that a forced load replaced", async () => {
    const first = held();
    const second = held();
    const answers = [first, second];
    page.service.on(GET, () => /** @type {any} */ (answers.shift()).promise);
    const older = loadRoster();
    const newer = reloadRoster();
    second.resolve({ people: ANA_PEOPLE });
    assert.deepEqual(await newer, ANA_PEOPLE);
    first.resolve({ people: [{ id: "p-old", name: "Stale", meetings: 1 }] });
    assert.deepEqual(await older, ANA_PEOPLE, "the stale answer answers the roster as it stands");
    assert.deepEqual(rosterNow(), ANA_PEOPLE);
  });

  it("belongs to one user: another sign-in empties it, and an answer for the one before is dropped", async () => {
    page.service.on(GET, () => ({ people: ANA_PEOPLE }));
    await loadRoster();
    const late = held();
    page.service.on(GET, () => late.promise);
    const anas = reloadRoster();

    user.id = "u-boris";
    assert.deepEqual(rosterNow(), [], "someone else's list is not shown");
    assert.equal(personName("p-1"), null);
    late.resolve({ people: ANA_PEOPLE });
    assert.deepEqual(await anas, []);
    assert.deepEqual(rosterNow(), []);

    page.service.on(GET, () => ({ people: BORIS_PEOPLE }));
    assert.deepEqual(await loadRoster(), BORIS_PEOPLE, "the new user's load is not the old user's pending one");
    assert.equal(peopleRoster.owner, "u-boris");
    assert.equal(page.service.count(GET), 3);
  });

  it("a failure is reported, keeps the list, marks the user, and lets the next call load again", async () => {
    page.service.on(GET, () => ({ people: ANA_PEOPLE }));
    await loadRoster();
    page.service.on(GET, () => {
      throw new TypeError("Failed to fetch");
    });
    assert.deepEqual(await reloadRoster(), ANA_PEOPLE, "the last good list answers");
    assert.equal(rosterFailed(), true);
    assert.equal(peopleRoster.failedFor, "u-ana");
    assert.equal(peopleRoster.pending, null);
    assert.equal(reports().length, 1);
    assert.match(reports()[0].text, /Failed to fetch.*where=roster/);

    user.id = "u-boris";
    assert.equal(rosterFailed(), false, "another user's failure is not this one's");
    user.id = "u-ana";

    page.service.on(GET, () => ({ people: [ANA_PEOPLE[0]] }));
    assert.deepEqual(await loadRoster(), [ANA_PEOPLE[0]], "not forced, yet the failed load is not reused");
    assert.equal(rosterFailed(), false);
  });

  it("a failure of a replaced load leaves the newer load alone", async () => {
    const first = held();
    const answers = [first.promise, Promise.resolve({ people: ANA_PEOPLE })];
    page.service.on(GET, () => answers.shift());
    const older = loadRoster();
    await reloadRoster();
    first.reject(new ApiError("busy", 500));
    assert.deepEqual(await older, ANA_PEOPLE);
    assert.equal(rosterFailed(), false);
    assert.notEqual(peopleRoster.pending, null);
    assert.equal(reports().length, 1, "still reported");
  });

  it("signed out: nothing is asked and the roster is empty", async () => {
    page.service.on(GET, () => ({ people: ANA_PEOPLE }));
    await loadRoster();
    page.setToken(null);
    assert.deepEqual(await loadRoster(true), []);
    assert.deepEqual(rosterNow(), []);
    assert.equal(rosterFailed(), false);
    assert.equal(page.service.count(GET), 1);
  });

  it("leaves out entries without a name, and finds, names and drops people", async () => {
    page.service.on(GET, () => ({ people: [...ANA_PEOPLE, null, { id: "p-x" }, { id: "p-5", name: "Мария  Колева", meetings: 1 }] }));
    await loadRoster();
    assert.deepEqual(rosterNow().map((p) => p.id), ["p-1", "p-2", "p-5"]);
    assert.equal(findByName("  IVAN   georgiev ")?.id, "p-1");
    assert.equal(findByName("мария колева")?.id, "p-5");
    assert.equal(findByName("Ivan"), null);
    assert.equal(findByName(""), null);
    assert.equal(findByName("zora", [{ id: "p-z", name: "Zora", meetings: 0 }])?.id, "p-z");
    const before = rosterNow();
    dropPerson("p-1");
    assert.deepEqual(rosterNow().map((p) => p.id), ["p-2", "p-5"]);
    assert.equal(before.length, 3, "a list handed out earlier is not changed under its holder");
    assert.equal(personName("p-1"), null);
    assert.equal(personName("p-2"), "Ivo Ivanov");
  });
});
