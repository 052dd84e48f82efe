// Start of the disk window: reactions to the native events, the start-up
// sequence, the "Launch Errors" dialog, the version label with its release
// history, and the hand-over of disks chosen in the tray menu.

// Disk ids whose load, started from the tray menu, is still running.
const f1ActiveMenuDiskLaunches = new Set();
// Until the start has finished, tray choices wait in the native mailbox.
let f1DiskLaunchReady = false;
// The tail of the chain of mailbox drains.
let f1DiskLaunchDrain = Promise.resolve();
// The release history is asked for once per page life.
let f1ReleaseHistoryRequested = false;
// The key listener and the focus to give back while a launch-error dialog is open.
let f1LaunchErrorKeyHandler = null;
let f1LaunchErrorReturnFocus = null;

// --- Native events ---------------------------------------------------------------

electronAPI.onLaunchErrors(function (errors) {
  showLaunchErrorDialog(errors);
});

electronAPI.onDiskRenamed(function (payload) {
  if (!payload) return;
  if (diskId && payload.diskId === diskId) {
    diskName = payload.newName;
    f1RefreshPanelHeader();
  }
  if (loadedDiskId && payload.diskId === loadedDiskId) {
    loadedDiskName = payload.newName;
    f1SetDiskName(loadedDiskName);
  }
});

electronAPI.onDisksChanged(async function () {
  const answer = await electronAPI.getDisks();
  const disks = Array.isArray(answer) ? answer : [];
  const current = disks.length === f1HomeDisks.length && disks.every(function (disk, i) {
    return disk.id === f1HomeDisks[i].id && disk.name === f1HomeDisks[i].name;
  });
  const exists = function (id) { return disks.some(function (disk) { return disk.id === id; }); };
  if (diskId && !exists(diskId)) f1UnloadDisk();
  if (loadedDiskId && !exists(loadedDiskId)) {
    loadedDiskId = "";
    loadedDiskName = "";
    f1SetDiskName("");
  }
  if (f1DiskPaneOpen && !current) f1RenderHome();
});

// A tray choice arrives here only as a wake-up: the disk itself is taken from
// the native mailbox, which holds the latest choice. Nothing acts beneath an
// open dialog: a tray choice waits in the mailbox until the dialog has been
// answered, and the other actions (a new disk whose name field would take
// the keyboard, the settings panel) are dropped.
const f1MenuActionSubscription = electronAPI.onMenuAction(function (action, id) {
  if (action === "load-disk") {
    if (f1DiskLaunchReady) f1WhenNoDialog(f1DrainPendingDiskLaunch);
    return;
  }
  if (f1DialogOpen()) return;
  f1HandleMenuAction(action, id);
});

async function f1HandleMenuAction(action, id) {
  if (action === "new-disk") {
    f1RunCommand("new-disk");
    return;
  }
  if (action === "open-preferences") {
    f1RunCommand("show-settings");
    return;
  }
  if (action !== "load-disk") return;
  if (f1ActiveMenuDiskLaunches.has(id)) return;
  f1ActiveMenuDiskLaunches.add(id);
  try {
    const byId = function (disk) { return disk && disk.id === id; };
    let disk = f1HomeDisks.find(byId);
    if (!disk) {
      const answer = await electronAPI.getDisks();
      disk = Array.isArray(answer) ? answer.find(byId) : undefined;
    }
    if (disk) await f1LoadDisk(disk);
  } finally {
    f1ActiveMenuDiskLaunches.delete(id);
  }
}

function f1DrainPendingDiskLaunch() {
  const drain = async function () {
    const id = await electronAPI.takePendingDiskLaunch();
    if (id !== null && id !== undefined && id !== "") f1HandleMenuAction("load-disk", id);
  };
  f1DiskLaunchDrain = f1DiskLaunchDrain.then(drain, drain);
  return f1DiskLaunchDrain;
}

// --- Start -----------------------------------------------------------------------

async function init() {
  cachedSettings = await electronAPI.getSettings();
  f1StartVersionLabel();
  // The page works without the catalogue; only name completion is poorer.
  try {
    const apps = await electronAPI.getApplicationsList();
    macAppsList = Array.isArray(apps) ? apps : [];
  } catch (error) {
    macAppsList = [];
    logPageError("applications list unavailable: " + errorText(error));
  }
  initFuture1();
  f1SetConfigEnabled(false);
  await loadTobbinConfig();
  f1ClosePanel();
  await f1OpenDiskPane();
  await f1MenuActionSubscription;
  f1DiskLaunchReady = true;
  await f1DrainPendingDiskLaunch();
}

// --- Version label and release history -----------------------------------------------

