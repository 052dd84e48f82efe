// The end-to-end test pages' script. The test chooses what a page does by
// storing `e2e` → {<window label>: {name, ...}} in settings.json before the
// program starts; the page reads it through get_settings. Every report is a
// call of log_js_error whose message is "e2e " and one JSON object, which the
// native side writes to standard error as one line.
(function () {
  "use strict";
  var T = window.__TOBBIN__;
  var label = T.window.label;
  var widthAtStart = window.innerWidth;

  function report(kind, data) {
    var body = Object.assign({ kind: kind }, data || {});
    return T.invoke("log_js_error", { message: "e2e " + JSON.stringify(body) });
  }

  function settle(promise) {
    return promise.then(
      function (value) { return { ok: true, value: value === undefined ? null : value }; },
      function (error) { return { ok: false, error: String(error) }; });
  }

  function nextFrame() {
    return new Promise(function (resolve) { requestAnimationFrame(function () { resolve(); }); });
  }

  function hex(buffer) {
    var bytes = new Uint8Array(buffer), out = "";
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return out;
  }

  // What the engine makes of an asset shows its content type: a style sheet
  // applies, a module runs and an SVG image decodes only when served with
  // its own type.
  function styleApplies(path) {
    return new Promise(function (resolve) {
      var probe = document.createElement("div");
      probe.id = "probe";
      var link = document.createElement("link");
      link.rel = "stylesheet";
      function done() {
        var applied = getComputedStyle(probe).width === "37px";
        link.remove();
        probe.remove();
        resolve(applied);
      }
      link.onload = done;
      link.onerror = done;
      link.href = path;
      document.body.appendChild(probe);
      document.head.appendChild(link);
    });
  }
  function moduleRuns(path) {
    return import(path).then(function (m) { return m.sample === "line one"; }, function () { return false; });
  }
  function imageWidth(path) {
    return new Promise(function (resolve) {
      var image = new Image();
      image.onload = function () { resolve(image.naturalWidth); };
      image.onerror = function () { resolve(0); };
      image.src = path;
    });
  }

  // The first thing the page tells native code, right before window_ready:
  // the start-up benchmark times the program to this line.
  report("loaded", { href: location.href, label: label });
  var ready = settle(T.invoke("window_ready", {}));
  ready.then(function (r) { report("ready", r); });

  var scenarios = {
    // The stored text scale is applied once window_ready has reached native
    // code: the layout viewport shrinks by the zoom factor.
    zoom: async function () {
      await ready;
      // Well inside the test's own wait, which then still gets the sizes.
      var deadline = performance.now() + 10000;
      while (window.innerWidth === widthAtStart && performance.now() < deadline) await nextFrame();
      report("zoom", { before: widthAtStart, after: window.innerWidth });
    },

    assets: async function (s) {
      for (var i = 0; i < s.paths.length; i++) {
        var path = s.paths[i];
        try {
          var response = await fetch(path);
          var body = await response.arrayBuffer();
          report("asset", { path: path, status: response.status, type: response.headers.get("Content-Type"),
                            hex: hex(body) });
        } catch (e) {
          report("asset", { path: path, error: String(e) });
        }
      }
      report("assets-done");
      var types = { document: document.contentType };
      for (var k = 0; k < s.styles.length; k++) types[s.styles[k]] = await styleApplies(s.styles[k]);
      for (k = 0; k < s.modules.length; k++) types[s.modules[k]] = await moduleRuns(s.modules[k]);
      for (k = 0; k < s.images.length; k++) types[s.images[k]] = await imageWidth(s.images[k]);
      report("types", types);
    },

    calls: async function (s) {
      var results = [];
      for (var i = 0; i < s.calls.length; i++)
        results.push(await settle(T.invoke(s.calls[i].cmd, s.calls[i].args)));
      report("calls", { results: results });
    },

    // Events emitted by a command must reach the page before the command's
    // own result: each result sees at least as many events as calls settled.
    events: async function (s) {
      var changes = 0, renames = [], seen = [];
      await T.event.listen("disks-changed", function () { changes++; });
      await T.event.listen("disk-renamed", function (e) { renames.push(e.payload); });
      var calls = [];
      for (var i = 0; i < s.count; i++) {
        calls.push(T.invoke("create_disk", { diskName: "Disk " + i, id: "disk-" + i }).then(function (r) {
          seen.push({ events: changes, success: r.success });
        }));
      }
      await Promise.all(calls);
      var created = changes;
      var renamed = await settle(T.invoke("rename_disk", { diskId: "disk-0", newName: s.newName }));
      report("events", { seen: seen, renamed: renamed, renamesAtResult: renames.slice(), created: created });
    },

    // With a second window: the About page listens, then says so through an
    // event; the disk page then changes the disks.
    "two-windows": async function () {
      var changes = 0;
      var aboutListening = new Promise(function (resolve) {
        T.event.listen("settings-changed", function (e) {
          if (e.payload && e.payload.e2e) resolve();
        });
      });
      await T.event.listen("disks-changed", function () { changes++; });
      var opened = await settle(T.invoke("open_about", {}));
      report("open-about", opened);
      if (!opened.ok) return;
      await aboutListening;
      var created = await T.invoke("create_disk", { diskName: "Shared", id: "shared" });
      report("created", { eventsAtResult: changes, success: created.success });
    },
    "about-listener": async function () {
      await T.event.listen("disks-changed", function () { report("disks-changed"); });
      report("listening");
      await T.invoke("preview_settings", { partial: {} });
    },

    // Each step tries to leave the program's own pages; a blocked attempt
    // leaves no trace, so the page waits a little after each.
    navigate: async function (s) {
      var hrefs = [];
      for (var i = 0; i < s.steps.length; i++) {
        var step = s.steps[i];
        if (step.how === "open") window.open(step.url);
        else location.href = step.url;
        await new Promise(function (resolve) { setTimeout(resolve, 300); });
        hrefs.push(location.href);
      }
      report("navigated", { hrefs: hrefs });
    },

    // Every drag-drop event of this window, as the native side sent it.
    drop: async function () {
      await T.window.onDragDropEvent(function (e) { report("drag", { payload: e.payload }); });
      report("drop-listening");
    },

    // What an eject would close, and the room the page has in its window.
    "apps-and-size": async function () {
      await ready;
      var preview = await settle(T.invoke("get_apps_that_would_close", {}));
      report("apps-and-size", { preview: preview, width: window.innerWidth, height: window.innerHeight });
    },

    close: async function () {
      await ready;
      T.invoke("window_close", {});
    },

    // One get_disks at a time, each timed from the call to its result. The
    // engine's clock ticks in whole milliseconds, shorter than many calls,
    // so the calls are also timed in runs of `batch`: each run gives the
    // mean of its calls to a finer step.
    roundtrip: async function (s) {
      var times = [], means = [];
      var start = performance.now();
      for (var i = 0; i < s.count; i++) {
        var t0 = performance.now();
        await T.invoke("get_disks", {});
        times.push(performance.now() - t0);
      }
      var total = performance.now() - start;
      for (var b = 0; b < s.count / s.batch; b++) {
        var b0 = performance.now();
        for (var k = 0; k < s.batch; k++) await T.invoke("get_disks", {});
        means.push((performance.now() - b0) / s.batch);
      }
      var byValue = function (a, b) { return a - b; };
      report("roundtrip", { count: s.count, totalMs: total, timesMs: times.sort(byValue),
                            batch: s.batch, batchMeansMs: means.sort(byValue) });
    }
  };

  T.invoke("get_settings", {}).then(function (settings) {
    var scenario = settings && settings.e2e && settings.e2e[label];
    if (!scenario) return;
    var run = scenarios[scenario.name];
    if (!run) { report("unknown-scenario", { name: scenario.name }); return; }
    run(scenario).catch(function (e) { report("scenario-failed", { error: String(e) }); });
  });
})();
