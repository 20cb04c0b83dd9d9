// The settings screen until its own module is in the page: its title, a state line, and the settings blocks that
// already exist (this computer's, the calendars, the reminders), so that they can be used and tested in place.
import { el } from "../kit/el.js";
import { textOf } from "../strings/index.js";
import { standIn } from "./stand-ins.js";

/** @typedef {(text: string, bad?: boolean) => void} Say */
/** @typedef {{ node: HTMLElement, reload?: () => unknown, stop?: () => void }} SettingsBlock */
/**
 * @typedef {{
 *   hostSettings: ((say: Say) => SettingsBlock) | null | undefined,
 *   calendarsSection: (say: Say, options: { door?: string, via?: string, scrollToSelf: boolean }) => SettingsBlock,
 *   remindersSection: (say: Say, noticesRow: HTMLElement) => SettingsBlock,
 * }} ProfileBlocks
 */

/**
 * @param {ProfileBlocks} blocks
 * @returns {(router: any, options?: { from?: any, door?: string, via?: string }, closer?: () => void) => any}
 */
export function profileStandIn(blocks) {
  return (_router, options = {}, closer) => {
    const screen = standIn("profile", "profile", options.from ? { from: options.from } : {});
    const state = el("p", "state");
    state.hidden = true;
    state.setAttribute("role", "status");
    /** @type {Say} */
    const say = (text, bad = false) => {
      state.className = bad ? "state bad" : "state";
      state.textContent = text;
      state.hidden = text === "";
    };
    const body = el("div", "pull profile-body");
    // The notices row belongs at the reminders' top; this surface has nothing to say there.
    const noticesRow = el("div", "notices-row");
    noticesRow.hidden = true;
    /** @type {SettingsBlock[]} */
    const built = [];
    const host = blocks.hostSettings?.(say);
    if (host) built.push(host);
    // Opened beside another screen, the settings pane scrolls on its own, and the calendars can bring
    // themselves into view there.
    built.push(blocks.calendarsSection(say, { door: options.door, via: options.via, scrollToSelf: typeof closer === "function" }));
    built.push(blocks.remindersSection(say, noticesRow));
    body.append(state, ...built.map((block) => block.node));
    screen.node.append(body);
    return {
      ...screen,
      stop: () => {
        for (const block of built) block.stop?.();
      },
    };
  };
}
