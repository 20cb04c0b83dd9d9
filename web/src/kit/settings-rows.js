// Settings rows: the builders every settings block is made of.
import { reportError } from "../diag/report.js";
import { textOf } from "../strings/index.js";
import { armedButton } from "./buttons.js";
import { el, errorBox } from "./el.js";
import { icon, isIconName } from "./icons.js";
import { confirmSheet } from "./sheet.js";

/** @typedef {import("./icons.js").IconName} IconName */
/** @typedef {(text: string, bad?: boolean) => void} Say */
/** @typedef {(redraw: () => void) => unknown} Watch */

/** @param {HTMLElement} node @param {string | undefined} setting */
function mark(node, setting) {
  if (setting) node.setAttribute("data-setting", setting);
}

/** @param {string} classes @param {string} [label] @returns {HTMLButtonElement} */
function button(classes, label = "") {
  const node = el("button", classes, label === "" ? undefined : label);
  node.type = "button";
  return node;
}

/**
 * A failed change: reported under "setting" with the setting's name, then said as an error.
 * @param {unknown} error @param {string | undefined} setting @param {Say | undefined} say
 */
function settingFailed(error, setting, say) {
  reportError("setting", error, { setting });
  say?.(textOf("settingsFailed"), true);
}

/**
 * @param {string} glyph @param {string} title
 * @returns {{ node: HTMLDivElement, head: HTMLDivElement, body: HTMLDivElement }}
 */
export function settingSection(glyph, title) {
  const node = el("div", "set-section");
  const head = el("div", "set-head");
  head.setAttribute("data-glyph", glyph);
  if (isIconName(glyph)) head.append(icon(glyph, 18));
  head.append(el("span", null, title));
  const body = el("div", "set-group");
  node.append(head, body);
  return { node, head, body };
}

/**
 * @param {string} name @param {string | null | undefined} value @param {(() => unknown) | null | undefined} action
 * @param {string} [setting] @returns {HTMLButtonElement}
 */
export function settingRow(name, value, action, setting) {
  const row = button("set-row");
  mark(row, setting);
  const right = el("span", "set-right");
  if (value !== undefined && value !== null) right.append(el("span", "set-value", value));
  right.append(el("span", "set-chevron", "›"));
  row.append(el("span", "set-name", name), right);
  if (action) row.addEventListener("click", () => action());
  else row.disabled = true;
  return row;
}

/**
 * @param {IconName} iconName @param {string} name @param {() => unknown} action @returns {HTMLButtonElement}
 */
export function doorRow(iconName, name, action) {
  const row = button("set-row set-door");
  const right = el("span", "set-right");
  right.append(el("span", "set-chevron", "›"));
  row.append(icon(iconName, 20), el("span", "set-name", name), right);
  row.addEventListener("click", () => action());
  return row;
}

/** @param {string} label @param {string | null} [hint] @returns {HTMLDivElement} */
export function settingLabel(label, hint) {
  const node = el("div", "set-label");
  node.append(el("span", "set-name", label));
  if (hint) node.append(el("span", "set-hint", hint));
  return node;
}

/**
 * A switch. A press awaits set(new value) with the row disabled; the row then redraws from on().
 * @param {{ setting: string, label: string, hint?: string | null, on: () => boolean,
 *           set: (value: boolean) => unknown, say?: Say, watch?: Watch }} options
 * @returns {HTMLButtonElement}
 */
export function toggleRow({ setting, label, hint, on, set, say, watch }) {
  const row = button("set-row set-toggle");
  mark(row, setting);
  row.setAttribute("role", "switch");
  const track = el("span", "set-track");
  track.append(el("span", "set-knob"));
  row.append(settingLabel(label, hint), track);
  let busy = false;
  const redraw = () => {
    const value = Boolean(on());
    row.setAttribute("aria-checked", value ? "true" : "false");
    row.classList.toggle("on", value);
  };
  row.addEventListener("click", async () => {
    if (busy) return;
    busy = true;
    row.disabled = true;
    try {
      await set(!on());
    } catch (error) {
      settingFailed(error, setting, say);
    } finally {
      busy = false;
      row.disabled = false;
      redraw();
    }
  });
  redraw();
  watch?.(redraw);
  return row;
}

