// The app's own settings: the language the pages speak and their appearance. A new language needs the page
// loaded again (texts are chosen once per page life); a new appearance applies at once.
import { settingSection, choiceRow, stripRow } from "../kit/settings-rows.js";
import { changeLanguage, currentLanguage, languageCodes, languageName, appearanceName, textOf } from "../strings/index.js";
import { chooseTheme, onThemeChange, themeChoice } from "../theme.js";

/** @typedef {import("../kit/icons.js").IconName} IconName */
/** @typedef {import("../theme.js").ThemeChoice} ThemeChoice */

/** @type {readonly ThemeChoice[]} */
const APPEARANCES = ["system", "light", "dark"];

/** @type {Record<ThemeChoice, IconName>} */
const APPEARANCE_GLYPHS = { system: "monitor", light: "sun", dark: "moon" };

/**
 * @param {(text: string, bad?: boolean) => void} say
 * @returns {{ node: HTMLElement, stop: () => void }}
 */
export function appSection(say) {
  const { node, body } = settingSection("sliders-horizontal", textOf("settingsApp"));
  /** @type {(() => void)[]} */
  const offs = [];
  body.append(
    choiceRow({
      setting: "language",
      label: textOf("language"),
      options: languageCodes(),
      nameOf: languageName,
      // Each language's name is read in its own language, by screen readers too.
      langOf: (code) => code,
      current: () => currentLanguage,
      pick: (code) => changeLanguage(code),
      say,
    }),
    stripRow({
      setting: "appearance",
      label: textOf("appearance"),
      options: APPEARANCES,
      nameOf: appearanceName,
      glyphOf: (choice) => APPEARANCE_GLYPHS[choice],
      current: themeChoice,
      pick: (choice) => chooseTheme(choice),
      say,
      watch: (redraw) => offs.push(onThemeChange(() => redraw())),
    }),
  );
  return {
    node,
    stop: () => {
      for (const off of offs.splice(0)) off();
    },
  };
}
