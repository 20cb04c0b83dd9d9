// Signing out and deleting the account, at the foot of the settings.
import { deleteAccount, deleteSession, getSessions } from "../api/account.js";
import { apiStatusOf } from "../api/request.js";
import { apiRequest, currentRouter, signOut } from "../app/page.js";
import { reportError } from "../diag/report.js";
import { armedButton } from "../kit/buttons.js";
import { el } from "../kit/el.js";
import { scheduler } from "../kit/scheduler.js";
import { confirmSheet } from "../kit/sheet.js";
import { currentLive } from "../record/live.js";
import { recordsIn } from "../shared/records.js";
import { textOf } from "../strings/index.js";

/** How long the sign-out waits for the service to forget this device before it signs out here anyway. */
export const SIGN_OUT_WAIT_MS = 5000;

/**
 * Asks the service to forget this device's sign-in. `late` says whether the sign-out went on without it: a
 * list that comes back after that must not send anything more, whoever is signed in by then.
 * @param {() => boolean} late @returns {Promise<void>}
 */
async function revokeThisDevice(late) {
  const sessions = recordsIn(await getSessions(apiRequest), "sessions");
  const current = sessions.find((s) => s.current === true);
  if (!current || late()) return;
  await deleteSession(apiRequest, String(current.id));
}

/**
 * The service's own words for a refusal. The client names the status when the body says nothing ("HTTP 500"):
 * that is no message a user could act on.
 * @param {unknown} failure @returns {string}
 */
function serviceWords(failure) {
  const message = failure instanceof Error ? failure.message.trim() : "";
  const status = apiStatusOf(failure);
  if (status !== null && message === "HTTP " + status) return "";
  return message;
}

/**
 * @param {(text: string, bad?: boolean) => void} say the settings' state line
 * @returns {{ node: HTMLElement }}
 */
export function signOutGroup(say) {
  const node = el("div", "set-section profile-out");
  let signingOut = false;

  const out = armedButton(textOf("signOut"), textOf("signOutAsk"), () => {
    if (signingOut) return;
    signingOut = true;
    out.disabled = true;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      scheduler.clearTimeout(timer);
      // A sign-out must never hang on the network: whatever the service did, this device signs out.
      signOut();
      currentRouter()?.toSignIn();
    };
    const timer = scheduler.setTimeout(finish, SIGN_OUT_WAIT_MS);
    revokeThisDevice(() => done)
      .catch(() => {})
      .finally(finish);
  });
  out.classList.add("profile-signout");

  const erase = el("button", "profile-erase", textOf("accountDelete"));
  erase.type = "button";
  erase.addEventListener("click", () => {
    if (currentLive()) {
      say(textOf("accountDeleteRecording"), true);
      return;
    }
    confirmSheet({
      question: textOf("accountDeleteAsk"),
      detail: textOf("accountDeleteLoses"),
      confirmLabel: textOf("accountDeleteGo"),
      onConfirm: async () => {
        // A recording may have begun while the sheet was open: its audio would have nowhere to go.
        if (currentLive()) throw new Error(textOf("accountDeleteRecording"));
        try {
          await deleteAccount(apiRequest);
        } catch (failure) {
          if (apiStatusOf(failure) === 401) {
            // The 401 has already ended the session and replaced this screen; the sign-in screen still has
            // to say why, since the account may or may not be gone.
            currentRouter()?.toSignIn(textOf("accountDeleteSessionEnded"));
            return;
          }
          reportError("account_delete", failure);
          throw new Error(serviceWords(failure) || textOf("accountDeleteFailed"));
        }
        signOut();
        currentRouter()?.toSignIn();
      },
    });
  });

  const outGroup = el("div", "set-group profile-out-group");
  outGroup.append(out);
  const eraseGroup = el("div", "set-group profile-erase-group");
  eraseGroup.append(erase);
  node.append(outGroup, eraseGroup);
  return { node };
}