async function f1StartVersionLabel() {
  const label = document.getElementById("f1-sb-version");
  if (!label) return;
  let info = null;
  try {
    info = await electronAPI.getAppInfo();
  } catch (error) {
    logPageError("version unavailable: " + errorText(error));
  }
  const raw = info && info.appVersion !== null && info.appVersion !== undefined ? info.appVersion : "";
  const version = trimWhiteSpace(raw);
  f1SetVersionLabelText(label, version ? "v" + version : "v—");
  label.dataset.version = version;
  f1AddReleasePopover(label);
}

// The popover lives inside the label, so only the label's own text changes.
function f1SetVersionLabelText(label, text) {
  const first = label.firstChild;
  if (first && first.nodeType === Node.TEXT_NODE) first.nodeValue = text;
  else label.insertBefore(document.createTextNode(text), first);
}

function f1AddReleasePopover(label) {
  if (label.querySelector("#f1-release-popover")) return;
  const popover = document.createElement("div");
  popover.id = "f1-release-popover";
  popover.className = "f1-release-popover";
  popover.setAttribute("role", "tooltip");
  popover.hidden = true;
  const title = document.createElement("div");
  title.className = "f1-release-popover-title";
  title.textContent = "RELEASE NOTES";
  const body = document.createElement("div");
  body.className = "f1-release-popover-body";
  body.textContent = "Loading...";
  popover.append(title, body);
  label.appendChild(popover);
  label.setAttribute("aria-describedby", "f1-release-popover");

  const isOpen = function () { return !popover.hidden; };
  // The open popover takes Escape, which closes it, wherever the focus is;
  // every other key goes where it would go without it (Enter and Space are
  // the label's own). A dialog or menu above it keeps its keys.
  const escapeKey = function (event) {
    if (event.key !== "Escape" || !isOpen() || event.defaultPrevented) return;
    if (f1KeyLayers.length > 0 || document.getElementById("launch-error-overlay")) return;
    event.preventDefault();
    event.stopPropagation();
    const onLabel = label.contains(document.activeElement);
    setOpen(false);
    if (onLabel) label.focus();
  };
  const setOpen = function (open) {
    popover.hidden = !open;
    if (open) document.addEventListener("keydown", escapeKey, true);
    else document.removeEventListener("keydown", escapeKey, true);
    label.classList.toggle("is-open", open);
    label.setAttribute("aria-expanded", open ? "true" : "false");
    if (open) f1LoadReleaseHistory(label, popover);
  };

  label.addEventListener("click", function (event) {
    event.stopPropagation();
    setOpen(!isOpen());
  });
  popover.addEventListener("click", function (event) {
    event.stopPropagation();
  });
  label.addEventListener("keydown", function (event) {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      setOpen(!isOpen());
    } else if (event.key === "Escape") {
      setOpen(false);
      label.focus();
    }
  });
  document.addEventListener("click", function (event) {
    if (isOpen() && !label.contains(event.target)) setOpen(false);
  });
}

async function f1LoadReleaseHistory(label, popover) {
  if (f1ReleaseHistoryRequested) return;
  f1ReleaseHistoryRequested = true;
  const title = popover.querySelector(".f1-release-popover-title");
  const body = popover.querySelector(".f1-release-popover-body");
  let answer;
  try {
    answer = await electronAPI.getReleaseHistory();
  } catch (error) {
    answer = { success: false, error: errorText(error) };
  }
  title.textContent = "RELEASE HISTORY";
  if (!answer || !answer.success || !Array.isArray(answer.releases) || answer.releases.length === 0) {
    const error = answer && answer.error ? "\n" + String(answer.error) : "";
    body.textContent = "Release notes are unavailable." + error;
    return;
  }
  const running = label.dataset.version || "";
  body.replaceChildren(...answer.releases.map(function (release) {
    return f1ReleaseItem(release || {}, running);
  }));
}

function f1ReleaseItem(release, running) {
  const asText = function (value) { return value === null || value === undefined ? "" : String(value); };
  const nonEmpty = function (value) { return typeof value === "string" && value !== ""; };
  const version = asText(release.version);
  const item = document.createElement("section");
  item.className = "f1-release-item";
  if (version === running) item.classList.add("is-current");
  const heading = document.createElement("div");
  heading.className = "f1-release-item-heading";
  const name = document.createElement("span");
  name.className = "f1-release-item-name";
  if (nonEmpty(release.name)) name.textContent = release.name;
  else if (nonEmpty(release.tag)) name.textContent = release.tag;
  else name.textContent = version ? "v" + version : "v—";
  const date = document.createElement("span");
  date.className = "f1-release-item-date";
  date.textContent = f1ReleaseDate(release.publishedAt);
  heading.append(name, date);
  const notes = document.createElement("div");
  notes.className = "f1-release-item-notes";
  renderReleaseNotes(notes, trimWhiteSpace(asText(release.notes)));
  item.append(heading, notes);
  return item;
}

