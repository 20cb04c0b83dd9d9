// The ways to sign in: one line per identity of the account, and the removal of any but the last. The
// service's own sign-in ("admin") is never offered for removal: the user cannot add it back from here.
import { deleteIdentity } from "../api/account.js";
import { apiStatusOf } from "../api/request.js";
import { apiRequest } from "../app/page.js";
import { providerName, readIdentities } from "../account/identities.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { actionLine, armedSettingButton, settingSection } from "../kit/settings-rows.js";
import { dayAndTime } from "../kit/time.js";
import { textOrEmpty } from "../shared/text.js";
import { textOf } from "../strings/index.js";
import { newestLoad } from "./newest-load.js";
import { placeOf } from "./places.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */
/** @typedef {import("../calendar/connect.js").Identity} Identity */

/**
 * What a line says of an identity: the provider's name, and its address, else when it was added.
 * @param {Identity} identity @param {number} now @returns {{ label: string, value: string }}
 */
export function doorLine(identity, now) {
  const email = textOrEmpty(identity.email).trim();
  const created = textOrEmpty(identity.created_at);
  return { label: providerName(identity.provider), value: email || (created ? dayAndTime(created, now) : "") };
}

/**
 * Whether the identity gets a remove button among the identities listed.
 * @param {Identity} identity @param {readonly Identity[]} all @returns {boolean}
 */
export function doorRemovable(identity, all) {
  return all.length > 1 && identity.provider !== "admin";
}

/** @param {Say} say @returns {{ node: HTMLElement, reload: () => Promise<void> }} */
export function doorsSection(say) {
  const place = placeOf("signin");
  const { node, body } = settingSection(place.glyph, textOf(place.title));
  body.append(el("p", "muted", textOf("loadingDoors")));

  /** @param {Identity} identity @returns {HTMLButtonElement} */
  const removal = (identity) => {
    const button = armedSettingButton(textOf("removeDoor"), textOf("removeDoorAsk"), async () => {
      button.disabled = true;
      /** @type {any} */
      let answer;
      try {
        answer = await deleteIdentity(apiRequest, textOrEmpty(identity.id));
      } catch (failure) {
        button.disabled = false;
        reportError("identity_unlink", failure, { provider: textOrEmpty(identity.provider) });
        say(textOf(apiStatusOf(failure) === 409 ? "doorLastWayIn" : "doorRemoveFailed"), true);
        return;
      }
      say(textOf("removedDoor") + " " + providerName(answer?.provider));
      await load();
    });
    return button;
  };

  /** @param {Identity[]} identities */
  const draw = (identities) => {
    const now = scheduler.now();
    body.replaceChildren(
      ...identities.map((identity) =>
        actionLine({ ...doorLine(identity, now), button: doorRemovable(identity, identities) ? removal(identity) : null }),
      ),
    );
  };

  // A reload keeps the lines in place until the answer comes.
  const load = newestLoad({
    node,
    kind: "doors",
    read: readIdentities,
    draw,
    showFailure: (box) => body.replaceChildren(box),
  });

  void load();
  return { node, reload: load };
}