/**
 * A strip of segments, one per option, each a glyph or the option's name.
 * @template {string} T
 * @param {{ setting: string, label: string, hint?: string | null, options: readonly T[], nameOf: (o: T) => string,
 *           glyphOf?: (o: T) => IconName | null | undefined, current: () => T, pick: (o: T) => unknown,
 *           say?: Say, watch?: Watch }} options
 * @returns {HTMLDivElement}
 */
export function stripRow({ setting, label, hint, options, nameOf, glyphOf, current, pick, say, watch }) {
  const line = el("div", "set-line set-strip-row");
  mark(line, setting);
  const strip = el("div", "set-strip");
  strip.setAttribute("role", "radiogroup");
  strip.setAttribute("aria-label", label);
  /** @type {[T, HTMLButtonElement][]} */
  const segments = [];
  const redraw = () => {
    const now = current();
    for (const [option, seg] of segments) {
      seg.setAttribute("aria-checked", option === now ? "true" : "false");
      seg.classList.toggle("on", option === now);
    }
  };
  for (const option of options) {
    const seg = button("set-seg");
    seg.setAttribute("role", "radio");
    const glyph = glyphOf ? glyphOf(option) : null;
    if (glyph) {
      seg.append(icon(glyph, 18));
      seg.setAttribute("aria-label", nameOf(option));
    } else {
      seg.textContent = nameOf(option);
    }
    seg.addEventListener("click", async () => {
      try {
        await pick(option);
      } catch (error) {
        settingFailed(error, setting, say);
      }
      redraw();
    });
    segments.push([option, seg]);
    strip.append(seg);
  }
  line.append(settingLabel(label, hint), strip);
  redraw();
  watch?.(redraw);
  return line;
}

/**
 * A row that opens a list of choices. The list is built on first opening; a pending pick disables the head
 * and every choice until it settles.
 * @template {string} T
 * @param {{ setting: string, label: string, hint?: string | null, options: readonly T[], nameOf: (o: T) => string,
 *           langOf?: (o: T) => string | null | undefined, current: () => T, pick: (o: T) => unknown, say?: Say,
 *           open?: boolean, onToggle?: (open: boolean) => void, watch?: Watch }} options
 * @returns {HTMLDivElement}
 */
export function choiceRow({ setting, label, hint, options, nameOf, langOf, current, pick, say, open, onToggle, watch }) {
  const node = el("div", "set-choice-row");
  mark(node, setting);
  const head = button("set-row");
  const value = el("span", "set-value");
  const right = el("span", "set-right");
  right.append(value, el("span", "set-chevron", "›"));
  head.append(settingLabel(label, hint), right);
  head.setAttribute("aria-expanded", "false");
  const list = el("div", "set-choices");
  list.setAttribute("role", "radiogroup");
  list.setAttribute("aria-label", label);
  list.hidden = true;
  node.append(head, list);

  /** @type {[T, HTMLButtonElement, HTMLSpanElement][]} */
  const choices = [];
  let built = false;
  let pending = false;

  const redraw = () => {
    const now = current();
    value.textContent = nameOf(now);
    for (const [option, choice, tick] of choices) {
      const on = option === now;
      choice.setAttribute("aria-checked", on ? "true" : "false");
      while (tick.firstChild) tick.removeChild(tick.firstChild);
      if (on) tick.append(icon("check", 16));
    }
  };
  /** @param {boolean} disabled */
  const lock = (disabled) => {
    head.disabled = disabled;
    for (const [, choice] of choices) choice.disabled = disabled;
  };
  /** @param {T} option */
  const choose = (option) => {
    if (pending) return;
    /** @type {unknown} */
    let answer;
    try {
      answer = pick(option);
    } catch (error) {
      settingFailed(error, setting, say);
      redraw();
      return;
    }
    if (answer && typeof (/** @type {any} */ (answer).then) === "function") {
      pending = true;
      lock(true);
      Promise.resolve(answer)
        .catch((error) => settingFailed(error, setting, say))
        .finally(() => {
          pending = false;
          lock(false);
          redraw();
        });
      return;
    }
    redraw();
  };
  const build = () => {
    if (built) return;
    built = true;
    for (const option of options) {
      const choice = button("set-row set-choice");
      choice.setAttribute("role", "radio");
      const lang = langOf ? langOf(option) : null;
      if (lang) choice.setAttribute("lang", lang);
      const tick = el("span", "set-tick");
      choice.append(el("span", "set-name", nameOf(option)), tick);
      choice.addEventListener("click", () => choose(option));
      choices.push([option, choice, tick]);
      list.append(choice);
    }
    if (pending) lock(true);
    redraw();
  };
  /** @param {boolean} opened @param {boolean} tell */
  const show = (opened, tell) => {
    if (opened) build();
    list.hidden = !opened;
    head.classList.toggle("open", opened);
    head.setAttribute("aria-expanded", opened ? "true" : "false");
    if (tell) onToggle?.(opened);
  };
  head.addEventListener("click", () => show(Boolean(list.hidden), true));
  redraw();
  if (open) show(true, false);
  watch?.(redraw);
  return node;
}

