// Benchmark script of the disk window (backdrop_bench.cpp), loaded after the
// page's own scripts. It reports as the test pages report: "e2e <json>"
// through log_js_error, which the program writes to standard error as one
// line.
//
// - {"kind":"backdrop"} once the page has started its backdrop.
// - Ctrl+Alt+Shift+F9 selects the first disk for editing, opens its DATA
//   panel with SITES expanded, empties and focuses the first address field,
//   then reports {"kind":"typing-ready"}.
// - Once that field holds 40 characters: {"kind":"typed","value":...,
//   "lags":[...]}, each lag the time in ms from a key press reaching the
//   field to the start of the animation frame that draws it. The field is
//   then emptied for the keys of the next address.
/* global window, document, setInterval, clearInterval, setTimeout, requestAnimationFrame, performance, electronAPI,
   f1CanvasRAF, f1SelectDiskForEditing, f1SubExpanded, f1ToggleSub */
(function () {
  "use strict";
  function tell(body) {
    window.__TOBBIN__.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
  }

  var started = setInterval(function () {
    if (typeof f1CanvasRAF === "undefined" || f1CanvasRAF === null) return;
    clearInterval(started);
    tell({ kind: "backdrop" });
  }, 100);

  var lags = [];
  var field = null;
  function watch(input) {
    input.addEventListener("keydown", function () {
      var at = performance.now();
      requestAnimationFrame(function (time) { lags.push(time - at); });
    });
    input.addEventListener("input", function () {
      if (input.value.length !== 40) return;
      requestAnimationFrame(function () {
        tell({ kind: "typed", value: input.value, lags: lags });
        input.value = "";
        lags = [];
      });
    });
  }

  async function prepare() {
    var disks = await electronAPI.getDisks();
    if (!disks || !disks.length) return tell({ kind: "typing-failed", why: "no disk" });
    await f1SelectDiskForEditing(disks[0]);
    if (!f1SubExpanded.has("sites")) f1ToggleSub("sites");
    field = document.querySelector("#f1-sec-config .f1-url-add-row .f1-input");
    if (!field) return tell({ kind: "typing-failed", why: "no address field" });
    watch(field);
    field.value = "";
    field.focus();
    lags = [];
    // The panel's slide ends before the keys come.
    setTimeout(function () { tell({ kind: "typing-ready" }); }, 1000);
  }

  window.addEventListener("keydown", function (event) {
    if (event.key !== "F9" || !event.ctrlKey || !event.altKey || !event.shiftKey) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (!field) prepare();
  }, true);
})();
