import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { listenerSet } from "../../src/shared/listeners.js";

describe("listenerSet", () => {
  it("tells every subscriber in order, past one that throws, and forgets those that left", () => {
    /** @type {unknown[]} */
    const thrown = [];
    /** @type {ReturnType<typeof listenerSet<[number]>>} */
    const set = listenerSet((failure) => thrown.push(failure));
    /** @type {string[]} */
    const heard = [];
    set.add((n) => heard.push("a" + n));
    const leave = set.add(() => {
      throw new Error("broken");
    });
    const offB = set.add((n) => heard.push("b" + n));
    set.tell(1);
    assert.deepEqual(heard, ["a1", "b1"]);
    assert.equal(thrown.length, 1);
    leave();
    offB();
    set.tell(2);
    assert.deepEqual(heard, ["a1", "b1", "a2"]);
    assert.equal(thrown.length, 1);
    set.clear();
    set.tell(3);
    assert.deepEqual(heard, ["a1", "b1", "a2"]);
  });

  it("a subscriber that leaves while being told does not cut the round short", () => {
    const set = listenerSet();
    /** @type {string[]} */
    const heard = [];
    const off = set.add(() => {
      heard.push("first");
      off();
    });
    set.add(() => heard.push("second"));
    assert.doesNotThrow(() => set.tell());
    assert.deepEqual(heard, ["first", "second"]);
  });
});
