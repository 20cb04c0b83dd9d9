import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import { bindDiagnostics, unbindDiagnostics } from "../../src/diag/report.js";
import { armedButton } from "../../src/kit/buttons.js";
import { clear, el, errorBox } from "../../src/kit/el.js";
import { fatalScreen } from "../../src/kit/fatal.js";
import { pencilGlyph, productMark, sectionGlyph, skipGlyph } from "../../src/kit/glyphs.js";
import { ICONS, icon } from "../../src/kit/icons.js";
import { avatarButton, userAvatar } from "../../src/kit/people.js";
import { choiceRow, settingRow, toggleRow } from "../../src/kit/settings-rows.js";
import { confirmSheet } from "../../src/kit/sheet.js";
import { useHost } from "../../src/shared/host.js";
import { initLanguage } from "../../src/strings/index.js";
import { manualClock } from "../fakes/clock.js";
import { recordingConsole } from "../fakes/console.js";
import { installDom } from "../fakes/dom.js";
import { MemoryStorage } from "../fakes/storage.js";

/** @type {Awaited<ReturnType<typeof installDom>>} */
let dom;
/** @type {ReturnType<typeof manualClock>} */
let time;

before(() => {
  dom = installDom();
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});
after(async () => {
  await dom.close();
});
beforeEach(() => {
  time = manualClock();
  document.body.replaceChildren();
});
afterEach(() => {
  // Let any open sheet go, so the next test starts with none.
  document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  time.clock.advance(1000);
  time.restore();
});

const HOSTILE = ["<img src=x onerror=alert(1)>", "$& and $' and $$"];

describe("no markup reaches the page", () => {
  /** Builders given hostile text; each answers the node to inspect. */
  /** @type {[string, (t: string) => Element][]} */
  const builders = [
    ["el", (t) => el("p", "x", t)],
    ["errorBox", (t) => errorBox(t)],
    ["fatalScreen", (t) => fatalScreen(t, t)],
    [
      "confirmSheet",
      (t) => {
        confirmSheet({ question: t, detail: t, error: t, confirmLabel: t, cancelLabel: t, onConfirm: () => {} });
        return /** @type {Element} */ (document.querySelector(".sheet-back"));
      },
    ],
    ["settingRow", (t) => settingRow(t, t, () => {})],
    ["toggleRow", (t) => toggleRow({ setting: "s", label: t, hint: t, on: () => false, set: () => {} })],
    [
      "choiceRow",
      (t) => choiceRow({ setting: "s", label: t, hint: t, options: [t], nameOf: (o) => o, current: () => t, pick: () => {}, open: true }),
    ],
    ["userAvatar", (t) => userAvatar(t, t)],
  ];
  for (const [name, build] of builders) {
    for (const text of HOSTILE) {
      it(`${name} with ${JSON.stringify(text)}`, () => {
        const node = build(text);
        assert.equal(node.querySelectorAll("img, script").length, 0);
        if (name !== "userAvatar") assert.ok(node.textContent?.includes(text), "the text reads literally");
      });
    }
  }
});

describe("element builder", () => {
  it("sets classes and text only when given", () => {
    assert.equal(el("p").textContent, "");
    assert.equal(el("p", null, "").textContent, "");
    assert.equal(el("p", "a b", "hi").className, "a b");
    const box = errorBox("Failed");
    assert.equal(box.getAttribute("data-chrome"), "");
    assert.equal(box.querySelector("p.bad")?.textContent, "Failed");
    clear(box);
    assert.equal(box.childNodes.length, 0);
  });

  it("builds the fatal screen", () => {
    const screen = fatalScreen("App is not configured", "Missing server address.");
    assert.equal(screen.tagName, "SECTION");
    assert.equal(screen.className, "screen");
    const box = /** @type {HTMLElement} */ (screen.querySelector(":scope > .errbox"));
    assert.equal(box.getAttribute("role"), "alert", "read out at once");
    assert.ok(box.hasAttribute("data-chrome"));
    assert.deepEqual([...box.children].map((n) => [n.tagName, n.className, n.textContent]), [
      ["H1", "bad", "App is not configured"],
      ["P", "", "Missing server address."],
    ]);
  });
});

