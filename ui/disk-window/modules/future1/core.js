// The visible surface of the disk window: the interface layer with its
// animated backdrop, the ring of nodes around the hub, the side panel that
// shows one section at a time, the disk fan pane, the texts of the drag bar
// and the status bar, and the highlight moves the keyboard drives.
// Everything it keeps lives in the shared page state.

// The backdrop's particles (made once), its phase and its resize listener.
let f1BackdropParticles = null;
let f1BackdropPhase = 0;
let f1BackdropResizeHandler = null;

const F1_CONNECTOR_STROKE = "rgba(50,90,160,0.2)";
const F1_CONNECTOR_WIDTH = "0.5";
const F1_CONNECTOR_ACTIVE_STROKE = "rgba(80,160,240,0.6)";
const F1_CONNECTOR_ACTIVE_WIDTH = "1";
const F1_SVG_NS = "http://www.w3.org/2000/svg";
// The side panel's finishing step runs at the end of its slide, or after this
// long when no slide ends (no transition, or one that never starts).
const F1_PANEL_CLOSE_FALLBACK_MS = 500;

// --- Start -----------------------------------------------------------------------

function initFuture1() {
  f1Active = true;
  const ui = document.getElementById("f1-ui");
  if (ui) {
    ui.style.display = "block";
    ui.classList.add("f1-started");
  }
  f1SetDiskName(loadedDiskName);
  f1StartBackdrop();
  f1PositionNodes();
  if (!f1EventsWired) {
    f1WireControls();
    f1EventsWired = true;
  }
  f1UpdateStatusBar();
  f1SubExpanded.clear();
  f1ConfigNavIdx = -1;
}

// --- Backdrop ----------------------------------------------------------------------

function f1StartBackdrop() {
  const canvas = document.getElementById("f1-canvas");
  if (!canvas) return;
  if (f1CanvasRAF !== null) cancelAnimationFrame(f1CanvasRAF);
  f1CanvasRAF = null;
  if (f1BackdropResizeHandler) window.removeEventListener("resize", f1BackdropResizeHandler);
  const fit = function () {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
  };
  fit();
  f1BackdropResizeHandler = fit;
  window.addEventListener("resize", fit);

  if (!f1BackdropParticles) {
    f1BackdropParticles = [];
    for (let i = 0; i < 180; i++) {
      f1BackdropParticles.push({
        x: Math.random() * window.innerWidth,
        y: Math.random() * window.innerHeight,
        r: 0.5 + Math.random() * 1.5,
        vx: (Math.random() * 2 - 1) * 0.09,
        vy: (Math.random() * 2 - 1) * 0.09,
        o: 0.15 + Math.random() * 0.45,
      });
    }
  }
  const ctx = canvas.getContext("2d");
  if (!ctx) return;

  const frame = function () {
    if (!f1Active) {
      if (f1BackdropResizeHandler === fit) {
        window.removeEventListener("resize", fit);
        f1BackdropResizeHandler = null;
      }
      f1CanvasRAF = null;
      return;
    }
    f1BackdropPhase += 0.005;
    const w = canvas.width;
    const h = canvas.height;
    ctx.clearRect(0, 0, w, h);
    for (const p of f1BackdropParticles) {
      if (w > 0) p.x = (p.x + p.vx + w) % w;
      if (h > 0) p.y = (p.y + p.vy + h) % h;
      ctx.beginPath();
      ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
      ctx.fillStyle = "rgba(58,159,223," + p.o + ")";
      ctx.fill();
    }
    const radii = [120, 190, 270, 360];
    ctx.lineWidth = 1;
    for (let i = 0; i < radii.length; i++) {
      ctx.beginPath();
      ctx.arc(w / 2, h / 2, radii[i], 0, Math.PI * 2);
      ctx.strokeStyle = "rgba(60,100,160," + (0.04 + 0.025 * Math.sin(0.5 * f1BackdropPhase + i)) + ")";
      ctx.stroke();
    }
    f1CanvasRAF = requestAnimationFrame(frame);
  };
  f1CanvasRAF = requestAnimationFrame(frame);
}

// --- Ring --------------------------------------------------------------------------

function f1NodeDisabled(id) {
  return id === "t3" || (id === "config" && !diskId);
}

