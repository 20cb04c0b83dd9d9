import assert from "node:assert/strict";
import { describe, it } from "node:test";
import {
  FALLBACK,
  appearanceName,
  changeLanguage,
  currentLanguage,
  fill,
  initLanguage,
  languageCodes,
  languageName,
  meetingStatusWord,
  recordingStateWord,
  shortMonth,
  textOf,
  textWithCount,
  textWithCounts,
} from "../../src/strings/index.js";
import * as strings from "../../src/strings/index.js";
import { MemoryStorage } from "../fakes/storage.js";

/** A stand-in for <html> that keeps its attributes. */
function fakeRoot() {
  /** @type {Record<string, string>} */
  const attributes = {};
  return { attributes, setAttribute: (/** @type {string} */ n, /** @type {string} */ v) => (attributes[n] = v) };
}

describe("language choice", () => {
  const cases = [
    { name: "stored fr wins over the browser", stored: { lang: "fr" }, languages: ["de-AT", "en-US"], want: "fr" },
    { name: "de-AT then en-US", stored: {}, languages: ["de-AT", "en-US"], want: "de" },
    { name: "pt-BR then es", stored: {}, languages: ["pt-BR", "es"], want: "es" },
    { name: "pt-BR alone", stored: {}, languages: ["pt-BR"], want: "en" },
    { name: "stored xx is ignored", stored: { lang: "xx" }, languages: ["it-IT"], want: "it" },
    { name: "upper-case tag", stored: {}, languages: ["BG-bg"], want: "bg" },
    { name: "empty list falls back to the single language", stored: {}, languages: [], language: "fr-CA", want: "fr" },
    { name: "nothing at all", stored: {}, languages: [], language: null, want: "en" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const root = fakeRoot();
      const storage = new MemoryStorage(c.stored);
      const chosen = initLanguage({ storage, languages: c.languages, language: c.language ?? null, root });
      assert.equal(chosen, c.want);
      assert.equal(strings.currentLanguage, c.want);
      assert.equal(root.attributes.lang, c.want);
    });
  }

  it("keeps an invalid stored value stored", () => {
    const storage = new MemoryStorage({ lang: "xx" });
    initLanguage({ storage, languages: ["de"], root: fakeRoot() });
    assert.equal(storage.getItem("lang"), "xx");
    assert.deepEqual(storage.writes, []);
  });

  it("treats storage that throws on read as no choice", () => {
    const storage = new MemoryStorage({ lang: "fr" }, { failRead: true });
    assert.equal(initLanguage({ storage, languages: ["es-MX"], root: fakeRoot() }), "es");
  });

  it("exports the fallback and the picker order", () => {
    assert.equal(FALLBACK, "en");
    assert.equal(typeof currentLanguage, "string");
    assert.deepEqual(languageCodes(), ["bg", "en", "de", "es", "fr", "it"]);
    assert.deepEqual(languageCodes().map(languageName), ["Български", "English", "Deutsch", "Español", "Français", "Italiano"]);
    assert.equal(languageName("xx"), "");
  });
});

describe("lookup", () => {
  it("answers from the chosen table alone", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "en" }), root: fakeRoot() });
    assert.equal(textWithCount("andMore", 3), "and 3 more");
    assert.equal(textOf(/** @type {any} */ ("noSuchKey")), "");
    initLanguage({ storage: new MemoryStorage({ lang: "bg" }), root: fakeRoot() });
    assert.equal(textOf("appName"), "Улво");
    for (const code of ["en", "de", "es", "fr", "it"]) {
      initLanguage({ storage: new MemoryStorage({ lang: code }), root: fakeRoot() });
      assert.equal(textOf("appName"), "Ulvo", code);
    }
  });

  // The close command as the QR dialog shows it: a plain verb, since no window menu ever shows it here.
  const closeWords = [["en", "Close"], ["bg", "Затвори"], ["de", "Schließen"], ["es", "Cerrar"], ["fr", "Fermer"], ["it", "Chiudi"]];
  for (const [code, word] of closeWords) {
    it(`reads menuClose as ${word} in ${code}`, () => {
      initLanguage({ storage: new MemoryStorage({ lang: code }), root: fakeRoot() });
      assert.equal(textOf("menuClose"), word);
    });
  }

  it("replaces only the first {n}, then {m}", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "en" }), root: fakeRoot() });
    assert.equal(fill("{n} and {n}", "{n}", "7"), "7 and {n}");
    assert.equal(textWithCounts("uploadSize", 3, 12), "3 of 12 MB");
  });

  it("fills placeholders literally", () => {
    for (const value of ["Q3 $& costs", "$'", "$$", "$`", "$1"]) {
      assert.equal(fill("Remove {name} now", "{name}", value), "Remove " + value + " now");
    }
    assert.equal(fill("no placeholder", "{name}", "x"), "no placeholder");
  });

  it("puts the device phrase right after the device it names", () => {
    // The caller fills {device} with " (name)" or nothing, so the phrase must follow the word for the device.
    const deviceWords = {
      bg: { micSilent: "микрофона", micSilentPhone: "микрофона", sysSilent: "звука на срещата" },
      en: { micSilent: "microphone", micSilentPhone: "microphone", sysSilent: "meeting audio" },
      de: { micSilent: "Mikrofon", micSilentPhone: "Mikrofon", sysSilent: "Meeting-Audio" },
      es: { micSilent: "micrófono", micSilentPhone: "micrófono", sysSilent: "audio de la reunión" },
      fr: { micSilent: "micro", micSilentPhone: "micro", sysSilent: "audio de la réunion" },
      it: { micSilent: "microfono", micSilentPhone: "microfono", sysSilent: "audio della riunione" },
    };
    for (const [code, words] of Object.entries(deviceWords)) {
      initLanguage({ storage: new MemoryStorage({ lang: code }), root: fakeRoot() });
      for (const [key, word] of Object.entries(words)) {
        const text = fill(textOf(/** @type {any} */ (key)), "{device}", " (Jabra)");
        assert.ok(text.includes(word + " (Jabra)"), code + "." + key + ": " + text);
      }
    }
  });

  it("gives short month names and nothing outside 0–11", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "fr" }), root: fakeRoot() });
    assert.equal(shortMonth(7), "août");
    for (const bad of [12, -1, 1.5, NaN]) assert.equal(shortMonth(bad), "");
  });
});

