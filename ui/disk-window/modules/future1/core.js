// The visible surface of the disk window: the interface layer with its
// animated backdrop, the ring of nodes around the hub, the side panel that
// shows one section at a time, the disk fan pane, the texts of the drag bar
// and the status bar, and the highlight moves the keyboard drives.
// Everything it keeps lives in the shared page state.

// The backdrop's particles (made once), its phase, its listeners (resize and
// visibility), the clock of its last step and its veil (below).
let f1BackdropParticles = null;
let f1BackdropPhase = 0;
let f1BackdropResizeHandler = null;
let f1BackdropVisibilityHandler = null;
let f1BackdropLastStep = null;
let f1BackdropVeil = null;
let f1BackdropKeyHeld = null;
let f1BackdropLastKey = -Infinity;

// The particles move as far a second as at one step a frame of a 60 Hz
// display, but are drawn only every F1_BACKDROP_STEP_MS: at a few pixels a
// second the eye does not tell the two apart, and every drawing repaints the
// window under the page. After a stall (a long task) they go on at most
// F1_BACKDROP_MAX_FRAMES frames further, never with a jump.
const F1_BACKDROP_FRAME_MS = 1000 / 60;
const F1_BACKDROP_STEP_MS = 50;
const F1_BACKDROP_MAX_FRAMES = 6;
// Keys first: for this long after a key press the backdrop stands still, so
// that the frames of someone typing draw only what the keys changed.
const F1_BACKDROP_KEY_HOLD_MS = 250;
const F1_BACKDROP_RING_RADII = [120, 190, 270, 360];

const F1_CONNECTOR_STROKE = "rgba(50,90,160,0.2)";
const F1_CONNECTOR_WIDTH = "0.5";
const F1_CONNECTOR_ACTIVE_STROKE = "rgba(80,160,240,0.6)";
const F1_CONNECTOR_ACTIVE_WIDTH = "1";
const F1_SVG_NS = "http://www.w3.org/2000/svg";
// The side panel's finishing step runs at the end of its slide, or after this
// long when no slide ends (no transition, or one that never starts).
const F1_PANEL_CLOSE_FALLBACK_MS = 500;
// The disk whose DATA the side panel shows ("" for none): a re-draw for the
// same disk keeps the reader's place, another disk starts from the top.
let f1PanelShownDiskId = "";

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
  f1BackdropLastStep = null;
  if (f1BackdropResizeHandler) window.removeEventListener("resize", f1BackdropResizeHandler);
  if (f1BackdropVisibilityHandler) document.removeEventListener("visibilitychange", f1BackdropVisibilityHandler);
  f1BackdropResizeHandler = null;
  f1BackdropVisibilityHandler = null;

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
  // Each particle's colour, made once: a string made anew for each particle
  // at each step would leave the page a heap of garbage a second.
  for (const p of f1BackdropParticles) p.fill = "rgba(58,159,223," + p.o + ")";
  const ctx = canvas.getContext("2d");
  const fit = function () {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    // A new size clears the canvas: draw it again at once, not at the next step.
    if (ctx) f1DrawBackdrop(ctx, canvas.width, canvas.height);
  };
  fit();
  f1BackdropResizeHandler = fit;
  window.addEventListener("resize", fit);
  if (!ctx) return;

  const stop = function () {
    if (f1BackdropResizeHandler === fit) {
      window.removeEventListener("resize", fit);
      f1BackdropResizeHandler = null;
    }
    if (f1BackdropVisibilityHandler === onVisibility) {
      document.removeEventListener("visibilitychange", onVisibility);
      f1BackdropVisibilityHandler = null;
    }
    if (f1BackdropKeyHeld) {
      window.removeEventListener("keydown", f1BackdropKeyHeld, true);
      f1BackdropKeyHeld = null;
    }
  };
  const frame = function (now) {
    f1CanvasRAF = null;
    if (!f1Active) {
      stop();
      return;
    }
    const since = f1BackdropLastStep === null ? null : now - f1BackdropLastStep;
    if (now - f1BackdropLastKey < F1_BACKDROP_KEY_HOLD_MS) {
      // Held still; afterwards it goes on from where it stood.
      f1BackdropLastStep = null;
    } else if (since === null || since >= F1_BACKDROP_STEP_MS - F1_BACKDROP_FRAME_MS / 2) {
      const frames = since === null ? 1 : Math.min(since / F1_BACKDROP_FRAME_MS, F1_BACKDROP_MAX_FRAMES);
      f1BackdropLastStep = now;
      f1StepBackdrop(frames, canvas.width, canvas.height);
      f1StepEndlessAnimations(frames * F1_BACKDROP_FRAME_MS);
      f1DrawBackdrop(ctx, canvas.width, canvas.height);
    }
    f1CanvasRAF = requestAnimationFrame(frame);
  };
  // Nothing is drawn while the window cannot be seen; back in view the loop
  // starts again where it stood, once.
  const onVisibility = function () {
    document.documentElement.classList.toggle("f1-unseen", document.hidden && f1Active);
    if (document.hidden || !f1Active) {
      if (f1CanvasRAF !== null) cancelAnimationFrame(f1CanvasRAF);
      f1CanvasRAF = null;
      if (!f1Active) stop();
    } else if (f1CanvasRAF === null) {
      f1BackdropLastStep = null;
      f1CanvasRAF = requestAnimationFrame(frame);
    }
  };
  f1BackdropVisibilityHandler = onVisibility;
  document.addEventListener("visibilitychange", onVisibility);
  if (!f1BackdropKeyHeld) {
    f1BackdropKeyHeld = function () { f1BackdropLastKey = performance.now(); };
    window.addEventListener("keydown", f1BackdropKeyHeld, true);
  }
  if (!document.hidden) f1CanvasRAF = requestAnimationFrame(frame);
}

