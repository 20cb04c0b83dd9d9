// The assistants the service can be connected to, and the addresses the Assistant screen opens. Pure: the
// build's addresses and the page language come in as arguments, so this runs in plain Node.

/** @typedef {import("../strings/index.js").TextKey} TextKey */
/**
 * @typedef {{ key: "claude" | "chatgpt", label: string, does: TextKey, needs: TextKey,
 *             steps: readonly TextKey[], after: TextKey, opens: "connector" | "home" }} AssistantGuide
 */

/** @param {AssistantGuide[]} guides @returns {readonly AssistantGuide[]} */
function frozen(guides) {
  return Object.freeze(guides.map((guide) => Object.freeze({ ...guide, steps: Object.freeze([...guide.steps]) })));
}

/**
 * In the order the picker shows them; the first is the one chosen when the screen opens. The labels are the
 * products' own names, the same in every language.
 * @type {readonly AssistantGuide[]}
 */
export const GUIDES = frozen([
  {
    key: "claude",
    label: "Claude",
    does: "askClaudeDo",
    needs: "askClaudeNeeds",
    steps: ["askClaudeStep1", "askClaudeStep2", "askClaudeStep3"],
    after: "askClaudeAfter",
    opens: "connector",
  },
  {
    key: "chatgpt",
    label: "ChatGPT",
    does: "askGptDo",
    needs: "askGptNeeds",
    steps: ["askGptStep1", "askGptStep2", "askGptStep3", "askGptStep4", "askGptStep5", "askGptStep6"],
    after: "askGptAfter",
    opens: "home",
  },
]);

/**
 * Claude's page for adding a connector, its form already filled in with our name and endpoint. Both values go
 * through encodeURIComponent, so a blank arrives as "%20": a "+" is a blank only to some readers of a query.
 * @param {string} claudeBase Claude's web address, without a trailing "/"
 * @param {string} name the product's name as the page language writes it
 * @param {string} mcp the service's assistant endpoint
 * @returns {string}
 */
export function connectorUrl(claudeBase, name, mcp) {
  return (
    claudeBase +
    "/customize/connectors?modal=add-custom-connector&connectorName=" +
    encodeURIComponent(name) +
    "&connectorUrl=" +
    encodeURIComponent(mcp)
  );
}

/**
 * The guide's page on the product's web site, screen by screen, in the page language.
 * @param {string} site the web site, without a trailing "/" @param {string} key the guide's key
 * @param {string} language @returns {string}
 */
export function helpUrl(site, key, language) {
  return site + "/" + encodeURIComponent(key) + "?lang=" + encodeURIComponent(language);
}

/**
 * Where the guide's button goes: Claude's connector form, or ChatGPT's home page (its steps start there).
 * @param {AssistantGuide} guide
 * @param {{ claude: string, chatgpt: string, mcp: string, name: string }} addresses
 * @returns {string}
 */
export function guideAddress(guide, { claude, chatgpt, mcp, name }) {
  return guide.opens === "connector" ? connectorUrl(claude, name, mcp) : chatgpt;
}
