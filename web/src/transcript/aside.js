// The transcript beside the summary in the wide layout: a head row with the take-out buttons, and the player
// when the meeting has audio, else the plain turns.
import { plainTurns } from "../meeting/render.js";
import { asideFrame } from "../meeting/transcript-seam.js";
import { textOrEmpty } from "../shared/text.js";
import { namesOf } from "./names.js";
import { transcriptPlayer } from "./player.js";

/**
 * @typedef {import("../meeting/transcript-seam.js").AsideOptions} AsideOptions
 * @typedef {import("../meeting/transcript-seam.js").TranscriptAside} TranscriptAside
 * @typedef {import("../meeting/transcript-seam.js").SpeakerEntry} SpeakerEntry
 * @typedef {import("./player.js").PlayerParts} PlayerParts
 */

/**
 * @param {AsideOptions} options `meeting()` answers the meeting as the screen shows it now
 * @param {PlayerParts} [parts] handed to the player (tests give their own audio element)
 * @returns {TranscriptAside}
 */
export function transcriptAside({ onDrawn, speakers, onNames, canEdit, meeting }, parts = {}) {
  const { node, body, drawActions } = asideFrame(meeting);
  let stopped = false;
  /** @type {import("./player.js").Player | null} */
  let player = null;

  /** @param {any} shown @param {SpeakerEntry[] | null} [list] */
  const draw = (shown, list) => {
    const was = player;
    player = null;
    was?.stop();
    drawActions(shown);
    if (shown?.audioUrl) {
      player = transcriptPlayer(shown, { startAt: null, onDrawn, speakers, onNames, canEdit }, parts);
      body.replaceChildren(player.node);
      return;
    }
    const speakersNow = list ?? (Array.isArray(shown?.speakers) ? shown.speakers : []);
    body.replaceChildren(plainTurns(textOrEmpty(shown?.transcript), namesOf(speakersNow)));
    onDrawn?.();
  };
  draw(meeting());

  return {
    node,
    body,
    update(shown) {
      if (stopped) return;
      drawActions(shown);
      if (player) player.setNames(Array.isArray(shown?.speakers) ? shown.speakers : []);
      else draw(shown);
    },
    seek: (seconds, play = true) => (player ? player.seek(seconds, play) !== false : false),
    setNames(list) {
      if (stopped) return;
      if (player) player.setNames(list);
      else draw(meeting(), list);
    },
    playing: () => player?.playing() ?? false,
    stop() {
      stopped = true;
      const was = player;
      player = null;
      was?.stop();
    },
  };
}