function f1ReleaseDate(value) {
  if (typeof value !== "string" || value === "") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}

// Notes are shown as text only: paragraphs, and "- " lines as bulleted lists.
function renderReleaseNotes(container, notes) {
  container.replaceChildren();
  const text = notes ? String(notes) : "No release notes.";
  let list = null;
  for (const line of text.split(/\r?\n/)) {
    const item = line.match(/^\p{White_Space}*-\p{White_Space}+(.*\P{White_Space}.*)$/su);
    if (item) {
      if (!list) {
        list = document.createElement("ul");
        container.appendChild(list);
      }
      const li = document.createElement("li");
      li.textContent = trimWhiteSpace(item[1]);
      list.appendChild(li);
      continue;
    }
    const trimmed = trimWhiteSpace(line);
    if (trimmed === "") continue;
    list = null;
    const paragraph = document.createElement("p");
    paragraph.textContent = trimmed;
    container.appendChild(paragraph);
  }
}

// --- The "Launch Errors" dialog ----------------------------------------------------

// Closes the dialog; `restoreFocus` gives the focus back to where it was
// before the first dialog opened.
function f1CloseLaunchErrorDialog(restoreFocus) {
  const overlay = document.getElementById("launch-error-overlay");
  if (overlay) overlay.remove();
  if (f1LaunchErrorKeyHandler) {
    document.removeEventListener("keydown", f1LaunchErrorKeyHandler, true);
    f1LaunchErrorKeyHandler = null;
  }
  if (restoreFocus) {
    const previous = f1LaunchErrorReturnFocus;
    f1LaunchErrorReturnFocus = null;
    if (previous && previous.isConnected && typeof previous.focus === "function") previous.focus();
  }
}

function showLaunchErrorDialog(errors) {
  if (document.getElementById("launch-error-overlay")) f1CloseLaunchErrorDialog(false);
  else f1LaunchErrorReturnFocus = document.activeElement;

  const overlay = document.createElement("div");
  overlay.id = "launch-error-overlay";
  overlay.className = "error-dialog-overlay";
  const dialog = document.createElement("div");
  dialog.className = "error-dialog";
  dialog.setAttribute("role", "alertdialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "launch-error-title");
  const titleBar = document.createElement("div");
  titleBar.className = "error-dialog-titlebar";
  titleBar.id = "launch-error-title";
  titleBar.textContent = "Launch Errors";
  const body = document.createElement("div");
  body.className = "error-dialog-body";
  const icon = document.createElement("span");
  icon.className = "error-dialog-icon";
  icon.setAttribute("aria-hidden", "true");
  icon.textContent = "\u26A0";
  const content = document.createElement("div");
  content.className = "error-dialog-content";
  const message = document.createElement("div");
  message.className = "error-dialog-message";
  message.textContent = "The following items could not be launched:";
  const list = document.createElement("ul");
  list.className = "error-dialog-list";
  for (const error of Array.isArray(errors) ? errors : []) {
    const item = document.createElement("li");
    item.textContent = error === null || error === undefined ? "" : String(error);
    list.appendChild(item);
  }
  content.append(message, list);
  body.append(icon, content);
  const footer = document.createElement("div");
  footer.className = "error-dialog-footer";
  const ok = document.createElement("button");
  ok.type = "button";
  ok.className = "error-dialog-ok";
  ok.textContent = "OK";
  footer.appendChild(ok);
  dialog.append(titleBar, body, footer);
  overlay.appendChild(dialog);

  ok.addEventListener("click", function () { f1CloseLaunchErrorDialog(true); });
  overlay.addEventListener("click", function (event) {
    if (event.target === overlay) f1CloseLaunchErrorDialog(true);
  });
  // Modal for the keyboard too: no key reaches the ring, panel or fan beneath.
  f1LaunchErrorKeyHandler = function (event) {
    if (!overlay.isConnected) {
      f1CloseLaunchErrorDialog(false);
      return;
    }
    event.stopImmediatePropagation();
    if (event.key === "Escape" || event.key === "Enter") {
      event.preventDefault();
      f1CloseLaunchErrorDialog(true);
    } else if (event.key === "Tab") {
      event.preventDefault();
      ok.focus();
    }
  };
  document.addEventListener("keydown", f1LaunchErrorKeyHandler, true);
  document.body.appendChild(overlay);
  ok.focus();
}

init();
