// The devices signed in to the account: the way to the assistant first (it is one more thing signed in), then
// each device with its sign-out, and the sign-out of all the others at once.
import { refreshAccountFlags } from "../account/flags.js";
import { deleteOtherSessions, deleteSession, getSessions } from "../api/account.js";
import { apiRequest, currentRouter } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { actionLine, actionRow, armedSettingButton, settingRow, settingSection } from "../kit/settings-rows.js";
import { dayAndTime } from "../kit/time.js";
import { sharedWhileInFlight } from "../shared/in-flight.js";
import { recordsIn } from "../shared/records.js";
import { textOrEmpty } from "../shared/text.js";
import { fill, textOf } from "../strings/index.js";
import { newestLoad } from "./newest-load.js";
import { placeOf } from "./places.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */
/** @typedef {{ id?: unknown, name?: unknown, current?: unknown, last_seen_at?: unknown }} Device */

/**
 * What a line says of a device: its name, and "this device", else when it was last seen, else that it never was.
 * @param {Device} device @param {number} now @returns {{ label: string, value: string }}
 */
export function deviceLine(device, now) {
  const seen = textOrEmpty(device.last_seen_at);
  const value = device.current === true ? textOf("thisDevice") : seen ? dayAndTime(seen, now) : textOf("neverSeen");
  return { label: textOrEmpty(device.name), value };
}

/**
 * @param {Say} say @param {{ from?: any }} [options] `from`: where the settings were opened from, for the way back
 *   from the assistant
 * @returns {{ node: HTMLElement, reload: () => Promise<void> }}
 */
export function devicesSection(say, { from } = {}) {
  const place = placeOf("devices");
  const { node, body } = settingSection(place.glyph, textOf(place.title));
  const ask = settingRow(textOf("askTitle"), null, () =>
    currentRouter()?.toAssistant({ from: { screen: "profile", from } }),
  );
  body.append(ask, el("p", "muted", textOf("loadingDevices")));

  // One read at a time; a reload drops it, so that what the read before it answers is never drawn.
  /** @type {ReturnType<typeof sharedWhileInFlight<Device[]>>} */
  const inFlight = sharedWhileInFlight();
  const read = () =>
    inFlight.run("", () => getSessions(apiRequest).then((answer) => /** @type {Device[]} */ (recordsIn(answer, "sessions"))));

  /** @param {Device} device @returns {HTMLButtonElement} */
  const revoke = (device) => {
    const name = textOrEmpty(device.name);
    const button = armedSettingButton(textOf("revokeDevice"), fill(textOf("revokeDeviceAsk"), "{name}", name), async () => {
      button.disabled = true;
      try {
        await deleteSession(apiRequest, textOrEmpty(device.id));
      } catch (failure) {
        button.disabled = false;
        reportError("session_revoke", failure);
        say(textOf("deviceSignOutFailed"), true);
        return;
      }
      await reload();
    });
    return button;
  };

  const revokeOthers = () => {
    const button = armedSettingButton(textOf("signOutOthers"), textOf("signOutOthersAsk"), async () => {
      button.disabled = true;
      /** @type {any} */
      let answer;
      try {
        answer = await deleteOtherSessions(apiRequest);
      } catch (failure) {
        button.disabled = false;
        reportError("other_sessions_revoke", failure);
        say(textOf("signOutOthersFailed"), true);
        return;
      }
      const revoked = typeof answer?.revoked === "number" && Number.isFinite(answer.revoked) ? answer.revoked : 0;
      say(textOf("signedOutOthers") + " " + String(revoked));
      await reload();
    });
    return button;
  };

  /** @param {Device[]} devices */
  const draw = (devices) => {
    const now = scheduler.now();
    const lines = devices.map((device) =>
      actionLine({ ...deviceLine(device, now), button: device.current === true ? null : revoke(device) }),
    );
    const others = devices.length < 2 ? el("p", "muted", textOf("noOtherDevices")) : actionRow(revokeOthers());
    body.replaceChildren(ask, ...lines, others);
  };

  const load = newestLoad({
    node,
    kind: "devices",
    read,
    draw,
    showFailure: (box) => body.replaceChildren(ask, box),
  });

  // What the account has signed in may have changed with the devices, so its flags are read again too.
  const reload = () => {
    inFlight.forget();
    void refreshAccountFlags();
    return load();
  };

  void load();
  return { node, reload };
}
