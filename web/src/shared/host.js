// The page's outside services that tests replace: storage, the network and the console.

/** @typedef {{ getItem(key: string): string | null, setItem(key: string, value: string): void,
 *              removeItem(key: string): void }} HostStorage */
/** @typedef {{ info(...a: unknown[]): void, warn(...a: unknown[]): void, error(...a: unknown[]): void }} HostConsole */
/** @typedef {(url: string, init?: RequestInit) => Promise<Response>} HostFetch */

/** @type {{ storage: () => HostStorage | null, fetch: HostFetch, console: HostConsole }} */
const realHost = {
  storage: () => {
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  },
  fetch: (url, init) => globalThis.fetch(url, init),
  console: {
    info: (...a) => globalThis.console.info(...a),
    warn: (...a) => globalThis.console.warn(...a),
    error: (...a) => globalThis.console.error(...a),
  },
};

export const host = { ...realHost };

/**
 * Replaces parts of the host (tests); answers a function that restores the real one.
 * @param {Partial<typeof realHost>} parts
 * @returns {() => void}
 */
export function useHost(parts) {
  Object.assign(host, parts);
  return () => Object.assign(host, realHost);
}
