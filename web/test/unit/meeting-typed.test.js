import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { serialByKey, typedScreen } from "../../src/meeting/typed.js";
import { held, settle } from "../fakes/page.js";

const FIELDS = ["title", "speakers", "link", "visibility"];

describe("typedScreen", () => {
  it("refuses a field it was not given", () => {
    const screen = typedScreen(FIELDS);
    assert.throws(() => screen.field("notes"), { message: "typedScreen: notes was not declared" });
    assert.doesNotThrow(() => screen.field("visibility"));
  });

  it("an answer asked for before an edit landed does not undo it; one asked for after does", () => {
    const screen = typedScreen(FIELDS);
    const title = screen.field("title");
    const early = screen.stamp();
    title.shows("New");
    const ticket = title.sent();
    title.landed(ticket, "New");
    assert.equal(title.serverSaid("Old", early), false);
    assert.equal(title.showing(), "New");
    assert.equal(title.saved(), "New");
    const late = screen.stamp();
    assert.ok(late > early);
    assert.equal(title.serverSaid("From elsewhere", late), true);
    assert.deepEqual([title.showing(), title.saved(), title.at()], ["From elsewhere", "From elsewhere", late]);
  });

  it("a landing on one field raises the stamp but leaves the other fields' answers alone", () => {
    const screen = typedScreen(FIELDS);
    const before = screen.stamp();
    const title = screen.field("title");
    title.landed(title.sent(), "T");
    assert.equal(screen.field("link").serverSaid({ url: "u" }, before), true);
  });

  it("while sends are in flight the answer is kept as saved but not shown", () => {
    const screen = typedScreen(FIELDS);
    const title = screen.field("title");
    title.shows("Mine");
    const ticket = title.sent();
    assert.equal(title.serverSaid("Theirs", screen.stamp()), false);
    assert.deepEqual([title.showing(), title.saved()], ["Mine", "Theirs"]);
    assert.equal(title.failed(ticket), true);
    assert.equal(title.serverSaid("Theirs", screen.stamp()), true);
    assert.equal(title.showing(), "Theirs");
  });

  it("while editing the answer is held, and shown when the editing closes", () => {
    const screen = typedScreen(FIELDS);
    const title = screen.field("title");
    title.shows("A");
    title.opened();
    assert.equal(title.isEditing(), true);
    assert.equal(title.serverSaid("B", screen.stamp()), false);
    assert.equal(title.showing(), "A");
    assert.equal(title.closed(), true);
    assert.deepEqual([title.showing(), title.isEditing()], ["B", false]);
    title.opened();
    assert.equal(title.closed(), false, "nothing held the second time");
  });

  it("a value shown by hand drops the held one", () => {
    const screen = typedScreen(FIELDS);
    const title = screen.field("title");
    title.opened();
    title.serverSaid("Theirs", screen.stamp());
    title.shows("Typed");
    assert.equal(title.closed(), false);
    assert.equal(title.showing(), "Typed");
  });

  it("failed is true for the latest ticket only, and once per ticket", () => {
    const screen = typedScreen(FIELDS);
    const link = screen.field("link");
    const first = link.sent();
    const second = link.sent();
    const third = link.sent();
    link.landed(third, { url: "c" });
    assert.equal(link.failed(first), false, "an older ticket");
    assert.equal(link.failed(third), false, "a finished ticket");
    assert.equal(link.failed(second), false, "not the latest");
    const fourth = link.sent();
    assert.equal(link.failed(fourth), true);
    assert.equal(link.failed(fourth), false, "already finished");
    assert.equal(link.serverSaid(null, screen.stamp()), true, "nothing left in flight");
  });

  it("settle carries each field's shown value and keeps the rest of the answer", () => {
    const screen = typedScreen(FIELDS);
    const stamp = screen.stamp();
    const title = screen.field("title");
    title.shows("Renamed");
    title.landed(title.sent(), "Renamed");
    const answer = { id: "m", title: "Old", summary: "S", speakers: [{ label: "speaker_0", name: "Ana" }] };
    const settled = screen.settle(answer, stamp);
    assert.deepEqual(settled, { id: "m", title: "Renamed", summary: "S", speakers: answer.speakers, link: undefined, visibility: undefined });
    assert.equal(answer.title, "Old", "the answer itself is not changed");
  });
});

describe("serialByKey", () => {
  it("runs one key's calls in order, each after the one before settled, failures included", async () => {
    const queue = serialByKey();
    /** @type {string[]} */
    const log = [];
    const first = held();
    const a = queue.run("link:m", () => {
      log.push("a starts");
      return first.promise;
    });
    const b = queue.run("link:m", () => {
      log.push("b starts");
      return "b";
    });
    const other = queue.run("visibility:m", () => {
      log.push("other starts");
      return "o";
    });
    await settle();
    assert.deepEqual(log, ["a starts", "other starts"]);
    assert.equal(queue.pendingFor("link:m"), queue.pendingFor("link:m"));
    assert.notEqual(queue.pendingFor("link:m"), null);
    first.reject(new Error("refused"));
    await assert.rejects(a, { message: "refused" });
    assert.equal(await b, "b");
    assert.equal(await other, "o");
    assert.deepEqual(log, ["a starts", "other starts", "b starts"]);
  });

  it("pendingFor gives the call now running and nothing once the key is idle", async () => {
    const queue = serialByKey();
    assert.equal(queue.pendingFor("link:m"), null);
    const one = held();
    const two = held();
    void queue.run("link:m", () => one.promise);
    const second = queue.run("link:m", () => two.promise);
    await settle();
    const running = queue.pendingFor("link:m");
    one.resolve("first");
    assert.equal(await running, "first");
    await settle();
    const next = queue.pendingFor("link:m");
    assert.notEqual(next, running);
    two.resolve("second");
    assert.equal(await next, "second");
    await second;
    await settle();
    assert.equal(queue.pendingFor("link:m"), null);
  });

  it("a call that throws at once counts as a failure and the queue goes on", async () => {
    const queue = serialByKey();
    const bad = queue.run("k", () => {
      throw new Error("at once");
    });
    await assert.rejects(bad, { message: "at once" });
    assert.equal(await queue.run("k", () => 7), 7);
  });
});
