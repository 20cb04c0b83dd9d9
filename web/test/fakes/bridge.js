// A stand-in for the shell's page global: it records every invoke as the native side would receive it (the
// arguments through JSON, so undefined members are gone) and answers from a script, a responder or a default.
// `fakeBridge()` wraps it in the page's real bridge, so tests see the same error texts and event records as
// the page does inside the shell.
import { createBridge } from "../../src/platform/bridge.js";

/**
 * @typedef {{ resolve: unknown } | { reject: unknown } | { hold: true }} ScriptedAnswer
 * @typedef {{ cmd: string, args: any }} RecordedCall
 * @typedef {{ cmd: string, args: any, resolve: (v: unknown) => void, reject: (e: unknown) => void }} HeldCall
 * @typedef {(args: any) => unknown} Responder
 */

/** Lets every promise chain that is ready run (a macrotask turn). */
export const settle = () => new Promise((resolve) => setImmediate(resolve));

/** @param {unknown} args */
function asSent(args) {
  const json = JSON.stringify(args === undefined ? {} : args);
  return json === undefined ? {} : JSON.parse(json);
}

export function fakeShell() {
  /** @type {RecordedCall[]} */
  const calls = [];
  /** @type {Map<string, ScriptedAnswer[]>} */
  const scripts = new Map();
  /** @type {Map<string, Responder>} */
  const responders = new Map();
  /** @type {HeldCall[]} */
  const held = [];
  /** @type {Map<number, (record: unknown) => void>} */
  const callbacks = new Map();
  /** @type {{ event: string, eventId: number, handler: number }[]} */
  const listeners = [];
  /** @type {Map<string, unknown[]>} */
  const early = new Map();
  let nextCallback = 1;
  let nextEventId = 1;

  /** @param {string} cmd @param {any} args @returns {unknown} */
  function byDefault(cmd, args) {
    if (cmd === "plugin:event|listen") {
      const eventId = nextEventId++;
      listeners.push({ event: args.event, eventId, handler: args.handler });
      return eventId;
    }
    if (cmd === "plugin:event|unlisten") {
      const at = listeners.findIndex((l) => l.eventId === args.eventId);
      if (at >= 0) listeners.splice(at, 1);
      return null;
    }
    if (cmd === "early_take") {
      const payloads = early.get(args.event) ?? [];
      early.delete(args.event);
      return payloads;
    }
    return null;
  }

  /** @param {string} cmd @param {unknown} [rawArgs] @returns {Promise<unknown>} */
  function invoke(cmd, rawArgs = {}) {
    const args = asSent(rawArgs);
    calls.push({ cmd, args });
    const queue = scripts.get(cmd);
    const scripted = queue && queue.length > 0 ? queue.shift() : undefined;
    if (scripted && "hold" in scripted) {
      return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
    }
    if (scripted && "reject" in scripted) return Promise.reject(scripted.reject);
    if (scripted && "resolve" in scripted) return Promise.resolve(scripted.resolve);
    const responder = responders.get(cmd);
    if (responder) {
      try {
        return Promise.resolve(responder(args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return Promise.resolve(byDefault(cmd, args));
  }

  /** @param {(record: unknown) => void} fn @returns {number} */
  function transformCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  /** @param {string} event @param {(record: unknown) => void} handler */
  function listen(event, handler) {
    const id = transformCallback(handler);
    return invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).then(
      (eventId) => async () => {
        callbacks.delete(id);
        await invoke("plugin:event|unlisten", { event, eventId });
      },
      (error) => {
        callbacks.delete(id);
        throw error;
      },
    );
  }

  const shell = Object.freeze({ invoke, transformCallback, listen });

  return {
    shell,
    calls,
    /** Every recorded call of one command, or all but the event plug-in's own when no name is given. */
    invoked(/** @type {string} */ cmd = "") {
      return cmd ? calls.filter((c) => c.cmd === cmd) : calls.filter((c) => !c.cmd.startsWith("plugin:event|"));
    },
    /** The next calls of cmd take these answers in order; after them the responder or default answers again. */
    script(/** @type {string} */ cmd, /** @type {ScriptedAnswer[]} */ ...answers) {
      scripts.set(cmd, [...(scripts.get(cmd) ?? []), ...answers]);
    },
    /** Answers every call of cmd with fn(args): its value, its promise or its throw. */
    answer(/** @type {string} */ cmd, /** @type {Responder} */ fn) {
      responders.set(cmd, fn);
    },
    /** The calls held by a { hold: true } answer and not released yet. */
    held: () => [...held],
    /**
     * Settles the oldest (or newest) held call of cmd with { resolve } or { reject }.
     * @param {string} cmd @param {{ resolve: unknown } | { reject: unknown }} outcome @param {{ newest?: boolean }} [which]
     */
    release(cmd, outcome, { newest = false } = {}) {
      const mine = held.filter((h) => h.cmd === cmd);
      const call = newest ? mine[mine.length - 1] : mine[0];
      if (!call) throw new Error(`no held call of ${cmd}`);
      held.splice(held.indexOf(call), 1);
      if ("reject" in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
    /** Emits an event to every listener of it, as the shell's event record. */
    emit(/** @type {string} */ event, /** @type {unknown} */ payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        callbacks.get(l.handler)?.({ event, id: l.eventId, payload });
      }
    },
    /** Holds a payload until the page takes it with early_take, as the native side does before a listener. */
    holdEarly(/** @type {string} */ event, /** @type {unknown} */ payload) {
      early.set(event, [...(early.get(event) ?? []), payload]);
    },
    /** The names of the events that have a listener now. */
    listening: () => listeners.map((l) => l.event),
  };
}

/** A fake shell behind the page's real bridge: `bridge` is what page code gets. */
export function fakeBridge() {
  const fake = fakeShell();
  return { ...fake, bridge: createBridge(fake.shell) };
}
