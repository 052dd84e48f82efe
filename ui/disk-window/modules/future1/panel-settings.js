// The GLOBAL SETTINGS panel.

const F1_TEXT_SCALE_PRESETS = [1, 1.25, 1.5];
const F1_TEXT_SCALE_LABELS = ["SMALL", "MEDIUM", "LARGE"];
const F1_COLOR_MODES = ["system", "light", "dark"];
// The release repository the build names by default (TOBBIN_RELEASE_OWNER/REPO).
const F1_PRERELEASE_MANIFEST_PREFIX = "https://github.com/mavro-apps/tobbin/releases/download/";
const F1_MANIFEST_SUFFIX = "/latest.json";

let f1LatestUpdateStatus = null;
let f1SettingsBuilt = false;
// Keys whose last save failed, with the error; a later save of the same key
// that succeeds clears it, since it stored that key after all.
const f1SettingsSaveFailures = new Map();

function f1SnapTextScale(value) {
  const n = Number(value);
  if (value === null || value === undefined || typeof value === "boolean" || !Number.isFinite(n)) return 1;
  let best = F1_TEXT_SCALE_PRESETS[0];
  for (const preset of F1_TEXT_SCALE_PRESETS) {
    if (Math.abs(n - preset) < Math.abs(n - best)) best = preset;
  }
  return best;
}

function f1PrereleaseName(text) {
  let name = text === null || text === undefined ? "" : String(text).trim();
  if (name.startsWith(F1_PRERELEASE_MANIFEST_PREFIX) && name.endsWith(F1_MANIFEST_SUFFIX) &&
      name.length >= F1_PRERELEASE_MANIFEST_PREFIX.length + F1_MANIFEST_SUFFIX.length) {
    const inner = name.slice(F1_PRERELEASE_MANIFEST_PREFIX.length, name.length - F1_MANIFEST_SUFFIX.length);
    try {
      name = decodeURIComponent(inner);
    } catch (error) {
      // Not an encoded name: the whole text stays the name.
    }
  }
  if (/^v[0-9]/.test(name)) name = name.slice(1);
  return name;
}

function f1PrereleaseManifestUrl(text) {
  const name = f1PrereleaseName(text);
  return name === "" ? "" : F1_PRERELEASE_MANIFEST_PREFIX + "v" + encodeURIComponent(name) + F1_MANIFEST_SUFFIX;
}

// Answers the panel reads: a rejection is a failure with its text.
async function f1SettingsAsk(call) {
  try {
    const result = await call();
    return result && typeof result === "object" ? result : {};
  } catch (error) {
    return { success: false, error: errorText(error) };
  }
}

function f1ErrorOf(result) {
  return result && result.error !== undefined && result.error !== null && String(result.error) !== "" ? String(result.error) : "unknown error";
}

function f1SetUpdateNote(text) {
  const note = f1SettingsBuilt ? document.getElementById("f1-update-note") : null;
  if (note) note.textContent = text;
}

function f1El(tag, options) {
  const el = document.createElement(tag);
  const o = options || {};
  if (o.id) el.id = o.id;
  if (o.className) el.className = o.className;
  if (o.text !== undefined) el.textContent = o.text;
  if (tag === "button") el.type = "button";
  if (o.attrs) Object.keys(o.attrs).forEach(function (name) { el.setAttribute(name, o.attrs[name]); });
  if (o.children) o.children.forEach(function (child) { if (child) el.appendChild(child); });
  return el;
}

function f1SettingsNoteText() {
  let last = null;
  f1SettingsSaveFailures.forEach(function (error) { last = error; });
  return last === null ? "" : F1_NOT_SAVED_PREFIX + last;
}

function f1ShowSettingsSaveStatus() {
  const note = document.getElementById("f1-settings-status");
  if (!note) return;
  f1SetStatusText(note, f1SettingsNoteText());
  note.hidden = note.textContent === "";
}

