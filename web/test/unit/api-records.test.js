import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createHidden } from "../../src/api/hidden.js";
import { createRecordingsApi } from "../../src/api/recordings.js";
import { ApiError } from "../../src/api/request.js";
import { newUuid } from "../../src/api/uuid.js";

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("newUuid", () => {
  /** @param {(i: number) => number} byteAt */
  const filling = (byteAt) => ({
    getRandomValues: (/** @type {Uint8Array} */ bytes) => {
      for (let i = 0; i < bytes.length; i++) bytes[i] = byteAt(i);
      return bytes;
    },
  });
  /** @param {number[]} values */
  const sequence = (values) => {
    let i = 0;
    return () => values[i++ % values.length];
  };
  const table = [
    { name: "the web view's own generator", sources: { crypto: { randomUUID: () => "0f3c2a9e-5b1d-4c7a-9e21-0d4b8f6a7c10" } }, out: "0f3c2a9e-5b1d-4c7a-9e21-0d4b8f6a7c10" },
    { name: "crypto bytes in order", sources: { crypto: filling((i) => i) }, out: "00010203-0405-4607-8809-0a0b0c0d0e0f" },
    { name: "crypto bytes all set", sources: { crypto: filling(() => 0xff) }, out: "ffffffff-ffff-4fff-bfff-ffffffffffff" },
    { name: "crypto bytes in upper hex print in lower case", sources: { crypto: filling(() => 0xab) }, out: "abababab-abab-4bab-abab-abababababab" },
    { name: "the ordinary generator at 0", sources: { crypto: null, random: () => 0 }, out: "00000000-0000-4000-8000-000000000000" },
    { name: "the ordinary generator near 1", sources: { crypto: {}, random: () => 0.9999999 }, out: "ffffffff-ffff-4fff-bfff-ffffffffffff" },
    {
      name: "the ordinary generator in steps of 1/16",
      sources: { crypto: null, random: sequence([...Array(16).keys()].map((i) => i / 16)) },
      out: "00102030-4050-4070-8090-a0b0c0d0e0f0",
    },
  ];
  for (const row of table) {
    it(row.name, () => {
      const id = newUuid(row.sources);
      assert.equal(id, row.out);
      assert.match(id, V4);
    });
  }

  it("uses the page's own crypto by default", () => {
    const a = newUuid();
    assert.match(a, V4);
    assert.notEqual(newUuid(), a);
  });
});

describe("createRecording", () => {
  const startedAt = new Date(Date.UTC(2026, 2, 28, 21, 30, 5, 120));
  const table = [
    {
      name: "a new id and only the needed keys",
      args: [startedAt, "agenda"],
      body: '{"id":"new-id","startedAt":"2026-03-28T21:30:05.120Z","notes":"agenda","surface":"windows"}',
    },
    {
      name: "every key, in order",
      args: [startedAt.getTime(), "", { origin: "import", sourceName: "call.ogg" }, "given-id", "calendar", "Weekly sync", true],
      body:
        '{"id":"given-id","startedAt":"2026-03-28T21:30:05.120Z","notes":"","origin":"import","sourceName":"call.ogg",' +
        '"autoTitle":"Weekly sync","startedAtSource":"calendar","keepPrivate":true,"surface":"windows"}',
    },
    {
      name: "absent options stay absent, and keepPrivate only when asked",
      args: ["2026-03-28T21:30:05.120Z", "n", null, null, null, null, false],
      body: '{"id":"new-id","startedAt":"2026-03-28T21:30:05.120Z","notes":"n","surface":"windows"}',
    },
  ];
  for (const row of table) {
    it(row.name, async () => {
      /** @type {{ path: string, options: any }[]} */
      const sent = [];
      const { createRecording } = createRecordingsApi({
        apiRequest: async (path, options) => {
          sent.push({ path, options });
          return { id: "r1" };
        },
        surface: "windows",
        newUuid: () => "new-id",
      });
      assert.deepEqual(await /** @type {any} */ (createRecording)(...row.args), { id: "r1" });
      assert.equal(sent.length, 1);
      assert.equal(sent[0].path, "/v1/recordings");
      assert.equal(sent[0].options.method, "POST");
      assert.equal(sent[0].options.body, row.body);
    });
  }
});

