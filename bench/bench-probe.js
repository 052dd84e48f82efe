// Benchmark probe of the disk window, loaded right after the bridge. The last
// step of the page's start is its first call of takePendingDiskLaunch; the
// probe reports it, with the page's own clock, as the test pages report:
// "e2e <json>" through log_js_error, which the program writes to standard
// error as one line.
/* global window, performance */
(function () {
  "use strict";
  var api = window.electronAPI;
  var take = api.takePendingDiskLaunch;
  var reported = false;
  api.takePendingDiskLaunch = function () {
    if (!reported) {
      reported = true;
      var body = { kind: "init-done", pageMs: performance.now() };
      window.__TOBBIN__.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
    }
    return take.apply(this, arguments);
  };
})();
