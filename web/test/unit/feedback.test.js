import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";
import { feedbackBody } from "../../src/api/feedback.js";
import { ApiError } from "../../src/api/request.js";
import { keepPlatform, noteCurrentMeeting } from "../../src/app/page.js";
import { recordEvent, setScreen } from "../../src/diag/trail.js";
import { feedbackReport, feedbackSheet, fitWithin, readShot } from "../../src/settings/feedback.js";
import { pageBed } from "../fakes/bed.js";
import { installFakePage, settle } from "../fakes/page.js";

const bed = pageBed({
  teardown: () => {
    document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
    bed.time.clock.advance(1000);
  },
});

/** @type {ReturnType<typeof installFakePage>} */
let page;

beforeEach(() => {
  page = installFakePage();
  keepPlatform({ build: "0.1.144-096b35fc", surface: "windows" });
});

describe("fitting a picture", () => {
  it("brings the longer side down to the bound, never up, and keeps every side at least 1 px", () => {
    const table = [
      [3000, 1000, 2000, 667],
      [500, 400, 500, 400],
      [1000, 3000, 667, 2000],
      [1, 5000, 1, 2000],
      [5000, 1, 2000, 1],
      [2000, 2000, 2000, 2000],
      [2001, 1000, 2000, 1000],
    ];
    for (const [w, h, width, height] of table) assert.deepEqual(fitWithin(w, h, 2000), { width, height }, `${w}×${h}`);
  });
});

describe("the report", () => {
  it("names the screen in front, the meeting it shows, the build, the surface and the trail", () => {
    setScreen("profile");
    noteCurrentMeeting("m-42");
    recordEvent("meeting_opened", { n: 1 });
    const report = feedbackReport("It froze");
    assert.deepEqual(Object.keys(report), ["note", "screen", "recordingId", "build", "surface", "crumbs"]);
    assert.equal(report.note, "It froze");
    assert.equal(report.screen, "profile");
    assert.equal(report.recordingId, "m-42");
    assert.equal(report.build, "0.1.144-096b35fc");
    assert.equal(report.surface, "windows");
    assert.match(report.crumbs, /meeting_opened/);
    noteCurrentMeeting(null);
    setScreen("meetings");
    assert.equal(feedbackReport("x").recordingId, null);
    assert.equal(feedbackReport("x").screen, "meetings");
  });

  it("travels as JSON alone, or as a form of the report and the picture named shot.jpg", async () => {
    const report = feedbackReport("note");
    assert.equal(feedbackBody(report, null), JSON.stringify(report));
    const shot = new Blob([new Uint8Array([0xff, 0xd8, 0xff])], { type: "image/jpeg" });
    const form = feedbackBody(report, shot);
    assert.ok(form instanceof FormData);
    assert.deepEqual([...form.keys()], ["report", "shot"]);
    assert.equal(form.get("report"), JSON.stringify(report));
    const file = /** @type {File} */ (form.get("shot"));
    assert.equal(file.name, "shot.jpg");
    assert.equal(file.type, "image/jpeg");
    assert.equal(file.size, 3);
  });
});