describe("icons and glyphs", () => {
  it("draws all 25 icons as 24-unit outlines", () => {
    const names = Object.keys(ICONS);
    assert.equal(names.length, 25);
    for (const name of names) {
      const svg = icon(/** @type {any} */ (name), 18);
      assert.equal(svg.getAttribute("viewBox"), "0 0 24 24");
      assert.equal(svg.getAttribute("width"), "18");
      assert.equal(svg.getAttribute("fill"), "none");
      assert.equal(svg.getAttribute("stroke"), "currentColor");
      assert.equal(svg.getAttribute("stroke-width"), "2");
      assert.equal(svg.getAttribute("stroke-linecap"), "round");
      assert.equal(svg.getAttribute("aria-hidden"), "true");
      assert.ok(svg.children.length > 0, name);
      for (const part of svg.children) {
        for (const attr of part.getAttributeNames()) {
          const numbers = (part.getAttribute(attr) ?? "").match(/-?\d+(\.\d+)?/g) ?? [];
          if (attr === "d") continue; // relative path steps may be negative
          for (const n of numbers) assert.ok(Number(n) >= 0 && Number(n) <= 24, `${name} ${attr}=${n}`);
        }
      }
    }
    assert.equal(icon("search").getAttribute("width"), "20");
  });

  it("mirrors only the arrow of the back skip glyph", () => {
    const back = skipGlyph("back", 15);
    const arrow = back.querySelector("g");
    assert.equal(arrow?.getAttribute("transform"), "matrix(-1 0 0 1 24 0)");
    assert.equal(arrow?.getAttribute("stroke-width"), "1.8");
    const number = back.querySelector("text");
    assert.equal(number?.parentNode, back);
    assert.equal(number?.getAttribute("transform"), null);
    assert.equal(number?.textContent, "15");
    assert.equal(number?.getAttribute("x"), "12");
    assert.equal(number?.getAttribute("y"), "15.6");
    assert.equal(skipGlyph("forward", 15).querySelector("g")?.getAttribute("transform"), null);
    assert.equal(back.getAttribute("width"), "26");
  });

  it("sizes the pencil, the section glyphs and the mark", () => {
    const pencil = pencilGlyph();
    assert.equal(pencil.getAttribute("class"), "pencil");
    assert.equal(pencil.getAttribute("width"), "15");
    assert.equal(sectionGlyph("meetings").querySelectorAll("circle").length, 3);
    assert.equal(sectionGlyph("people").querySelectorAll("path").length, 3);
    assert.equal(sectionGlyph("people").getAttribute("width"), "22");
    assert.equal(productMark().className, "mark");
    assert.equal(productMark(26).style.getPropertyValue("width"), "26px");
  });
});

describe("avatar", () => {
  it("sizes the tile and its initials", () => {
    const avatar = userAvatar("Ada Lovelace", null, 50);
    assert.equal(avatar.textContent, "AL");
    assert.equal(avatar.style.getPropertyValue("width"), "50px");
    assert.equal(avatar.style.getPropertyValue("font-size"), "18px");
    assert.equal(avatar.getAttribute("style")?.includes("width"), true);
    assert.equal(avatarButton(null, "zoe@x").textContent, "Z");
  });
});

describe("armed button", () => {
  it("acts on a second press within 4 s and re-arms after", () => {
    let ran = 0;
    const button = armedButton("Sign out", "Sign out?", () => ran++);
    button.click();
    assert.equal(button.textContent, "Sign out?");
    assert.ok(button.classList.contains("on"));
    time.clock.advance(3900);
    button.click();
    assert.equal(ran, 1);
    assert.equal(button.textContent, "Sign out");
    assert.ok(!button.classList.contains("on"));

    button.click();
    time.clock.advance(4100);
    assert.ok(!button.classList.contains("on"));
    button.click();
    assert.equal(ran, 1, "a press after the window arms again");
    assert.ok(button.classList.contains("on"));
  });
});

describe("settings row failure", () => {
  it("reports a failed toggle, says it, and redraws from on()", async () => {
    const out = recordingConsole();
    const restoreHost = useHost({ console: out.console });
    bindDiagnostics({ apiBase: "", build: "dev", surface: "windows" });
    /** @type {[string, boolean | undefined][]} */
    const said = [];
    const row = toggleRow({
      setting: "offers",
      label: "Offer",
      on: () => false,
      set: async () => {
        throw new Error("write refused");
      },
      say: (text, bad) => said.push([text, bad]),
    });
    assert.equal(row.getAttribute("data-setting"), "offers");
    row.click();
    assert.ok(row.disabled);
    await new Promise((r) => setTimeout(r, 0));
    assert.deepEqual(said, [["That did not change. Try again.", true]]);
    assert.equal(row.getAttribute("aria-checked"), "false");
    assert.ok(!row.disabled);
    assert.deepEqual(out.lines.map((l) => l.text), ["[ulvo] setting: write refused (setting=offers)"]);
    unbindDiagnostics();
    restoreHost();
  });
});
