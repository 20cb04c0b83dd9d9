// axe-core's accessibility rules run inside a playwright page. Only serious and critical findings fail a test:
// the minor ones are advice about taste, and would make every screen test hostage to them.
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const AXE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../node_modules/axe-core/axe.min.js");
const FAILING = new Set(["serious", "critical"]);

/** @type {Promise<string> | null} */
let source = null;

/**
 * @typedef {{ id: string, impact: string, help: string, helpUrl: string,
 *   nodes: { target: string[], failureSummary?: string }[] }} AxeViolation
 */

/**
 * One readable paragraph per finding: the rule, what it asks, and each element it found with why.
 * @param {AxeViolation[]} violations
 */
export function describeViolations(violations) {
  return violations.map((v) => {
    const nodes = v.nodes.map((n) => `    ${n.target.join(" ")}: ${(n.failureSummary ?? "").replace(/\s+/g, " ").trim()}`);
    return [`  ${v.impact} ${v.id}: ${v.help}`, ...nodes].join("\n");
  }).join("\n");
}

/**
 * Runs axe-core over the page as it is now and throws when it finds anything serious or critical; answers all
 * the findings (of any impact) otherwise, for a test that wants to look closer.
 * @param {import("playwright-core").Page} page
 * @param {{ what: string }} options what the page shows, for the failure message ("the sign-in screen, dark")
 * @returns {Promise<AxeViolation[]>}
 */
export async function checkAxe(page, { what }) {
  source ??= readFile(AXE, "utf8");
  const script = await source;
  const injected = await page.evaluate(() => "axe" in window);
  if (!injected) await page.addScriptTag({ content: script });
  /** @type {AxeViolation[]} */
  const violations = await page.evaluate(async () => {
    // @ts-ignore: the script tag above defines it
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((/** @type {any} */ v) => ({
      id: v.id, impact: v.impact ?? "", help: v.help, helpUrl: v.helpUrl,
      nodes: v.nodes.map((/** @type {any} */ n) => ({ target: n.target.map(String), failureSummary: n.failureSummary })),
    }));
  });
  const failing = violations.filter((v) => FAILING.has(v.impact));
  if (failing.length > 0) {
    throw new Error(`accessibility faults on ${what}:\n${describeViolations(failing)}`);
  }
  return violations;
}
