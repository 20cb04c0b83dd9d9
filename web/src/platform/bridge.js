// The page's one door to the shell: command invocation and event listening. No other module names the
// shell's global, so a page opened outside the shell (or a test) differs in this file only.
import { failureText } from "../diag/report.js";

/**
 * @typedef {{ invoke(cmd: string, args?: unknown): Promise<unknown>,
 *             listen(event: string, handler: (record: any) => void): Promise<() => Promise<void>> }} ShellGlobal
 * @typedef {{ event: string, id: number, payload: any }} EventRecord
 * @typedef {{ invoke(cmd: string, args?: Record<string, unknown>): Promise<any>,
 *             listenEvent(event: string, handler: (record: EventRecord) => void): Promise<() => Promise<void>>,
 *             listenEarly(event: string, handler: (payload: any) => void): Promise<void> }} Bridge
 */

/**
 * A rejection as text: an error's message (its String() when the message is empty), a text unchanged,
 * anything else its JSON text. Every native failure is sorted and shown by this text.
 * @param {unknown} failure @returns {string}
 */
export function errorText(failure) {
  return failureText(failure);
}

/** @returns {ShellGlobal | undefined} */
function shellGlobal() {
  return /** @type {any} */ (globalThis).__ULVO_SHELL__;
}

/**
 * @param {ShellGlobal | undefined} [shell]
 * @returns {Bridge}
 */
export function createBridge(shell = shellGlobal()) {
  /** @param {() => Promise<any>} call @returns {Promise<any>} */
  const viaShell = (call) => {
    if (!shell) return Promise.reject(new Error("no shell bridge"));
    // A throw inside the shell's call becomes a rejection like any other.
    return Promise.resolve()
      .then(call)
      .catch((failure) => {
        throw new Error(errorText(failure));
      });
  };

  /** @type {Bridge["invoke"]} */
  const invoke = (cmd, args = {}) => viaShell(() => /** @type {ShellGlobal} */ (shell).invoke(cmd, args));

  /** @type {Bridge["listenEvent"]} */
  const listenEvent = (event, handler) => viaShell(() => /** @type {ShellGlobal} */ (shell).listen(event, handler));

  /**
   * The native side holds this event's payloads until early_take asks for them, so the listener goes in
   * first: every payload then reaches the handler exactly once, held ones first in their order.
   * @type {Bridge["listenEarly"]}
   */
  const listenEarly = async (event, handler) => {
    await listenEvent(event, (record) => handler(record.payload));
    const held = await invoke("early_take", { event });
    if (Array.isArray(held)) for (const payload of held) handler(payload);
  };

  return { invoke, listenEvent, listenEarly };
}
