// The sheet that asks which other person this one is. It lists the roster as it stands at once, since the
// list is usually there already, and again when the roster has answered.
import { el } from "../kit/el.js";
import { sheetFrame, sheetLabelId } from "../kit/sheet-frame.js";
import { fill, textOf } from "../strings/index.js";
import { personRow } from "./row.js";
import { loadRoster, rosterNow } from "./roster.js";

/** @typedef {import("../api/people.js").PersonSummary} PersonSummary */

/**
 * Opens the picker for the person who stays. A pick closes it and hands the person who goes to `onPick`.
 * Answers null when another sheet is busy and nothing opened.
 * @param {{ keeper: { id: string, name: string }, onPick: (person: PersonSummary) => void }} options
 * @returns {{ close: () => void } | null}
 */
export function mergePicker({ keeper, onPick }) {
  const askId = sheetLabelId("merge-ask-");
  const frame = sheetFrame({ role: "dialog", labelledBy: askId });
  if (!frame) return null;

  const card = el("div", "sheet-card");
  const ask = el("p", "sheet-ask", textOf("mergePick"));
  ask.id = askId;
  const people = el("div", "sheet-people");
  card.append(ask, el("p", "sheet-detail", fill(textOf("mergeKeeps"), "{name}", keeper.name)), people);
  const cancel = el("button", "sheet-btn sheet-cancel", textOf("cancel"));
  cancel.type = "button";
  cancel.addEventListener("click", frame.dismiss);
  frame.sheet.append(card, cancel);

  /** @param {readonly PersonSummary[]} roster */
  const draw = (roster) => {
    const others = roster.filter((p) => p.id !== keeper.id);
    if (others.length === 0) {
      people.replaceChildren(el("p", "muted", textOf("mergeNobody")));
      return;
    }
    people.replaceChildren(
      ...others.map((person) =>
        personRow(person, () => {
          if (frame.isClosed()) return;
          frame.close(false);
          onPick(person);
        }),
      ),
    );
  };

  draw(rosterNow());
  void loadRoster().then((roster) => {
    if (!frame.isClosed()) draw(roster);
  });
  frame.show(cancel);
  return { close: frame.dismiss };
}
