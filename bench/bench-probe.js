// Benchmark probe of the disk window, loaded right after the bridge. The last
// step of the page's start is its first call of takePendingDiskLaunch; the
// probe reports it, with the page's own clock, as the test pages report:
// "e2e <json>" through log_js_error, which the program writes to standard
// error as one line. It also reports the first paint ("first-paint", the
// engine's first contentful paint) and the first frame in which the hub is
// shown in its final look ("hub-final": the layer started, the hub's texts
// set and their faces loaded). Each report gives the moment on the page's
// clock (pageMs) and the clock when it was sent (nowMs), so that the reader
// can place the moment on its own clock.
/* global window, document, performance, requestAnimationFrame, PerformanceObserver */
(function () {
  "use strict";
  var api = window.electronAPI;
  var take = api.takePendingDiskLaunch;
  var reported = false;

  function report(kind, pageMs) {
    var body = { kind: kind, pageMs: pageMs, nowMs: performance.now() };
    window.__TOBBIN__.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
  }

  api.takePendingDiskLaunch = function () {
    if (!reported) {
      reported = true;
      report("init-done", performance.now());
    }
    return take.apply(this, arguments);
  };

  try {
    var observer = new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (entry) {
        if (entry.name !== "first-contentful-paint") return;
        observer.disconnect();
        report("first-paint", entry.startTime);
      });
    });
    observer.observe({ type: "paint", buffered: true });
  } catch {
    report("no-paint-timing", performance.now());
  }

  function hubFinal() {
    var ui = document.getElementById("f1-ui");
    var text = document.getElementById("f1-hub-text");
    var sub = document.getElementById("f1-hub-sub");
    if (!ui || !text || !sub || !ui.classList.contains("f1-started") || sub.textContent !== "\u2014") return false;
    return [text, sub].every(function (el) {
      var style = window.getComputedStyle(el);
      return style.visibility === "visible" && document.fonts.check(style.font, el.textContent);
    });
  }
  // Checked once a frame: the frame after the one that finds it drawn.
  function frame() {
    if (hubFinal()) {
      requestAnimationFrame(function (at) { report("hub-final", at); });
      return;
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
})();