function f1ApplyNodeState(id) {
  const el = document.getElementById("f1-node-" + id);
  if (!el) return;
  const disabled = f1NodeDisabled(id);
  el.classList.toggle("disabled", disabled);
  el.setAttribute("aria-disabled", disabled ? "true" : "false");
  el.tabIndex = disabled ? -1 : 0;
}

function f1RefreshNodeStates() {
  for (const node of F1_NODES) f1ApplyNodeState(node.id);
}

// The argument is ignored: DATA follows the selection, whatever the caller thinks.
function f1SetConfigEnabled(enabled) {
  f1RefreshNodeStates();
}

// Coordinates rounded to a thousandth of a pixel, so that cos(-90°) is 0 and
// not a number in exponent form.
function f1Round(value) {
  return Math.round(value * 1000) / 1000;
}

function f1SvgLine(x1, y1, x2, y2, attributes) {
  const line = document.createElementNS(F1_SVG_NS, "line");
  line.setAttribute("x1", String(f1Round(x1)));
  line.setAttribute("y1", String(f1Round(y1)));
  line.setAttribute("x2", String(f1Round(x2)));
  line.setAttribute("y2", String(f1Round(y2)));
  for (const [name, value] of Object.entries(attributes)) line.setAttribute(name, value);
  return line;
}

function f1PositionNodes() {
  const centre = 190;
  for (const node of F1_NODES) {
    f1ApplyNodeState(node.id);
    const el = document.getElementById("f1-node-" + node.id);
    if (!el) continue;
    const a = node.angle * Math.PI / 180;
    el.style.transform = "translate(" + f1Round(F1_RADIUS * Math.cos(a)) + "px, " + f1Round(F1_RADIUS * Math.sin(a)) + "px)";
  }

  const connectors = document.getElementById("f1-connectors");
  if (connectors) {
    connectors.replaceChildren();
    for (const node of F1_NODES) {
      const a = node.angle * Math.PI / 180;
      connectors.appendChild(f1SvgLine(centre, centre, centre + F1_RADIUS * Math.cos(a), centre + F1_RADIUS * Math.sin(a), {
        id: "f1-conn-" + node.id,
        stroke: F1_CONNECTOR_STROKE,
        "stroke-width": F1_CONNECTOR_WIDTH,
        "stroke-dasharray": "4 6",
      }));
    }
    // An open section keeps its lit connector through a rebuild.
    if (f1ActiveSection) f1HighlightConnector(f1ActiveSection);
  }

  const ticks = document.getElementById("f1-ticks");
  if (ticks) {
    ticks.replaceChildren();
    for (let i = 0; i < 60; i++) {
      const a = (i / 60) * Math.PI * 2;
      const major = i % 5 === 0;
      const inner = major ? 170 : 174;
      ticks.appendChild(f1SvgLine(
        centre + 176 * Math.cos(a), centre + 176 * Math.sin(a),
        centre + inner * Math.cos(a), centre + inner * Math.sin(a),
        major
          ? { stroke: "rgba(80,130,200,0.4)", "stroke-width": "1" }
          : { stroke: "rgba(50,80,130,0.2)", "stroke-width": "0.5" }));
    }
  }

  if (f1DiskPaneOpen) f1ScheduleDiskFanLayout();
}

// A burst of resizes lays the fan out once, in the next frame.
function f1ScheduleDiskFanLayout() {
  if (f1DiskFanLayoutRAF !== null) cancelAnimationFrame(f1DiskFanLayoutRAF);
  f1DiskFanLayoutRAF = requestAnimationFrame(function () {
    f1DiskFanLayoutRAF = null;
    f1LayoutDiskFan();
  });
}

function f1ResetConnectors() {
  for (const node of F1_NODES) {
    const line = document.getElementById("f1-conn-" + node.id);
    if (!line) continue;
    line.setAttribute("stroke", F1_CONNECTOR_STROKE);
    line.setAttribute("stroke-width", F1_CONNECTOR_WIDTH);
  }
}

function f1HighlightConnector(id) {
  const line = document.getElementById("f1-conn-" + id);
  if (!line) return;
  line.setAttribute("stroke", F1_CONNECTOR_ACTIVE_STROKE);
  line.setAttribute("stroke-width", F1_CONNECTOR_ACTIVE_WIDTH);
}

