// DATA panel: the files and folders of the selected disk.

let f1LocationMenuOutsideHandler = null;

// The selected disk's list under `launch`, created when missing so that an
// older configuration can still be edited.
function f1LaunchList(key) {
  if (!tobbinConfig) return [];
  if (!tobbinConfig.launch || typeof tobbinConfig.launch !== "object") tobbinConfig.launch = {};
  if (!Array.isArray(tobbinConfig.launch[key])) tobbinConfig.launch[key] = [];
  return tobbinConfig.launch[key];
}

function f1ExternalFiles() {
  const launch = tobbinConfig && tobbinConfig.launch;
  return launch && Array.isArray(launch.externalFiles) ? launch.externalFiles : [];
}

// A picker answer belongs to the disk that was selected when it was asked for.
function f1StillEditing(forDiskId) {
  return tobbinConfig !== null && !!diskId && diskId === forDiskId;
}

function f1OpenWithLabel(entry) {
  if (!entry || !entry.openWith) return "DEFAULT";
  let name = entry.openWithName;
  if (!name) {
    const path = String(entry.openWith);
    name = path.slice(path.lastIndexOf("/") + 1).replace(/\.app$/i, "");
  }
  return String(name).toUpperCase();
}

function f1FileCardMarkup(entry, index) {
  const item = entry || {};
  const folder = item.kind === "folder";
  const setClass = item.openWith ? " f1-openwith-set" : "";
  const tip = item.openWith ? String(item.openWith) : "Choose app to open this file with";
  let html = '<div class="f1-item-card" data-index="' + index + '">' +
    '<span class="f1-card-icon">' + (folder ? "▣" : "⊞") + "</span>" +
    '<div class="f1-card-info"><div class="f1-card-name">' + esc(item.name) + "</div>" +
    '<div class="f1-card-meta">' + esc(item.path) + "</div></div>" +
    '<button type="button" class="f1-btn f1-btn-sm f1-openwith-btn' + setClass + '" title="' + esc(tip) + '">' +
    "OPEN WITH: " + esc(f1OpenWithLabel(item)) + "</button>";
  if (electronAPI.platform === "darwin") {
    html += '<div class="f1-field-row f1-openwith-search" hidden>' +
      '<input type="text" class="f1-input" placeholder="App name…" autocomplete="off" spellcheck="false">' +
      '<button type="button" class="f1-btn f1-btn-primary f1-openwith-set-btn">SET</button></div>';
  }
  html += '<button type="button" class="f1-btn f1-btn-danger f1-btn-icon f1-file-remove" title="Remove">✕</button></div>';
  return html;
}

function f1RenderFiles() {
  const body = document.getElementById("f1-sub-files-body");
  if (!body) return;
  if (f1LocationMenuOutsideHandler) {
    document.removeEventListener("click", f1LocationMenuOutsideHandler);
    f1LocationMenuOutsideHandler = null;
  }
  const place = f1NotePanelPlace(body);
  const files = f1ExternalFiles();
  const n = files.length;
  let html = '<div class="f1-toolbar f1-file-toolbar">' +
    '<div class="f1-add-location">' +
    '<button type="button" class="f1-btn f1-btn-primary" id="f1-add-location-btn" aria-haspopup="menu" aria-expanded="false">⊕ ADD FILE</button>' +
    '<div class="f1-add-location-menu" id="f1-add-location-menu" role="menu" hidden>' +
    '<button type="button" class="f1-location-menu-item" role="menuitem" data-kind="folder">FOLDER</button>' +
    '<button type="button" class="f1-location-menu-item" role="menuitem" data-kind="file">FILE</button>' +
    "</div></div>" +
    '<div class="f1-file-dropzone" id="f1-file-dropzone" aria-label="Drop files or folders here">DROP FILES HERE</div>' +
    '<div class="f1-toolbar-spacer"></div>' +
    '<span class="f1-count">' + n + (n === 1 ? " FILE" : " FILES") + "</span></div>" +
    '<div class="f1-section-note">Files and folders listed here open when this disk is loaded.</div>';
  if (n === 0) {
    html += '<div class="f1-empty">◈<br><br>NO FILES YET</div>';
  } else {
    html += '<div class="f1-files-list" id="f1-files-list">' + files.map(f1FileCardMarkup).join("") + "</div>";
  }
  body.innerHTML = html;
  f1WireAddLocation(body);
  body.querySelectorAll(".f1-files-list .f1-item-card").forEach(function (card) {
    f1WireFileCard(card, files[Number(card.dataset.index)]);
  });
  f1UpdateSubCounts();
  f1RestorePanelPlace(place);
}

// The second click of a double click; a click made by a key has no count.
function f1RepeatedClick(event) {
  return event.detail > 1;
}

