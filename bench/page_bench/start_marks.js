// Injected at document start, after the shell's own scripts and before any script of the page: it notes
// when it ran (the page's first script), seeds local storage for a signed-in start, and notes when the first
// screen was put into the document and when the frame showing it had been painted. All times are wall-clock
// milliseconds, as the bench's native side reads them.
(function () {
  "use strict";
  if (window.top !== window) return;
  const now = () => performance.timeOrigin + performance.now();
  const marks = { firstScript: now() };
  Object.defineProperty(window, "__ULVO_BENCH_MARKS__", { value: marks });

  const seed = /*SEED*/null;
  if (seed) for (const [key, value] of Object.entries(seed)) if (localStorage.getItem(key) === null) localStorage.setItem(key, value);

  const screens = ["signin", "meetings"];
  const selector = (name) => `section.screen[data-screen="${name}"], section.screen.${name}`;
  // The frame that holds the new screen is painted once the rendering update after this animation frame
  // has run; a message posted from the frame callback is handled after it.
  const afterPaint = (fn) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = fn;
    channel.port2.postMessage(0);
  });
  const look = () => {
    for (const name of screens) {
      if (marks[name + "InDocument"] || !document.querySelector(selector(name))) continue;
      marks[name + "InDocument"] = now();
      afterPaint(() => { marks[name + "Painted"] = now(); });
    }
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
})();
