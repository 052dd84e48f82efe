// The visible surface of the disk window: the interface layer, the ring, the
// side panel, the disk fan pane and the texts of the drag bar and status bar.

function initFuture1() {
  f1Active = true;
  const ui = document.getElementById("f1-ui");
  if (ui) ui.style.display = "block";
  f1SetDiskName(loadedDiskName);
  f1UpdateStatusBar();
  f1SubExpanded.clear();
  f1ConfigNavIdx = -1;
}

// DATA can be opened only while a disk is selected for editing.
function f1SetConfigEnabled() {
  for (const node of F1_NODES) {
    const el = document.getElementById("f1-node-" + node.id);
    if (!el) continue;
    const disabled = node.id === "t3" || (node.id === "config" && !diskId);
    el.classList.toggle("disabled", disabled);
    el.setAttribute("aria-disabled", disabled ? "true" : "false");
    el.tabIndex = disabled ? -1 : 0;
  }
}

function f1RefreshPanelHeader() {
  const node = F1_NODES.find(function (n) { return n.id === f1ActiveSection; });
  if (!node) return;
  const glyph = document.getElementById("f1-ph-glyph");
  const title = document.getElementById("f1-ph-title");
  const sub = document.getElementById("f1-ph-sub");
  if (glyph) glyph.textContent = node.glyph;
  if (sub) sub.textContent = node.sub;
  if (title) {
    title.textContent = node.id === "config" && diskId
      ? node.title + " · " + String(diskName).toUpperCase()
      : node.title;
  }
}

function f1ClosePanel() {
  f1ActiveSection = null;
  const panel = document.getElementById("f1-panel");
  if (panel) panel.classList.remove("open");
}

function f1OpenDiskPane(options) {
  f1DiskPaneOpen = true;
  f1DiskPaneFocused = true;
  const fan = document.getElementById("f1-disk-fan");
  if (fan) {
    fan.classList.add("open");
    fan.setAttribute("aria-hidden", "false");
  }
  const home = document.getElementById("f1-node-home");
  if (home) home.setAttribute("aria-expanded", "true");
  return f1RenderHome(options);
}

// Always the loaded disk's name, never the selected one's.
function f1SetDiskName(name) {
  const text = name === null || name === undefined ? "" : String(name);
  const hubSub = document.getElementById("f1-hub-sub");
  const sbName = document.getElementById("f1-sb-name");
  const dragName = document.getElementById("f1-disk-name");
  if (hubSub) hubSub.textContent = text ? sliceChars(text, 10).toUpperCase() : "—";
  if (sbName) sbName.textContent = text ? text.toUpperCase() : "NO DISK";
  if (dragName) dragName.textContent = text || "TOBBIN";
  document.title = text || "Tobbin";
}

function f1UpdateStatusBar() {
  const launch = (tobbinConfig && tobbinConfig.launch) || {};
  const count = function (list) { return Array.isArray(list) ? list.length : 0; };
  const sites = Array.isArray(launch.browserWindows)
    ? launch.browserWindows.reduce(function (sum, w) { return sum + count(w && w.urls); }, 0)
    : 0;
  const set = function (id, text) {
    const el = document.getElementById(id);
    if (el) el.textContent = text;
  };
  set("f1-sb-files", "FILES: " + count(launch.externalFiles));
  set("f1-sb-apps", "APPS: " + count(launch.apps));
  set("f1-sb-sites", "SITES: " + sites);
}
