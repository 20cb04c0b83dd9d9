// The main window's page.
import "./shared/boot.js";
import { installCrashReports, startAnalytics } from "./diag/report.js";
import { recordEvent } from "./diag/trail.js";
import { clear } from "./kit/el.js";
import { fatalScreen } from "./kit/fatal.js";
import { installPressFeedback } from "./kit/press.js";
import { apiBase } from "./shared/settings.js";
import { textOf } from "./strings/index.js";

startAnalytics(null);
installCrashReports();
installPressFeedback();
document.title = textOf("appName");

const app = document.getElementById("app");
if (app && apiBase === "") {
  recordEvent("app_not_configured");
  clear(app);
  app.append(fatalScreen(textOf("notConfigured"), textOf("notConfiguredHint")));
}
