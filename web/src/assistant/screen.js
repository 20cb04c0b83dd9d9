// The Assistant screen: how to connect Claude or ChatGPT to the service, and, once the service says one is
// connected, only that and the questions to ask. Connecting happens in the browser between the assistant and
// the service, so the screen learns of it only by reading the account flags again when the user comes back.
import { accountFlags, onAccountFlags, refreshFlagsOnReturn } from "../account/flags.js";
import { backButton } from "../app/back.js";
import { platform } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { copyButton } from "../kit/copy.js";
import { el } from "../kit/el.js";
import { chatgptBase, claudeBase, mcpAddress, siteBase } from "../shared/settings.js";
import { currentLanguage, textOf } from "../strings/index.js";
import { GUIDES, guideAddress, helpUrl } from "./guides.js";

/** @typedef {import("./guides.js").AssistantGuide} AssistantGuide */
/** @typedef {import("../app/stand-ins.js").Origin} Origin */
/** @typedef {import("../strings/index.js").TextKey} TextKey */

/** @type {readonly TextKey[]} */
const QUESTIONS = ["askQ1", "askQ2", "askQ3"];

/** @param {string} text @returns {Promise<unknown>} */
const copyOut = (text) => platform().textOut.copy(text);

/** @param {string} url */
const openOut = (url) => platform().openExternal(url);

const connectedNow = () => accountFlags()?.assistant === true;

/**
 * A copy button with its status span, labelled for a screen reader with what it copies.
 * @param {string} classes @param {string} text @param {string} label what the button copies, in words
 * @param {(failure: unknown) => void} onFailed
 * @returns {[HTMLButtonElement, HTMLSpanElement]}
 */
function copyPair(classes, text, label, onFailed) {
  const button = el("button", classes);
  const said = el("span", "take-out-said");
  copyButton(button, text, { said, copy: copyOut, onFailed });
  button.setAttribute("aria-label", label + " — " + textOf("copyText"));
  return [button, said];
}

/**
 * @param {unknown} _router
 * @param {{ from?: Origin }} [options] where back goes; the meetings list when not given
 */
export function assistantScreen(_router, options = {}) {
  const from = options.from;
  // Each opening starts at the first guide: the screen is built anew every time it is opened.
  /** @type {AssistantGuide} */
  let guide = GUIDES[0];
  /** The connected state the body shows; null before the first draw. @type {boolean | null} */
  let drawn = null;
  let stopped = false;

  const node = el("section", "screen ask");
  node.dataset.screen = "assistant";
  const bar = el("div", "bar");
  bar.append(backButton(from));
  const body = el("div", "ask-body");
  node.append(bar, el("h1", "title ask-title", textOf("askTitle")), body);

  // A copy fails later than it was pressed: the report names the guide and the state the user saw then.
  /** @param {boolean} connected */
  const questions = (connected) => {
    const shown = guide;
    const list = el("div", "ask-qs");
    QUESTIONS.forEach((key, at) => {
      const text = textOf(key);
      const item = el("div", "ask-q");
      item.append(
        el("p", "ask-q-said", text),
        ...copyPair("icon-btn ask-q-copy", text, text, (failure) =>
          reportError("assistant_question_copy", failure, { guide: shown.key, connected, number: at + 1 }),
        ),
      );
      list.append(item);
    });
    return list;
  };

  /** @param {AssistantGuide} picked */
  const choose = (picked) => {
    if (stopped || picked === guide) return;
    guide = picked;
    draw();
    // The pressed button was drawn anew: the keyboard stays on the picker.
    /** @type {HTMLElement | null} */ (body.querySelector(".ask-pick.on"))?.focus();
  };

  const picker = () => {
    const group = el("div", "segments ask-who");
    group.setAttribute("role", "group");
    group.setAttribute("aria-label", textOf("askWhich"));
    for (const each of GUIDES) {
      const pick = el("button", each === guide ? "segment ask-pick on" : "segment ask-pick", each.label);
      pick.type = "button";
      pick.dataset.guide = each.key;
      pick.setAttribute("aria-pressed", each === guide ? "true" : "false");
      pick.addEventListener("click", () => choose(each));
      group.append(pick);
    }
    return group;
  };

  const connectPart = () => {
    const shown = guide;
    const actions = el("div", "ask-actions");
    const go = el("button", "btn ask-do", textOf(shown.does));
    go.type = "button";
    go.addEventListener("click", () =>
      openOut(guideAddress(shown, { claude: claudeBase, chatgpt: chatgptBase, mcp: mcpAddress, name: textOf("appName") })),
    );
    actions.append(go);

    const steps = el("ol", "ask-steps");
    for (const step of shown.steps) steps.append(el("li", null, textOf(step)));

    const at = el("div", "ask-at");
    at.append(
      el("span", "ask-url", mcpAddress),
      ...copyPair("icon-btn ask-copy", mcpAddress, textOf("askAddr"), (failure) =>
        reportError("assistant_copy", failure, { guide: shown.key }),
      ),
    );
    const addr = el("div", "ask-addr");
    addr.append(el("p", "ask-addr-head", textOf("askAddr")), at);

    const shots = el("button", "btn ghost ask-shots", textOf("askShots"));
    shots.type = "button";
    shots.addEventListener("click", () => openOut(helpUrl(siteBase, shown.key, currentLanguage)));

    return [picker(), actions, el("p", "ask-cost", textOf(shown.needs)), steps, el("p", "ask-after", textOf(shown.after)), addr, shots];
  };

  const draw = () => {
    const connected = connectedNow();
    drawn = connected;
    node.classList.toggle("connected", connected);
    if (connected) {
      body.replaceChildren(el("p", "ask-done", textOf("askDone")), el("p", "ask-then", textOf("askDoneAsk")), questions(true));
    } else {
      body.replaceChildren(el("p", "ask-lede", textOf("askLede")), questions(false), ...connectPart());
    }
  };

  // A redraw would drop a copy's check mark and the keyboard's place, so only a change of state redraws.
  const offFlags = onAccountFlags(() => {
    if (!stopped && connectedNow() !== drawn) draw();
  });
  draw();
  const offReturn = refreshFlagsOnReturn();

  return {
    name: "assistant",
    node,
    from,
    stop() {
      if (stopped) return;
      stopped = true;
      offFlags();
      offReturn();
    },
  };
}
