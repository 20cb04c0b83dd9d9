// The page side of the bridge figures, the same text in WebKitGTK and in Chromium. Each loop times every
// round trip with the page's own clock and works the summary out in the page, so only a few numbers travel
// back. The text is one expression: an object of loops.
({
  /** The page clock's finest step: the smallest gap between two different readings. */
  clockStep() {
    let step = Infinity;
    let last = performance.now();
    const until = last + 20;
    while (last < until) {
      const now = performance.now();
      if (now > last) step = Math.min(step, now - last);
      last = now;
    }
    return step;
  },

  /**
   * p50, p99 and max of samples in milliseconds, with their count and, when the whole loop was timed, the
   * time per call over it: on a clock with a coarse step (WebKit's is 1 ms) that is the figure to compare.
   */
  stats(samples, total) {
    const s = Float64Array.from(samples).sort();
    if (s.length === 0) return { n: 0 };
    const at = (q) => s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
    const out = { n: s.length, p50: at(0.5), p99: at(0.99), max: s[s.length - 1], clockStep: this.clockStep() };
    if (total !== undefined) out.perCall = total / s.length;
    return out;
  },

  /** n calls of one command, one after the other, after a short warm-up. */
  async invokes(n, cmd, args) {
    const shell = window.__ULVO_SHELL__;
    for (let i = 0; i < 200; i++) await shell.invoke(cmd, args);
    const times = new Float64Array(n);
    const begin = performance.now();
    for (let i = 0; i < n; i++) {
      const start = performance.now();
      await shell.invoke(cmd, args);
      times[i] = performance.now() - start;
    }
    return this.stats(times, performance.now() - begin);
  },

  /** The engine's own floor: n messages to a worker that sends each straight back. */
  async workerRoundTrips(n) {
    const url = URL.createObjectURL(new Blob(["onmessage = (e) => postMessage(e.data);"], { type: "text/javascript" }));
    const worker = new Worker(url);
    try {
      const once = (i) => new Promise((resolve, reject) => {
        worker.onmessage = resolve;
        worker.onerror = (e) => reject(new Error(e.message || "the worker failed"));
        worker.postMessage(i);
      });
      for (let i = 0; i < 200; i++) await once(i);
      const times = new Float64Array(n);
      const begin = performance.now();
      for (let i = 0; i < n; i++) {
        const start = performance.now();
        await once(i);
        times[i] = performance.now() - start;
      }
      return this.stats(times, performance.now() - begin);
    } finally {
      worker.terminate();
      URL.revokeObjectURL(url);
    }
  },

  /**
   * Starts hearing event; each payload carries `sent`, the wall-clock milliseconds at which the native side
   * emitted it, and the page notes how long after that it arrived. With ack, the page answers each event at
   * once with a call the native side can time on its own clock ("page-bench-ack-<i>").
   */
  async listen(event, ack = false) {
    const state = { delays: [], firstSent: Infinity, lastArrived: 0, unlisten: null };
    globalThis.__ulvoBenchTicks = state;
    state.unlisten = await window.__ULVO_SHELL__.listen(event, (e) => {
      const arrived = performance.timeOrigin + performance.now();
      state.delays.push(arrived - e.payload.sent);
      state.firstSent = Math.min(state.firstSent, e.payload.sent);
      state.lastArrived = arrived;
      if (ack) window.__ULVO_SHELL__.invoke("early_take", { event: `page-bench-ack-${e.payload.i}` });
    });
    return true;
  },

  /** Waits (bounded) for the expected events, stops hearing them and answers their delays. */
  async ticks(expected, timeoutMs) {
    const state = globalThis.__ulvoBenchTicks;
    const until = performance.now() + timeoutMs;
    while (state.delays.length < expected && performance.now() < until) await new Promise((r) => setTimeout(r, 10));
    await state.unlisten();
    return { ...this.stats(state.delays), expected, span: state.lastArrived - state.firstSent };
  },
})