describe("the picture", () => {
  /** @type {string[]} */
  let drawn;
  /** @type {Record<string, any>} */
  let saved;

  beforeEach(() => {
    drawn = [];
    const proto = /** @type {any} */ (window.HTMLCanvasElement.prototype);
    saved = { bitmap: /** @type {any} */ (globalThis).createImageBitmap, getContext: proto.getContext, toBlob: proto.toBlob };
    /** @type {any} */ (globalThis).createImageBitmap = async (/** @type {Blob} */ file) => {
      if (file.type !== "image/png") throw new Error("The source image could not be decoded.");
      return { width: 3000, height: 1000, close: () => drawn.push("close") };
    };
    proto.getContext = function () {
      const canvas = this;
      return {
        set fillStyle(/** @type {string} */ v) {
          drawn.push("fill " + v);
        },
        fillRect: (/** @type {number[]} */ ...a) => drawn.push("rect " + a.join(",")),
        drawImage: (/** @type {unknown} */ _b, /** @type {number[]} */ ...a) => drawn.push(`draw ${a.join(",")} on ${canvas.width}×${canvas.height}`),
      };
    };
    proto.toBlob = function (/** @type {(b: Blob) => void} */ done, /** @type {string} */ type, /** @type {number} */ quality) {
      drawn.push(`jpeg ${type} ${quality}`);
      done(new Blob([new Uint8Array([0xff, 0xd8])], { type }));
    };
  });

  afterEach(() => {
    const proto = /** @type {any} */ (window.HTMLCanvasElement.prototype);
    /** @type {any} */ (globalThis).createImageBitmap = saved.bitmap;
    proto.getContext = saved.getContext;
    proto.toBlob = saved.toBlob;
  });

  it("is drawn on white at its fitted size and encoded as a JPEG at 0.85", async () => {
    const got = await readShot(new File([new Uint8Array([1])], "wide.png", { type: "image/png" }));
    assert.deepEqual(drawn, [
      "fill #ffffff",
      "rect 0,0,2000,667",
      "draw 0,0,2000,667 on 2000×667",
      "close",
      "jpeg image/jpeg 0.85",
    ]);
    assert.equal(got.blob.type, "image/jpeg");
    assert.ok(got.previewUrl.startsWith("blob:"));
  });

  it("that cannot be read says so in the sheet and sends nothing", async () => {
    await assert.rejects(readShot(new File(["text"], "notes.txt", { type: "text/plain" })), /^Error: That does not look like a picture\.$/);
    const proto = /** @type {any} */ (window.HTMLCanvasElement.prototype);
    proto.toBlob = (/** @type {(b: Blob | null) => void} */ done) => done(null);
    await assert.rejects(readShot(new File([new Uint8Array([1])], "a.png", { type: "image/png" })), /That does not look like a picture/);
  });

  it("goes with the report as a form, after the sheet shows it", async () => {
    page.service.on("POST /v1/feedback", () => ({}));
    setScreen("profile");
    feedbackSheet("profile");
    bed.time.clock.runFrames();
    const picker = /** @type {HTMLInputElement} */ (document.querySelector("input.sheet-pick"));
    assert.equal(picker.accept, "image/*");
    Object.defineProperty(picker, "files", { value: [new File([new Uint8Array([1])], "wide.png", { type: "image/png" })] });
    picker.dispatchEvent(new window.Event("change"));
    await settle();
    assert.ok(document.querySelector("img.sheet-shot"), "the preview shows");
    const field = /** @type {HTMLTextAreaElement} */ (document.querySelector(".sheet-note"));
    field.value = "The list is empty";
    field.dispatchEvent(new window.Event("input"));
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-card > .sheet-btn.plain")).click();
    await settle();
    const body = /** @type {FormData} */ (page.service.calls[0].body);
    assert.ok(body instanceof FormData);
    assert.equal(JSON.parse(String(body.get("report"))).note, "The list is empty");
    assert.equal(/** @type {File} */ (body.get("shot")).name, "shot.jpg");
  });
});

describe("the sheet", () => {
  it("asks for a note of at most 4,000 characters and sends it as JSON without a picture", async () => {
    page.service.on("POST /v1/feedback", () => ({}));
    setScreen("profile");
    feedbackSheet("profile");
    bed.time.clock.runFrames();
    assert.equal(document.querySelector(".sheet-ask")?.textContent, "Report a problem");
    assert.equal(
      document.querySelector(".sheet-detail")?.textContent,
      "The version, the screen and the app's recent actions are sent too. Nothing from your meetings — unless you attach a picture yourself.",
    );
    const field = /** @type {HTMLTextAreaElement} */ (document.querySelector(".sheet-note"));
    assert.equal(field.maxLength, 4000);
    assert.equal(field.getAttribute("placeholder"), "What happened?");
    assert.equal(document.querySelector(".sheet-attach button")?.textContent, "Attach a picture");
    field.value = "  It froze  ";
    field.dispatchEvent(new window.Event("input"));
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-card > .sheet-btn.plain")).click();
    await settle();
    const [call] = page.service.calls;
    assert.equal(call.path, "/v1/feedback");
    assert.equal(call.method, "POST");
    const report = JSON.parse(String(call.body));
    assert.equal(report.note, "It froze");
    assert.equal(report.screen, "profile");
    bed.time.clock.advance(1000);
    assert.equal(document.querySelector(".sheet-back"), null, "sent, the sheet goes");
  });

  it("keeps the sheet with the failure and reports it", async () => {
    page.service.on("POST /v1/feedback", () => {
      throw new ApiError("too many reports", 429);
    });
    feedbackSheet("profile");
    const field = /** @type {HTMLTextAreaElement} */ (document.querySelector(".sheet-note"));
    field.value = "It froze";
    field.dispatchEvent(new window.Event("input"));
    /** @type {HTMLButtonElement} */ (document.querySelector(".sheet-card > .sheet-btn.plain")).click();
    await settle();
    assert.equal(document.querySelector(".sheet-error")?.textContent, "too many reports");
    assert.equal(bed.out.lines.filter((l) => l.level === "warn" && l.text.startsWith("[ulvo] feedback:")).length, 1);
  });
});
