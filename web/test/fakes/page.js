// The page-wide parts a screen reaches through app/page.js, for module tests: a session whose token the test
// can change, and a service that records every request and answers from the test's script.
import { createHidden } from "../../src/api/hidden.js";
import { createRecordingsApi } from "../../src/api/recordings.js";
import { ApiError } from "../../src/api/request.js";
import { installPage } from "../../src/app/page.js";

/**
 * @typedef {{ method: string, path: string, body: unknown }} Call
 * @typedef {(call: Call) => unknown} Answer
 */

/** An answer the test lets go of (or fails) when it likes. */
export function held() {
  /** @type {(value?: any) => void} */
  let resolve = () => {};
  /** @type {(failure: unknown) => void} */
  let reject = () => {};
  /** @type {Promise<any>} */
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/**
 * A service that answers "METHOD /path" from handlers the test sets; an unset route answers 404. A handler may
 * answer a value, a promise, or throw.
 */
export function scriptedService() {
  /** @type {Call[]} */
  const calls = [];
  /** @type {Map<string, Answer>} */
  const handlers = new Map();
  /** @param {string} path @param {{ method?: string, body?: unknown }} [options] */
  const apiRequest = async (path, options = {}) => {
    const call = { method: options.method ?? "GET", path, body: options.body ?? null };
    calls.push(call);
    const handler = handlers.get(call.method + " " + path);
    if (!handler) throw new ApiError("not found", 404);
    return handler(call);
  };
  return {
    calls,
    apiRequest,
    /** @param {string} route "GET /v1/recordings" @param {Answer} answer */
    on(route, answer) {
      handlers.set(route, answer);
    },
    /** @param {string} route @returns {number} how many requests went to it */
    count(route) {
      return calls.filter((c) => c.method + " " + c.path === route).length;
    },
  };
}

/**
 * Installs the page with the scripted service behind both the request function and the recordings client.
 * @param {{ token?: string | null, user?: Record<string, unknown> | null }} [state]
 */
export function installFakePage({ token = "tok-ana", user = { id: "u-ana", name: "Ana Petrova", email: "ana@example.test" } } = {}) {
  const service = scriptedService();
  let current = token;
  const session = {
    restoreSession: () => current !== null,
    tokenOrNull: () => current,
    currentToken: () => {
      if (current === null) throw new Error("not signed in");
      return current;
    },
    currentUser: () => (current === null ? null : user),
    isUnverified: () => false,
    checkUnverified: () => {},
    saveSession: () => ({ adopted: 0 }),
    endSession: () => {},
    signOut: () => {},
    setSessionLostHandler: () => {},
    unauthorized: () => {},
    onSessionChange: () => () => {},
  };
  const hidden = createHidden();
  installPage({
    session,
    api: { apiRequest: service.apiRequest },
    hidden,
    recordings: createRecordingsApi({
      apiRequest: service.apiRequest,
      surface: "windows",
      newUuid: () => "00000000-0000-4000-8000-000000000000",
      withoutHidden: (rows) => hidden.withoutHidden(rows),
    }),
  });
  return {
    service,
    hidden,
    /** @param {string | null} next the token a sign-out or another sign-in leaves */
    setToken(next) {
      current = next;
    },
  };
}

/** Lets every pending promise callback run. */
export { settle } from "./bridge.js";