// Moves every particle by `frames` frames' worth, wrapping at the edges, and
// advances the rings' phase as far.
function f1StepBackdrop(frames, w, h) {
  f1BackdropPhase += 0.005 * frames;
  for (const p of f1BackdropParticles) {
    if (w > 0) p.x = (((p.x + p.vx * frames) % w) + w) % w;
    if (h > 0) p.y = (((p.y + p.vy * frames) % h) + h) % h;
  }
}

// Whether an effect runs without end, asked once: its timing comes back as a
// new object with strings at every call, and asked at every step for every
// animation it was most of what the idle window left to the collector (some
// ten MiB a minute).
const f1EndlessEffects = new WeakMap();

// The page's endless animations (the hub's pulse, the rings of the active
// node and of the selected orb, the status dot) move on the backdrop's clock:
// each is held and set forward at the backdrop's steps, so that one frame
// draws them all with the backdrop instead of each repainting the window at
// the display's rate. They stand still with it, too. The drop target's dashed
// ring turns visibly and lives only while a drag draws every frame anyway,
// so it keeps its own pace.
function f1StepEndlessAnimations(elapsed) {
  if (typeof document.getAnimations !== "function") return;
  for (const animation of document.getAnimations()) {
    const effect = animation.effect;
    if (!effect) continue;
    let endless = f1EndlessEffects.get(effect);
    if (endless === undefined) {
      endless = effect.getTiming().iterations === Infinity;
      f1EndlessEffects.set(effect, endless);
    }
    if (!endless) continue;
    if (effect.target && effect.target.closest(".is-drop-target")) continue;
    if (animation.playState !== "paused") animation.pause();
    else animation.currentTime = (animation.currentTime || 0) + elapsed;
  }
}

// One picture of the backdrop: the particles, the four rings, then the veil.
function f1DrawBackdrop(ctx, w, h) {
  ctx.clearRect(0, 0, w, h);
  for (const p of f1BackdropParticles) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    ctx.fillStyle = p.fill;
    ctx.fill();
  }
  ctx.lineWidth = 1;
  for (let i = 0; i < F1_BACKDROP_RING_RADII.length; i++) {
    ctx.beginPath();
    ctx.arc(w / 2, h / 2, F1_BACKDROP_RING_RADII[i], 0, Math.PI * 2);
    ctx.strokeStyle = "rgba(60,100,160," + (0.04 + 0.025 * Math.sin(0.5 * f1BackdropPhase + i)) + ")";
    ctx.stroke();
  }
  const veil = f1BackdropVeilImage(w, h);
  if (veil) ctx.drawImage(veil, 0, 0);
}

