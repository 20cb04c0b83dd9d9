// The page's theme: the user's choice ("system", "light" or "dark", stored under "theme") and the effective
// theme on <html data-theme>. While the choice is "system" the page follows the system's colour scheme.

/** @typedef {"system" | "light" | "dark"} ThemeChoice */
/** @typedef {"light" | "dark"} Theme */
/** @typedef {{ getItem(key: string): string | null, setItem(key: string, value: string): void }} ThemeStorage */
/** @typedef {{ matches: boolean, addEventListener?: (type: "change", listener: () => void) => void }} SchemeQuery */
/** @typedef {{ setAttribute(name: string, value: string): void, style: { setProperty(name: string, value: string): void } }} ThemeRoot */

const LIGHT_QUERY = "(prefers-color-scheme: light)";

/** @type {{ storage: ThemeStorage | null, root: ThemeRoot | null, query: SchemeQuery | null,
 *           choice: ThemeChoice, effective: Theme | null, listeners: Set<(theme: Theme) => void> }} */
const state = { storage: null, root: null, query: null, choice: "system", effective: null, listeners: new Set() };

/** @param {unknown} value @returns {ThemeChoice} */
function asChoice(value) {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

/** @returns {ThemeChoice} */
function readChoice() {
  try {
    return asChoice(state.storage ? state.storage.getItem("theme") : null);
  } catch {
    return "system";
  }
}

/** @returns {Theme | null} the system's preference, or none without media queries */
function systemPreference() {
  if (!state.query) return null;
  return state.query.matches ? "light" : "dark";
}

/** @param {ThemeChoice} choice @returns {Theme} */
function effectiveOf(choice) {
  if (choice !== "system") return choice;
  return systemPreference() ?? "dark";
}

/** @param {Theme} theme */
function apply(theme) {
  state.effective = theme;
  if (state.root) {
    state.root.setAttribute("data-theme", theme);
    state.root.style.setProperty("color-scheme", theme);
  }
  for (const listener of state.listeners) {
    try {
      listener(theme);
    } catch {
      // One listener's failure must not keep the others from hearing of the change.
    }
  }
}

function onSystemChange() {
  if (state.choice !== "system") return;
  const next = effectiveOf("system");
  if (next !== state.effective) apply(next);
}

/**
 * Reads the stored choice and applies the effective theme. boot.js calls this before anything paints.
 * @param {{ storage?: ThemeStorage | null, root?: ThemeRoot | null,
 *           matchMedia?: ((query: string) => SchemeQuery) | null }} options
 * @returns {Theme}
 */
export function initTheme({ storage = null, root = null, matchMedia = null } = {}) {
  state.storage = storage;
  state.root = root;
  state.query = null;
  if (typeof matchMedia === "function") {
    try {
      state.query = matchMedia(LIGHT_QUERY);
      state.query.addEventListener?.("change", onSystemChange);
    } catch {
      state.query = null;
    }
  }
  state.choice = readChoice();
  const theme = effectiveOf(state.choice);
  apply(theme);
  return theme;
}

/** @returns {ThemeChoice} */
export function themeChoice() {
  return state.choice;
}

/** @returns {Theme} */
export function currentTheme() {
  return state.effective ?? "dark";
}

/**
 * Stores a new choice first, then applies it only when the choice or the effective theme changed.
 * A refused write throws to the caller and changes nothing.
 * @param {ThemeChoice} choice
 */
export function chooseTheme(choice) {
  const next = asChoice(choice);
  (state.storage ?? globalThis.localStorage).setItem("theme", next);
  const choiceChanged = next !== state.choice;
  state.choice = next;
  // A new choice is news to listeners (the appearance row shows the choice) even when the colours stay;
  // choosing the same again is not.
  const theme = effectiveOf(next);
  if (choiceChanged || theme !== state.effective) apply(theme);
}

/**
 * @param {(theme: Theme) => void} listener called with the effective theme on every change
 * @returns {() => void} a remover
 */
export function onThemeChange(listener) {
  state.listeners.add(listener);
  return () => state.listeners.delete(listener);
}
