// window.analytics for the disk window: events are held in a queue until the
// page client is started with the configuration the native side supplies,
// then sent in order. Without a key the queue simply keeps them: nothing is
// ever sent. Analytics must never break the page, so the live object swallows
// the client's own failures.
(function () {
  "use strict";

  var queue = [];

  window.analytics = {
    capture: function (event, properties) {
      queue.push({ kind: "capture", event: event, properties: properties });
    },
    identify: function (id, properties) {
      queue.push({ kind: "identify", id: id, properties: properties });
    },
    getDistinctId: function () { return ""; }
  };

  var live = false;

  function silence() {
    live = false;
    queue = [];
    window.analytics = {
      capture: function () {},
      identify: function () {},
      getDistinctId: function () { return ""; }
    };
  }

  function start(config) {
    var client = window.posthog;
    if (!config || typeof config.apiKey !== "string" || config.apiKey === "") return;
    if (!client || typeof client.init !== "function") return;

    client.init(config.apiKey, {
      api_host: config.host,
      person_profiles: "identified_only",
      autocapture: false,
      capture_pageview: false,
      persistence: "localStorage",
      disable_external_dependency_loading: true,
      disable_session_recording: true,
      opt_out_capturing_by_default: false
    });
    // An earlier version could store an opt-out in the page's storage.
    if (typeof client.opt_in_capturing === "function") client.opt_in_capturing();

    // The client's automatic exception capture would load a remote script,
    // which the page's policy refuses; these forward the same errors.
    function captureException(error) {
      if (!live) return;
      try { client.captureException(error); } catch (ignored) { /* best effort */ }
    }
    window.addEventListener("error", function (event) {
      captureException(event.error != null ? event.error : new Error(event.message));
    });
    window.addEventListener("unhandledrejection", function (event) {
      captureException(event.reason != null ? event.reason : new Error("unhandledrejection"));
    });

    function quietly(fn) {
      try { fn(); } catch (ignored) { /* the client's failure is its own */ }
    }
    live = true;
    window.analytics = {
      capture: function (event, properties) {
        quietly(function () { client.capture(event, properties); });
      },
      identify: function (id, properties) {
        quietly(function () { client.identify(id, properties); });
      },
      getDistinctId: function () {
        var id = "";
        if (typeof client.get_distinct_id !== "function") return id;
        quietly(function () { id = client.get_distinct_id(); });
        return id == null ? "" : String(id);
      }
    };

    var held = queue;
    queue = [];
    held.forEach(function (entry) {
      if (entry.kind === "capture") client.capture(entry.event, entry.properties);
      else client.identify(entry.id, entry.properties);
    });
  }

  window.__TOBBIN__.invoke("get_analytics_config").then(function (config) {
    try {
      start(config);
    } catch (error) {
      silence();
    }
  }, silence);
})();