// Every node but DISKS, whose pressed state follows the fan.
function f1ReleaseSectionNodes() {
  for (const node of F1_NODES) {
    if (node.id === "home") continue;
    const el = document.getElementById("f1-node-" + node.id);
    if (!el) continue;
    el.classList.remove("active");
    el.setAttribute("aria-pressed", "false");
  }
}

function f1ClearNodeFocus() {
  for (const node of F1_NODES) {
    const el = document.getElementById("f1-node-" + node.id);
    if (el) el.classList.remove("focused");
  }
  f1FocusedNode = null;
}

// --- Side panel ----------------------------------------------------------------------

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
      ? node.title + " · " + String(diskName === null || diskName === undefined ? "" : diskName).toUpperCase()
      : node.title;
  }
}

function f1OpenSection(id) {
  const node = F1_NODES.find(function (n) { return n.id === id; });
  if (!node) return;
  if (id === "home") {
    f1OpenDiskPane();
    return;
  }
  if (f1ActiveSection === "config" && id !== "config") f1ClearDiskEditing();

  f1ReleaseSectionNodes();
  f1ClearNodeFocus();
  const el = document.getElementById("f1-node-" + id);
  if (el) {
    el.classList.add("active");
    el.setAttribute("aria-pressed", "true");
  }

  f1ActiveSection = id;
  f1RefreshPanelHeader();

  f1ResetConnectors();
  f1HighlightConnector(id);

  for (const sectionId of ["config", "t2", "t3"]) {
    const body = document.getElementById("f1-sec-" + sectionId);
    if (body) body.style.display = sectionId === id ? "" : "none";
  }

  f1PanelCloseToken++;
  const panel = document.getElementById("f1-panel");
  if (panel) {
    panel.classList.remove("is-closing");
    panel.classList.add("open");
  }

  if (id === "config") f1RenderConfig();
  else if (id === "t2") f1RenderSettings();

  if (f1DiskPaneOpen) f1LayoutDiskFan();
}

function f1ClosePanel() {
  const wasData = f1ActiveSection === "config";
  const token = ++f1PanelCloseToken;
  f1BlurPanel();
  f1ReleaseSectionNodes();
  f1ResetConnectors();

  const panel = document.getElementById("f1-panel");
  // A panel that is not showing has no slide to finish: marking it as closing
  // would only keep the fan out of its room for nothing.
  const showing = !!panel && (panel.classList.contains("open") || panel.classList.contains("is-closing"));
  if (panel) {
    if (showing) panel.classList.add("is-closing");
    panel.classList.remove("open");
  }
  f1ActiveSection = null;
  f1ConfigSetHighlight(-1);

  if (wasData) f1ClearDiskEditing();
  else if (f1DiskPaneOpen) f1LayoutDiskFan();

  if (!showing) return;
  let timer = null;
  const finish = function (event) {
    if (event && (event.target !== panel || event.propertyName !== "transform")) return;
    panel.removeEventListener("transitionend", finish);
    clearTimeout(timer);
    if (token !== f1PanelCloseToken || panel.classList.contains("open")) return;
    panel.classList.remove("is-closing");
    if (f1DiskPaneOpen) f1LayoutDiskFan();
  };
  panel.addEventListener("transitionend", finish);
  timer = setTimeout(function () { finish(null); }, F1_PANEL_CLOSE_FALLBACK_MS);
}

// --- Disk fan pane -------------------------------------------------------------------

function f1OpenDiskPane(options) {
  const wasClosed = !f1DiskPaneOpen;
  const home = document.getElementById("f1-node-home");
  if (home) {
    home.classList.add("active");
    home.setAttribute("aria-pressed", "true");
    home.setAttribute("aria-expanded", "true");
  }
  const fan = document.getElementById("f1-disk-fan");
  if (fan) {
    fan.classList.add("open");
    fan.setAttribute("aria-hidden", "false");
  }
  const ui = document.getElementById("f1-ui");
  if (ui) ui.classList.add("f1-disks-open");
  f1DiskPaneOpen = true;
  f1DiskPaneFocused = true;
  return f1RenderHome(Object.assign({}, options, { animate: wasClosed }));
}

