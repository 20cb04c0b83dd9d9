// Recording a meeting from the page in Chromium, against the real test host (the capture on the paced fake
// sound system, 440 Hz on the microphone and 1000 Hz on the system sound) and the fake service: the main road
// from the pill to the meeting screen with a reload in between, a start without a network that a tray stop
// ends, and a second start while a capture already runs.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

import { CLOCK_AT } from "../harness/browser.mjs";
import { meetings } from "../harness/fake.js";
import { missingTool, waitFor } from "../harness/loopback_host.mjs";
import { lookAt } from "../harness/shots.js";
import { ADA, account, noteScreens, screenInFront, screenShown, screensShown, skip as spineSkip, spineRun } from "./support/app.js";
import { routeCalls, waitCalls } from "./support/meetings.js";
import { onPath, opusdecFloat } from "./support/ogg-opus.js";

const skip = spineSkip || (missingTool(onPath("opusdec") ?? "opusdec") ?? false);

const TOKEN = "tok-ada";
const SESSION = { "ulvo.session": JSON.stringify({ token: TOKEN, user: ADA }) };
const STATUS = "plugin:capture|capture_status";
const CLOCK_MS = Date.parse(CLOCK_AT);

const scratch = mkdtempSync(path.join(os.tmpdir(), "ulvo-record-road-"));
const fakeAudio = path.join(scratch, "audio.json");
writeFileSync(fakeAudio, JSON.stringify({ microphone: { hz: 440, dbfs: -12 }, system: { hz: 1000, dbfs: -12 } }));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** The host's recordings folder, where the capture writes. */
function recordingsFolder(host) {
  return path.join(host.dir, "data", "org.korvanex.ulvo.desktop", "recordings");
}

/** The meeting the fake holds under id, as meetings(fake) lists it, or undefined. */
async function heldMeeting(fake, id) {
  return (await meetings(fake)).find((m) => m.id === id);
}

/** The PATCH bodies a held meeting took, parsed, in order. */
function patchesOf(meeting) {
  return (meeting?.patches ?? []).map((p) => (typeof p === "string" ? JSON.parse(p) : p));
}

/** The text a selector shows, or null when nothing matches. */
function textAt(page, selector) {
  return page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
}

/** Seconds shown on the Record screen's clock ("03:07", "1:02:03"); NaN while it shows a word. */
async function clockSeconds(page) {
  const text = (await textAt(page, ".record .dock-time")) ?? "";
  if (!/^\d+(:\d\d){1,2}$/.test(text)) return Number.NaN;
  return text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);
}

/** Waits until the page's clock shows at least this many seconds. */
function clockAtLeast(page, seconds, timeoutMs = 20000) {
  return waitFor(async () => (await clockSeconds(page)) >= seconds, { timeoutMs, what: `the clock at ${seconds} s` });
}

/** The control log's invokes of these commands, in routing order, from index `from` on. */
async function commandsSince(host, from, names) {
  return (await host.invokes()).slice(from).filter((e) => names.includes(e.cmd)).map((e) => e.cmd);
}

