// A happy-dom window installed as the page's globals for kit tests.
import { Window } from "happy-dom";

/** @returns {{ window: Window, close: () => Promise<void> }} */
export function installDom() {
  const window = new Window({ url: "http://127.0.0.1/" });
  const names = ["window", "document", "navigator", "getComputedStyle", "HTMLElement", "Element", "Node", "Event", "KeyboardEvent", "MouseEvent"];
  /** @type {Record<string, PropertyDescriptor | undefined>} */
  const before = {};
  for (const name of names) {
    before[name] = Object.getOwnPropertyDescriptor(globalThis, name);
    const value = name === "window" ? window : /** @type {any} */ (window)[name];
    Object.defineProperty(globalThis, name, {
      value: typeof value === "function" && name === "getComputedStyle" ? value.bind(window) : value,
      configurable: true,
      writable: true,
    });
  }
  return {
    window,
    async close() {
      for (const name of names) {
        const d = before[name];
        if (d) Object.defineProperty(globalThis, name, d);
        else delete (/** @type {any} */ (globalThis))[name];
      }
      await window.happyDOM.close();
    },
  };
}

/**
 * An event with extra fields (touches, pointerType, key…) that happy-dom's constructors do not take.
 * @param {string} type @param {Record<string, unknown>} [fields]
 */
export function eventWith(type, fields = {}) {
  const event = new (/** @type {any} */ (globalThis).window.Event)(type, { bubbles: true, cancelable: true });
  for (const [key, value] of Object.entries(fields)) Object.defineProperty(event, key, { value, configurable: true });
  return event;
}
