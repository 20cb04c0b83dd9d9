// The language is chosen once per load, so the Bulgarian titles have a file of their own.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { callTitle } from "../../src/record/logic.js";
import { initLanguage } from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "bg" }) });
});

describe("callTitle in Bulgarian", () => {
  /** @type {[string, string | null][]} */
  const cases = [
    ["Firefox", "Среща във Firefox"],
    ["Viber", "Разговор във Viber"],
    ["viber", "Разговор във viber"],
    ["Фейсбук", "Разговор във Фейсбук"],
    ["вайбър", "Разговор във вайбър"],
    ["Zoom", "Разговор в Zoom"],
    ["Chrome", "Среща в Chrome"],
    [" Edge ", "Среща в Edge"],
    ["Q3 $& app", "Разговор в Q3 $& app"],
    ["", null],
  ];
  for (const [name, title] of cases) {
    it(JSON.stringify(name) + " → " + JSON.stringify(title), () => assert.equal(callTitle(name), title));
  }
});
