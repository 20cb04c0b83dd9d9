// The link and visibility calls of a meeting, each on its meeting's queue of the page, so that a stop right
// after a make reaches the service after it, and a meeting screen opened meanwhile waits for both.
import { deleteLink, patchLinkLevel, patchVisibility, postLink } from "../api/links.js";
import { recordEvent } from "../diag/trail.js";
import { meetingCalls } from "../meeting/typed.js";
import { linkOf } from "./choices.js";

/** @typedef {import("./choices.js").ShareLink} ShareLink */
/** @typedef {import("./choices.js").Visibility} Visibility */

/** @param {string} id @returns {string} */
const linkKey = (id) => "link:" + id;

/**
 * Makes the meeting's public link. An answer without a link is no success: the caller would show none.
 * @param {string} id @returns {Promise<ShareLink>}
 */
export async function makeLink(id) {
  const answer = await meetingCalls.run(linkKey(id), () => postLink(id));
  const link = linkOf(answer);
  if (!link) throw new Error("the service answered no link");
  recordEvent("meeting_link_made");
  return link;
}

/**
 * @param {string} id @param {"summary" | "transcript"} level @param {string} from where the change was asked
 * @param {string} token the link's token
 * @returns {Promise<ShareLink>}
 */
export async function setLinkLevel(id, level, from, token) {
  const answer = await meetingCalls.run(linkKey(id), () => patchLinkLevel(id, level, token));
  const link = linkOf(answer);
  if (!link) throw new Error("the service answered no link");
  recordEvent("meeting_link_level", { level: link.level, from });
  return link;
}

/**
 * Stops the link. A token stops only that link (the list of links names the one it shows); without one the
 * meeting's link, whichever it is now.
 * @param {string} id @param {number} opens how often it was opened, for the event
 * @param {string} from where the stop was asked @param {string | null} [token]
 * @returns {Promise<ShareLink | null>} what the service says the meeting has now
 */
export async function stopLink(id, opens, from, token) {
  const answer = await meetingCalls.run(linkKey(id), () => deleteLink(id, token));
  recordEvent("meeting_link_stopped", { opens: Number.isFinite(opens) ? opens : 0, from });
  return linkOf(answer);
}

/**
 * @param {string} id @param {Visibility} visibility @returns {Promise<any>} the service's answer
 */
export function setVisibility(id, visibility) {
  return meetingCalls.run("visibility:" + id, () => patchVisibility(id, visibility));
}
