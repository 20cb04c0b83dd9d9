// Imported first by both pages: applies the theme and chooses the language before any other module body runs.
import { initLanguage } from "../strings/index.js";
import { initTheme } from "../theme.js";
import { host } from "./host.js";

const root = document.documentElement;
const storage = host.storage();
initTheme({
  storage,
  root,
  matchMedia: typeof globalThis.matchMedia === "function" ? (query) => globalThis.matchMedia(query) : null,
});
initLanguage({ storage, languages: navigator.languages, language: navigator.language, root });
