// The bridge of every page: electronAPI (the native commands and events),
// tobbinDragDrop (the window's file drops), title-bar dragging, the colour
// mode, forwarding of page errors to the native log, and window_ready.
// It must run before any page module, since they all reach the native side
// through it.
(function () {
  "use strict";

  var shell = window.__TOBBIN__;
  var invoke = shell.invoke;
  var listen = shell.event.listen;
  var currentWindow = shell.window;

  // "Not given" sends the key with null, so the native side sees the
  // argument as absent rather than the call as malformed.
  function orNull(value) {
    return value === undefined ? null : value;
  }

  function payloadOf(handler) {
    return function (event) { handler(event.payload); };
  }

  window.electronAPI = {
    getDisks: function () { return invoke("get_disks"); },
    createDisk: function (name, id) { return invoke("create_disk", { diskName: name, id: orNull(id) }); },
    duplicateDisk: function (info) { return invoke("duplicate_disk", { diskId: info.diskId }); },
    renameDisk: function (info) { return invoke("rename_disk", { diskId: info.diskId, newName: info.newName }); },
    deleteDisk: function (info) { return invoke("delete_disk", { diskId: info.diskId }); },
    reorderDisks: function (diskIds) { return invoke("reorder_disks", { diskIds: diskIds }); },
    launchDisk: function (info) {
      return invoke("launch_disk", { diskId: info.diskId, skipCloseApps: orNull(info.skipCloseApps) });
    },
    // `apps`: the names the user confirmed; left out, all that is not spared closes.
    closeAllApps: function (apps) {
      return Array.isArray(apps) ? invoke("close_all_apps", { apps: apps }) : invoke("close_all_apps");
    },
    getAppsThatWouldClose: function () { return invoke("get_apps_that_would_close"); },
    cleanSweep: function (dateLabel, source) {
      return invoke("clean_sweep", { dateLabel: orNull(dateLabel), source: orNull(source) });
    },
    previewCleanSweep: function (dateLabel, source) {
      return invoke("preview_clean_sweep", { dateLabel: orNull(dateLabel), source: orNull(source) });
    },
    onDisksChanged: function (handler) {
      return listen("disks-changed", function (event) { handler(event); });
    },
    onDiskRenamed: function (handler) { return listen("disk-renamed", payloadOf(handler)); },
    onLaunchErrors: function (handler) {
      return listen("launch-errors", function (event) { handler(event.payload.errors); });
    },
    openFile: function (filePath) { return invoke("open_file", { filePath: filePath }); },
    addExternalFilesToDisk: function (args) {
      return invoke("add_external_files_to_disk", { diskId: args.diskId, files: args.files });
    },
    pickExternalLocation: function (kind) { return invoke("pick_external_location", { kind: kind }); },
    getFilePath: function () { return null; },
    getSettings: function () { return invoke("get_settings"); },
    saveSettings: function (partial) { return invoke("save_settings", { partial: partial }); },
    previewSettings: function (partial) { return invoke("preview_settings", { partial: partial }); },
    openAbout: function () { return invoke("open_about"); },
    onSettingsChanged: function (handler) { return listen("settings-changed", payloadOf(handler)); },
    refreshMenu: function () { return invoke("refresh_menu"); },
    onMenuAction: function (handler) {
      return listen("menu-action", function (event) { handler(event.payload.action, event.payload.id); });
    },
    takePendingDiskLaunch: function () { return invoke("take_pending_disk_launch"); },
    getDiskConfig: function (diskId) { return invoke("get_disk_config", { diskId: diskId }); },
    saveDiskConfig: function (diskId, config) {
      return invoke("save_disk_config", { diskId: diskId, config: config });
    },
    platform: /mac/i.test(String(navigator.platform || "")) ? "darwin" : "win32",
    getApplicationsList: function () { return invoke("get_applications_list"); },
    pickApplication: function () { return invoke("pick_application"); },
    getInstalledBrowsers: function () { return invoke("get_installed_browsers"); },
    windowMinimize: function () { return invoke("window_minimize"); },
    windowClose: function () { return invoke("window_close"); },
    windowMaximize: function () { return invoke("window_maximize"); },
    windowFullscreen: function () { return invoke("window_fullscreen"); },
    windowRestore: function () { return invoke("window_restore"); },
    getAppInfo: function () { return invoke("get_bug_report_info"); },
    getBugReportInfo: function () { return invoke("get_bug_report_info"); },
    getReleaseHistory: function () { return invoke("get_release_history"); },
    getReleaseNotes: function (version) { return invoke("get_release_notes", { version: orNull(version) }); },
    submitBugReport: function (report) { return invoke("submit_bug_report", { report: report }); },
    checkForUpdates: function () { return invoke("check_for_updates"); },
    checkPrereleaseFeed: function (url) { return invoke("check_prerelease_feed", { url: url }); },
    restartApp: function () { return invoke("restart_app"); },
    onUpdateStatus: function (handler) { return listen("update-status", payloadOf(handler)); }
  };

  // --- File drops onto the window

  var dropHandlers = { enter: [], over: [], leave: [], drop: [] };

  window.tobbinDragDrop = {
    onEnter: function (callback) { dropHandlers.enter.push(callback); },
    onOver: function (callback) { dropHandlers.over.push(callback); },
    onLeave: function (callback) { dropHandlers.leave.push(callback); },
    onDrop: function (callback) { dropHandlers.drop.push(callback); }
  };

  // The shell reports physical pixels; the pages lay out in CSS pixels.
  function toCssPixels(position) {
    var ratio = window.devicePixelRatio || 1;
    var p = position || {};
    return { x: p.x / ratio, y: p.y / ratio };
  }

  // One failing callback must not keep the others from their event; its error
  // still reaches the native log through the error forwarder.
  function callEach(list, argument, withArgument) {
    list.slice().forEach(function (callback) {
      try {
        if (withArgument) callback(argument); else callback();
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  currentWindow.onDragDropEvent(function (event) {
    var payload = event.payload || {};
    var at;
    switch (payload.type) {
      case "enter":
        callEach(dropHandlers.enter, toCssPixels(payload.position), true);
        break;
      case "over":
        callEach(dropHandlers.over, toCssPixels(payload.position), true);
        break;
      case "leave":
        callEach(dropHandlers.leave, undefined, false);
        break;
      case "drop":
        at = toCssPixels(payload.position);
        callEach(dropHandlers.drop, { paths: payload.paths, x: at.x, y: at.y }, true);
        break;
      default:
        break;
    }
  });

  // --- Title-bar dragging (the windows are frameless)

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (!(target instanceof Element)) return;
    if (!target.closest(".title-bar, #f1-drag-bar")) return;
    if (target.closest("button, input, select, .win-controls, #f1-win-btns")) return;
    var dragging;
    try {
      dragging = Promise.resolve(currentWindow.startDragging());
    } catch (error) {
      dragging = Promise.reject(error);
    }
    dragging.catch(function (error) {
      invoke("log_js_error", { message: "startDragging failed: " + textOf(error) }).catch(function () {});
    });
  });

  // --- Colour mode

  var darkQuery = window.matchMedia("(prefers-color-scheme: dark)");
  var colorMode = "system";

  function applyColorMode() {
    var light = colorMode === "light" || (colorMode === "system" && !darkQuery.matches);
    document.documentElement.classList.toggle("f1-light", light);
  }

  function setColorMode(mode) {
    colorMode = mode === "light" || mode === "dark" ? mode : "system";
    applyColorMode();
  }

  // A change of the system's preference means the user wants to follow the
  // system again; storing that keeps every window and the next start in step.
  darkQuery.addEventListener("change", function () {
    if (colorMode === "light" || colorMode === "dark") {
      colorMode = "system";
      invoke("save_settings", { partial: { colorMode: "system" } }).catch(function () {});
    }
    applyColorMode();
  });

  listen("settings-changed", function (event) {
    var settings = event.payload;
    if (settings !== null && typeof settings === "object" &&
        Object.prototype.hasOwnProperty.call(settings, "colorMode")) {
      setColorMode(settings.colorMode);
    }
  });

  // Without the stored mode the page follows the system, from its first paint.
  applyColorMode();
  invoke("get_settings").then(function (settings) {
    setColorMode(settings ? settings.colorMode : undefined);
  }, applyColorMode);

  // --- Page errors to the native log

  // A reason can be any value, some of which (an object without a prototype)
  // String() refuses; the forwarder itself must never throw.
  function textOf(value) {
    try {
      return String(value);
    } catch (error) {
      try { return Object.prototype.toString.call(value); } catch (again) { return "[unprintable]"; }
    }
  }

  function logJsError(message) {
    try {
      invoke("log_js_error", { message: message }).catch(function () {});
    } catch (error) {
      // The log is best effort.
    }
  }

  window.addEventListener("error", function (event) {
    logJsError(textOf(event.message) + " (" + textOf(event.filename) + ":" + textOf(event.lineno) + ")");
  });

  window.addEventListener("unhandledrejection", function (event) {
    logJsError("unhandled rejection: " + textOf(event.reason));
  });

  invoke("window_ready");
})();