describe("one recording's calls", () => {
  /** @param {(path: string, options: any) => unknown} [answer] */
  const client = (answer = () => ({ id: "r1" })) => {
    /** @type {{ path: string, method: string, body: unknown }[]} */
    const sent = [];
    const api = createRecordingsApi({
      apiRequest: async (path, options = {}) => {
        sent.push({ path, method: options.method ?? "GET", body: options.body });
        return answer(path, options);
      },
      surface: "windows",
      newUuid: () => "new-id",
    });
    return { api, sent };
  };
  /** @type {{ name: string, call: (api: any, id: string) => Promise<unknown>, id: string, path: string, method: string, body?: string }[]} */
  const table = [
    { name: "read", call: (api, id) => api.readRecording(id), id: "r 1/x", path: "/v1/recordings/r%201%2Fx", method: "GET" },
    {
      name: "patch",
      call: (api, id) => api.patchRecording(id, { notes: "n", notesTimeline: [{ at: 1, text: "n" }] }),
      id: "r1",
      path: "/v1/recordings/r1",
      method: "PATCH",
      body: '{"notes":"n","notesTimeline":[{"at":1,"text":"n"}]}',
    },
    { name: "mark as recording", call: (api, id) => api.markRecording(id), id: "r1", path: "/v1/recordings/r1/recording", method: "POST" },
    { name: "delete", call: (api, id) => api.deleteRecording(id), id: "r1", path: "/v1/recordings/r1", method: "DELETE" },
  ];
  for (const row of table) {
    it(row.name, async () => {
      const { api, sent } = client();
      await row.call(api, row.id);
      assert.deepEqual(sent, [{ path: row.path, method: row.method, body: row.body }]);
    });
    it(row.name + ": an id that cannot stand in a path rejects before anything is sent", async () => {
      const { api, sent } = client();
      for (const id of ["..", ".", ""]) await assert.rejects(row.call(api, id), /cannot stand in a URL/);
      assert.deepEqual(sent, []);
    });
  }

  const deletes = [
    { name: "a recording the service does not know counts as deleted", status: 404, done: true },
    { name: "one deleted already counts as deleted", status: 410, done: true },
    { name: "a refusal passes to the caller", status: 403, done: false },
    { name: "a server error passes to the caller", status: 500, done: false },
  ];
  for (const row of deletes) {
    it("delete: " + row.name, async () => {
      const { api } = client(() => {
        throw new ApiError("refused", row.status);
      });
      const outcome = await api.deleteRecording("r1").then(
        () => "done",
        (/** @type {any} */ e) => e.status,
      );
      assert.equal(outcome, row.done ? "done" : row.status);
    });
  }

  it("delete: a transport failure passes to the caller", async () => {
    const { api } = client(() => {
      throw new TypeError("Failed to fetch");
    });
    await assert.rejects(api.deleteRecording("r1"), TypeError);
  });
});

describe("hidden meetings", () => {
  it("filters lists once a meeting is hidden, and leaves them whole before", () => {
    const hidden = createHidden();
    const list = [{ id: "r1" }, { id: "r2" }, { id: "r3" }, { title: "no id" }];
    assert.deepEqual(hidden.withoutHidden(list), list);
    assert.equal(hidden.isHiddenMeeting("r2"), false);
    hidden.hideMeeting("r2");
    assert.equal(hidden.isHiddenMeeting("r2"), true);
    assert.deepEqual(hidden.withoutHidden(list), [{ id: "r1" }, { id: "r3" }, { title: "no id" }]);
    assert.equal(list.length, 4, "the service's list itself is left as it was");
  });
});
