// The bench's figures as text tables. Times are milliseconds, sizes bytes.

const ms = (v) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(3) : "-");
const ms1 = (v) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(1) : "-");
const bytes = (v) => (typeof v === "number" ? v.toLocaleString("en-US") : "-");

/** Rows of cells under a title, each column as wide as its widest cell; the first column left-aligned. */
function table(title, head, rows) {
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join("  ");
  console.log(`\n${title}`);
  console.log(line(head));
  console.log(widths.map((w) => "-".repeat(w)).join("  "));
  for (const r of rows) console.log(line(r));
}

function bridgeRows(engine, f) {
  if (!f || f.error) return [[`${engine}: ${f?.error ?? "not run"}`, "", "", "", "", "", ""]];
  const row = (what, s) => (s?.error || !s?.n
    ? [`${engine} ${what}`, "-", "-", "-", "-", "-", JSON.stringify(s?.error ?? s ?? "not run").slice(0, 60)]
    : [`${engine} ${what}`, s.n, ms(s.p50), ms(s.p99), ms(s.max), ms(s.perCall), ms(s.clockStep)]);
  const ratio = f.invoke?.perCall && f.worker?.perCall ? `${(f.invoke.perCall / f.worker.perCall).toFixed(1)}x` : "-";
  const rows = [row("invoke early_take, page clock", f.invoke)];
  if (f.invokeAtShell) rows.push(row("invoke early_take, shell clock", f.invokeAtShell));
  rows.push(row("worker postMessage (floor)", f.worker));
  rows.push([`${engine} invoke / floor, per call`, "", "", "", "", ratio, ""]);
  // A one-way time spans two clocks (the shell's wall clock, the page's); on a page clock that steps by a
  // whole millisecond it can even read below zero, so it is only shown when the page's clock is fine.
  const coarse = f.events?.clockStep > 0.1;
  rows.push(coarse
    ? [`${engine} native event to page, page clock`, f.events.n, "-", "-", "-", "-", `${ms(f.events.clockStep)} (too coarse)`]
    : row("native event to page, page clock", f.events));
  if (f.eventAndCallAtShell) rows.push(row("native event + answering call, shell clock", f.eventAndCallAtShell));
  return rows;
}

export function printTable(figures, { invokes, events, runs }) {
  if (figures.gtkBridge || figures.chromium) {
    table(`Bridge round trip (${invokes} invokes, ${invokes} worker round trips, ${events} events one per ms), ms`,
          ["", "n", "p50", "p99", "max", "per call", "clock step"],
          [...bridgeRows("WebKitGTK", figures.gtkBridge), ...bridgeRows("Chromium+loopback", figures.chromium)]);
  }
  if (figures.gtkStarts) {
    const s = figures.gtkStarts;
    const row = (label, kind) => {
      const k = s[kind];
      if (!k || k.error) return [label, k?.error ?? s.error ?? "not run", "", "", "", "", "", ""];
      const m = k.median ?? {};
      const n = (k.samples?.painted ?? []).length;
      return [label, `${n}/${k.runs}`, ms1(m.shellReady), ms1(m.firstScript), ms1(m.firstInvoke), ms1(m.inDocument), ms1(m.painted),
              ms1(m.captureStatus)];
    };
    table(`Start to first screen in WebKitGTK (median of ${runs} cold starts, ms from the process spawn)`,
          ["", "starts", "window made", "first script", "first call", "in document", "painted", "capture_status answer"],
          [row("signed out: sign-in screen", "signedOut"), row("signed in: meetings stand-in", "signedIn")]);
  }
  if (figures.bundle) {
    const rows = figures.bundle.map((r) => [r.file, r.part ?? "?", bytes(r.plain), bytes(r.brotli),
                                            bytes(r.reference?.plain), bytes(r.reference?.brotli)]);
    const sum = (pick) => figures.bundle.reduce((a, r) => a + (pick(r) ?? 0), 0);
    rows.push(["total", "", bytes(sum((r) => r.plain)), bytes(sum((r) => r.brotli)),
               bytes(sum((r) => r.reference?.plain)), bytes(sum((r) => r.reference?.brotli))]);
    table("Bundle (bytes)", ["file", "part", "plain", "brotli", "reference plain", "reference brotli"], rows);
  }
}
