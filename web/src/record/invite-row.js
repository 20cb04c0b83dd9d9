// The invite row of the Record screen: which calendar meeting is being recorded, and the picker sheet that
// changes it. The screen owns the choice; the row shows it and answers what the user picked.
import { el } from "../kit/el.js";
import { sheetFrame, sheetLabelId } from "../kit/sheet-frame.js";
import { timeOfDay } from "../kit/time.js";
import { textOf } from "../strings/index.js";

/** @typedef {import("./invite.js").InviteChoice} InviteChoice */
/** @typedef {{ id?: unknown, accountId?: unknown, title?: unknown, startsAt?: unknown, allDay?: unknown }} UpcomingEvent */

/**
 * @param {{ choiceOf: (event: any) => InviteChoice, onPick: (choice: InviteChoice | null) => void }} needs
 * `choiceOf` makes the choice of an event; `onPick` hears a pick that differs from the current choice.
 */
export function createInviteRow({ choiceOf, onPick }) {
  const node = el("div", "record-invite");
  node.hidden = true;
  const button = el("button", "invite-btn");
  button.type = "button";
  // Named by a spoken lead-in and the title it shows: a label of its own would hide the title from its name.
  const name = el("span", "invite-name");
  const go = el("span", "invite-go", "›");
  go.setAttribute("aria-hidden", "true");
  button.append(el("span", "spoken", textOf("inviteChange") + ": "), name, go);
  button.setAttribute("aria-haspopup", "dialog");
  node.append(button);

  /** @type {InviteChoice | null} */
  let chosen = null;
  /** @type {UpcomingEvent[]} */
  let events = [];
  /** @type {import("../kit/sheet-frame.js").SheetFrame | null} */
  let open = null;

  /** @param {InviteChoice | null} choice */
  const pick = (choice) => {
    open?.close(false);
    if ((choice?.key ?? null) === (chosen?.key ?? null)) return;
    onPick(choice);
  };

  const openPicker = () => {
    const id = sheetLabelId("invite-pick-");
    const frame = sheetFrame({
      role: "dialog",
      labelledBy: id,
      onClose: () => {
        if (open === frame) open = null;
        button.focus({ preventScroll: true });
      },
    });
    if (!frame) return;
    open = frame;
    const card = el("div", "sheet-card invite-pick");
    const ask = el("p", "sheet-ask", textOf("invitePick"));
    ask.id = id;
    const list = el("div", "invite-rows");
    for (const event of events) {
      if (event?.allDay === true) continue;
      const choice = choiceOf(event);
      const row = el("button", "invite-row");
      row.type = "button";
      row.classList.toggle("on", choice.key === chosen?.key);
      row.setAttribute("aria-pressed", choice.key === chosen?.key ? "true" : "false");
      row.append(
        el("span", "invite-row-title", choice.title !== "" ? choice.title : textOf("inviteUntitled")),
        el("span", "invite-row-when", typeof event.startsAt === "string" ? timeOfDay(event.startsAt) : ""),
      );
      row.addEventListener("click", () => pick(choice));
      list.append(row);
    }
    const none = el("button", "invite-row invite-none", textOf("inviteNone"));
    none.type = "button";
    none.classList.toggle("on", chosen === null);
    none.setAttribute("aria-pressed", chosen === null ? "true" : "false");
    none.addEventListener("click", () => pick(null));
    list.append(none);
    card.append(ask, list);
    const cancel = el("button", "sheet-btn sheet-cancel", textOf("cancel"));
    cancel.type = "button";
    cancel.addEventListener("click", frame.dismiss);
    frame.sheet.append(card, cancel);
    frame.show(cancel);
  };
  button.addEventListener("click", openPicker);

  return {
    node,
    /** @param {InviteChoice | null} choice */
    show(choice) {
      chosen = choice;
      node.hidden = choice === null;
      name.textContent = choice && choice.title !== "" ? choice.title : textOf("inviteUntitled");
    },
    /** The events the picker offers. @param {UpcomingEvent[]} list */
    offer(list) {
      events = Array.isArray(list) ? list : [];
    },
    /** Closes the picker, if open (the screen ended). */
    stop() {
      open?.dismiss();
    },
  };
}
