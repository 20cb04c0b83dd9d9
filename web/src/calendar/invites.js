// The invite card beside the meetings list: one thing the account does not have yet (the app on a Mac, an
// assistant connected), offered until the user has it or puts the card away. The put-aways are kept per user,
// so they survive signing out and another user on this computer still sees the card.
import { platform, signedInUserId } from "../app/page.js";
import { accountFlags, onAccountFlags, refreshFlagsOnReturn } from "../account/flags.js";
import { reportError, runReportingCrashes } from "../diag/report.js";
import { recordEvent } from "../diag/trail.js";
import { clear, el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { isRecord } from "../shared/records.js";
import { readStoredJson, writeStoredJson } from "../shared/stored-json.js";
import { textOf } from "../strings/index.js";

/**
 * One card. `needsLinkOut`: only where the platform can hand a link on to another device. `heldBack`: not shown in
 * this build. `main`: the button, which opens a screen or hands on an address; `sentAway` puts the card away for
 * ever once the address was handed on. `later`: a "Later" button putting it away for some days. Every card has the
 * "×" that puts it away for ever. `cost` is said under the button, in its words for a platform with and without
 * `linkOut`.
 * @typedef {import("../strings/index.js").TextKey} TextKey
 * @typedef {{
 *   name: "mac" | "assistant" | "watch", needsLinkOut?: boolean, heldBack?: boolean,
 *   eyebrow?: TextKey, head: TextKey, why: TextKey,
 *   main?: { text: TextKey, screen?: "assistant", address?: "download", sentAway?: boolean },
 *   later?: { text: TextKey, days: number },
 *   cost?: { linkOut: TextKey, here: TextKey },
 * }} InviteCard
 * @typedef {{ toAssistant(): unknown }} InviteRouter
 * @typedef {{ node: HTMLElement, repaint: () => void, stop: () => void }} InviteCards
 */

/** The cards in the order they are offered: the first one that applies is the one shown. */
export const INVITE_CARDS = /** @type {readonly InviteCard[]} */ (
  Object.freeze([
    Object.freeze({
      name: "mac",
      needsLinkOut: true,
      head: "cardMacHead",
      why: "cardMacWhy",
      main: Object.freeze({ text: "cardSend", address: "download", sentAway: true }),
      later: Object.freeze({ text: "cardLater", days: 30 }),
    }),
    Object.freeze({
      name: "assistant",
      head: "cardAssistantHead",
      why: "cardAssistantWhy",
      main: Object.freeze({ text: "cardAssistantOpen", screen: "assistant" }),
      cost: Object.freeze({ linkOut: "cardAssistantCost", here: "cardAssistantCostHere" }),
    }),
    Object.freeze({ name: "watch", heldBack: true, eyebrow: "cardEarly", head: "cardWatchHead", why: "cardWatchWhy" }),
  ])
);

/** Where the put-aways are kept: "<user id>:<card>" → null (for ever) or the time in ms until which it is away. */
export const INVITE_AWAY_KEY = "ulvo.invite.away";
const DAY_MS = 86_400_000;

/**
 * The put-aways of this page life, over what storage holds: a put-away must hold even when storage refuses the
 * write. Emptied at sign-out with the account flags.
 * @type {Map<string, number | null>}
 */
const awayHere = new Map();

onAccountFlags((flags) => {
  if (flags === undefined) awayHere.clear();
});

/** @returns {Record<string, number | null>} the stored put-aways, only those with a value that means one */
function storedAway() {
  /** @type {Record<string, number | null>} */
  const kept = {};
  const value = readStoredJson(INVITE_AWAY_KEY);
  if (!isRecord(value)) return kept;
  for (const [key, until] of Object.entries(value)) {
    if (until === null || (typeof until === "number" && Number.isFinite(until))) kept[key] = until;
  }
  return kept;
}

/**
 * Whether the signed-in user put the card away and it is still away at `now`.
 * @param {string} card @param {number} now @returns {boolean}
 */
export function isInviteAway(card, now) {
  const user = signedInUserId();
  if (user === null) return false;
  const key = user + ":" + card;
  const until = awayHere.has(key) ? awayHere.get(key) : storedAway()[key];
  if (until === undefined) return false;
  return until === null || now < until;
}

/**
 * Puts the card away for the signed-in user, for some days or (without days) for ever. The write merges with what
 * is stored, so another window's put-aways are kept.
 * @param {string} card @param {number} [days]
 */
export function putInviteAway(card, days) {
  const user = signedInUserId();
  if (user === null) return;
  const key = user + ":" + card;
  const until = days === undefined ? null : scheduler.now() + days * DAY_MS;
  awayHere.set(key, until);
  writeStoredJson(INVITE_AWAY_KEY, { ...storedAway(), [key]: until });
}

/** @returns {boolean} */
function handsLinksOn() {
  try {
    return Boolean(platform()?.linkOut);
  } catch {
    return false;
  }
}

/**
 * The card the user should see now, before asking whether the box beside it holds it back.
 * @returns {InviteCard | null}
 */
function cardDue() {
  const flags = accountFlags();
  if (!flags) return null;
  const linkOut = handsLinksOn();
  const now = scheduler.now();
  for (const card of INVITE_CARDS) {
    if (card.heldBack || (card.needsLinkOut && !linkOut)) continue;
    if (card.name !== "watch" && flags[card.name] === true) continue;
    if (isInviteAway(card.name, now)) continue;
    return card;
  }
  return null;
}

/**
 * The invite cards. Nothing shows before the account flags are read (the card must not flash for a user who has
 * it) nor while `held` says the box beside it asks for a calendar: one request at a time.
 * @param {InviteRouter} router
 * @param {() => boolean} held
 * @returns {InviteCards}
 */
export function inviteCards(router, held) {
  const node = el("div", "invites");
  let stopped = false;
  /** What was shown last, so that a repaint that shows the same is not counted again. */
  let shown = "";

  /** @param {InviteCard} card */
  const build = (card) => {
    const linkOut = handsLinksOn();
    const box = el("section", "aside-card invite");
    box.dataset.card = card.name;
    if (card.eyebrow) box.append(el("p", "invite-eyebrow", textOf(card.eyebrow)));
    box.append(el("h3", "invite-head", textOf(card.head)), el("p", "invite-why", textOf(card.why)));
    const actions = el("div", "invite-actions");
    const opens = card.main?.screen === "assistant";
    if (card.main && opens) {
      const main = el("button", "btn invite-do", textOf(card.main.text));
      main.type = "button";
      main.addEventListener("click", () => {
        recordEvent("invite_pressed");
        runReportingCrashes("invite_open", () => router.toAssistant());
      });
      actions.append(main);
    }
    const later = card.later;
    if (later) {
      const button = el("button", "btn ghost invite-later", textOf(later.text));
      button.type = "button";
      button.addEventListener("click", () => away(card, later.days));
      actions.append(button);
    }
    if (actions.childElementCount > 0) box.append(actions);
    const x = el("button", "invite-x", "×");
    x.type = "button";
    x.setAttribute("aria-label", textOf("cardHide"));
    x.title = textOf("cardHide");
    x.addEventListener("click", () => away(card));
    box.append(x);
    if (card.cost && opens) {
      box.append(el("p", "invite-cost", textOf(linkOut ? card.cost.linkOut : card.cost.here)));
    }
    return box;
  };

  /** @param {InviteCard} card @param {number} [days] */
  const away = (card, days) => {
    putInviteAway(card.name, days);
    recordEvent("invite_put_away", days === undefined ? undefined : { days });
    repaint();
  };

  const heldNow = () => {
    try {
      return held() === true;
    } catch (failure) {
      reportError("crash", failure, { where: "invite_held" });
      return false;
    }
  };

  const repaint = () => {
    if (stopped) return;
    clear(node);
    const card = cardDue();
    let now = "";
    if (card && heldNow()) now = "held";
    else if (card) {
      node.append(build(card));
      now = card.name;
    }
    node.hidden = node.childElementCount === 0;
    if (now === shown) return;
    shown = now;
    if (now === "held") recordEvent("invite_held");
    else if (now !== "") recordEvent("invite_seen");
  };

  const offFlags = onAccountFlags(() => repaint());
  repaint();
  const offReturn = refreshFlagsOnReturn();

  return {
    node,
    repaint,
    stop() {
      if (stopped) return;
      stopped = true;
      offFlags();
      offReturn();
    },
  };
}
