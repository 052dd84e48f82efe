// Loads the page modules one after another into the one global scope: each
// module relies on the globals of those before it, so none may run early.
(function () {
  "use strict";

  // The one list of the modules and their order. The program's build packs
  // this file joined with them, in this order, and empties the list, so keep
  // it a plain array of double-quoted paths closed by "];".
  var MODULES = [
    "modules/state.js",
    "modules/utils.js",
    "modules/theme.js",
    "modules/app-autocomplete.js",
    "modules/future1/keyboard-nav.js",
    "modules/future1/core.js",
    "modules/future1/panel-config.js",
    "modules/future1/panel-files.js",
    "modules/future1/panel-apps.js",
    "modules/future1/panel-sites.js",
    "modules/future1/panel-settings.js",
    "modules/future1/panel-home.js",
    "modules/drag-drop.js",
    "modules/keyboard.js",
    "modules/init.js"
  ];

  document.body.className = "theme-future1";

  function loadModule(path) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = path;
      script.async = false;
      script.onload = function () { resolve(); };
      script.onerror = function () { reject(new Error("Failed to load " + path)); };
      document.head.appendChild(script);
    });
  }

  // A failure is left unhandled on purpose: the bridge forwards unhandled
  // rejections to the native log, and the modules after it must not run.
  MODULES.reduce(function (previous, path) {
    return previous.then(function () { return loadModule(path); });
  }, Promise.resolve());
})();
