// Benchmark script of the disk window (backdrop_bench.cpp), loaded after the
// page's own scripts. Once the page has started its backdrop it reports that
// as the test pages report: "e2e <json>" through log_js_error, which the
// program writes to standard error as one line. With data-backdrop="off" on
// its tag it first cancels the backdrop's pending animation frame, which ends
// the loop (each frame asks for the next), and cancels it again should the
// page ever start the loop anew. Both forms keep the same one-second check,
// so that the two pages differ by the loop alone.
/* global window, document, setInterval, cancelAnimationFrame, f1CanvasRAF:writable */
(function () {
  "use strict";
  var script = document.currentScript;
  var off = !!script && script.getAttribute("data-backdrop") === "off";
  var reported = false;
  function check() {
    // Not started yet, or (off) stopped.
    if (typeof f1CanvasRAF === "undefined" || f1CanvasRAF === null) return;
    if (off) {
      cancelAnimationFrame(f1CanvasRAF);
      f1CanvasRAF = null;
    }
    if (reported) return;
    reported = true;
    var body = { kind: "backdrop", running: !off };
    window.__TOBBIN__.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
  }
  setInterval(check, 1000);
  check();
})();
