// Failure reports by kind, diagnostics to the service's "/v1/diag", and page-wide crash reports.
// This build carries no analytics key: the analytics half is off and writes nothing.
import { apiStatusOf } from "../api/request.js";
import { host } from "../shared/host.js";
import { cutText } from "../shared/text.js";
import { addCrumb, recordEvent, redact, setSecrets } from "./trail.js";

const MAX_DETAIL = 4000;
const MAX_CRASH_SIGNATURES = 100;

/** @typedef {Record<string, unknown>} ReportProperties */
/** @typedef {{ apiBase: string, build: string, surface: string }} DiagBinding */

/** @type {DiagBinding | null} */
let binding = null;

/** Kinds whose event has its own name; every other kind K gives "K_failed". */
/** @type {Record<string, string>} */
const EVENT_OF_KIND = {
  upload: "upload_failed",
  upload_pending: "upload_retry_failed",
  record_permission: "recording_permission_denied",
  record_start: "recording_start_failed",
  record_stop: "recording_stop_failed",
  capture_lost: "recording_lost_audio",
  watch_capture_lost: "watch_recording_lost_audio",
  record_pause: "recording_pause_failed",
  notes_save: "notes_save_failed",
  import: "import_failed",
  crash: "app_crashed",
};

/** The transport words of the native side's one-line HTTP failures, in the order they are tried. */
/** @type {readonly (readonly [string, string])[]} */
const NET_WORDS = [
  ["could not connect", "connect"],
  ["timed out", "timeout"],
  ["no answer", "no_answer"],
  ["could not be built", "builder"],
];

/**
 * Binds the diagnostics to the platform. Until then reportError writes one console line and postDiag sends
 * nothing.
 * @param {{ apiBase: string, build: string, surface: string,
 *           secrets?: () => readonly (string | null | undefined)[] }} options
 */
export function bindDiagnostics({ apiBase, build, surface, secrets }) {
  binding = { apiBase: String(apiBase ?? "").replace(/\/+$/, ""), build: String(build), surface: String(surface) };
  setSecrets(secrets ?? (() => []));
}

/** Forgets the binding (tests). */
export function unbindDiagnostics() {
  binding = null;
  setSecrets(() => []);
}

/** @param {string} kind @returns {string} */
export function eventNameOf(kind) {
  return Object.hasOwn(EVENT_OF_KIND, kind) ? EVENT_OF_KIND[kind] : kind + "_failed";
}

/**
 * The failure's text: an error's message (its text form when empty), a text itself, else its JSON text.
 * @param {unknown} failure @returns {string}
 */
export function failureText(failure) {
  if (failure instanceof Error) return failure.message !== "" ? failure.message : String(failure);
  if (typeof failure === "string") return failure;
  try {
    const json = JSON.stringify(failure);
    return typeof json === "string" ? json : String(failure);
  } catch {
    return String(failure);
  }
}

/**
 * The kind of transport failure a text names: the word at the start or after ": ", followed by ": ".
 * @param {string} text @returns {string | null}
 */
export function netKind(text) {
  if (typeof text !== "string") return null;
  for (const [word, kind] of NET_WORDS) {
    let from = 0;
    for (;;) {
      const at = text.indexOf(word + ": ", from);
      if (at < 0) break;
      if (at === 0 || text.slice(at - 2, at) === ": ") return kind;
      from = at + 1;
    }
  }
  return null;
}

/** @param {ReportProperties} properties @returns {string[]} */
function pairsOf(properties) {
  return Object.entries(properties)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => k + "=" + String(v));
}

/**
 * Reports a failure under its kind: an event and a crumb, and a diagnostic line to the service.
 * A development build writes one console warning instead. Never throws.
 * @param {string} kind @param {unknown} failure @param {ReportProperties} [properties]
 * @returns {string} the failure's text
 */
export function reportError(kind, failure, properties = {}) {
  const text = failureText(failure);
  if (apiStatusOf(failure) === 401) return text;
  try {
    if (!binding) throw new Error("diagnostics are not bound");
    const bound = binding;
    /** @type {ReportProperties} */
    const props = { ...properties };
    const net = netKind(text);
    if (net) props.net_kind = net;
    const pairs = pairsOf(props);
    if (bound.build === "dev") {
      host.console.warn(redact("[ulvo] " + kind + ": " + text + (pairs.length ? " (" + pairs.join(" ") + ")" : "")));
      return text;
    }
    recordEvent(eventNameOf(kind), { ...props, reason: text });
    addCrumb(kind + "!", { reason: text });
    const detail = text + "\n" + ["surface=" + bound.surface, ...pairs].join(" ");
    void postDiag(kind, detail);
  } catch {
    try {
      host.console.error(redact("[ulvo] " + kind + ": " + text));
    } catch {
      // Nowhere left to say it.
    }
  }
  return text;
}

