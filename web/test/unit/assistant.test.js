import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { resetAccountFlags } from "../../src/account/flags.js";
import { ApiError } from "../../src/api/request.js";
import { backButton } from "../../src/app/back.js";
import { keepPlatform, publishRouter } from "../../src/app/page.js";
import { createRouter } from "../../src/app/router.js";
import { GUIDES, connectorUrl, guideAddress, helpUrl } from "../../src/assistant/guides.js";
import { assistantScreen } from "../../src/assistant/screen.js";
import { textOf } from "../../src/strings/index.js";
import { pageBed } from "../fakes/bed.js";
import { held, installFakePage, settle } from "../fakes/page.js";

/** @type {{ stop: () => void }[]} */
let screens = [];
const bed = pageBed({
  teardown: () => {
    for (const s of screens) s.stop();
    screens = [];
  },
});

describe("the connector and help addresses", () => {
  const MCP = "https://api.ulvo.example/mcp?team=a b&x=1";
  /** @type {[string, string, string][]} name, how the name is written in the raw query */
  const names = [
    ["Ulvo", "Ulvo", "a plain name"],
    ["Улво", "%D0%A3%D0%BB%D0%B2%D0%BE", "the Bulgarian name"],
    ["Ulvo Notes", "Ulvo%20Notes", "a name with a blank"],
  ];
  for (const [name, raw, what] of names) {
    it("carries " + what + " and the endpoint intact", () => {
      const url = connectorUrl("https://claude.example", name, MCP);
      const parsed = new URL(url);
      assert.equal(parsed.origin + parsed.pathname, "https://claude.example/customize/connectors");
      assert.deepEqual([...parsed.searchParams], [
        ["modal", "add-custom-connector"],
        ["connectorName", name],
        ["connectorUrl", MCP],
      ]);
      assert.ok(url.includes("&connectorName=" + raw + "&"), url);
      assert.ok(!url.includes("+"), "a blank became a plus: " + url);
    });
  }

  it("puts the help page under the site by the guide's key, in the page language", () => {
    assert.deepEqual(
      [helpUrl("https://ulvo.example", "chatgpt", "en"), helpUrl("http://127.0.0.1:5/site", "claude", "bg")],
      ["https://ulvo.example/chatgpt?lang=en", "http://127.0.0.1:5/site/claude?lang=bg"],
    );
  });

  it("sends Claude's button to the filled-in connector form and ChatGPT's to its home page", () => {
    const addresses = { claude: "https://claude.example", chatgpt: "https://chatgpt.example", mcp: "https://m.example/mcp", name: "Ulvo" };
    assert.deepEqual(
      GUIDES.map((g) => guideAddress(g, addresses)),
      [connectorUrl("https://claude.example", "Ulvo", "https://m.example/mcp"), "https://chatgpt.example"],
    );
  });
});

describe("the guides", () => {
  it("are Claude, then ChatGPT, each with its texts", () => {
    assert.deepEqual(
      GUIDES.map((g) => [g.key, g.label, g.does, g.needs, g.steps.length, g.after]),
      [
        ["claude", "Claude", "askClaudeDo", "askClaudeNeeds", 3, "askClaudeAfter"],
        ["chatgpt", "ChatGPT", "askGptDo", "askGptNeeds", 6, "askGptAfter"],
      ],
    );
    for (const g of GUIDES) {
      for (const key of [g.does, g.needs, g.after, ...g.steps]) assert.notEqual(textOf(key), "", key + " has no text");
    }
    assert.ok(Object.isFrozen(GUIDES) && GUIDES.every((g) => Object.isFrozen(g) && Object.isFrozen(g.steps)));
  });
});