// The scan lines and the vignette of the dark palette (the light one has
// neither), made once per size into an image the backdrop lays over its
// particles and rings. Drawn as layers of their own over the canvas, they
// would make each step repaint the whole window through two gradients.
function f1BackdropVeilImage(w, h) {
  if (document.documentElement.classList.contains("f1-light") || w <= 0 || h <= 0) return null;
  if (f1BackdropVeil && f1BackdropVeil.width === w && f1BackdropVeil.height === h) return f1BackdropVeil;
  const veil = document.createElement("canvas");
  veil.width = w;
  veil.height = h;
  const v = veil.getContext("2d");
  if (!v) return null;
  // Scan lines: every 5 pixels, 3 clear and 2 dark.
  v.fillStyle = "rgba(0,0,0,0.035)";
  for (let y = 3; y < h; y += 5) v.fillRect(0, y, w, 2);
  // Vignette: an ellipse of the window's proportions through its corners,
  // clear to 48 % of the way out, then darkening to the edge.
  v.save();
  v.translate(w / 2, h / 2);
  v.scale(w / h, 1);
  const gradient = v.createRadialGradient(0, 0, 0, 0, 0, (Math.SQRT2 * h) / 2);
  gradient.addColorStop(0.48, "rgba(2,3,8,0)");
  gradient.addColorStop(1, "rgba(2,3,8,0.58)");
  v.fillStyle = gradient;
  v.fillRect(-h / 2, -h / 2, h, h);
  v.restore();
  f1BackdropVeil = veil;
  return veil;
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
  const panel = document.getElementById("f1-panel");
  const fresh = !panel || !panel.classList.contains("open") || f1ActiveSection !== id ||
    (id === "config" && f1PanelShownDiskId !== String(diskId));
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
  if (panel) {
    panel.classList.remove("is-closing");
    panel.classList.add("open");
  }

  if (id === "config") f1RenderConfig();
  else if (id === "t2") f1RenderSettings();
  f1PanelShownDiskId = id === "config" ? String(diskId) : "";
  // A section opened, or another disk's DATA, is read from its top.
  const body = fresh ? document.getElementById("f1-panel-body") : null;
  if (body) body.scrollTop = 0;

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

// Scrolls the side panel the least that shows `el` whole, or shows its top
// when it is taller than the panel. Only the panel's body moves.
function f1RevealInPanel(el) {
  const body = document.getElementById("f1-panel-body");
  if (!el || !body || !body.contains(el)) return;
  const view = body.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  let delta = r.bottom > view.bottom ? r.bottom - view.bottom : 0;
  if (r.top - delta < view.top) delta = r.top - view.top;
  body.scrollTop += delta;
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
  return Array.from(document.querySelectorAll(":is(#f1-home-disks, .f1-home-disks) .f1-disk-card:not(.is-kept *)"));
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

// --- The keyboard's place through a redraw of a panel ---------------------------------

// Classes that tell a control's state, not which control it is.
const F1_PLACE_STATE_CLASSES = ["kbd-selected", "f1-sub-focused", "f1-btn-primary", "selected", "f1-openwith-set", "is-url-dragging"];

function f1PlaceSignature(el) {
  const classes = Array.from(el.classList).filter(function (name) { return !F1_PLACE_STATE_CLASSES.includes(name); });
  return el.tagName + "." + classes.sort().join(".");
}

// A control of `root` in terms a redraw keeps: its id, else its kind and
// its position among the controls of that kind.
function f1PlaceOf(el, root) {
  if (!(el instanceof Element) || !root || el === root || !root.contains(el)) return null;
  if (el.id) return { id: el.id };
  const signature = f1PlaceSignature(el);
  const same = Array.from(root.getElementsByTagName(el.tagName)).filter(function (other) {
    return f1PlaceSignature(other) === signature;
  });
  return { signature: signature, tag: el.tagName, index: same.indexOf(el) };
}

// The control of `root` at that place after a redraw: the same one, else
// the one of the same kind that took its position (the last when the list
// got shorter); null when none of that kind is left.
function f1FindPlace(place, root) {
  if (!place || !root) return null;
  if (place.id) {
    const el = document.getElementById(place.id);
    return el && root.contains(el) ? el : null;
  }
  const same = Array.from(root.getElementsByTagName(place.tag)).filter(function (other) {
    return f1PlaceSignature(other) === place.signature;
  });
  if (same.length === 0) return null;
  return same[Math.max(0, Math.min(place.index, same.length - 1))];
}

// The side panel's keyboard list as elements, and its index.
function f1PanelKeyList() {
  if (f1ActiveSection === "config") {
    return { elements: f1ConfigNavItems().map(function (item) { return item.element; }), index: f1ConfigNavIdx };
  }
  return { elements: f1PanelFocusables(), index: f1PanelFocused ? f1PanelSelectedIdx : -1 };
}

// Taken before a panel body (`root`) is drawn again: where the browser's
// focus is in it, and the highlighted entry of the panel's keyboard list.
function f1NotePanelPlace(root) {
  if (!root) return null;
  const active = document.activeElement;
  const note = { root: root, focus: null, entry: null };
  if (active && active !== root && root.contains(active)) note.focus = f1PlaceOf(active, root);
  const list = f1PanelKeyList();
  const element = list.index >= 0 ? list.elements[list.index] : null;
  if (element) note.entry = { section: f1ActiveSection, element: element, place: f1PlaceOf(element, root), index: list.index };
  return note;
}

// After the redraw: the highlight is shown on the entry it was on, or on the
// one that took its place, or (gone with its kind) on the entry now at its
// index; the focus goes back to the control it was on, or to the one that
// took its place, or to the body's first button, unless it has gone on
// somewhere else meanwhile.
function f1RestorePanelPlace(note) {
  if (!note) return;
  const entry = note.entry;
  if (entry && entry.section === f1ActiveSection) {
    const list = f1PanelKeyList();
    const element = entry.element.isConnected ? entry.element : f1FindPlace(entry.place, note.root);
    let at = element ? list.elements.indexOf(element) : -1;
    if (at < 0) at = Math.min(entry.index, list.elements.length - 1);
    if (f1ActiveSection === "config") {
      f1ConfigSetHighlight(at);
    } else if (at < 0) {
      f1PanelSelectedIdx = -1;
      f1PanelSetHighlight(null);
    } else {
      f1PanelSelectIdx(at);
    }
  }
  const active = document.activeElement;
  if (note.focus && note.root.isConnected && (!active || active === document.body)) {
    const target = f1FindPlace(note.focus, note.root) || note.root.querySelector("button:not([disabled])");
    if (target && typeof target.focus === "function") target.focus();
  }
}
