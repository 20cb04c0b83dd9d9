// Screens whose own modules are not in the page yet: a titled, empty section each, so the router, the shell
// and the tests have something real to show. Each screen's module takes its place in main.js.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/** @typedef {{ screen?: string, id?: string, name?: string, from?: Origin }} Origin */
/**
 * @typedef {{ name: string, node: HTMLElement, stop?: () => void, meetingId?: string, from?: Origin,
 *             openSearch?: () => void }} Screen
 */

/**
 * @param {string} name @param {TextKey | null} titleKey @param {Partial<Screen>} [extra] @returns {Screen}
 */
export function standIn(name, titleKey, extra = {}) {
  const node = el("section", "screen");
  node.dataset.screen = name;
  if (titleKey) {
    const head = el("header", "head");
    head.append(el("h1", "title-lg", textOf(titleKey)));
    node.append(head);
  }
  return { ...extra, name, node };
}

/** @param {{ from?: Origin } | undefined} options @returns {Partial<Screen>} */
function fromOf(options) {
  return options?.from ? { from: options.from } : {};
}

/** The builders by screen name, with the arguments the real screens take. */
export const standInScreens = {
  /**
   * The list's side panels stand after its head, and leave with it.
   * @param {any} _router @param {number} _adopted
   * @param {(() => { panels: { node?: HTMLElement }[], stop: () => void }) | undefined} sidePanels
   */
  meetings: (_router, _adopted, sidePanels) => {
    const screen = standIn("meetings", "meetings");
    if (!sidePanels) return screen;
    const side = sidePanels();
    for (const panel of side.panels) if (panel.node) screen.node.append(panel.node);
    return { ...screen, stop: () => side.stop() };
  },
  /** @param {any} _router @param {string} id @param {{ from?: Origin }} [options] */
  meeting: (_router, id, options) => {
    const screen = standIn("meeting", null, { meetingId: id, ...fromOf(options) });
    screen.node.dataset.meeting = id;
    return screen;
  },
  /** @param {any} _router @param {unknown} _recorder @param {unknown} _hooks @param {unknown} _attach */
  record: (_router, _recorder, _hooks, _attach) => standIn("record", "record"),
  /** @param {any} _router */
  people: (_router) => standIn("people", "people"),
  /** @param {any} _router @param {string} _id */
  person: (_router, _id) => standIn("person", null),
  /** @param {any} _router @param {{ from?: Origin }} [options] @param {() => void} [_closer] */
  profile: (_router, options, _closer) => standIn("profile", "profile", fromOf(options)),
  /** @param {any} _router @param {{ from?: Origin }} [options] */
  assistant: (_router, options) => standIn("assistant", "askTitle", fromOf(options)),
  /** @param {(adopted: number) => void} _onSignedIn @param {string} [_error] */
  signin: (_onSignedIn, _error) => standIn("signin", null),
  /** The calendar offer is passed at once: straight on to the meetings list. */
  /** @param {any} router @param {number} adopted */
  "calendar-welcome": (router, adopted) => {
    queueMicrotask(() => router.toList(adopted));
    return standIn("calendar-welcome", null);
  },
};