/**
 * @param {{ label: string, hint?: string | null, value?: string | null, button?: HTMLElement | null }} options
 * @returns {HTMLDivElement}
 */
export function actionLine({ label, hint, value, button: action }) {
  const line = el("div", "set-line set-act");
  const text = el("div", "set-label");
  text.append(el("span", "set-name", label));
  if (value) text.append(el("span", "set-sub", value));
  if (hint) text.append(el("span", "set-hint", hint));
  line.append(text);
  if (action) line.append(action);
  return line;
}

/** @param {string} label @param {() => unknown} action @returns {HTMLButtonElement} */
export function settingButton(label, action) {
  const node = button("set-btn");
  node.append(el("span", null, label));
  node.addEventListener("click", () => action());
  return node;
}

/** @param {string} label @param {string} armedLabel @param {() => unknown} action @returns {HTMLButtonElement} */
export function armedSettingButton(label, armedLabel, action) {
  const node = armedButton(label, armedLabel, action);
  node.classList.add("set-btn");
  return node;
}

/** @param {string} label @param {() => unknown} action @returns {HTMLButtonElement} */
export function goButton(label, action) {
  const node = button("set-btn go");
  node.append(el("span", null, label));
  node.addEventListener("click", () => action());
  return node;
}

/**
 * @param {{ label: string, question: string, detail?: string, run: () => unknown }} options
 * @returns {HTMLButtonElement}
 */
export function removeButton({ label, question, detail, run }) {
  const node = button("set-btn rm");
  node.append(el("span", null, label));
  node.addEventListener("click", () => confirmSheet({ question, detail, confirmLabel: label, onConfirm: () => run() }));
  return node;
}

/**
 * @param {{ label: string, value?: string | null, question: string, detail?: string, run: () => unknown }} options
 * @returns {HTMLButtonElement}
 */
export function eraseRow({ label, value, question, detail, run }) {
  const node = button("set-erase");
  node.append(el("span", "set-name", label));
  if (value) node.append(el("span", "set-sub", value));
  node.addEventListener("click", () => confirmSheet({ question, detail, confirmLabel: label, onConfirm: () => run() }));
  return node;
}

/** @param {...HTMLElement} buttons @returns {HTMLDivElement} */
export function actionRow(...buttons) {
  const node = el("div", "set-actions");
  node.append(...buttons);
  return node;
}

/**
 * @param {string} label @param {() => unknown} action @param {IconName} [iconName] @returns {HTMLButtonElement}
 */
export function addButton(label, action, iconName) {
  const node = button("set-btn set-add");
  if (iconName) node.append(icon(iconName, 16));
  node.append(el("span", null, label));
  node.addEventListener("click", () => action());
  return node;
}

/**
 * Marks a section as loading; answers how to mark it loaded or failed.
 * @param {HTMLElement} element @param {string} kind
 * @returns {{ ok: () => void, failed: (error: unknown, retry: () => unknown) => HTMLDivElement }}
 */
export function sectionLoad(element, kind) {
  element.setAttribute("data-load", "pending");
  element.setAttribute("data-load-name", kind);
  return {
    ok() {
      element.setAttribute("data-load", "ok");
    },
    failed(error, retry) {
      element.setAttribute("data-load", "failed");
      reportError(kind, error);
      const box = errorBox(textOf("sectionFailed"));
      const again = button("btn", textOf("retry"));
      again.addEventListener("click", () => {
        again.disabled = true;
        retry();
      });
      box.append(again);
      return box;
    },
  };
}
