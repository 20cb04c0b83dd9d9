// Who may see a meeting, as the share sheet offers it: which rows it draws, which one is current, the sentence
// that explains it and whether its link fits a QR code. Pure: the meeting and the organisation record come in.

import { isBlank } from "../shared/text.js";

/**
 * @typedef {import("../account/company.js").CompanyRecord} CompanyRecord
 * @typedef {"private" | "own" | "org"} Visibility
 * @typedef {Visibility | "link"} ShareChoice
 * @typedef {{ url: string, opens: number, level: "summary" | "transcript", token: string }} ShareLink
 * @typedef {{ value: ShareChoice, key: import("../strings/index.js").TextKey }} ShareRow
 * @typedef {"linkOnSays" | "linkOnSaysFull" | "linkOffSays" | "shareOwnerSays" | "shareOwnSays" | "shareOrgSays" |
 *   "sharePrivateSays"} SaysKey
 */

/** The most bytes a level-M symbol of version 10 holds in byte mode. */
export const QR_MAX_BYTES = 213;

/**
 * The meeting's link in a shape the sheet can trust, or null when it has none. A level other than "transcript"
 * reads as "summary", so an unknown level never offers more than the summary.
 * @param {any} meeting @returns {ShareLink | null}
 */
export function linkOf(meeting) {
  const link = meeting?.link;
  if (!link || typeof link !== "object") return null;
  const opens = Number(link.opens);
  return {
    url: typeof link.url === "string" ? link.url : "",
    opens: Number.isFinite(opens) && opens > 0 ? Math.floor(opens) : 0,
    level: link.level === "transcript" ? "transcript" : "summary",
    token: typeof link.token === "string" ? link.token : "",
  };
}

/** @param {any} meeting @returns {boolean} */
export function isOwnMeeting(meeting) {
  return meeting !== null && typeof meeting === "object" && meeting.mine !== false;
}

/**
 * Whether the organisation's choices apply: a company meeting, and an organisation to choose within.
 * @param {any} meeting @param {CompanyRecord | null} company @returns {company is CompanyRecord}
 */
export function isCompanyMeeting(meeting, company) {
  return company !== null && meeting?.share === "company";
}

/**
 * A public link can be offered for the user's own meeting that has one already or a summary to show.
 * @param {any} meeting @returns {boolean}
 */
export function linkable(meeting) {
  return isOwnMeeting(meeting) && (linkOf(meeting) !== null || !isBlank(meeting.summary));
}

/**
 * The audiences the meeting can have inside the organisation, or the single "Only me" of any other meeting.
 * @param {any} meeting @param {CompanyRecord | null} company @returns {ShareRow[]}
 */
export function visibilityChoices(meeting, company) {
  if (!isCompanyMeeting(meeting, company)) return [{ value: "own", key: "shareWhoMe" }];
  /** @type {ShareRow[]} */
  const rows = [
    { value: "own", key: "shareOwn" },
    { value: "org", key: "shareOrg" },
  ];
  // For the owner "private" and "own" are the same audience: only the owner.
  if (company.role !== "owner") rows.unshift({ value: "private", key: "sharePrivate" });
  return rows;
}

/**
 * Every row of the chooser: the audiences, then the link when one can be offered.
 * @param {any} meeting @param {CompanyRecord | null} company @returns {ShareRow[]}
 */
export function chooserRows(meeting, company) {
  const rows = visibilityChoices(meeting, company);
  if (linkable(meeting)) rows.push({ value: "link", key: "shareWhoLink" });
  return rows;
}

/**
 * @param {any} meeting @param {CompanyRecord | null} company @returns {ShareChoice}
 */
export function currentChoice(meeting, company) {
  if (linkOf(meeting)) return "link";
  if (isCompanyMeeting(meeting, company)) {
    const visibility = meeting.visibility;
    if (visibilityChoices(meeting, company).some((row) => row.value === visibility)) return /** @type {Visibility} */ (visibility);
  }
  return "own";
}

/**
 * The sentence under the chooser for the choice. Those that name the organisation carry "{org}".
 * @param {any} meeting @param {CompanyRecord | null} company @param {ShareChoice} choice @returns {SaysKey}
 */
export function saysKeyOf(meeting, company, choice) {
  if (choice === "link") return linkOf(meeting)?.level === "transcript" ? "linkOnSaysFull" : "linkOnSays";
  if (isCompanyMeeting(meeting, company)) {
    if (company.role === "owner" && choice !== "org") return "shareOwnerSays";
    if (choice === "org") return "shareOrgSays";
    if (choice === "private") return "sharePrivateSays";
    return "shareOwnSays";
  }
  return linkable(meeting) ? "linkOffSays" : "shareOwnerSays";
}

/**
 * Who sees a meeting taken back from the link, when it is not a company meeting: the owner alone for an
 * organisation owner, nobody else at all for a member, none without an organisation.
 * @param {CompanyRecord | null} company @returns {Visibility | null}
 */
export function personalFallback(company) {
  if (company === null) return null;
  return company.role === "owner" ? "own" : "private";
}

/**
 * Whether the meeting still shows to the organisation it was recorded in, which the page only offers to end.
 * @param {any} meeting @returns {boolean}
 */
export function showsPastBlock(meeting) {
  return isOwnMeeting(meeting) && meeting.share === "past" && meeting.visibility !== "private";
}

/**
 * Whether the share sheet levels the link: only a link the service gave a token for can be changed.
 * @param {any} meeting @param {CompanyRecord | null} company @returns {boolean}
 */
export function showsLevels(meeting, company) {
  const link = linkOf(meeting);
  return link !== null && link.token !== "" && currentChoice(meeting, company) === "link";
}

/**
 * The share button is there only when the sheet would offer the owner something beyond the single "Only me".
 * @param {any} meeting @param {CompanyRecord | null} company @returns {boolean}
 */
export function wantsShareButton(meeting, company) {
  if (!isOwnMeeting(meeting)) return false;
  return linkable(meeting) || isCompanyMeeting(meeting, company) || showsPastBlock(meeting);
}

/**
 * Whether the text fits the page's QR code: 1 to 213 bytes of UTF-8.
 * @param {unknown} text @returns {boolean}
 */
export function qrFits(text) {
  return typeof text === "string" && text !== "" && new TextEncoder().encode(text).length <= QR_MAX_BYTES;
}