function f1CloseDiskPane() {
  const home = document.getElementById("f1-node-home");
  if (home) {
    home.classList.remove("active");
    home.setAttribute("aria-pressed", "false");
    home.setAttribute("aria-expanded", "false");
  }
  const fan = document.getElementById("f1-disk-fan");
  if (fan) {
    fan.classList.remove("open");
    fan.setAttribute("aria-hidden", "true");
  }
  const ui = document.getElementById("f1-ui");
  if (ui) ui.classList.remove("f1-disks-open");
  f1DiskPaneOpen = false;
  f1DiskPaneFocused = false;
  f1DiskPaneSelectedIdx = -1;
  f1DiskPaneSetHighlight(null);
  f1CloseDiskMenu();
  if (f1ActiveSection === "config") f1ClosePanel();
}

// --- Controls ----------------------------------------------------------------------

// Click, or Enter or Space received by the element itself while it has the focus.
function f1OnActivate(el, action) {
  if (!el) return;
  el.addEventListener("click", function () { action(); });
  el.addEventListener("keydown", function (event) {
    if (event.target !== el || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    action();
  });
}

function f1ActivateNode(id) {
  if (f1NodeDisabled(id)) return;
  if (id === "home") {
    if (f1DiskPaneOpen) f1CloseDiskPane();
    else f1OpenDiskPane();
    return;
  }
  f1ClearNodeFocus();
  if (f1ActiveSection === id) f1ClosePanel();
  else f1OpenSection(id);
}

// The window commands answer null whatever happens; a rejection means the
// window could not be found, which is worth a line in the log.
function f1WindowCommand(method) {
  Promise.resolve()
    .then(function () { return electronAPI[method](); })
    .catch(function (error) { logPageError(method + " failed: " + errorText(error)); });
}

function f1WireControls() {
  for (const node of F1_NODES) {
    const id = node.id;
    f1OnActivate(document.getElementById("f1-node-" + id), function () { f1ActivateNode(id); });
  }
  f1OnActivate(document.getElementById("f1-hub"), function () {
    if (f1ActiveSection) f1ClosePanel();
    else if (f1DiskPaneOpen) f1CloseDiskPane();
  });
  f1OnActivate(document.getElementById("f1-panel-close"), function () { f1ClosePanel(); });

  const onClick = function (id, action) {
    const el = document.getElementById(id);
    if (el) el.addEventListener("click", action);
  };
  onClick("f1-disk-page-prev", function () { f1ChangeDiskFanPage(-1); });
  onClick("f1-disk-page-next", function () { f1ChangeDiskFanPage(1); });
  onClick("f1-new-disk-btn", function () { f1CreateDisk(); });
  onClick("f1-close-all-btn", function (event) { f1EjectLoadedDisk(event.currentTarget); });
  onClick("f1-clean-sweep-btn", function () { f1RunCleanSweep(); });
  onClick("f1-btn-close", function () { f1WindowCommand("windowClose"); });
  onClick("f1-btn-minimize", function () { f1WindowCommand("windowMinimize"); });
  onClick("f1-btn-fullscreen", function () { f1WindowCommand("windowFullscreen"); });

  const dragBar = document.getElementById("f1-drag-bar");
  if (dragBar) {
    dragBar.addEventListener("dblclick", function (event) {
      const target = event.target instanceof Element ? event.target : null;
      if (target && target.closest("button, #f1-win-btns")) return;
      f1WindowCommand("windowMaximize");
    });
  }

  window.addEventListener("resize", function () { f1PositionNodes(); });
  window.addEventListener("online", function () { f1UpdateConnectionStatus(); });
  window.addEventListener("offline", function () { f1UpdateConnectionStatus(); });
  f1UpdateConnectionStatus();
}

// --- Drag bar and status bar -----------------------------------------------------------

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

function f1UpdateConnectionStatus() {
  const offline = navigator.onLine === false;
  const bar = document.getElementById("f1-sbar");
  if (bar) bar.classList.toggle("is-offline", offline);
  const label = document.getElementById("f1-sb-connection");
  if (label) label.textContent = offline ? "TOBBIN OFFLINE" : "TOBBIN ONLINE";
}

// --- Focus and highlight -----------------------------------------------------------------

function f1FocusNode(id) {
  for (const node of F1_NODES) {
    const el = document.getElementById("f1-node-" + node.id);
    if (el) el.classList.remove("focused");
  }
  const el = document.getElementById("f1-node-" + id);
  if (el) el.classList.add("focused");
  f1FocusedNode = id;
}

function f1PanelFocusables() {
  if (!f1ActiveSection) return [];
  const body = document.getElementById("f1-sec-" + f1ActiveSection);
  if (!body) return [];
  const all = function (selector) { return Array.from(body.querySelectorAll(selector)); };
  const one = function (id) {
    const el = document.getElementById(id);
    return el && body.contains(el) ? [el] : [];
  };
  if (f1ActiveSection === "t2") {
    return [].concat(
      all(":is(#f1-appearance-row, .f1-appearance-row) .f1-appearance-btn"),
      all(":is(#f1-textsize-row, .f1-textsize-row) .f1-textsize-card"),
      one("f1-pa-ac-input"),
      all(".f1-item-card"),
      one("f1-bug-report-btn"));
  }
  if (f1ActiveSection === "config") {
    return [].concat(
      one("f1-app-ac-input"),
      all(":is(#f1-apps-list, .f1-apps-list) .f1-btn-danger"),
      one("f1-add-win-btn"),
      all(".f1-url-add-row .f1-input"),
      all(".f1-openwith-input"),
      all("#f1-sub-files-body .f1-item-card"));
  }
  return all(".f1-item-card");
}

function f1PanelSetHighlight(el) {
  for (const marked of Array.from(document.querySelectorAll(".kbd-selected"))) marked.classList.remove("kbd-selected");
  if (!el) return;
  el.classList.add("kbd-selected");
  if (typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "nearest", inline: "nearest" });
  const card = el.closest(".f1-item-card");
  if (card) card.classList.add("kbd-selected");
}

