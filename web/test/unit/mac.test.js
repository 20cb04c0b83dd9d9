import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { startSurfaceFlows } from "../../src/app/surface-flows.js";
import { scheduler } from "../../src/kit/scheduler.js";
import { pageBed } from "../fakes/bed.js";

const bed = pageBed();

/**
 * A platform whose every member, however deep, is a spy: a call anywhere in it is logged by its path. Only
 * `surface` is a plain value.
 * @param {unknown} surface @param {string[]} log
 */
function spyPlatform(surface, log) {
  /** @param {string} path @returns {any} */
  const spy = (path) =>
    new Proxy(function () {}, {
      get: (_target, key) => (typeof key === "symbol" ? undefined : key === "then" ? undefined : spy(path + "." + key)),
      apply: (_target, _self, args) => {
        log.push(path + "(" + args.map((a) => JSON.stringify(a) ?? typeof a).join(", ") + ")");
        return spy(path + "()");
      },
    });
  return new Proxy(/** @type {Record<string, unknown>} */ ({ surface }), {
    get: (target, key) => (key === "surface" ? target.surface : typeof key === "symbol" ? undefined : spy(String(key))),
  });
}

/** Every listener added to the window or the document from now on, by type. */
function listenerLog() {
  /** @type {string[]} */
  const added = [];
  const targets = [window, document];
  const originals = targets.map((t) => t.addEventListener);
  targets.forEach((t, i) => {
    t.addEventListener = /** @type {any} */ (
      function (/** @type {string} */ type, /** @type {any[]} */ ...rest) {
        added.push((t === window ? "window " : "document ") + type);
        return /** @type {any} */ (originals[i]).call(this, type, ...rest);
      }
    );
  });
  return {
    added,
    restore: () => targets.forEach((t, i) => (t.addEventListener = /** @type {any} */ (originals[i]))),
  };
}

/**
 * What the macOS flows do first, as far as this surface could tell: the menu and the updater asked through the
 * platform, the launch check's timer armed, the notice clicks listened for.
 * @param {any} platform @param {string[]} ran
 */
const macFlows = (platform, ran) => ({
  startMacFlows: () => {
    ran.push("startMacFlows");
    platform.bridge.invoke("plugin:menu|new", {});
    platform.bridge.invoke("plugin:updater|check", {});
    platform.listenEarly("ulvo://check-updates", () => {});
    scheduler.setTimeout(() => {}, 8000);
    window.addEventListener("focus", () => {});
  },
});

describe("the macOS flows behind the surface guard", () => {
  /** @type {ReturnType<typeof listenerLog>} */
  let listeners;
  beforeEach(() => {
    listeners = listenerLog();
  });
  afterEach(() => listeners.restore());

  /** @type {[string, unknown][]} */
  const others = [
    ["windows", "windows"],
    ["a blank surface", ""],
    ["no surface", undefined],
    ["a surface named like it in capitals", "macOS"],
  ];
  for (const [what, surface] of others) {
    it("on " + what + " invokes nothing, arms no timer and listens to nothing", () => {
      /** @type {string[]} */
      const log = [];
      /** @type {string[]} */
      const ran = [];
      const platform = spyPlatform(surface, log);
      assert.equal(startSurfaceFlows(platform, macFlows(platform, ran)), false);
      bed.time.clock.advance(20_000);
      assert.deepEqual(
        { ran, calls: log, timers: bed.time.clock.pending(), listeners: listeners.added, warned: bed.out.lines },
        { ran: [], calls: [], timers: 0, listeners: [], warned: [] },
      );
    });
  }

  it("on macOS starts them once, so the spies above would have seen them", () => {
    /** @type {string[]} */
    const log = [];
    /** @type {string[]} */
    const ran = [];
    const platform = spyPlatform("macos", log);
    assert.equal(startSurfaceFlows(platform, macFlows(platform, ran)), true);
    assert.deepEqual(ran, ["startMacFlows"]);
    assert.deepEqual(log, [
      'bridge.invoke("plugin:menu|new", {})',
      'bridge.invoke("plugin:updater|check", {})',
      'listenEarly("ulvo://check-updates", function)',
    ]);
    assert.equal(bed.time.clock.pending(), 1);
    assert.deepEqual(listeners.added, ["window focus"]);
  });

  it("on macOS reports a flow that throws, and the page goes on", () => {
    const platform = spyPlatform("macos", []);
    const started = startSurfaceFlows(platform, {
      startMacFlows: () => {
        throw new Error("no menu today");
      },
    });
    assert.equal(started, true);
    assert.deepEqual(bed.out.lines.map((l) => [l.level, l.text]), [["warn", "[ulvo] crash: no menu today (where=mac_flows)"]]);
  });
});