describe("the Assistant screen", () => {
  /** @type {ReturnType<typeof installFakePage>} */
  let page;
  /** @type {string[]} */
  let opened;
  /** @type {string[]} */
  let copied;
  /** @type {((text: string) => Promise<unknown>) | null} */
  let copyFails;
  /** @type {{ already?: unknown } | (() => unknown)} */
  let me;

  beforeEach(() => {
    resetAccountFlags();
    page = installFakePage();
    me = { already: { mac: false, assistant: false } };
    page.service.on("GET /v1/me", () => (typeof me === "function" ? me() : me));
    opened = [];
    copied = [];
    copyFails = null;
    keepPlatform({
      openExternal: (/** @type {string} */ url) => void opened.push(url),
      textOut: {
        copy: async (/** @type {string} */ text) => {
          if (copyFails) return copyFails(text);
          copied.push(text);
        },
      },
    });
  });
  afterEach(() => resetAccountFlags());

  /** @param {any} [from] */
  const open = async (from) => {
    const screen = assistantScreen(null, from ? { from } : {});
    screens.push(screen);
    document.body.append(screen.node);
    await settle();
    return screen;
  };

  /** @param {HTMLElement} node */
  const facts = (node) => {
    const body = /** @type {HTMLElement} */ (node.querySelector(".ask-body"));
    return {
      parts: [...body.children].map((c) => c.className),
      picks: [...node.querySelectorAll(".ask-pick")].map((b) => [b.textContent, b.className, b.getAttribute("aria-pressed")]),
      does: node.querySelector(".ask-do")?.textContent ?? null,
      steps: [...node.querySelectorAll(".ask-steps > li")].map((li) => li.textContent),
      cost: node.querySelector(".ask-cost")?.textContent ?? null,
    };
  };
  /** @param {HTMLElement} node @param {string} key */
  const pick = (node, key) => /** @type {HTMLButtonElement} */ (node.querySelector(`.ask-pick[data-guide="${key}"]`)).click();
  /** @param {HTMLElement} node @param {string} selector */
  const press = (node, selector) => /** @type {HTMLButtonElement} */ (node.querySelector(selector)).click();

  it("opens on Claude, draws ChatGPT when picked, and opens on Claude again next time", async () => {
    const first = await open();
    assert.equal(first.name, "assistant");
    assert.equal(first.node.dataset.screen, "assistant");
    assert.deepEqual(
      [...first.node.children].map((c) => [c.className, c.className === "bar" ? c.textContent : null]),
      [["bar", "‹ Meetings"], ["title ask-title", null], ["ask-body", null]],
    );
    assert.deepEqual(facts(first.node), {
      parts: ["ask-lede", "ask-qs", "segments ask-who", "ask-actions", "ask-cost", "ask-steps", "ask-after", "ask-addr", "btn ghost ask-shots"],
      picks: [["Claude", "segment ask-pick on", "true"], ["ChatGPT", "segment ask-pick", "false"]],
      does: "Add Ulvo to Claude",
      steps: ["askClaudeStep1", "askClaudeStep2", "askClaudeStep3"].map((k) => textOf(/** @type {any} */ (k))),
      cost: "In a browser where you are signed in to Claude.",
    });
    assert.equal(first.node.querySelector(".ask-who")?.getAttribute("aria-label"), "Which assistant");

    pick(first.node, "chatgpt");
    const gpt = facts(first.node);
    assert.deepEqual([gpt.picks, gpt.does, gpt.steps.length, gpt.cost], [
      [["Claude", "segment ask-pick", "false"], ["ChatGPT", "segment ask-pick on", "true"]],
      "Open ChatGPT",
      6,
      "In a browser — the Mac app has no such switch.",
    ]);
    assert.equal(document.activeElement?.getAttribute("data-guide"), "chatgpt", "the keyboard left the picker");
    const lede = first.node.querySelector(".ask-lede");
    pick(first.node, "chatgpt");
    assert.equal(first.node.querySelector(".ask-lede"), lede, "picking the chosen guide again drew the body anew");

    press(first.node, ".ask-do");
    press(first.node, ".ask-shots");
    pick(first.node, "claude");
    assert.equal(facts(first.node).does, "Add Ulvo to Claude");
    press(first.node, ".ask-do");
    press(first.node, ".ask-shots");
    // Unbundled, the build names no addresses: the paths and queries are what is left to check here.
    assert.deepEqual(opened, ["", "/chatgpt?lang=en", connectorUrl("", "Ulvo", ""), "/claude?lang=en"]);
    first.stop();

    const again = await open({ screen: "profile", from: { screen: "people" } });
    assert.deepEqual(facts(again.node).picks[0], ["Claude", "segment ask-pick on", "true"]);
    assert.equal(again.node.querySelector(".bar")?.textContent, "‹ Settings");
    assert.deepEqual(again.from, { screen: "profile", from: { screen: "people" } });
  });

  it("redraws only when the connected state changes, and keeps what it knew when a refresh fails", async () => {
    const screen = await open();
    const lede = screen.node.querySelector(".ask-lede");
    assert.ok(lede);
    const refreshes = () => page.service.count("GET /v1/me");
    assert.equal(refreshes(), 1, "the screen did not ask on opening");

    /** @type {[string, unknown, boolean][]} what, the answer, connected afterwards */
    const steps = [
      ["the Mac flag alone", { already: { mac: true, assistant: false } }, false],
      ["the assistant connected", { already: { mac: true, assistant: true } }, true],
      ["a refresh that fails", new ApiError("down", 500), true],
      ["the assistant connected still", { already: { mac: false, assistant: true } }, true],
      ["a truthy flag that is not true", { already: { assistant: "yes" } }, false],
    ];
    let body = [...screen.node.querySelector(".ask-body")?.children ?? []];
    let connected = false;
    for (const [what, answer, after] of steps) {
      me = () => {
        if (answer instanceof Error) throw answer;
        return answer;
      };
      window.dispatchEvent(new window.Event("focus"));
      await settle();
      const now = [...screen.node.querySelector(".ask-body")?.children ?? []];
      assert.equal(now[0] === body[0], after === connected, what + ": redrawn " + (now[0] !== body[0]));
      const parts = now.map((c) => c.className);
      assert.deepEqual(
        parts,
        after ? ["ask-done", "ask-then", "ask-qs"] : ["ask-lede", "ask-qs", "segments ask-who", "ask-actions", "ask-cost", "ask-steps", "ask-after", "ask-addr", "btn ghost ask-shots"],
        what,
      );
      if (after) {
        assert.deepEqual(now.slice(0, 2).map((c) => c.textContent), ["Ulvo is connected.", "Open your assistant and ask:"]);
      }
      body = now;
      connected = after;
    }
    assert.equal(refreshes(), 1 + steps.length);
  });

  it("asks again on coming back visible and on the focus, one read at a time, and never after stop", async () => {
    const answer = held();
    me = () => answer.promise;
    const screen = await open();
    const refreshes = () => page.service.count("GET /v1/me");
    assert.equal(refreshes(), 1);

    let visibility = "hidden";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
    try {
      document.dispatchEvent(new window.Event("visibilitychange"));
      visibility = "visible";
      document.dispatchEvent(new window.Event("visibilitychange"));
      window.dispatchEvent(new window.Event("focus"));
      await settle();
      assert.equal(refreshes(), 1, "a second read went out while the first ran");
      answer.resolve({ already: { assistant: true } });
      await settle();
      await settle();
      // The asks during the read are folded into one more read.
      assert.equal(refreshes(), 2);
      assert.ok(screen.node.querySelector(".ask-done"));

      screen.stop();
      const drawn = screen.node.querySelector(".ask-body")?.firstElementChild;
      me = { already: { assistant: false } };
      window.dispatchEvent(new window.Event("focus"));
      document.dispatchEvent(new window.Event("visibilitychange"));
      await settle();
      assert.equal(refreshes(), 2, "a stopped screen still asked");
      resetAccountFlags();
      assert.equal(screen.node.querySelector(".ask-body")?.firstElementChild, drawn, "a stopped screen drew again");
    } finally {
      delete (/** @type {any} */ (document)).visibilityState;
    }
  });

  it("copies the questions and the address, and reports a failed copy with the guide and the state", async () => {
    const screen = await open();
    const qs = [...screen.node.querySelectorAll(".ask-q")];
    assert.deepEqual(
      qs.map((q) => [[...q.children].map((c) => c.className), q.querySelector("button")?.getAttribute("aria-label")]),
      ["askQ1", "askQ2", "askQ3"].map((k) => [
        ["ask-q-said", "icon-btn ask-q-copy take-out", "take-out-said"],
        textOf(/** @type {any} */ (k)) + " — Copy",
      ]),
    );
    const at = /** @type {HTMLElement} */ (screen.node.querySelector(".ask-addr > .ask-at"));
    assert.deepEqual([...at.children].map((c) => c.className), ["ask-url", "icon-btn ask-copy take-out", "take-out-said"]);
    assert.equal(screen.node.querySelector(".ask-addr > .ask-addr-head")?.textContent, "The Ulvo address");

    press(screen.node, ".ask-q:nth-child(2) .ask-q-copy");
    press(screen.node, ".ask-copy");
    await settle();
    assert.deepEqual(copied, [textOf("askQ2"), ""]);

    copyFails = async () => {
      throw new Error("no clipboard");
    };
    press(screen.node, ".ask-q:nth-child(3) .ask-q-copy");
    pick(screen.node, "chatgpt");
    press(screen.node, ".ask-copy");
    await settle();
    const warned = bed.out.lines.filter((l) => l.level === "warn").map((l) => l.text);
    assert.deepEqual(warned, [
      "[ulvo] assistant_question_copy: no clipboard (guide=claude connected=false number=3)",
      "[ulvo] assistant_copy: no clipboard (guide=chatgpt)",
    ]);
    assert.equal(screen.node.querySelector(".ask-at .take-out-said")?.textContent, textOf("notCopied"));
  });
});