// An index wrapped into 0 .. length-1 both ways (-1 is the last).
function f1WrapIndex(i, length) {
  const n = Math.trunc(Number(i)) || 0;
  return ((n % length) + length) % length;
}

function f1PanelSelectIdx(i) {
  const items = f1PanelFocusables();
  if (items.length === 0) return;
  f1PanelSelectedIdx = f1WrapIndex(i, items.length);
  f1PanelSetHighlight(items[f1PanelSelectedIdx]);
}

function f1FocusPanel() {
  f1PanelFocused = true;
  const panel = document.getElementById("f1-panel");
  if (panel) panel.classList.add("panel-focused");
  const items = f1PanelFocusables();
  if (items.length > 0 && (f1PanelSelectedIdx < 0 || f1PanelSelectedIdx >= items.length)) f1PanelSelectIdx(0);
}

function f1BlurPanel() {
  f1PanelFocused = false;
  f1PanelSelectedIdx = -1;
  const panel = document.getElementById("f1-panel");
  if (panel) panel.classList.remove("panel-focused");
  f1PanelSetHighlight(null);
}

function f1DiskPaneItems() {
  return Array.from(document.querySelectorAll(":is(#f1-home-disks, .f1-home-disks) .f1-disk-card"));
}

function f1DiskPaneSetHighlight(card, options) {
  for (const marked of Array.from(document.querySelectorAll(".f1-disk-card.kbd-selected"))) marked.classList.remove("kbd-selected");
  if (!card) return;
  card.classList.add("kbd-selected");
  if (options && options.focus === true) {
    const orb = card.querySelector(".f1-disk-orb-select");
    if (orb) orb.focus();
  }
}

function f1DiskPaneSelectIdx(i) {
  f1DiskPaneFocused = true;
  const cards = f1DiskPaneItems();
  if (cards.length === 0) {
    f1DiskPaneSelectedIdx = -1;
    f1DiskPaneSetHighlight(null);
    return;
  }
  f1DiskPaneSelectedIdx = f1WrapIndex(i, cards.length);
  f1DiskPaneSetHighlight(cards[f1DiskPaneSelectedIdx]);
}

function f1DiskPaneActivateSelected() {
  const cards = f1DiskPaneItems();
  if (cards.length === 0) return undefined;
  if (f1DiskPaneSelectedIdx < 0 || f1DiskPaneSelectedIdx >= cards.length) f1DiskPaneSelectIdx(0);
  const card = cards[f1DiskPaneSelectedIdx];
  const position = Number(card.dataset.diskIdx);
  if (!Number.isInteger(position)) return undefined;
  return f1HomeActivateDisk(position);
}
