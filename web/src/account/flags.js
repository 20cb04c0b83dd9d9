// What the account already has elsewhere (GET /v1/me, member `already`): the app on a Mac, an assistant
// connected. The invite cards read them to offer only what the user lacks; the meetings list asks for them
// again when a meeting has finished, since finishing one can change them.
import { apiRequest, pageSession } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { listenerSet } from "../shared/listeners.js";

/** @typedef {{ mac: boolean, assistant: boolean }} AccountFlags */

/** Unset until the first answer. @type {AccountFlags | undefined} */
let flags;
/** Moves on at every reset: runs begun before it drop their answers and their repeat. */
let generation = 0;
/** @type {Promise<void> | null} */
let running = null;
let again = false;
/** @type {ReturnType<typeof listenerSet<[AccountFlags | undefined]>>} */
const listeners = listenerSet((failure) => reportError("crash", failure, { where: "account_flags_listener" }));

/** @returns {string | null} */
function tokenNow() {
  try {
    return pageSession().tokenOrNull();
  } catch {
    return null;
  }
}

const notify = () => listeners.tell(flags);

/** @param {unknown} already @returns {AccountFlags} */
export function readFlags(already) {
  const a = already && typeof already === "object" ? /** @type {Record<string, unknown>} */ (already) : {};
  return { mac: a.mac === true, assistant: a.assistant === true };
}

/** @returns {AccountFlags | undefined} */
export function accountFlags() {
  return flags;
}

/** @param {number} asked */
async function runOnce(asked) {
  const token = tokenNow();
  let answer;
  try {
    answer = await apiRequest("/v1/me");
  } catch {
    return;
  }
  if (asked !== generation || tokenNow() !== token) return;
  flags = readFlags(answer?.already);
  notify();
}

/** @param {number} asked */
async function runAll(asked) {
  try {
    do {
      again = false;
      await runOnce(asked);
    } while (again && asked === generation);
  } finally {
    if (asked === generation) running = null;
  }
}

/**
 * Reads the flags again. One read at a time: asked while one runs, one more read follows it (however often it
 * was asked), so the last answer is never older than the last ask. Resolves when the reads are done; a
 * failure changes nothing and does not reject.
 * @returns {Promise<void>}
 */
export function refreshAccountFlags() {
  if (running) {
    again = true;
    return running;
  }
  running = runAll(generation);
  return running;
}

/**
 * Reads the flags again now and each time the user comes back to the window (it shows again or takes the
 * focus): what they did in the browser meanwhile, such as connecting an assistant, may have changed them.
 * @returns {() => void} stops listening
 */
export function refreshFlagsOnReturn() {
  const refresh = () => {
    void refreshAccountFlags();
  };
  const onVisibility = () => {
    if (document.visibilityState === "visible") refresh();
  };
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("focus", refresh);
  refresh();
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("focus", refresh);
  };
}

/** @param {(flags: AccountFlags | undefined) => void} fn @returns {() => void} unsubscribe */
export function onAccountFlags(fn) {
  return listeners.add(fn);
}

/**
 * Forgets the flags and drops the reads under way and the repeat asked for (sign-out). Listeners hear of it,
 * so whatever they keep of this account's state (such as put-away cards) goes too.
 */
export function resetAccountFlags() {
  generation += 1;
  flags = undefined;
  running = null;
  again = false;
  notify();
}
