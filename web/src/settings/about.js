// About the app: the version, the release notes, the problem report and the legal pages. The pages live on
// the service's web site; the legal ones have a Bulgarian edition of their own, the release notes do not.
import { platform } from "../app/page.js";
import { settingRow, settingSection } from "../kit/settings-rows.js";
import { siteBase } from "../shared/settings.js";
import { currentLanguage, textOf } from "../strings/index.js";
import { feedbackSheet } from "./feedback.js";
import { placeOf } from "./places.js";

/** @typedef {import("../kit/settings-rows.js").Say} Say */
/** @typedef {"privacy" | "terms"} LegalPage */

/**
 * @param {string} site the web site without a trailing "/" @param {LegalPage} page @param {string} language
 * @returns {string}
 */
export function legalUrl(site, page, language) {
  return site + "/" + page + (language === "bg" ? "-bg" : "");
}

/** @param {string} site the web site without a trailing "/" @returns {string} */
export function releaseNotesUrl(site) {
  return site + "/release-notes";
}

/** @param {string} url */
function open(url) {
  platform().openExternal(url);
}

/** @param {Say} _say @returns {{ node: HTMLElement }} */
export function aboutSection(_say) {
  const place = placeOf("about");
  const { node, body } = settingSection(place.glyph, textOf(place.title));
  const version = settingRow(textOf("version"), String(platform().build ?? ""), null);
  version.classList.add("set-stamp");
  body.append(
    version,
    settingRow(textOf("whatsNew"), null, () => open(releaseNotesUrl(siteBase))),
    settingRow(textOf("reportProblem"), null, () => feedbackSheet("profile")),
    settingRow(textOf("privacyPolicy"), null, () => open(legalUrl(siteBase, "privacy", currentLanguage))),
    settingRow(textOf("termsOfUse"), null, () => open(legalUrl(siteBase, "terms", currentLanguage))),
  );
  return { node };
}
