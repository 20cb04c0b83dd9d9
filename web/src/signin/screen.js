// The screen shown while nobody is signed in: one button per provider, the outcome of the latest attempt,
// and the build stamp with its copy button.
import { failureText, reportError } from "../diag/report.js";
import { secondsSinceLaunch } from "../diag/trail.js";
import { copyButton } from "../kit/copy.js";
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { isCancelRefusal, readRefusal, sheetMillis } from "./refusal.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {{ adopted: number, stored?: boolean }} SignInAnswer */
/**
 * @typedef {{ build: string, signInProviders: readonly string[], signIn(provider: string): Promise<SignInAnswer>,
 *             textOut: { copy(text: string): Promise<unknown> } }} SignInPlatform
 */
/**
 * @typedef {{ platform: SignInPlatform, postDiag: (kind: string, detail: string) => unknown,
 *             record: (name: string, properties?: Record<string, unknown>) => void,
 *             report?: (kind: string, failure: unknown, properties?: Record<string, unknown>) => unknown }} SignInNeeds
 */

/** @type {Readonly<Record<string, { button: string, logo: string, label: TextKey }>>} */
const DOORS = {
  apple: { button: "apple-btn", logo: "apple-logo", label: "signInApple" },
  google: { button: "google-btn", logo: "google-logo", label: "signInGoogle" },
  microsoft: { button: "ms-btn", logo: "ms-logo", label: "signInMicrosoft" },
};

// A technical label, the same in every language, so support can read it off a screenshot.
const STAMP_PREFIX = "build ";

/** @param {unknown} value @returns {number} */
function adoptedCount(value) {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : 0;
}

/**
 * @param {(adopted: number) => void} onSignedIn called once the latest attempt's session is stored
 * @param {string | null | undefined} errorText shown at once as a failure, when given
 * @param {SignInNeeds} needs
 * @returns {{ name: "signin", node: HTMLElement, stop: () => void }}
 */
export function signInScreen(onSignedIn, errorText, { platform, postDiag, record, report = reportError }) {
  let latest = 0;
  let stopped = false;

  // Diagnostics and events are bookkeeping: they never hold the sign-in up and their failures go unheard.
  /** @param {string} kind @param {string} detail */
  const diag = (kind, detail) => {
    try {
      const sent = postDiag(kind, detail);
      if (sent instanceof Promise) sent.catch(() => {});
    } catch {
      // Nothing to do: the sign-in goes on.
    }
  };
  /** @param {string} name @param {Record<string, unknown>} [properties] */
  const note = (name, properties) => {
    try {
      record(name, properties);
    } catch {
      // As above.
    }
  };

  const node = el("section", "screen signin");
  const mark = el("span", "mark");
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", textOf("appName"));
  const doors = el("div", "signin-doors");
  const state = el("p", "state");
  state.hidden = true;
  const detailLine = el("p", "diag");
  detailLine.hidden = true;

  /** @param {string} text @param {boolean} bad */
  const showState = (text, bad) => {
    state.className = bad ? "state bad" : "state";
    state.textContent = text;
    state.hidden = false;
  };
  const hideState = () => {
    state.className = "state";
    state.textContent = "";
    state.hidden = true;
  };
  /** @param {string | null} text */
  const showDetail = (text) => {
    detailLine.textContent = text ?? "";
    detailLine.hidden = text === null || text === "";
  };
  if (typeof errorText === "string" && errorText !== "") showState(errorText, true);

  /** @param {string} provider */
  const attempt = async (provider) => {
    const n = ++latest;
    const label = provider + " attempt " + n;
    showState(textOf("signingIn"), false);
    showDetail(null);
    diag("signin-start", label);
    note("signin_started", { provider, attempt: n, sinceLaunch: secondsSinceLaunch() });
    /** @type {SignInAnswer} */
    let answer;
    try {
      answer = await platform.signIn(provider);
    } catch (failure) {
      refused(provider, n, failureText(failure));
      return;
    }
    const adopted = adoptedCount(answer?.adopted);
    if (answer?.stored === false) {
      // A newer attempt started meanwhile; the platform kept nothing of this one.
      diag("signin-superseded", label);
      note("signin_superseded", { provider, attempt: n });
      return;
    }
    diag("signin-ok", label);
    note("signin_succeeded", { provider, attempt: n, adopted });
    if (n !== latest || stopped) return;
    onSignedIn(adopted);
  };

  /** @param {string} provider @param {number} n @param {string} text */
  const refused = (provider, n, text) => {
    if (n !== latest) {
      diag("signin-superseded", text);
      note("signin_superseded", { provider, attempt: n });
      return;
    }
    const ms = sheetMillis(text);
    if (isCancelRefusal(text)) {
      diag("signin-cancel", text);
      note("signin_cancelled", { provider, attempt: n, ms });
      if (stopped) return;
      hideState();
      showDetail(null);
      return;
    }
    diag("signin", text);
    note("signin_failed", { provider, attempt: n, reason: text, ms });
    if (stopped) return;
    const { message, detail } = readRefusal(text);
    showState(message, true);
    showDetail(detail);
  };

  for (const provider of platform.signInProviders) {
    if (!Object.hasOwn(DOORS, provider)) continue;
    const door = DOORS[provider];
    const button = el("button", door.button);
    button.type = "button";
    button.append(el("span", door.logo), el("span", null, textOf(door.label)));
    button.addEventListener("click", () => void attempt(provider));
    doors.append(button);
  }

  const stampText = STAMP_PREFIX + platform.build;
  const copyAt = el("div", "copy-at");
  const copy = el("button");
  const said = el("span", "take-out-said");
  copyButton(copy, stampText, {
    said,
    copy: (text) => platform.textOut.copy(text),
    onCopied: () => note("signin_build_copied"),
    onFailed: (failure) => report("signin_build_copy_failed", failure),
  });
  copyAt.append(el("span", "build-stamp", stampText), copy, said);

  node.append(
    mark,
    el("h1", "title-lg", textOf("appName")),
    el("p", "signin-hint", textOf("signInHint")),
    doors,
    state,
    detailLine,
    copyAt,
  );

  return {
    name: "signin",
    node,
    stop: () => {
      stopped = true;
    },
  };
}