describe("the router's way to the Assistant screen", () => {
  it("hands the screen where it was opened from, and nothing else", () => {
    /** @type {unknown[]} */
    const built = [];
    const shell = { main: document.createElement("main"), over: document.createElement("div"), setScreen: () => {} };
    const deps = /** @type {any} */ ({
      screens: {
        assistant: (/** @type {unknown} */ _router, /** @type {unknown} */ options) => {
          built.push(options);
          return { name: "assistant", node: document.createElement("section") };
        },
      },
    });
    const router = createRouter({ shell, deps, matchMedia: null, doc: document });
    router.toAssistant({ from: { screen: "profile", from: { screen: "people" } } });
    router.toAssistant();
    router.toAssistant(/** @type {any} */ ({ door: "devices" }));
    assert.deepEqual(built, [{ from: { screen: "profile", from: { screen: "people" } } }, {}, {}]);
    assert.equal(router.front()?.name, "assistant");
  });

  it("goes back where it was opened from, or to the meetings list", () => {
    /** @type {unknown[]} */
    const went = [];
    publishRouter({
      toAssistant: (/** @type {unknown} */ options) => went.push(["assistant", options]),
      toProfile: (/** @type {unknown} */ options) => went.push(["profile", options]),
      toList: () => went.push(["list"]),
    });
    backButton({ screen: "assistant", from: { screen: "profile" } }).click();
    backButton({ screen: "assistant" }).click();
    backButton({ screen: "profile", from: { screen: "meetings" } }).click();
    assert.deepEqual(went, [
      ["assistant", { from: { screen: "profile" } }],
      ["assistant", {}],
      ["profile", { from: { screen: "meetings" } }],
    ]);
  });
});