describe("language change", () => {
  /** @param {string} href */
  function fakeLocation(href) {
    return {
      href,
      /** @type {string[]} */ replaced: [],
      reloads: 0,
      /** @param {string} url */ replace(url) {
        this.replaced.push(url);
      },
      reload() {
        this.reloads += 1;
      },
    };
  }

  it("does nothing for the current language", () => {
    const storage = new MemoryStorage({ lang: "de" });
    initLanguage({ storage, root: fakeRoot() });
    const location = fakeLocation("http://127.0.0.1/index.html");
    changeLanguage("de", { location, root: fakeRoot() });
    assert.deepEqual(storage.writes, []);
    assert.equal(location.reloads, 0);
  });

  it("drops a lang parameter with replace, else reloads", () => {
    const storage = new MemoryStorage({ lang: "en" });
    initLanguage({ storage, root: fakeRoot() });
    const withParam = fakeLocation("http://127.0.0.1/index.html?lang=de&x=1");
    const root = fakeRoot();
    changeLanguage("de", { location: withParam, root });
    assert.equal(storage.getItem("lang"), "de");
    assert.equal(root.attributes.lang, "de");
    assert.deepEqual(withParam.replaced, ["http://127.0.0.1/index.html?x=1"]);
    assert.equal(withParam.reloads, 0);

    const plain = fakeLocation("http://127.0.0.1/index.html");
    changeLanguage("it", { location: plain, root });
    assert.equal(plain.reloads, 1);
    assert.deepEqual(plain.replaced, []);
  });

  it("lets a refused write reach the caller and reloads nothing", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "en" }, { failWrite: true }), root: fakeRoot() });
    const location = fakeLocation("http://127.0.0.1/");
    const root = fakeRoot();
    assert.throws(() => changeLanguage("fr", { location, root }), /refused/);
    assert.equal(location.reloads, 0);
    assert.equal(root.attributes.lang, undefined);
  });
});

describe("word functions", () => {
  it("names statuses, states and appearances", () => {
    initLanguage({ storage: new MemoryStorage({ lang: "en" }), root: fakeRoot() });
    const statuses = [
      ["created", "Queued"],
      ["recording", "Queued"],
      ["uploaded", "Queued"],
      ["transcribing", "Transcribing"],
      ["summarising", "Summarising"],
      ["done", "Ready"],
      ["failed", "Failed"],
      ["archived", "archived"],
      ["toString", "toString"],
    ];
    for (const [status, word] of statuses) assert.equal(meetingStatusWord(status), word, status);
    const states = [
      ["stopping", "Stopping…"],
      ["stalled", "Interrupted"],
      ["paused", "Paused"],
      ["recording", "Recording"],
      ["idle", ""],
      ["constructor", ""],
    ];
    for (const [state, word] of states) assert.equal(recordingStateWord(state), word, state);
    const appearances = [
      ["system", "System"],
      ["light", "Light"],
      ["dark", "Dark"],
      ["sepia", "Dark"],
      ["", "Dark"],
    ];
    for (const [choice, word] of appearances) assert.equal(appearanceName(choice), word, choice);
  });
});
