import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { safeLink } from "../../src/kit/links.js";

describe("safeLink", () => {
  // [address, what the link may be: the address in full, or "" for no link]
  const table = [
    ["https://meet.example.org/j/123?pwd=x#top", "https://meet.example.org/j/123?pwd=x#top"],
    ["  http://Example.ORG  ", "http://example.org/"],
    ["mailto:ada@example.org", "mailto:ada@example.org"],
    ["javascript:alert(1)", ""],
    ["JaVaScRiPt:alert(1)", ""],
    ["java\nscript:alert(1)", ""],
    ["data:text/html,<script>alert(1)</script>", ""],
    ["vbscript:msgbox", ""],
    ["file:///etc/passwd", ""],
    ["blob:https://example.org/1", ""],
    ["/relative/path", ""],
    ["//example.org/x", ""],
    ["example.org", ""],
    ["https://", ""],
    ["", ""],
    [null, ""],
    [42, ""],
  ];
  for (const [address, want] of table) {
    it(`${JSON.stringify(address)} → ${JSON.stringify(want)}`, () => assert.equal(safeLink(address), want));
  }
});