function f1WireFileCard(card, entry) {
  // A double click opens the file only when both presses were on this card
  // itself: not on its buttons or field, and not on a card that a first
  // click's re-draw put under the pointer.
  let pressedHere = false;
  const onControl = function (event) {
    return event.target instanceof Element && !!event.target.closest("button, input");
  };
  card.addEventListener("mousedown", function (event) {
    if (event.detail <= 1) pressedHere = !onControl(event);
    else if (onControl(event)) pressedHere = false;
  });
  card.addEventListener("dblclick", function (event) {
    if (!pressedHere || onControl(event)) return;
    openFile(entry).catch(function (error) { logPageError("open file failed: " + errorText(error)); });
  });
  const openWith = card.querySelector(".f1-openwith-btn");
  openWith.addEventListener("click", function (event) {
    event.stopPropagation();
    if (f1RepeatedClick(event)) return;
    if (electronAPI.platform === "darwin") f1ShowOpenWithSearch(card, entry);
    else f1PickOpenWith(entry);
  });
  if (electronAPI.platform === "darwin") {
    const row = card.querySelector(".f1-openwith-search");
    const field = row.querySelector("input");
    const setBtn = row.querySelector("button");
    field.addEventListener("click", function (event) { event.stopPropagation(); });
    setBtn.addEventListener("click", function (event) { event.stopPropagation(); });
    wireMacAppSearch(field, setBtn, function (app) {
      if (!f1SetOpenWith(entry, app)) return;
      f1Capture("file open with changed", { disk_id: diskId, app_name: app.name });
      f1RenderFiles();
    }, { clearOnCommit: true, onEscape: function () { row.hidden = true; } });
  }
  card.querySelector(".f1-file-remove").addEventListener("click", function (event) {
    event.stopPropagation();
    // The first click removed this card; the second would hit the next one.
    if (f1RepeatedClick(event)) return;
    f1RemoveFile(entry);
  });
}

function f1ShowOpenWithSearch(card, entry) {
  const row = card.querySelector(".f1-openwith-search");
  if (!row || !entry) return;
  const field = row.querySelector("input");
  row.hidden = false;
  field.value = "";
  field.focus();
}

// Records the chosen program on the entry, when the entry is still listed.
function f1SetOpenWith(entry, app) {
  if (!app || !tobbinConfig || f1ExternalFiles().indexOf(entry) < 0) return false;
  entry.openWith = app.path;
  entry.openWithName = app.name;
  autoSave();
  return true;
}

// One open-with picker at a time: a second click while it is up asks nothing.
let f1OpenWithPicking = false;

async function f1PickOpenWith(entry) {
  if (f1OpenWithPicking) return;
  const forDiskId = diskId;
  let app;
  f1OpenWithPicking = true;
  try {
    app = await f1PickApplication();
  } finally {
    f1OpenWithPicking = false;
  }
  if (!app || !f1StillEditing(forDiskId)) return;
  if (f1SetOpenWith(entry, app)) f1RenderFiles();
}

function f1RemoveFile(entry) {
  const files = f1ExternalFiles();
  const at = files.indexOf(entry);
  if (at < 0) return;
  files.splice(at, 1);
  autoSave();
  f1Capture("file removed", { disk_id: diskId, file_name: entry && entry.name, kind: (entry && entry.kind) || "file" });
  f1RenderFiles();
  f1UpdateStatusBar();
}

// --- The add-location menu ------------------------------------------------------

function f1WireAddLocation(body) {
  const button = body.querySelector("#f1-add-location-btn");
  const menu = body.querySelector("#f1-add-location-menu");
  if (!button || !menu) return;
  button.addEventListener("click", function (event) {
    event.stopPropagation();
    if (menu.hidden) f1OpenLocationMenu(button, menu);
    else f1CloseLocationMenu(button, menu);
  });
  menu.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    f1CloseLocationMenu(button, menu);
    button.focus();
  });
  menu.querySelectorAll(".f1-location-menu-item").forEach(function (item) {
    item.addEventListener("click", function (event) {
      event.stopPropagation();
      f1CloseLocationMenu(button, menu);
      // The item is hidden now: the focus waits on the button it came from.
      button.focus();
      f1AddLocation(item.dataset.kind === "folder" ? "folder" : "file");
    });
  });
}

function f1OpenLocationMenu(button, menu) {
  closeDropdown();
  menu.hidden = false;
  button.setAttribute("aria-expanded", "true");
  const first = menu.querySelector(".f1-location-menu-item");
  if (first) first.focus();
  // Registered after this click has finished, so the click does not close it.
  setTimeout(function () {
    if (menu.hidden || !menu.isConnected) return;
    if (f1LocationMenuOutsideHandler) document.removeEventListener("click", f1LocationMenuOutsideHandler);
    f1LocationMenuOutsideHandler = function (event) {
      if (menu.contains(event.target) || button.contains(event.target)) return;
      f1CloseLocationMenu(button, menu);
    };
    document.addEventListener("click", f1LocationMenuOutsideHandler);
  }, 0);
}

function f1CloseLocationMenu(button, menu) {
  menu.hidden = true;
  button.setAttribute("aria-expanded", "false");
  if (f1LocationMenuOutsideHandler) {
    document.removeEventListener("click", f1LocationMenuOutsideHandler);
    f1LocationMenuOutsideHandler = null;
  }
}

async function f1AddLocation(kind) {
  const forDiskId = diskId;
  let picked;
  try {
    picked = await electronAPI.pickExternalLocation(kind);
  } catch (error) {
    logPageError("location picker failed: " + errorText(error));
    return;
  }
  if (!picked || !f1StillEditing(forDiskId)) return;
  f1LaunchList("externalFiles").push(picked);
  autoSave();
  f1Capture("file added", { disk_id: diskId, file_name: picked.name, kind: picked.kind || kind });
  f1RenderFiles();
  f1UpdateStatusBar();
  f1UpdateSubCounts();
}
