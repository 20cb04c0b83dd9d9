// The call card's page. It shares the theme and the language with the main window through local storage.
import "./shared/boot.js";
import { startCardPage } from "./card/page.js";

void startCardPage();
