// The row of voices above the tabs: one chip per voice, named or not, which opens the pick that names it.
// The chips keep their places while the user names them one after another; only a new set of voices (or a
// change of who may edit) orders them again.
import { el } from "../kit/el.js";
import { pencilGlyph } from "../kit/glyphs.js";
import { userAvatar } from "../kit/people.js";
import { loadRoster } from "../people/roster.js";
import { textOf } from "../strings/index.js";
import { castLabels } from "./labels.js";
import { namesOf, speakerName } from "./names.js";
import { namesRecord, speakerEntries } from "./naming.js";
import { whoPick } from "./who-pick.js";

/** @typedef {import("../meeting/transcript-seam.js").CastOptions} CastOptions */
/** @typedef {import("../meeting/transcript-seam.js").CastRow} CastRow */
/** @typedef {import("../meeting/transcript-seam.js").SpeakerEntry} SpeakerEntry */

/** @param {unknown} value @returns {string[]} */
function textsOf(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === "string") : [];
}

/**
 * The voices row of a meeting screen; `update` takes each meeting the screen shows, `setNames` each change of
 * names made elsewhere on the screen.
 * @param {CastOptions} options @returns {CastRow}
 */
export function castRow({ meetingId, speakers, onNames, canEdit }) {
  const node = el("div", "cast");
  node.setAttribute("data-chrome", "");
  node.hidden = true;
  /** @type {Map<string, HTMLButtonElement>} */
  const chips = new Map();
  /** @type {any} */
  let meeting = null;
  /** @type {SpeakerEntry[]} */
  let list = [];
  /** @type {string[]} */
  let order = [];
  /** @type {string | null} */
  let orderKey = null;
  /** @type {import("./who-pick.js").WhoPick | null} */
  let open = null;
  let waiting = false;
  let stopped = false;

  const editable = () => canEdit && meeting?.mine !== false;

  /** @param {string} label */
  const openPick = (label) => {
    if (stopped || open || !editable()) return;
    const chip = chips.get(label);
    if (!chip || !chip.isConnected) return;
    const pick = whoPick({
      host: chip,
      meetingId,
      label,
      names: namesRecord(list),
      field: speakers,
      where: "header",
      invitees: textsOf(meeting?.invitees),
      apply: (_names, shown) => {
        list = speakerEntries(shown);
        draw();
        onNames(shown);
      },
      onClosed: () => {
        open = null;
        // A pick taken off the page could not put its chip back: drawing does.
        if (waiting || !chip.isConnected) draw();
      },
    });
    // A pick that could not stand in the page has closed already.
    open = pick.node.isConnected ? pick : null;
  };

  /** @param {string} label @returns {HTMLButtonElement} */
  const chipFor = (label) => {
    const known = chips.get(label);
    if (known) return known;
    const chip = el("button", "cast-chip");
    chip.type = "button";
    chip.dataset.label = label;
    chip.addEventListener("click", () => openPick(label));
    chips.set(label, chip);
    return chip;
  };

  const draw = () => {
    if (stopped) return;
    // A pick taken off the page with its row never said it closed.
    if (open && !open.node.isConnected) open = null;
    if (open) {
      waiting = true;
      return;
    }
    waiting = false;
    const edit = editable();
    const names = namesOf(list);
    const labels = castLabels(meeting?.transcript, list, edit);
    const key = (edit ? "1" : "0") + [...labels].sort().join("\u0000");
    if (key !== orderKey) {
      orderKey = key;
      order = labels;
    }
    for (const [label, chip] of chips) {
      if (!order.includes(label)) {
        chip.remove();
        chips.delete(label);
      }
    }
    const shown = order.map((label) => {
      const chip = chipFor(label);
      const name = names.get(label) ?? null;
      const text = speakerName(label, names);
      chip.className = name === null ? "cast-chip unnamed" : "cast-chip";
      chip.disabled = !edit;
      // The initials are a picture of the voice, not its name. What the chip does is spoken from a hidden span
      // rather than an aria-label, which would not hold the visible initials; and the spoken name starts with
      // the shown one, so that what a voice-control user reads on the chip is what calls it.
      const avatar = userAvatar(name, null, 22);
      avatar.setAttribute("aria-hidden", "true");
      chip.replaceChildren(avatar, el("span", "cast-name", text));
      if (edit) chip.append(el("span", "spoken", " — " + textOf("nameSpeaker")), pencilGlyph(14));
      return chip;
    });
    // Chips already in their places stay put: moving one would take the focus off it.
    shown.forEach((chip, at) => {
      const there = node.children[at] ?? null;
      if (there !== chip) node.insertBefore(chip, there);
    });
    while (node.children.length > shown.length) node.lastElementChild?.remove();
    node.hidden = shown.length === 0;
    const asking = edit && order.some((label) => !names.has(label));
    node.classList.toggle("asking", asking);
    // The pick should not wait for the people when it opens.
    if (asking) void loadRoster(false);
  };

  return {
    node,
    update(next) {
      if (stopped) return;
      meeting = next;
      list = speakerEntries(next?.speakers);
      draw();
    },
    setNames(next) {
      if (stopped) return;
      list = speakerEntries(next);
      draw();
    },
    stop() {
      if (stopped) return;
      stopped = true;
      const was = open;
      open = null;
      was?.close(false);
    },
  };
}
