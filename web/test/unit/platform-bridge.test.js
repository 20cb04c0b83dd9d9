import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createBridge, errorText } from "../../src/platform/bridge.js";
import { fakeBridge, fakeShell, settle } from "../fakes/bridge.js";

const cyclic = /** @type {Record<string, unknown>} */ ({ a: 1 });
cyclic.self = cyclic;

describe("errorText", () => {
  const cases = [
    { name: "an Error", failure: new Error("a recording is already open"), text: "a recording is already open" },
    { name: "an Error with no message", failure: new TypeError(""), text: "TypeError" },
    { name: "a text", failure: "nothing is recording", text: "nothing is recording" },
    { name: "an object", failure: { code: 7, why: "busy" }, text: '{"code":7,"why":"busy"}' },
    { name: "a cyclic object", failure: cyclic, text: "[object Object]" },
    { name: "undefined", failure: undefined, text: "undefined" },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(errorText(c.failure), c.text));
  }
});

describe("invoke", () => {
  it("hands the command and its arguments to the shell and answers its value", async () => {
    const fake = fakeBridge();
    fake.answer("notice_status", () => ({ status: "unsupported" }));
    assert.deepEqual(await fake.bridge.invoke("notice_status", { x: 1 }), { status: "unsupported" });
    assert.deepEqual(fake.calls, [{ cmd: "notice_status", args: { x: 1 } }]);
  });

  const rejections = [
    { name: "a text", raw: "busy", text: "busy" },
    { name: "an object", raw: { kind: "denied" }, text: '{"kind":"denied"}' },
    { name: "an Error", raw: new Error("no such device"), text: "no such device" },
  ];
  for (const r of rejections) {
    it(`turns a rejection with ${r.name} into an Error with its text`, async () => {
      const fake = fakeBridge();
      fake.script("plugin:capture|start_capture", { reject: r.raw });
      await assert.rejects(fake.bridge.invoke("plugin:capture|start_capture"), (e) => {
        assert.ok(e instanceof Error);
        assert.equal(/** @type {Error} */ (e).message, r.text);
        return true;
      });
    });
  }

  it("turns a shell that throws while sending into a rejection", async () => {
    const bridge = createBridge({
      invoke: () => {
        throw new Error("transport is closed");
      },
      listen: () => Promise.reject("unused"),
    });
    await assert.rejects(bridge.invoke("show_window"), { message: "transport is closed" });
  });
});

describe("listenEvent", () => {
  it("registers with the event plug-in and hands the handler the whole event record", async () => {
    const fake = fakeBridge();
    /** @type {unknown[]} */
    const seen = [];
    const unlisten = await fake.bridge.listenEvent("ulvo://tray", (record) => seen.push(record));
    const listen = fake.invoked("plugin:event|listen");
    assert.equal(listen.length, 1);
    assert.equal(listen[0].args.event, "ulvo://tray");
    assert.deepEqual(listen[0].args.target, { kind: "Any" });
    assert.equal(typeof listen[0].args.handler, "number");
    fake.emit("ulvo://tray", "record");
    assert.deepEqual(seen, [{ event: "ulvo://tray", id: 1, payload: "record" }]);
    await unlisten();
    fake.emit("ulvo://tray", "stop");
    assert.equal(seen.length, 1);
  });
});

describe("listenEarly", () => {
  it("is listening before it takes the held payloads, and hands on held payloads in order, then live ones", async () => {
    const fake = fakeShell();
    fake.holdEarly("ulvo://notify", "4242");
    fake.holdEarly("ulvo://notify", "5151");
    // While the held payloads are being taken, the native side emits a new one: only a listener that is
    // already in place can receive it.
    fake.answer("early_take", () => {
      fake.emit("ulvo://notify", "6060");
      return ["4242", "5151"];
    });
    /** @type {unknown[]} */
    const seen = [];
    await createBridge(fake.shell).listenEarly("ulvo://notify", (payload) => seen.push(payload));
    assert.deepEqual(
      fake.calls.map((c) => c.cmd),
      ["plugin:event|listen", "early_take"],
    );
    assert.deepEqual(fake.calls[1].args, { event: "ulvo://notify" });
    fake.emit("ulvo://notify", "7070");
    assert.deepEqual(seen, ["6060", "4242", "5151", "7070"]);
  });

  it("waits for the listener's registration before it invokes early_take", async () => {
    const fake = fakeShell();
    fake.script("plugin:event|listen", { hold: true });
    const done = createBridge(fake.shell).listenEarly("ulvo://offer", () => {});
    await settle();
    assert.deepEqual(
      fake.calls.map((c) => c.cmd),
      ["plugin:event|listen"],
    );
    fake.release("plugin:event|listen", { resolve: 9 });
    await done;
    assert.deepEqual(
      fake.calls.map((c) => c.cmd),
      ["plugin:event|listen", "early_take"],
    );
  });
});

describe("without the shell's global", () => {
  it("loads, and every call rejects with 'no shell bridge'", async () => {
    assert.equal(Object.hasOwn(globalThis, "__ULVO_SHELL__"), false);
    const bridge = createBridge();
    const calls = [
      () => bridge.invoke("capture_status"),
      () => bridge.listenEvent("ulvo://tray", () => {}),
      () => bridge.listenEarly("ulvo://notify", () => {}),
    ];
    for (const call of calls) await assert.rejects(call(), { message: "no shell bridge" });
  });
});