// One key per save, not awaited by the control; a refused or failed save is
// told in the panel so the shown value never differs from the store unnoticed.
function f1SaveSetting(key, value) {
  const partial = {};
  partial[key] = value;
  const failed = function (error) {
    const text = error === undefined || error === null || String(error) === "" ? "unknown error" : String(error);
    f1SettingsSaveFailures.delete(key);
    f1SettingsSaveFailures.set(key, text);
    f1ShowSettingsSaveStatus();
  };
  let pending;
  try {
    pending = Promise.resolve(electronAPI.saveSettings(partial));
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(function (result) {
    if (result && result.success === false) failed(result.error);
    else {
      f1SettingsSaveFailures.delete(key);
      f1ShowSettingsSaveStatus();
    }
  }, function (error) {
    failed(errorText(error));
  });
}

function f1SetSwitch(button, on) {
  button.classList.toggle("f1-btn-primary", on);
  button.setAttribute("aria-checked", on ? "true" : "false");
  button.textContent = on ? "ON" : "OFF";
}

function f1SettingsLabel(text, first) {
  const label = f1El("div", { className: "f1-section-label", text: text });
  if (!first) label.style.marginTop = "16px";
  return label;
}

function f1SettingsNote(text, id) {
  return f1El("div", { className: "f1-section-note", text: text, id: id });
}

function f1PersistentAppName(entry) {
  if (typeof entry === "string") return entry;
  return entry && entry.name !== undefined && entry.name !== null ? String(entry.name) : "";
}

function f1RenderSettings() {
  const host = document.getElementById("f1-sec-t2");
  if (!host) return;
  const settings = cachedSettings && typeof cachedSettings === "object" ? cachedSettings : {};
  // A commit from the name field rebuilds it; typing goes on in the new one.
  const typing = !!document.activeElement && document.activeElement.id === "f1-pa-ac-input";
  const place = f1NotePanelPlace(host);
  host.textContent = "";
  const status = f1El("div", { id: "f1-settings-status", className: "f1-section-note" });
  host.appendChild(status);

  // APPEARANCE
  host.appendChild(f1SettingsLabel("APPEARANCE", true));
  const mode = F1_COLOR_MODES.includes(settings.colorMode) ? settings.colorMode : "system";
  const modeRow = f1El("div", { id: "f1-appearance-row", className: "f1-appearance-row", attrs: { role: "group", "aria-label": "Appearance" } });
  F1_COLOR_MODES.forEach(function (m) {
    const btn = f1El("button", { className: "f1-btn f1-appearance-btn", text: m.toUpperCase() });
    btn.dataset.mode = m;
    btn.classList.toggle("f1-btn-primary", m === mode);
    btn.setAttribute("aria-pressed", m === mode ? "true" : "false");
    btn.addEventListener("click", function () { f1SetColorMode(m); });
    modeRow.appendChild(btn);
  });
  host.appendChild(modeRow);
  host.appendChild(f1SettingsNote("System follows your computer's light and dark setting."));

  // TEXT SIZE
  host.appendChild(f1SettingsLabel("TEXT SIZE"));
  const current = f1SnapTextScale(settings.textScale);
  const sizeRow = f1El("div", { id: "f1-textsize-row", className: "f1-textsize-row", attrs: { role: "group", "aria-label": "Text size" } });
  F1_TEXT_SCALE_PRESETS.forEach(function (preset, i) {
    const sample = f1El("span", { className: "f1-textsize-sample", text: "A" });
    sample.style.fontSize = (16 + 8 * i) + "px";
    const card = f1El("button", {
      className: "f1-textsize-card",
      attrs: { "aria-label": "Text size " + F1_TEXT_SCALE_LABELS[i].toLowerCase() },
      children: [sample, f1El("span", { className: "f1-textsize-label", text: F1_TEXT_SCALE_LABELS[i] })],
    });
    card.dataset.scale = String(preset);
    card.classList.toggle("selected", preset === current);
    card.setAttribute("aria-pressed", preset === current ? "true" : "false");
    card.addEventListener("click", function () { f1SetTextScale(preset); });
    sizeRow.appendChild(card);
  });
  host.appendChild(sizeRow);

  // KEEP OPEN
  host.appendChild(f1SettingsLabel("KEEP OPEN"));
  const darwin = electronAPI.platform === "darwin";
  let field = null;
  let addButton = null;
  if (darwin) {
    field = f1El("input", { id: "f1-pa-ac-input", className: "f1-input", attrs: { type: "text", placeholder: "App name…", autocomplete: "off", spellcheck: "false" } });
    addButton = f1El("button", { id: "f1-pa-ac-add", className: "f1-btn f1-btn-primary", text: "ADD" });
    host.appendChild(f1El("div", { id: "f1-pa-ac-row", className: "f1-field-row", children: [field, addButton] }));
  } else {
    const pick = f1El("button", { id: "f1-pa-add-btn", className: "f1-btn f1-btn-primary", text: "⊕ ADD APP", attrs: { "aria-label": "Add persistent app" } });
    pick.addEventListener("click", function (event) {
      event.stopPropagation();
      f1PickPersistentApp();
    });
    host.appendChild(f1El("div", { className: "f1-toolbar", children: [pick] }));
  }
  host.appendChild(f1SettingsNote("Keep-open apps stay running when Tobbin ejects a disk."));
  const apps = Array.isArray(settings.persistentApps) ? settings.persistentApps : [];
  if (apps.length === 0) {
    const empty = f1El("div", { className: "f1-empty" });
    empty.append("⊙", document.createElement("br"), document.createElement("br"), "NO KEEP-OPEN APPS", document.createElement("br"));
    const small = f1El("span", { text: "ADD APPS THAT SHOULD STAY OPEN WHEN EJECTING" });
    small.style.fontSize = "9px";
    empty.appendChild(small);
    host.appendChild(empty);
  } else {
    const list = f1El("div", { id: "f1-pa-list", className: "f1-apps-list" });
    apps.forEach(function (entry) {
      const remove = f1El("button", { className: "f1-btn f1-btn-danger f1-btn-icon f1-pa-remove", text: "✕", attrs: { title: "Remove" } });
      remove.addEventListener("click", function (event) {
        event.stopPropagation();
        f1RemovePersistentApp(entry);
      });
      list.appendChild(f1El("div", {
        className: "f1-item-card",
        children: [
          f1El("span", { className: "f1-card-icon", text: "⊙" }),
          f1El("div", { className: "f1-card-info", children: [f1El("div", { className: "f1-card-name", text: f1PersistentAppName(entry) })] }),
          remove,
        ],
      }));
    });
    host.appendChild(list);
  }

  // UPDATES
  host.appendChild(f1SettingsLabel("UPDATES"));
  const autoSwitch = f1El("button", { id: "f1-auto-updates-toggle", className: "f1-btn f1-switch", attrs: { role: "switch" } });
  f1SetSwitch(autoSwitch, settings.autoUpdates !== false);
  autoSwitch.addEventListener("click", function () { f1ToggleAutoUpdates(autoSwitch); });
  host.appendChild(f1El("div", { className: "f1-toolbar", children: [autoSwitch, f1El("span", { text: "Install updates automatically?" })] }));
  const check = f1El("button", { id: "f1-check-updates-btn", className: "f1-btn", text: "CHECK NOW" });
  check.addEventListener("click", function () { f1CheckForUpdatesNow(check); });
  host.appendChild(f1El("div", { className: "f1-toolbar", children: [check] }));
  const endpoint = typeof settings.updateEndpoint === "string" ? settings.updateEndpoint : "";
  const prereleaseOn = endpoint !== "";
  const prereleaseToggle = f1El("button", { id: "f1-prerelease-toggle", className: "f1-btn", text: "PRERELEASE" });
  prereleaseToggle.classList.toggle("f1-btn-primary", prereleaseOn);
  const endpointField = f1El("input", {
    id: "f1-update-endpoint-input", className: "f1-input",
    attrs: { type: "text", "aria-label": "Prerelease version", placeholder: "Prerelease version (for example 2.8.0-pre)", autocomplete: "off", spellcheck: "false" },
  });
  endpointField.value = f1PrereleaseName(endpoint);
  const endpointSave = f1El("button", { id: "f1-update-endpoint-save", className: "f1-btn", text: "SAVE" });
  const prereleasePanel = f1El("div", { id: "f1-prerelease-panel", className: "f1-field-row", children: [endpointField, endpointSave] });
  prereleasePanel.hidden = !prereleaseOn;
  prereleaseToggle.addEventListener("click", function () {
    prereleasePanel.hidden = !prereleasePanel.hidden;
    prereleaseToggle.classList.toggle("f1-btn-primary", !prereleasePanel.hidden);
  });
  endpointSave.addEventListener("click", function () { f1SavePrerelease(endpointField, endpointSave); });
  host.appendChild(f1El("div", { className: "f1-toolbar", children: [prereleaseToggle] }));
  host.appendChild(prereleasePanel);
  host.appendChild(f1SettingsNote("", "f1-update-note"));

  // WARNINGS
  host.appendChild(f1SettingsLabel("WARNINGS"));
  const warnSwitch = f1El("button", { id: "f1-eject-warning-toggle", className: "f1-btn f1-switch", attrs: { role: "switch" } });
  f1SetSwitch(warnSwitch, settings.hideCloseAppsWarningOnEject !== true);
  warnSwitch.addEventListener("click", function () { f1ToggleEjectWarning(warnSwitch); });
  host.appendChild(f1El("div", { className: "f1-toolbar", children: [warnSwitch, f1El("span", { text: "Warn before ejecting?" })] }));
  host.appendChild(f1SettingsNote("Controls the confirmation shown before Eject closes open apps."));

  // SUPPORT
  host.appendChild(f1SettingsLabel("SUPPORT"));
  const share = f1El("button", { id: "f1-bug-report-btn", className: "f1-btn f1-btn-primary", text: "SHARE BUG REPORT" });
  share.addEventListener("click", function () { f1ShareBugReport(); });
  host.appendChild(f1El("div", { className: "f1-toolbar", children: [share] }));
  host.appendChild(f1El("div", { id: "f1-bug-report-host" }));
  host.appendChild(f1SettingsNote("", "f1-bug-report-note"));

  f1SettingsBuilt = true;
  f1ShowSettingsSaveStatus();
  f1ApplyUpdateStatus(f1LatestUpdateStatus);
  if (darwin) {
    wireMacAppSearch(field, addButton, f1CommitPersistentApp);
    if (typing) field.focus();
  }
  f1RestorePanelPlace(place);
}

function f1EnsureSettings() {
  if (!cachedSettings || typeof cachedSettings !== "object") return false;
  return true;
}

function f1SetColorMode(mode) {
  if (!f1EnsureSettings()) return;
  cachedSettings.colorMode = mode;
  f1SaveSetting("colorMode", mode);
  f1Capture("settings changed", { setting: "color_mode", value: mode });
  document.querySelectorAll("#f1-sec-t2 .f1-appearance-btn").forEach(function (btn) {
    const on = btn.dataset.mode === mode;
    btn.classList.toggle("f1-btn-primary", on);
    btn.setAttribute("aria-pressed", on ? "true" : "false");
  });
}

function f1SetTextScale(preset) {
  if (!f1EnsureSettings()) return;
  cachedSettings.textScale = preset;
  f1SaveSetting("textScale", preset);
  f1Capture("settings changed", { setting: "text_scale", value: preset });
  document.querySelectorAll("#f1-sec-t2 .f1-textsize-card").forEach(function (card) {
    const on = Number(card.dataset.scale) === preset;
    card.classList.toggle("selected", on);
    card.setAttribute("aria-pressed", on ? "true" : "false");
  });
}

function f1ToggleAutoUpdates(button) {
  if (!f1EnsureSettings()) return;
  const value = cachedSettings.autoUpdates === false;
  cachedSettings.autoUpdates = value;
  f1SaveSetting("autoUpdates", value);
  f1Capture("settings changed", { setting: "auto_updates", value: value });
  f1SetSwitch(button, value);
}

function f1ToggleEjectWarning(button) {
  if (!f1EnsureSettings()) return;
  const hidden = cachedSettings.hideCloseAppsWarningOnEject === true;
  cachedSettings.hideCloseAppsWarningOnEject = !hidden;
  f1SaveSetting("hideCloseAppsWarningOnEject", !hidden);
  f1Capture("settings changed", { setting: "eject_warnings", value: hidden });
  f1SetSwitch(button, hidden);
}

async function f1PickPersistentApp() {
  let app;
  try {
    app = await electronAPI.pickApplication();
  } catch (error) {
    logPageError("application picker failed: " + errorText(error));
    return;
  }
  if (app) f1CommitPersistentApp(app);
}

function f1CommitPersistentApp(app) {
  if (!f1EnsureSettings() || !app) return;
  if (!Array.isArray(cachedSettings.persistentApps)) cachedSettings.persistentApps = [];
  const name = f1PersistentAppName(app);
  if (cachedSettings.persistentApps.some(function (entry) { return f1PersistentAppName(entry) === name; })) return;
  cachedSettings.persistentApps.push(app);
  f1SaveSetting("persistentApps", cachedSettings.persistentApps);
  f1Capture("persistent app added", { app_name: name });
  f1RenderSettings();
}

function f1RemovePersistentApp(entry) {
  if (!f1EnsureSettings() || !Array.isArray(cachedSettings.persistentApps)) return;
  let index = cachedSettings.persistentApps.indexOf(entry);
  // "settings-changed" replaces the copy the card was built from: the entry
  // is then found again by its name, which the list holds once.
  if (index < 0) {
    const name = f1PersistentAppName(entry);
    index = cachedSettings.persistentApps.findIndex(function (listed) { return f1PersistentAppName(listed) === name; });
  }
  if (index < 0) return;
  cachedSettings.persistentApps.splice(index, 1);
  f1SaveSetting("persistentApps", cachedSettings.persistentApps);
  f1RenderSettings();
}

async function f1CheckForUpdatesNow(button) {
  button.disabled = true;
  button.textContent = "CHECKING...";
  f1SetUpdateNote("Checking for updates...");
  const result = await f1SettingsAsk(function () { return electronAPI.checkForUpdates(); });
  if (result.success !== true) f1SetUpdateNote("Update check failed: " + f1ErrorOf(result));
  button.disabled = false;
  button.textContent = "CHECK NOW";
}

async function f1SavePrerelease(field, button) {
  const name = f1PrereleaseName(field.value);
  const url = f1PrereleaseManifestUrl(name);
  button.disabled = true;
  button.textContent = name !== "" ? "VALIDATING..." : "SAVING...";
  try {
    if (name !== "") {
      f1SetUpdateNote("Validating prerelease " + name + "...");
      const feed = await f1SettingsAsk(function () { return electronAPI.checkPrereleaseFeed(url); });
      if (feed.success !== true) {
        f1SetUpdateNote("Prerelease validation failed: " + f1ErrorOf(feed));
        return;
      }
    }
    button.textContent = "SAVING...";
    const saved = await f1SettingsAsk(function () { return electronAPI.saveSettings({ updateEndpoint: url }); });
    if (saved.success === false) {
      f1SetUpdateNote("Failed to save prerelease version: " + f1ErrorOf(saved));
      return;
    }
    field.value = name;
    if (cachedSettings && typeof cachedSettings === "object") cachedSettings.updateEndpoint = url;
    f1Capture("settings changed", { setting: "prerelease_version", value: name });
    button.textContent = "CHECKING...";
    f1SetUpdateNote(name !== "" ? "Prerelease " + name + " saved. Checking for the update..." : "Stable update feed restored. Checking for updates...");
    const checked = await f1SettingsAsk(function () { return electronAPI.checkForUpdates(); });
    if (checked.success !== true) f1SetUpdateNote("Update check failed: " + f1ErrorOf(checked));
  } finally {
    button.disabled = false;
    button.textContent = "SAVE";
  }
}

function f1InfoText(info, key) {
  const value = info[key];
  return value === undefined || value === null || String(value) === "" ? "unknown" : String(value);
}

function f1BugReportNote(text) {
  const note = document.getElementById("f1-bug-report-note");
  if (!note) return;
  note.textContent = text;
  // It sits below the box, past the panel's bottom at the window's own size.
  if (text !== "") f1RevealInPanel(note);
}

function f1CloseBugReportBox(box) {
  box.classList.add("closing");
  setTimeout(function () { box.remove(); }, 180);
}

async function f1ShareBugReport() {
  const open = document.getElementById("f1-bug-report-box");
  if (open) open.remove();
  const host = document.getElementById("f1-bug-report-host");
  if (!host) return;
  const share = document.getElementById("f1-bug-report-btn");
  if (share) {
    share.disabled = true;
    share.textContent = "PREPARING...";
  }
  f1BugReportNote("");
  let info;
  try {
    info = await electronAPI.getBugReportInfo();
  } catch (error) {
    info = null;
  }
  if (!info || typeof info !== "object") info = {};
  let distinctId = "";
  try {
    const id = window.analytics && typeof window.analytics.getDistinctId === "function" ? window.analytics.getDistinctId() : "";
    distinctId = id === undefined || id === null ? "" : String(id);
  } catch (error) {
    distinctId = "";
  }
  const selectedId = diskId ? String(diskId) : null;
  const selectedName = selectedId === null ? null : String(diskName || "");
  f1Capture("bug report started", { disk_id: selectedId });
  const platform = navigator.platform ? String(navigator.platform) : "unknown";
  const userAgent = navigator.userAgent ? String(navigator.userAgent) : "unknown";
  const template = [
    "What happened?", "", "", "What did you expect?", "", "", "Steps to reproduce", "", "", "Diagnostics",
    "App version: " + f1InfoText(info, "appVersion"),
    "OS: " + f1InfoText(info, "os"),
    "Arch: " + f1InfoText(info, "arch"),
    "Runtime family: " + f1InfoText(info, "family"),
    "Debug build: " + (info.debug === true ? "yes" : "no"),
    "Platform: " + platform,
    "User agent: " + userAgent,
    "Disk id: " + (selectedId === null ? "none" : selectedId),
  ].join("\n");
  // The panel may have been rebuilt while the info was on its way.
  const currentHost = document.getElementById("f1-bug-report-host");
  const text = f1El("textarea", { id: "f1-bug-report-text", className: "f1-bug-report-text", attrs: { spellcheck: "true" } });
  text.value = template;
  const cancel = f1El("button", { className: "f1-btn f1-btn-sm", text: "CANCEL" });
  const submit = f1El("button", { className: "f1-btn f1-btn-sm f1-btn-primary", text: "SUBMIT" });
  const box = f1El("div", {
    id: "f1-bug-report-box",
    className: "f1-bug-report-box",
    children: [f1El("div", { className: "f1-section-label", text: "BUG REPORT" }), text, f1El("div", { className: "f1-toolbar", children: [cancel, submit] })],
  });
  const stale = document.getElementById("f1-bug-report-box");
  if (stale) stale.remove();
  if (currentHost) {
    currentHost.appendChild(box);
    text.focus();
    // Ready to answer the first question, after its heading.
    const firstLineEnd = template.indexOf("\n");
    const caret = firstLineEnd < 0 ? template.length : firstLineEnd;
    text.setSelectionRange(caret, caret);
    text.scrollTop = 0;
    f1RevealInPanel(currentHost);
  }
  const shareNow = document.getElementById("f1-bug-report-btn");
  if (shareNow) {
    shareNow.disabled = false;
    shareNow.textContent = "SHARE BUG REPORT";
  }
  let cancelled = false;
  cancel.addEventListener("click", function () {
    cancelled = true;
    f1CloseBugReportBox(box);
  });
  submit.addEventListener("click", async function () {
    submit.disabled = true;
    submit.textContent = "SENDING...";
    const report = {
      body: trimWhiteSpace(text.value),
      appVersion: f1InfoText(info, "appVersion"),
      os: f1InfoText(info, "os"),
      arch: f1InfoText(info, "arch"),
      family: f1InfoText(info, "family"),
      debug: info.debug === true,
      platform: platform,
      userAgent: userAgent,
      diskId: selectedId,
      diskName: selectedName,
      submittedAt: new Date().toISOString(),
    };
    if (distinctId !== "") report.distinctId = distinctId;
    // The box stays until the report is sent: a report that fails keeps the
    // user's text for another try.
    f1BugReportNote("Submitting bug report...");
    const result = await f1SettingsAsk(function () { return electronAPI.submitBugReport(report); });
    if (result.success === true) {
      f1CloseBugReportBox(box);
      f1BugReportNote("Bug report submitted.");
      return;
    }
    // A rebuild of the panel meanwhile took the box away: it goes back,
    // unless the user has opened a new one.
    const hostNow = document.getElementById("f1-bug-report-host");
    if (!cancelled && !box.isConnected && hostNow && !document.getElementById("f1-bug-report-box")) hostNow.appendChild(box);
    submit.disabled = false;
    submit.textContent = "SUBMIT";
    f1BugReportNote("Bug report could not be submitted: " + f1ErrorOf(result));
  });
}

function f1UpdateStatusMessage(status) {
  switch (status.status) {
    case "checking": return "Checking for updates...";
    case "up-to-date": return "Tobbin is up to date.";
    case "downloading": {
      let text = "Downloading update";
      if (typeof status.contentLength === "number" && status.contentLength > 0) {
        const downloaded = typeof status.downloaded === "number" ? status.downloaded : 0;
        const percent = Math.min(100, Math.max(0, Math.round(downloaded / status.contentLength * 100)));
        text += " " + percent + "%";
      }
      return text + "...";
    }
    case "ready": return "Update ready. Restart when ready.";
    case "installing": return "Installing update...";
    case "error": return "Update check failed: " + (status.error ? String(status.error) : "unknown error");
    default: return "";
  }
}

function f1ApplyUpdateStatus(status) {
  if (!status || typeof status !== "object") return;
  const message = f1UpdateStatusMessage(status);
  const note = f1SettingsBuilt ? document.getElementById("f1-update-note") : null;
  if (note) note.textContent = message;
  f1ApplyStatusBarUpdate(status, message);
}

function f1ApplyStatusBarUpdate(status) {
  const notice = document.getElementById("f1-sb-update");
  const text = document.getElementById("f1-sb-update-text");
  const ready = !!status && status.status === "ready";
  if (text) {
    const version = ready && status.version !== undefined && status.version !== null && String(status.version) !== "" ? " " + String(status.version) : "";
    text.textContent = ready ? "UPDATE" + version + " READY" : "";
  }
  if (notice) notice.hidden = !ready;
}

async function f1RestartForUpdate(button) {
  button.disabled = true;
  let result;
  try {
    result = await electronAPI.restartApp();
  } catch (error) {
    result = { success: false, error: errorText(error) };
  }
  if (result && result.success === false) {
    button.disabled = false;
    f1SetUpdateNote("Restart failed: " + f1ErrorOf(result));
  }
}

electronAPI.onUpdateStatus(function (status) {
  f1LatestUpdateStatus = status === undefined ? null : status;
  f1ApplyUpdateStatus(f1LatestUpdateStatus);
});

(function () {
  const restart = document.getElementById("f1-sb-update-restart");
  if (restart) restart.addEventListener("click", function () { f1RestartForUpdate(restart); });
})();