/**
 * Runs a callback whose fault must not stop its caller (a router move from a click, another module's listener):
 * a throw, or the rejection of the promise it answers, is reported as a crash at `where`.
 * @param {string} where @param {() => unknown} fn
 */
export function runReportingCrashes(where, fn) {
  try {
    const result = fn();
    if (result && typeof (/** @type {any} */ (result).then) === "function") {
      /** @type {Promise<unknown>} */ (result).then(undefined, (failure) => reportError("crash", failure, { where }));
    }
  } catch (failure) {
    reportError("crash", failure, { where });
  }
}

/**
 * Sends one diagnostic line to the service, without the user's token. Resolves whether it was accepted;
 * never rejects.
 * @param {string} kind @param {string} detail @param {string} [build]
 * @returns {Promise<boolean>}
 */
export async function postDiag(kind, detail, build) {
  try {
    if (!binding) return false;
    const bound = binding;
    const clean = redact(String(detail));
    if (bound.build === "dev") {
      host.console.warn("[ulvo] diag (dev build, not sent) " + kind + ": " + clean);
      return true;
    }
    // Without an API base the post would go to the page's own origin.
    if (bound.apiBase === "") return false;
    const response = await host.fetch(bound.apiBase + "/v1/diag", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ kind, detail: cutText(clean, MAX_DETAIL), build: build ?? bound.build }),
    });
    if (!response.ok) return false;
    const answer = await response.json();
    return !(answer && typeof answer === "object" && answer.ok === false);
  } catch {
    return false;
  }
}

/** @type {Set<string>} */
const crashSignatures = new Set();

/**
 * Reports a crash once per distinct kind, place and text, and no new one once 100 are known: an error in a
 * 250 ms poll must not post for ever.
 * @param {unknown} failure @param {string} where
 */
function reportCrash(failure, where) {
  const text = failureText(failure);
  const signature = "crash\u0000" + where + "\u0000" + text;
  if (crashSignatures.has(signature)) return;
  if (crashSignatures.size >= MAX_CRASH_SIGNATURES) return;
  crashSignatures.add(signature);
  reportError("crash", failure, { where, handled: false });
}

/**
 * Reports errors and unhandled rejections that reach the window. Called once by start-up.
 * @param {{ addEventListener(type: string, listener: (event: any) => void): void,
 *           removeEventListener(type: string, listener: (event: any) => void): void }} [target]
 * @returns {() => void} a remover
 */
export function installCrashReports(target = globalThis) {
  /** @param {{ error?: unknown, message?: unknown, filename?: unknown, lineno?: unknown, colno?: unknown }} event */
  const onError = (event) => {
    const file = typeof event.filename === "string" && event.filename !== "" ? event.filename : null;
    const where = file ? file + ":" + String(event.lineno ?? 0) + ":" + String(event.colno ?? 0) : "unknown";
    reportCrash(event.error ?? event.message ?? "unknown error", where);
  };
  /** @param {{ reason?: unknown }} event */
  const onRejection = (event) => reportCrash(event.reason, "promise");
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}

/** Forgets the crashes already sent (tests). */
export function resetCrashReports() {
  crashSignatures.clear();
}

/**
 * Starts product analytics when the build carries a key and a host. This build never does: the desktop
 * platform carries no analytics key, so the function says so once and stores nothing.
 * @param {{ key?: string | null, host?: string | null, surface?: string, build?: string } | null} [config]
 */
export function startAnalytics(config) {
  const key = config?.key ?? "";
  const place = config?.host ?? "";
  if (!key) {
    host.console.info("[ulvo] analytics off: no analytics key was set at build time");
  } else if (!place) {
    host.console.error(
      "[ulvo] analytics off: an analytics key is set but no host; name the service's regional ingestion host, it is not guessed",
    );
  } else {
    host.console.info("[ulvo] analytics off: this build carries no analytics sender");
  }
}

/** Analytics is never on in this build, so there is nobody to identify. @param {string} _id */
export function identifyUser(_id) {}

/** Analytics is never on in this build, so there is nothing to reset. */
export function resetAnalytics() {}
