// The privacy choice: whether the service may review the user's meetings to get better. Its requests go one
// after another, so a reload asked during a change reads what the change left, and two quick flips arrive in
// the order they were made.
import { getPrivacy, putPrivacy } from "../api/account.js";
import { apiRequest } from "../app/page.js";
import { el } from "../kit/el.js";
import { sectionLoad, settingSection, toggleRow } from "../kit/settings-rows.js";
import { isRecord } from "../shared/records.js";
import { textOf } from "../strings/index.js";
import { placeOf } from "./places.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */

/**
 * The improve choice of an answer's `privacy`, or null when the answer holds none.
 * @param {unknown} answer @returns {boolean | null}
 */
export function improveOf(answer) {
  const privacy = isRecord(answer) ? answer.privacy : null;
  return isRecord(privacy) ? privacy.improve === true : null;
}

/** @param {Say} say @returns {{ node: HTMLElement, reload: () => Promise<void> }} */
export function privacySection(say) {
  const place = placeOf("privacy");
  const { node, body } = settingSection(place.glyph, textOf(place.title));
  body.append(el("p", "muted", textOf("loadingPrivacy")));
  let improve = false;
  let redraw = () => {};
  /** @type {Promise<unknown>} */
  let queue = Promise.resolve();

  /**
   * Runs the request once every request before it settled.
   * @template T @param {() => Promise<T>} request @returns {Promise<T>}
   */
  const inTurn = (request) => {
    const turn = queue.then(request, request);
    queue = turn.then(
      () => {},
      () => {},
    );
    return turn;
  };

  /** @param {boolean} value */
  const set = async (value) => {
    const answer = await inTurn(() => putPrivacy(apiRequest, value));
    improve = improveOf(answer) ?? value;
  };

  const row = toggleRow({
    setting: "improve",
    label: textOf("improve"),
    hint: textOf("improveHint"),
    on: () => improve,
    set,
    say,
    watch: (draw) => {
      redraw = draw;
    },
  });

  const load = async () => {
    const state = sectionLoad(node, "privacy");
    /** @type {unknown} */
    let answer;
    try {
      answer = await inTurn(() => getPrivacy(apiRequest));
    } catch (failure) {
      body.replaceChildren(state.failed(failure, () => void load()));
      return;
    }
    state.ok();
    improve = improveOf(answer) ?? false;
    body.replaceChildren(row);
    redraw();
  };

  void load();
  return { node, reload: load };
}