describe("recording from the page", { skip }, () => {
  const run = spineRun();

  test("the main road: pill, invite, notes, a reload, then the stop into the upload and the meeting", () =>
    run.withApp({
      accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240,
      beforeOpen: async () => {
        await run.fake?.config({ meetings: "strict" });
        await run.fake?.calendar(TOKEN, {
          events: [{
            id: "ev-weekly", accountId: "acc-1", title: "Weekly sync",
            startsAt: new Date(CLOCK_MS + 120_000).toISOString(), endsAt: new Date(CLOCK_MS + 1_920_000).toISOString(),
            allDay: false, attendees: [{ name: "Ana  Petrova" }, { name: "ana petrova" }, { name: "bo@example.test" }, { name: "Bo" }],
            agenda: "  Plan the week  ", online: { kind: "meet" },
          }],
          unread: [], connected: 1, dropped: { allDay: 0, declined: 0 }, recorded: [],
        });
      },
    }, async ({ page, host, app, fake }) => {
      await screenShown(page, "meetings");
      await page.click(".rail-record .dock-start");
      await screenShown(page, "record");

      // The creation: its id names the file, its body keys come in the service's order.
      const [created] = await waitCalls(fake, "recordings-create", 1, { method: "POST" });
      const firstBody = (await meetings(fake))[0];
      const id = firstBody.id;
      assert.deepEqual(Object.keys(JSON.parse(firstBody.bodyText)), ["id", "startedAt", "notes", "surface"]);
      assert.equal(JSON.parse(firstBody.bodyText).notes, "");
      assert.equal(JSON.parse(firstBody.bodyText).surface, "windows");
      assert.ok(created);
      await waitFor(() => existsSync(path.join(recordingsFolder(host), `${id}.ogg`)), { what: "the capture's file" });
      await waitCalls(fake, "recording-mark", 1, { method: "POST" });

      // The guessed invite is saved, with its attendees tidied.
      const invited = await waitFor(async () => patchesOf(await heldMeeting(fake, id)).find((p) => "invite" in p),
                                    { what: "the invite PATCH" });
      assert.deepEqual(invited, {
        invite: { title: "Weekly sync", attendees: ["Ana Petrova", "Bo"], agenda: "Plan the week" },
        event: { accountId: "acc-1", eventId: "ev-weekly", startsAt: new Date(CLOCK_MS + 120_000).toISOString() },
      });
      assert.equal(await textAt(page, ".record-invite .invite-name"), "Weekly sync");
      await clockAtLeast(page, 2);
      await waitFor(async () => (await textAt(page, ".record-note")) === "Recording the microphone and the meeting audio.",
                    { what: "the channel note" });

      // The picker offers the upcoming meeting, marked as the one chosen, and "No invite"; Escape closes it.
      await page.click(".record-invite .invite-btn");
      await page.waitForSelector(".sheet-back.on .invite-rows");
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".invite-rows .invite-row")]
        .map((r) => [r.textContent, r.classList.contains("on")])), [["Weekly sync01:32", true], ["No invite", false]]);
      await lookAt(page, "invite-picker", { what: "the picker of the meeting being recorded" });
      await page.keyboard.press("Escape");
      await page.waitForSelector(".sheet-back", { state: "detached" });
      assert.equal(patchesOf(await heldMeeting(fake, id)).filter((p) => "invite" in p).length, 1, "Escape changed the choice");

      // Typed notes reach the service with a time for each line.
      await page.fill("textarea.notes", "Agenda\nDecisions");
      const noted = await waitFor(async () => patchesOf(await heldMeeting(fake, id)).find((p) => "notes" in p),
                                  { what: "the notes PATCH" });
      assert.equal(noted.notes, "Agenda\nDecisions");
      assert.equal(noted.notesTimeline.length, 2);
      assert.ok(noted.notesTimeline.every((line) => typeof line.at === "number"), JSON.stringify(noted.notesTimeline));
      await lookAt(page, "recording", { what: "the Record screen while recording" });

      // A reload gives the same recording back: the list first, then the screen attached to the capture.
      const shownBefore = await clockSeconds(page);
      await noteScreens(app.context);
      await page.reload({ waitUntil: "load" });
      await screenShown(page, "record");
      assert.deepEqual(await screensShown(page), ["meetings", "record"]);
      assert.equal(await page.inputValue("textarea.notes"), "Agenda\nDecisions");
      await waitFor(async () => (await clockSeconds(page)) >= shownBefore, { what: "the clock where it was" });
      await waitCalls(fake, "recording-mark", 2, { method: "POST" });
      assert.equal((await routeCalls(fake, "recordings-create", "POST")).length, 1, "a second creation");

      // Ten seconds in, the button stops; a burst of the live push has gone out meanwhile.
      await waitFor(async () => (await textAt(page, ".record .dock-stop")) === "Stop", { timeoutMs: 30000, what: "Stop" });
      const pushes = (await host.invokes()).filter((e) => e.cmd === "push_live").length;
      await page.clock.runFor(90_000);
      await host.waitInvokes("push_live", pushes + 1);
      const beforeStop = (await host.invokes()).length;
      const chunksBefore = (await routeCalls(fake, "chunk-put", "PUT")).length;
      assert.ok(chunksBefore > 0, "no chunk went out while recording");
      const logBefore = (await fake.log()).length;

      // The native stop is held (and then run for real) so that the screen can be looked at while it stops.
      await host.script("plugin:capture|stop_capture", [{ hold: true }]);
      await page.click(".record .dock-stop");
      await host.waitInvokes("plugin:capture|stop_capture", 1);
      await waitFor(async () => (await textAt(page, ".record .dock-time")) === "Stopping…", { what: "Stopping…" });
      await lookAt(page, "stopping", { what: "the Record screen while stopping" });
      assert.deepEqual(await host.release("plugin:capture|stop_capture"), { released: 1 });
      const meeting = await screenShown(page, "meeting", 30000);
      assert.equal(await meeting.getAttribute("data-meeting"), id);
      await waitFor(async () => (await commandsSince(host, beforeStop, ["plugin:capture|discard_local"])).length > 0,
                    { timeoutMs: 30000, what: "the file removed after the upload" });
      // The handover closes on a zero-delay timer after the stop, while the queue starts the upload at once: the
      // two may come in either order, both after the stop and before the file goes.
      const order = await commandsSince(host, beforeStop, ["set_handover", "plugin:capture|stop_capture", "upload_recording",
                                                           "plugin:capture|discard_local"]);
      assert.deepEqual(order.slice(0, 2), ["set_handover", "plugin:capture|stop_capture"]);
      assert.deepEqual(order.slice(2, 4).sort(), ["set_handover", "upload_recording"]);
      assert.deepEqual(order.slice(4), ["plugin:capture|discard_local"]);

      // After the stop only what the live push had not sent goes: the holdings, the tail and one join.
      const after = (await fake.log()).slice(logBefore);
      const routes = after.map((e) => e.route);
      assert.equal(routes.filter((r) => r === "chunks-open").length >= 1, true, routes.join(" "));
      assert.equal(routes.filter((r) => r === "join").length, 1, routes.join(" "));
      assert.equal(routes.includes("audio-put"), false, routes.join(" "));
      const join = after.find((e) => e.route === "join");
      const query = new URLSearchParams(join.target.slice(join.target.indexOf("?") + 1));
      const durationSec = Number(query.get("durationSec"));
      const client = JSON.parse(query.get("client") ?? "{}");

      const res = await fetch(`${fake.url}/_fake/audio?recording=${encodeURIComponent(id)}&piece=0`);
      assert.equal(res.status, 200);
      const copy = Buffer.from(await res.arrayBuffer());
      const copyFile = path.join(scratch, `${id}.ogg`);
      writeFileSync(copyFile, copy);
      const decoded = opusdecFloat(copyFile, path.join(scratch, `${id}.raw`));
      assert.equal(decoded.status, 0, decoded.output);
      assert.equal(decoded.frames, Math.round(durationSec * 48000));
      assert.equal(client.bytes, copy.length);
      assert.equal(client.ua, await page.evaluate(() => navigator.userAgent));

      // The meeting is on its way, with the notes and their times; nothing of it is left here.
      const held = await waitFor(async () => {
        const m = await heldMeeting(fake, id);
        return m?.status === "transcribing" ? m : null;
      }, { what: "the meeting transcribing" });
      const lastNotes = patchesOf(held).reverse().find((p) => "notes" in p);
      assert.deepEqual(lastNotes.notesTimeline, noted.notesTimeline);
      const stored = await app.storage();
      assert.equal(JSON.parse(stored["ulvo.pending"] ?? "[]").length, 0);
      assert.equal((stored["ulvo.notes"] ?? "").includes(id), false, "the draft is still there");
      assert.equal(existsSync(path.join(recordingsFolder(host), `${id}.ogg`)), false);
    }));

  test("no network at the start, a tray stop from the meetings list, and the meeting rebuilt by the queue", () =>
    run.withApp({
      accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 899,
      beforeOpen: async () => {
        await run.fake?.config({ meetings: "strict" });
        await run.fake?.rules([{ method: "POST", route: "recordings-create", fire: "nth", n: 1,
                                 action: { kind: "status", code: 503, body: '{"error":"down"}' } }]);
      },
    }, async ({ page, host, app, fake }) => {
      await screenShown(page, "meetings");
      await host.trayMenu("record");
      await screenShown(page, "record");
      const diagKinds = async () => (await fake.diag()).map((d) => d.kind);
      await waitFor(async () => {
        const kinds = await diagKinds();
        return kinds.includes("meeting_create") && kinds.includes("meeting_mark") && kinds.includes("live_upload_push");
      }, { timeoutMs: 15000, what: "the three reports" });
      assert.equal((await diagKinds()).filter((k) => k === "live_upload_push").length, 1);
      const mark = (await routeCalls(fake, "recording-mark", "POST"))[0];
      assert.equal(mark.status, 404);
      const id = decodeURIComponent(mark.target.split("/")[3]);
      await lookAt(page, "no-network", { what: "the Record screen without a network" });

      // Notes stay in the draft while the meeting is not on the service.
      await page.fill("textarea.notes", "Offline note");
      await page.clock.runFor(2000);
      assert.equal((await routeCalls(fake, "recording-patch", "PATCH")).length, 0);

      await page.click(".record-discard");
      await page.waitForSelector(".sheet-back.on");
      await lookAt(page, "discard-sheet", { what: "the discard sheet" });
      await page.click(".sheet-cancel");
      await page.waitForSelector(".sheet-back", { state: "detached" });

      // The tab bar's meetings item leaves the recording running under the pill.
      await page.click(".tabbar-row > button.tabbar-item");
      await screenShown(page, "meetings");
      await page.waitForSelector(".tabbar .dock.live");

      const logBefore = (await fake.log()).length;
      await host.trayMenu("stop");
      await waitFor(async () => ((await app.storage())["ulvo.pending"] ?? "[]") === "[]" &&
                                 (await routeCalls(fake, "audio-put", "PUT")).some((e) => e.status < 300),
                    { timeoutMs: 30000, what: "the queued upload landing" });
      assert.equal(await screenInFront(page), "meetings");
      const after = (await fake.log()).slice(logBefore).filter((e) =>
        ["audio-put", "recordings-create", "recording-patch"].includes(e.route));
      const seen = after.map((e) => `${e.route} ${e.status < 300 ? "ok" : e.status}`);
      assert.deepEqual(seen.slice(0, 4), ["audio-put 404", "recordings-create ok", "recording-patch ok", "audio-put ok"]);
      // Once the audio is in, the queue pays the timed notes once more; nothing else goes.
      assert.ok(seen.slice(4).every((e) => e === "recording-patch ok"), seen.join(", "));
      const rebuilt = await heldMeeting(fake, id);
      const body = JSON.parse(rebuilt.bodyText);
      assert.equal(body.id, id);
      assert.equal(body.startedAtSource, "derived");
      assert.equal(body.notes, "Offline note");
      assert.ok(rebuilt.audioBytes > 0 || rebuilt.audioSeconds > 0 || (await fetch(
        `${fake.url}/_fake/audio?recording=${encodeURIComponent(id)}&piece=0`)).status === 200);
    }));

  test("a second start while a capture runs: refused as busy, then attached to that capture once", () =>
    run.withApp({ accounts: [account(TOKEN, ADA)], storage: SESSION, fakeAudio, width: 1240,
                  beforeOpen: () => run.fake?.config({ meetings: "strict" }) }, async ({ page, host, app, fake }) => {
      await screenShown(page, "meetings");
      await host.waitInvokes(STATUS, 1, { outcome: "resolved" });
      const startCapture = (meetingId) => page.evaluate((m) => window.__ULVO_SHELL__.invoke("plugin:capture|start_capture",
                                                                                          { payload: { meetingId: m } }), meetingId);

      // 1. The status that would have shown X is held past its 1.5 s: the first screen starts, and is refused.
      const x = randomUUID();
      await startCapture(x);
      await host.script(STATUS, [{ hold: true }]);
      await page.click(".rail-record .dock-start");
      const [first] = await waitCalls(fake, "recordings-create", 1, { method: "POST" });
      assert.ok(first);
      const firstId = (await meetings(fake))[0].id;
      assert.notEqual(firstId, x);
      await waitFor(async () => (await heldMeeting(fake, firstId))?.deleted === true, { what: "the refused meeting deleted" });
      // The reopened screen finds X running and takes it over, without a creation for it.
      await waitFor(async () => (await host.invokes()).filter((e) => e.cmd === STATUS && e.outcome === "resolved").length >= 2,
                    { what: "a real status for the reopened screen" });
      await waitFor(async () => (await page.evaluate(() => document.querySelector(".record .dock")?.classList.contains("dead"))) === false,
                    { what: "the attached screen" });
      assert.equal((await routeCalls(fake, "recordings-create", "POST")).length, 1);
      const marks = await waitCalls(fake, "recording-mark", 1, { method: "POST" });
      assert.ok(marks.some((e) => e.target.includes(x)), "the attached screen marks X as recording");

      // Cancel at once: X is stopped, abandoned, removed and refused for good.
      const beforeCancel = (await host.invokes()).length;
      await page.click(".record .dock-stop");
      await screenShown(page, "meetings");
      await waitFor(async () => (await commandsSince(host, beforeCancel, ["plugin:capture|discard_local"])).length > 0,
                    { what: "X's file removed" });
      // The stream's abandon and the file's removal go out together after the stop, in either order.
      const cancelled = await commandsSince(host, beforeCancel, ["plugin:capture|stop_capture", "abandon_live",
                                                                 "plugin:capture|discard_local"]);
      assert.equal(cancelled[0], "plugin:capture|stop_capture");
      assert.deepEqual(cancelled.slice(1).sort(), ["abandon_live", "plugin:capture|discard_local"]);
      assert.equal(existsSync(path.join(recordingsFolder(host), `${x}.ogg`)), false);
      assert.ok(JSON.parse((await app.storage())["ulvo.refused.ids"] ?? "[]").includes(x));
      await host.release(STATUS);

      // 2. Another capture, and both status answers held: refused twice, dead, and no third screen.
      await startCapture(randomUUID());
      await host.script(STATUS, [{ hold: true }, { hold: true }]);
      await noteScreens(app.context);
      const createsBefore = (await routeCalls(fake, "recordings-create", "POST")).length;
      await page.click(".rail-record .dock-start");
      await waitCalls(fake, "recordings-create", createsBefore + 2, { method: "POST", timeoutMs: 15000 });
      await waitFor(async () => (await textAt(page, ".record .state")) === "Ulvo is already recording a meeting — it is still running." &&
                                 (await textAt(page, ".record .dock-stop")) === "Retry",
                    { timeoutMs: 15000, what: "the second refusal" });
      await page.clock.runFor(5000);
      assert.equal((await routeCalls(fake, "recordings-create", "POST")).length, createsBefore + 2, "a third screen");
      assert.equal(await page.evaluate(() => document.querySelector(".record .dock")?.classList.contains("dead")), true);
      await lookAt(page, "already-recording", { what: "the Record screen refused as busy" });
      await host.release(STATUS);
      await host.release(STATUS);
      await page.evaluate(() => window.__ULVO_SHELL__.invoke("plugin:capture|stop_capture"));
    }));
});
