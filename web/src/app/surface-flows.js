// The flows that belong to one surface only. The macOS update flow and application menu must not run on any
// other surface: not a command to the updater or the menu plug-in, not a timer, not a listener.
import { runReportingCrashes } from "../diag/report.js";

/** @typedef {{ startMacFlows: () => unknown }} SurfaceFlows */

/**
 * Starts the flows of the platform's surface; a fault in one is reported and does not stop the page.
 * @param {{ surface?: unknown }} platform @param {SurfaceFlows} flows
 * @returns {boolean} whether a surface's flows were started
 */
export function startSurfaceFlows(platform, flows) {
  if (platform?.surface !== "macos") return false;
  runReportingCrashes("mac_flows", () => flows.startMacFlows());
  return true;
}
