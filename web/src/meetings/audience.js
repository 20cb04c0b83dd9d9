// The card that tells a team member who will see their next meeting, when the team's default differs from
// what they would get on their own, with the choice to keep that one meeting private. The choice is one mark
// for the whole page; the Record screen takes it when it starts a meeting.
import { isCompanyOwner, teamShareDefault } from "../account/company.js";
import { recordEvent } from "../diag/trail.js";
import { el } from "../kit/el.js";
import { fill, textOf } from "../strings/index.js";

/** @typedef {import("../account/company.js").CompanyRecord} CompanyRecord */

let nextPrivate = false;

/** @returns {boolean} whether the next meeting is marked private (the mark stays) */
export function nextPrivateMarked() {
  return nextPrivate;
}

/** @returns {boolean} the mark, answered once: reading it clears it */
export function takeNextPrivate() {
  const marked = nextPrivate;
  nextPrivate = false;
  return marked;
}

/** Sets the mark again after a recording that took it could not start: the next one keeps the choice. */
export function giveBackNextPrivate() {
  nextPrivate = true;
}

/** Clears the mark (tests). */
export function resetNextPrivate() {
  nextPrivate = false;
}

/**
 * The card, or null when the user is in no organisation or its default is what they would get anyway. The
 * button flips the mark and calls `changed`, which draws the card again.
 * @param {CompanyRecord | null} company @param {() => void} changed @returns {HTMLElement | null}
 */
export function nextAudienceCard(company, changed) {
  if (!company) return null;
  const team = teamShareDefault(company);
  const own = isCompanyOwner(company) ? "own" : "private";
  if (team === null || team === own) return null;
  const card = el("section", "aside-card audience");
  const says = nextPrivate
    ? textOf("nextAudiencePrivate")
    : fill(textOf(team === "org" ? "nextAudienceOrg" : "nextAudienceOwn"), "{org}", company.name);
  card.append(el("p", "audience-says", says), el("p", "audience-scope", textOf("nextAudienceScope")));
  const pick = el("button", "btn ghost audience-pick", textOf(nextPrivate ? "nextAudienceUndo" : "nextAudienceMake"));
  pick.type = "button";
  pick.addEventListener("click", () => {
    nextPrivate = !nextPrivate;
    recordEvent("next_audience_set", { private: nextPrivate ? 1 : 0 });
    changed();
  });
  card.append(pick);
  return card;
}
