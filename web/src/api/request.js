// The one road from the main window's page to the service's REST API: the bearer token and the page language
// on every call, refused answers as ApiError, and the end of the session on a 401 for the current token.

const MESSAGE_POINTS = 300;

/** A refused answer: the service's own words and the status, which screens test (401, 403, 404, 409, 410). */
export class ApiError extends Error {
  /** @param {string} message @param {number} status */
  constructor(message, status) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/**
 * The status of a refused answer, read by name so that a refusal made in another page's realm (or by a test's
 * fake) counts too; null for any other failure.
 * @param {unknown} failure @returns {number | null}
 */
export function apiStatusOf(failure) {
  if (!failure || typeof failure !== "object") return null;
  const f = /** @type {{ name?: unknown, status?: unknown }} */ (failure);
  return f.name === "ApiError" && typeof f.status === "number" ? f.status : null;
}

/**
 * An id as exactly one path segment. The URL parser drops dot segments, so "/v1/recordings/.." would be sent
 * as "/v1/": such ids are refused before anything goes out.
 * @param {unknown} id @returns {string}
 */
export function pathSegment(id) {
  const text = typeof id === "number" && Number.isFinite(id) ? String(id) : id;
  if (typeof text === "string" && text !== "" && text !== "." && text !== "..") {
    try {
      return encodeURIComponent(text);
    } catch {
      // A lone surrogate has no URL form; it is refused below like the dot segments.
    }
  }
  throw new Error(`the id "${String(id)}" cannot stand in a URL`);
}

/**
 * The first max code points of text, never half of a surrogate pair.
 * @param {string} text @param {number} max @returns {string}
 */
function firstCodePoints(text, max) {
  let end = 0;
  for (let count = 0; count < max && end < text.length; count++) {
    const point = /** @type {number} */ (text.codePointAt(end));
    end += point > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

/**
 * The message of a refused answer: the body's `error` when it is a text (null or an object would read as
 * "null" or "[object Object]"), else the body's first 300 code points. An empty result names the status, so
 * that the message is never blank.
 * @param {number} status @param {string} bodyText @returns {string}
 */
export function apiMessage(status, bodyText) {
  let message = null;
  try {
    const parsed = JSON.parse(bodyText);
    if (parsed && typeof parsed === "object" && typeof parsed.error === "string") message = parsed.error;
  } catch {
    // Not JSON: the body itself speaks.
  }
  if (message === null) message = firstCodePoints(bodyText, MESSAGE_POINTS);
  return message !== "" ? message : "HTTP " + status;
}

/** @typedef {{ tokenOrNull(): string | null, unauthorized(token: string): void }} RequestSession */
/** @typedef {{ method?: string, body?: BodyInit | null, headers?: HeadersInit }} RequestOptions */
/** @typedef {(path: string, options?: RequestOptions) => Promise<any>} ApiRequest */

/** @param {unknown} body @returns {boolean} */
function isFormData(body) {
  return typeof FormData !== "undefined" && body instanceof FormData;
}

/**
 * @param {{ apiBase: string, fetch: (url: string, init?: RequestInit) => Promise<Response>,
 *           session: RequestSession, language: () => string }} needs
 * @returns {{ apiRequest: ApiRequest }}
 */
export function createApiClient({ apiBase, fetch, session, language }) {
  const base = String(apiBase ?? "").replace(/\/+$/, "");

  /** @type {ApiRequest} */
  async function apiRequest(path, { method = "GET", body, headers } = {}) {
    const token = session.tokenOrNull();
    if (!token) throw new Error("not signed in");
    // One Headers object, so that a later entry replaces an earlier one whatever its spelling.
    const sent = new Headers();
    sent.set("authorization", "Bearer " + token);
    sent.set("x-ulvo-lang", language());
    if (body !== undefined && body !== null && !isFormData(body)) sent.set("content-type", "application/json");
    new Headers(headers).forEach((value, name) => sent.set(name, value));

    /** @type {RequestInit} */
    const init = { method, headers: sent };
    if (body !== undefined && body !== null) init.body = body;
    // A transport failure reaches the caller as the web view gave it: no retry, and nobody is signed out.
    const response = await fetch(base + path, init);
    const text = await response.text();
    if (!response.ok) {
      const message = apiMessage(response.status, text);
      if (response.status === 401) session.unauthorized(token);
      throw new ApiError(message, response.status);
    }
    return text === "" ? {} : JSON.parse(text);
  }

  return { apiRequest };
}
