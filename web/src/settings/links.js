// The account's public links, each with when it was published and how often it was opened, and its stop.
import { getLinks } from "../api/account.js";
import { apiRequest } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { actionLine, removeButton, settingSection } from "../kit/settings-rows.js";
import { dayAndTime } from "../kit/time.js";
import { stopLink } from "../share/links.js";
import { isRecord, records } from "../shared/records.js";
import { textOrEmpty } from "../shared/text.js";
import { fill, fillEach, textOf } from "../strings/index.js";
import { newestLoad } from "./newest-load.js";
import { placeOf } from "./places.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */
/**
 * @typedef {{ id?: unknown, title?: unknown, startedAt?: unknown, createdAt?: unknown, opens?: unknown,
 *             token?: unknown }} PublicLink
 */

/**
 * The links of GET /v1/links. An answer without a list is a fault, not an account without links.
 * @param {unknown} answer @returns {PublicLink[]}
 */
export function readLinks(answer) {
  if (!isRecord(answer) || !Array.isArray(answer.links)) throw new Error("the server did not answer with a list of links");
  return records(answer.links);
}

/** @param {unknown} opens @returns {number} */
function opensOf(opens) {
  return typeof opens === "number" && Number.isFinite(opens) && opens > 0 ? opens : 0;
}

/** @param {unknown} stamp @param {number} now @returns {string} */
function when(stamp, now) {
  const text = textOrEmpty(stamp);
  return text ? dayAndTime(text, now) : "";
}

/**
 * What a line says of a link: the meeting's title, its start, and when it was published and how often opened.
 * @param {PublicLink} link @param {number} now @returns {{ label: string, value: string, hint: string }}
 */
export function linkLine(link, now) {
  const opens = opensOf(link.opens);
  const seen = opens > 0 ? fill(textOf("linkOpens"), "{n}", String(opens)) : textOf("linkNeverOpened");
  return {
    label: textOrEmpty(link.title).trim() || textOf("untitled"),
    value: when(link.startedAt, now),
    hint: fill(textOf("sharedSince"), "{when}", when(link.createdAt, now)) + " " + seen,
  };
}

/** @param {Say} _say @returns {{ node: HTMLElement, reload: () => Promise<void> }} */
export function linksSection(_say) {
  const place = placeOf("shared");
  const { node, body } = settingSection(place.glyph, textOf(place.title));
  body.append(el("p", "muted", textOf("loadingSharedLinks")));

  /** @param {PublicLink} link @param {{ label: string, value: string }} line @returns {HTMLButtonElement} */
  const stop = (link, line) =>
    removeButton({
      label: textOf("linkStop"),
      question: fillEach(textOf("linkStopAsk"), { "{name}": line.label, "{when}": line.value }),
      detail: textOf("linkStopDetail"),
      run: async () => {
        try {
          const token = typeof link.token === "string" ? link.token : null;
          await stopLink(textOrEmpty(link.id), opensOf(link.opens), "settings", token);
        } catch (failure) {
          reportError("meeting_link_failed", failure, { from: "settings" });
          throw failure;
        }
        void load();
      },
    });

  /** @param {PublicLink[]} links */
  const draw = (links) => {
    if (links.length === 0) {
      body.replaceChildren(el("p", "muted", textOf("nothingShared")));
      return;
    }
    const now = scheduler.now();
    body.replaceChildren(
      ...links.map((link) => {
        const line = linkLine(link, now);
        return actionLine({ ...line, button: stop(link, line) });
      }),
    );
  };

  const load = newestLoad({
    node,
    kind: "links",
    read: async () => readLinks(await getLinks(apiRequest)),
    draw,
    showFailure: (box) => body.replaceChildren(box),
  });

  void load();
  return { node, reload: load };
}
