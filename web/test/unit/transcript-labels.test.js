import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { initLanguage } from "../../src/strings/index.js";
import { castLabels } from "../../src/transcript/labels.js";
import { MemoryStorage } from "../fakes/storage.js";

before(() => {
  initLanguage({ storage: new MemoryStorage({ lang: "en" }) });
});

const SYNC = "speaker_0: Good evening.\n\nspeaker_1: Sure.\n\nspeaker_1: And the review.\n\nspeaker_2: Мария here.";

describe("castLabels", () => {
  const cases = [
    {
      what: "paragraph labels by number, so speaker_2 comes before speaker_10",
      transcript: "speaker_10: late\n\nspeaker_2: early\n\nspeaker_10: again",
      speakers: [],
      edit: false,
      want: ["speaker_2", "speaker_10"],
    },
    {
      what: "labels without a number come after every number, then by text",
      transcript: "speaker_x: odd\n\nspeaker_3: three",
      speakers: [{ label: "guest", name: "Mira" }],
      edit: false,
      want: ["speaker_3", "guest", "speaker_x"],
    },
    {
      what: "named labels the transcript never names are kept; blank names and empty labels are not names",
      transcript: "speaker_1: hello",
      speakers: [
        { label: "speaker_4", name: "Dana" },
        { label: "speaker_5", name: "   " },
        { label: "", name: "Nobody" },
      ],
      edit: false,
      want: ["speaker_1", "speaker_4"],
    },
    {
      what: "only a label at a paragraph's start counts, before its colon, each once",
      transcript: "speaker_0: I said speaker_7: nothing\nspeaker_8: still the same paragraph\n\n  speaker_0 : again\n \t\nspeaker_9 no colon",
      speakers: null,
      edit: false,
      want: ["speaker_0"],
    },
    {
      what: "editable: the unnamed voices lead, each group in voice order",
      transcript: SYNC,
      speakers: [{ label: "speaker_0", name: "Ana Petrova", source: "user" }],
      edit: true,
      want: ["speaker_1", "speaker_2", "speaker_0"],
    },
    {
      what: "not editable: voice order only",
      transcript: SYNC,
      speakers: [{ label: "speaker_0", name: "Ana Petrova", source: "user" }],
      edit: false,
      want: ["speaker_0", "speaker_1", "speaker_2"],
    },
    { what: "no transcript and no names", transcript: undefined, speakers: undefined, edit: true, want: [] },
    {
      what: "Windows line ends still part paragraphs",
      transcript: "speaker_1: a\r\n\r\nspeaker_0: b",
      speakers: [],
      edit: true,
      want: ["speaker_0", "speaker_1"],
    },
  ];
  for (const c of cases) {
    it(c.what, () => {
      assert.deepEqual(castLabels(c.transcript, c.speakers, c.edit), c.want);
    });
  }
});
