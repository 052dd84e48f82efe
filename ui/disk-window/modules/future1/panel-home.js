// The disk fan, the operations on disks, and loading them.

// --- Disk fan: constants ----------------------------------------------------------

// Orb sizes, tried smallest first: each holds more lines of its name.
const F1_ADAPTIVE_DISK_SIZE_CANDIDATES = [
  { size: 76, lines: 2, padding: "15px 9px 18px" },
  { size: 104, lines: 3, padding: "18px 12px 20px" },
  { size: 132, lines: 5, padding: "18px 14px 20px" },
  { size: 160, lines: 7, padding: "18px 16px 20px" },
];

// The base orb size when the style sheet gives none.
const F1_DISK_ORB_FALLBACK_SIZE = 76;
// The fan opens up to this far either side of the way out from the hub.
const F1_DISK_FAN_MAX_ANGLE = 82 * Math.PI / 180;
const F1_DISK_FAN_POLAR_RINGS = 32;
const F1_DISK_FAN_PLAIN_RINGS = 16;
// The bounded search: its grid step and the most states one layout may try.
const F1_DISK_FAN_SEARCH_STEP = 20;
const F1_DISK_FAN_SEARCH_STATES = 4096;
// The entrance stagger, capped so that a long page does not keep orbs waiting.
const F1_DISK_FAN_STAGGER_MS = 42;
const F1_DISK_FAN_STAGGER_STEPS = 9;
// The DATA button under an orb: 23 px either side of its centre, from 10 px
// above the orb's bottom to 18 px below it.
const F1_DISK_ACTION_HALF_WIDTH = 23;
const F1_DISK_ACTION_OVERLAP = 10;
const F1_DISK_ACTION_DROP = 18;

// The orb sizes of the last draw, by list position.
let f1DiskFanMeasured = [];
// The name field of a rename in progress, and the list a draw read while it
// was open (undefined when none did).
let f1DiskRenameField = null;
let f1DiskFanHeldList;
// The disk whose rename has just ended: the next draw gives its orb the
// focus, unless the user has put the focus somewhere else meanwhile.
let f1DiskFanFocusAfterRename = "";
// The sizes, the empty fan's place and the pages of the last draw, with what
// they were worked out from: a page turn or a redraw of the same disks in the
// same room reuses them instead of measuring every name and laying out every
// page again, which on each turn cost far more than the page it shows.
let f1DiskFanPlan = null;

// The pages shown since the last draw, each with its cards and connectors,
// and what they were drawn from. WebKit keeps memory for every card it lays
// out, so a page turn shows a page drawn before rather than drawing it again;
// any other draw drops them all.
let f1DiskFanKept = null;

// --- Disk fan: reading and drawing -----------------------------------------------------

// Only the newest of overlapping renders may draw: an older answer of
// get_disks must never overwrite a newer one.
async function f1RenderHome(options) {
  const token = ++f1HomeRenderToken;
  const disks = await electronAPI.getDisks();
  if (token !== f1HomeRenderToken) return;
  if (f1DiskFanDrawHeld(disks)) return;
  f1HomeDisks = Array.isArray(disks) ? disks : [];
  f1RenderDiskFanPage(options);
}

// A draw would take away the name field of a rename in progress, and with
// it the text typed so far: while one is open, draws wait, and the rename's
// own draw at its end shows the newest list. The shown cards keep the list
// they were drawn from meanwhile, so that their positions still name them.
function f1DiskFanDrawHeld(disks) {
  if (f1DiskRenameField && !f1DiskRenameField.isConnected) f1EndDiskRename(f1DiskRenameField);
  if (!f1DiskRenameField) return false;
  if (disks !== undefined) f1DiskFanHeldList = disks;
  return true;
}

function f1EndDiskRename(field, id) {
  if (f1DiskRenameField !== field) return;
  f1DiskRenameField = null;
  f1DiskFanFocusAfterRename = id === undefined ? "" : String(id);
  if (f1DiskFanHeldList !== undefined) f1HomeDisks = Array.isArray(f1DiskFanHeldList) ? f1DiskFanHeldList : [];
  f1DiskFanHeldList = undefined;
}

function f1RenderDiskFanPage(options) {
  const opts = options || {};
  const section = document.getElementById("f1-sec-home");
  if (!section) return;
  if (f1DiskFanDrawHeld()) return;

  const marked = section.querySelector(".f1-disk-card.kbd-selected");
  const highlightId = f1HasText(opts.focusedId)
    ? String(opts.focusedId)
    : (marked ? marked.dataset.diskId || "" : "");
  const active = document.activeElement;
  const orbHadFocus = !!active && !!active.classList && active.classList.contains("f1-disk-orb-select");
  const focusLost = !active || active === document.body || !active.isConnected || active.classList.contains("f1-card-rename");
  const focusOrbOf = focusLost ? f1DiskFanFocusAfterRename : "";
  f1DiskFanFocusAfterRename = "";

  const list = document.createElement("div");
  list.id = "f1-home-disks";
  list.setAttribute("role", "list");
  list.setAttribute("aria-label", "Disks in saved order");
  if (opts.animate !== true) list.classList.add("is-settled");
  section.replaceChildren(list);

  const disks = Array.isArray(f1HomeDisks) ? f1HomeDisks : [];
  const scene = f1DiskFanScene();
  const plan = f1DiskFanPlanFor(list, disks, scene);
  const profiles = plan.profiles;
  f1DiskFanMeasured = profiles;

  const plain = plan.plain;
  if (!plain) return;
  f1DiskFanPages = plan.pages;

  let anchor = opts.anchorIdx;
  if (f1HasText(opts.anchorId)) {
    const at = disks.findIndex(function (disk) { return f1DiskId(disk) === String(opts.anchorId); });
    if (at >= 0) anchor = at;
  }
  if (Number.isInteger(anchor) && anchor >= 0) f1DiskFanPage = f1DiskFanPageForIndex(anchor);
  f1DiskFanPage = f1ClampDiskFanPage(f1DiskFanPage, f1DiskFanPages.length);

  const page = f1DiskFanPages[f1DiskFanPage];
  const visible = disks.slice(page.start, page.end);
  const geometry = disks.length > 0 ? page.geometry : plain;

  if (disks.length === 0) list.appendChild(f1BuildDiskEmptyState());
  const shown = f1BuildDiskFanPage(list, visible, page, disks.length, opts);
  const cards = shown.cards;

  f1ApplyAdaptiveDiskSizes(cards, profiles);
  f1ApplyDiskFanLayout(geometry, opts.animate === true, shown);
  f1DiskFanKept = disks.length > 0
    ? { plan: plan, disks: disks, state: f1DiskFanKeptState(scene), pages: new Map([[f1DiskFanPage, shown]]) }
    : null;
  f1AnimateDiskFanReorder(opts.moveFrom);
  f1UpdateDiskFanControls();

  const byId = function (id) {
    return cards.find(function (card) { return card.dataset.diskId === id; }) || null;
  };
  const target = (diskId ? byId(String(diskId)) : null) || (highlightId ? byId(highlightId) : null);
  if (target) {
    f1DiskPaneSelectedIdx = cards.indexOf(target);
    f1DiskPaneSetHighlight(target, { focus: orbHadFocus });
  } else {
    f1DiskPaneSelectedIdx = -1;
  }

  if (focusOrbOf) {
    const orb = byId(focusOrbOf) ? byId(focusOrbOf).querySelector(".f1-disk-orb-select") : null;
    if (orb) orb.focus();
  }

  if (f1HasText(opts.selectionEnterId)) f1StartDiskSelectionEnter(String(opts.selectionEnterId));
  f1RelayoutWhenFontsArrive(disks, profiles);
}

// Names are measured in the page's own font; one that is still on its way
// gives the measurement a stand-in's widths. Once the fonts are there the
// names are measured again, and the fan is laid out again only when a size
// has changed: a needless draw would also end a rename in progress.
function f1RelayoutWhenFontsArrive(disks, profiles) {
  const fonts = document.fonts;
  if (!fonts || disks.length === 0) return;
  // The set's own status also reads "loading" for work that changes no face.
  let arriving = false;
  fonts.forEach(function (face) { if (face.status === "loading") arriving = true; });
  if (!arriving) return;
  fonts.ready.then(function () {
    // A later draw measured with whatever had arrived by then.
    if (f1DiskFanMeasured !== profiles || !f1DiskPaneOpen) return;
    const list = document.getElementById("f1-home-disks");
    if (!list) return;
    const again = f1MeasureAdaptiveDiskProfiles(list, disks);
    if (again.some(function (profile, i) { return profile !== profiles[i]; })) f1ScheduleDiskFanLayout();
  }, function () {});
}

// What the sizes and pages depend on: the names in order, the fan's room
// and obstacles, and the font the names are measured in. Not every engine
// tells when a face has arrived, so the font is judged by the size of one
// sample name, measured like the names themselves.
function f1DiskFanPlanKey(list, disks, scene) {
  if (!scene || !list) return null;
  const probe = document.createElement("div");
  probe.className = "f1-disk-card f1-disk-size-probe";
  probe.setAttribute("aria-hidden", "true");
  probe.appendChild(f1BuildDiskOrbButton("00", "Disk number 00 \u00e9\u0151 WMmw", ""));
  f1SetAdaptiveDiskProfile(probe, F1_ADAPTIVE_DISK_SIZE_CANDIDATES[0]);
  list.appendChild(probe);
  const name = probe.querySelector(".f1-card-name");
  const font = [name.scrollWidth, name.scrollHeight, name.getBoundingClientRect().width];
  probe.remove();
  return JSON.stringify([
    disks.map(f1DiskName),
    scene.width, scene.height, scene.panelLeft, scene.anchor, scene.obstacles, scene.orbSize, font,
  ]);
}

function f1DiskFanPlanFor(list, disks, scene) {
  const key = f1DiskFanPlanKey(list, disks, scene);
  if (key !== null && f1DiskFanPlan !== null && f1DiskFanPlan.key === key) return f1DiskFanPlan;
  const profiles = f1MeasureAdaptiveDiskProfiles(list, disks);
  const plain = scene ? f1DiskFanGeometry(null, scene) : null;
  const pages = plain ? f1BuildAdaptiveDiskPages(profiles, scene) : null;
  f1DiskFanPlan = { key: key, profiles: profiles, plain: plain, pages: pages };
  return f1DiskFanPlan;
}

function f1LayoutDiskFan() {
  if (!f1DiskPaneOpen) return;
  f1RenderDiskFanPage(f1DiskFanAnchorFromDom());
}

function f1ChangeDiskFanPage(delta) {
  const count = Array.isArray(f1DiskFanPages) ? f1DiskFanPages.length : 0;
  const current = f1ClampDiskFanPage(f1DiskFanPage, count);
  const target = f1ClampDiskFanPage(current + (Math.trunc(Number(delta)) || 0), count);
  if (target === current) return;
  if (f1TurnToKeptDiskFanPage(current, target)) return;
  f1DiskFanPage = target;
  f1DiskPaneSelectedIdx = -1;
  f1RenderDiskFanPage();
}

// What the kept pages show besides the disks and the room: when any of it
// has changed they are drawn again. `measured`: the fan's size, when the
// caller has just read it (reading it again after a draw lays the page out
// once more).
function f1DiskFanKeptState(measured) {
  const fan = document.getElementById("f1-disk-fan");
  const box = measured || (fan ? fan.getBoundingClientRect() : { width: 0, height: 0 });
  const panel = document.getElementById("f1-panel");
  return JSON.stringify([
    String(diskId || ""), String(loadedDiskId || ""), String(launchingDiskId || ""), f1ActiveSection,
    !!panel && panel.classList.contains("open"), box.width, box.height,
  ]);
}

// One page's cards (in a wrapper that lays out as if absent) and its
// connectors, so that a page is hidden or shown by one change.
function f1BuildDiskFanPage(list, visible, page, total, options) {
  const group = document.createElement("div");
  group.className = "f1-disk-fan-page";
  group.setAttribute("role", "none");
  const cards = visible.map(function (disk, i) {
    const card = f1BuildDiskCard(disk, page.start + i, total, options);
    group.appendChild(card);
    return card;
  });
  list.appendChild(group);
  const links = document.createElementNS(F1_SVG_NS, "g");
  links.setAttribute("class", "f1-disk-fan-page-links");
  return { group: group, links: links, cards: cards };
}

// A turn to a page shown since the last draw shows it again, and a turn to
// a new one draws only that page; false when the pages must be drawn anew.
function f1TurnToKeptDiskFanPage(current, target) {
  const kept = f1DiskFanKept;
  const list = document.getElementById("f1-home-disks");
  if (!kept || !list || !kept.pages.has(current) || kept.pages.get(current).group.parentNode !== list) return false;
  if (kept.plan !== f1DiskFanPlan || kept.disks !== f1HomeDisks || kept.plan.pages !== f1DiskFanPages) return false;
  if (!f1DiskPaneOpen || f1DiskFanDrawHeld() || kept.state !== f1DiskFanKeptState()) return false;

  const leaving = kept.pages.get(current);
  const active = document.activeElement;
  const orbHadFocus = !!active && leaving.group.contains(active) && active.classList.contains("f1-disk-orb-select");
  if (active && leaving.group.contains(active)) active.blur();
  f1DiskPaneSetHighlight(null);
  leaving.group.classList.add("is-kept");
  leaving.links.classList.add("is-kept");

  f1DiskFanPage = target;
  const page = f1DiskFanPages[target];
  let shown = kept.pages.get(target);
  if (shown) {
    shown.group.classList.remove("is-kept");
    shown.links.classList.remove("is-kept");
  } else {
    list.classList.add("is-settled");
    shown = f1BuildDiskFanPage(list, f1HomeDisks.slice(page.start, page.end), page, f1HomeDisks.length, {});
    f1ApplyAdaptiveDiskSizes(shown.cards, kept.plan.profiles);
    f1ApplyDiskFanLayout(page.geometry, false, shown, true);
    kept.pages.set(target, shown);
  }
  f1UpdateDiskFanControls();

  const selected = diskId ? shown.cards.find(function (card) { return card.dataset.diskId === String(diskId); }) : null;
  f1DiskPaneSelectedIdx = selected ? shown.cards.indexOf(selected) : -1;
  if (selected) f1DiskPaneSetHighlight(selected, { focus: orbHadFocus });
  return true;
}

function f1RevealDiskInFan(id) {
  const at = (Array.isArray(f1HomeDisks) ? f1HomeDisks : []).findIndex(function (disk) {
    return f1DiskId(disk) === String(id);
  });
  if (at >= 0) f1DiskFanPage = f1DiskFanPageForIndex(at);
}

function f1DiskFanPageForIndex(position, pages) {
  const list = Array.isArray(pages) ? pages : (Array.isArray(f1DiskFanPages) ? f1DiskFanPages : []);
  for (let i = 0; i < list.length; i++) {
    if (position >= list[i].start && position < list[i].end) return i;
  }
  return Math.max(0, list.length - 1);
}

function f1ClampDiskFanPage(page, count) {
  const n = Number.isInteger(page) ? page : 0;
  return Math.max(0, Math.min(n, Math.max(1, count) - 1));
}

// The highlighted card, else the first one, keeps its page through a relayout.
function f1DiskFanAnchorFromDom() {
  const cards = f1DiskPaneItems();
  let highlighted = Number.isInteger(f1DiskPaneSelectedIdx) && f1DiskPaneSelectedIdx >= 0 && f1DiskPaneSelectedIdx < cards.length
    ? cards[f1DiskPaneSelectedIdx]
    : null;
  if (!highlighted) highlighted = cards.find(function (card) { return card.classList.contains("kbd-selected"); }) || null;
  const card = highlighted || cards[0];
  const result = { anchorId: "", focusedId: highlighted ? highlighted.dataset.diskId || "" : "" };
  if (card) {
    result.anchorId = card.dataset.diskId || "";
    const position = Number(card.dataset.diskIdx);
    if (card.dataset.diskIdx !== undefined && card.dataset.diskIdx !== "" && Number.isFinite(position) && position >= 0) {
      result.anchorIdx = position;
    }
  }
  return result;
}

// --- Disk fan: cards -----------------------------------------------------------------

function f1HasText(value) {
  return value !== undefined && value !== null && value !== "";
}

function f1DiskId(disk) {
  return disk && disk.id !== undefined && disk.id !== null ? String(disk.id) : "";
}

function f1DiskName(disk) {
  return disk && disk.name !== undefined && disk.name !== null ? String(disk.name) : "";
}

// A list position as the orbs and the page label count: 01 for the first.
function f1DiskSlotNumber(position) {
  return String(position + 1).padStart(2, "0");
}

// What the card says about its disk: the orb's state line and the spoken state.
function f1DiskCardState(id) {
  const selected = !!diskId && id === String(diskId);
  const loaded = !!loadedDiskId && id === String(loadedDiskId);
  if (launchingDiskId && id === String(launchingDiskId)) return { line: "LOADING", spoken: "Loading.", loading: true };
  if (selected && loaded) return { line: "EDIT · LIVE", spoken: "Editing data and currently loaded.", loading: false };
  if (selected) return { line: "EDITING", spoken: "Editing data.", loading: false };
  if (loaded) return { line: "LOADED", spoken: "Currently loaded.", loading: false };
  return { line: "", spoken: "Ready.", loading: false };
}

function f1BuildDiskOrbButton(slotText, nameText, stateText) {
  const orb = document.createElement("button");
  orb.type = "button";
  orb.className = "f1-disk-orb-select";
  const slot = document.createElement("span");
  slot.className = "f1-disk-slot-number";
  slot.setAttribute("aria-hidden", "true");
  slot.textContent = slotText;
  const name = document.createElement("span");
  name.className = "f1-card-name";
  name.textContent = nameText;
  const state = document.createElement("span");
  state.className = "f1-disk-orb-state";
  state.setAttribute("aria-hidden", "true");
  state.textContent = stateText;
  orb.append(slot, name, state);
  return orb;
}

function f1BuildDiskCard(disk, position, total, options) {
  const id = f1DiskId(disk);
  const name = f1DiskName(disk);
  const selected = !!diskId && id === String(diskId);
  const loaded = !!loadedDiskId && id === String(loadedDiskId);
  const state = f1DiskCardState(id);

  const card = document.createElement("div");
  card.className = "f1-disk-card";
  if (selected) card.classList.add("is-selected");
  if (loaded) card.classList.add("is-loaded");
  if (selected && options && f1HasText(options.selectionEnterId) && String(options.selectionEnterId) === id) {
    card.classList.add("is-selection-entering");
  }
  card.setAttribute("role", "listitem");
  card.dataset.diskIdx = String(position);
  card.dataset.diskId = id;

  const orb = f1BuildDiskOrbButton(f1DiskSlotNumber(position), name, state.line);
  const title = (state.loading ? "Loading " : "Load ") + name;
  orb.title = title;
  orb.setAttribute("aria-label", title + ". Position " + (position + 1) + " of " + total + ". " + state.spoken);
  orb.setAttribute("aria-busy", state.loading ? "true" : "false");
  if (loaded) orb.setAttribute("aria-current", "true");

  const data = document.createElement("button");
  data.type = "button";
  data.className = "f1-disk-load-btn";
  data.textContent = "DATA";
  data.title = "Open data for " + name;
  data.setAttribute("aria-label", "Open data for " + name);
  data.setAttribute("aria-controls", "f1-panel");
  const panel = document.getElementById("f1-panel");
  const editingHere = selected && f1ActiveSection === "config" && !!panel && panel.classList.contains("open");
  data.setAttribute("aria-expanded", editingHere ? "true" : "false");

  card.append(orb, data);
  f1WireDiskCard(card, disk, position);
  return card;
}

function f1BuildDiskEmptyState() {
  const empty = document.createElement("div");
  empty.className = "f1-disk-empty-state";
  const text = document.createElement("span");
  text.textContent = "NO DISKS";
  const add = document.createElement("button");
  add.type = "button";
  add.id = "f1-empty-new-disk-btn";
  add.textContent = "+";
  add.setAttribute("aria-label", "Create your first disk");
  add.addEventListener("click", function () { f1CreateDisk(); });
  empty.append(text, add);
  return empty;
}

// --- Disk fan: orb sizes ---------------------------------------------------------------

function f1SetAdaptiveDiskProfile(card, profile) {
  if (!card || !profile) return;
  card.style.setProperty("--f1-adaptive-orb-size", profile.size + "px");
  card.style.setProperty("--f1-adaptive-name-lines", String(profile.lines));
  card.style.setProperty("--f1-adaptive-orb-padding", profile.padding);
}

function f1DiskNameIsClipped(card) {
  const name = card ? card.querySelector(".f1-card-name") : null;
  if (!name) return false;
  return name.scrollHeight - name.clientHeight > 1 || name.scrollWidth - name.clientWidth > 1;
}

// The first profile under which the name shows whole; the largest when none does.
function f1FitAdaptiveDiskCard(card) {
  for (const profile of F1_ADAPTIVE_DISK_SIZE_CANDIDATES) {
    f1SetAdaptiveDiskProfile(card, profile);
    if (!f1DiskNameIsClipped(card)) return profile;
  }
  return F1_ADAPTIVE_DISK_SIZE_CANDIDATES[F1_ADAPTIVE_DISK_SIZE_CANDIDATES.length - 1];
}

// The profile of every disk, by list position, measured on a hidden card
// once per distinct name. Every distinct name has a probe of its own, and
// each profile is tried on all the probes still clipped at once, so that the
// page is laid out once per profile rather than once per name and profile.
function f1MeasureAdaptiveDiskProfiles(list, disks) {
  const items = Array.isArray(disks) ? disks : [];
  const host = list || document.getElementById("f1-home-disks");
  if (!host || items.length === 0) return [];
  const names = Array.from(new Set(items.map(f1DiskName)));
  const probes = names.map(function (name) {
    const probe = document.createElement("div");
    probe.className = "f1-disk-card f1-disk-size-probe";
    probe.setAttribute("aria-hidden", "true");
    const orb = f1BuildDiskOrbButton("00", name, "");
    orb.tabIndex = -1;
    probe.appendChild(orb);
    return probe;
  });
  const batch = document.createDocumentFragment();
  batch.append.apply(batch, probes);
  host.appendChild(batch);

  const byName = new Map();
  let pending = probes.map(function (probe, i) { return i; });
  for (const profile of F1_ADAPTIVE_DISK_SIZE_CANDIDATES) {
    for (const i of pending) f1SetAdaptiveDiskProfile(probes[i], profile);
    pending = pending.filter(function (i) {
      if (f1DiskNameIsClipped(probes[i])) return true;
      byName.set(names[i], profile);
      return false;
    });
    if (pending.length === 0) break;
  }
  const largest = F1_ADAPTIVE_DISK_SIZE_CANDIDATES[F1_ADAPTIVE_DISK_SIZE_CANDIDATES.length - 1];
  for (const i of pending) byName.set(names[i], largest);
  for (const probe of probes) probe.remove();
  return items.map(function (disk) { return byName.get(f1DiskName(disk)); });
}

function f1ApplyAdaptiveDiskSizes(cards, profiles) {
  const list = Array.isArray(cards) ? cards : f1DiskPaneItems();
  for (const card of list) {
    const profile = Array.isArray(profiles) ? profiles[Number(card.dataset.diskIdx)] : undefined;
    if (profile) f1SetAdaptiveDiskProfile(card, profile);
    else f1FitAdaptiveDiskCard(card);
  }
}

// --- Disk fan: placement ---------------------------------------------------------------

function f1DiskOrbBaseSize() {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--f1-disk-orb-size"));
  return Number.isFinite(value) && value > 0 ? value : F1_DISK_ORB_FALLBACK_SIZE;
}

// Everything a layout needs from the page, read once: the fan's box, the
// DISKS node as the anchor, the way out from the hub, the room left of the
// side panel, and the ring's circles to keep clear of. Positions are relative
// to the fan's top-left corner. Work that depends only on these (candidate
// places, their conflicts) is cached on it.
function f1DiskFanScene() {
  const fan = document.getElementById("f1-disk-fan");
  const homeShell = document.querySelector("#f1-node-home .f1-node-shell");
  const hub = document.getElementById("f1-hub");
  if (!fan || !homeShell || !hub) return null;
  const box = fan.getBoundingClientRect();
  const circle = function (el) {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2 - box.left, y: r.top + r.height / 2 - box.top, r: Math.max(r.width, r.height) / 2 };
  };
  const home = circle(homeShell);
  const hubCircle = circle(hub);
  const anchor = { x: home.x, y: home.y };
  const dx = anchor.x - hubCircle.x;
  const dy = anchor.y - hubCircle.y;
  const length = Math.hypot(dx, dy) || 1;
  const outward = { x: dx / length, y: dy / length };

  let panelLeft = box.width;
  const panel = document.getElementById("f1-panel");
  if (panel && (panel.classList.contains("open") || panel.classList.contains("is-closing"))) {
    panelLeft = box.width - panel.getBoundingClientRect().width;
  }

  const nav = document.getElementById("f1-nav-circle");
  const obstacles = nav ? Array.from(nav.querySelectorAll(".f1-node-shell")).map(circle) : [];
  obstacles.push(hubCircle);

  return {
    fanRect: { left: box.left, top: box.top, width: box.width, height: box.height },
    width: box.width,
    height: box.height,
    anchor: anchor,
    outward: outward,
    perpendicular: { x: -outward.y, y: outward.x },
    panelLeft: Math.max(0, panelLeft),
    obstacles: obstacles,
    orbSize: f1DiskOrbBaseSize(),
    cache: new Map(),
  };
}

function f1DiskFanCached(scene, key, make) {
  let value = scene.cache.get(key);
  if (value === undefined) {
    value = make();
    scene.cache.set(key, value);
  }
  return value;
}

// Where the centre of an orb of size d may lie.
function f1DiskFanBounds(scene, d) {
  const f = d / 2 + 14;
  return { left: f + 8, right: scene.panelLeft - f - 8, top: f + 8, bottom: scene.height - f - 8 };
}

function f1DiskFanInBounds(scene, x, y, d) {
  const b = f1DiskFanBounds(scene, d);
  return x >= b.left && x <= b.right && y >= b.top && y <= b.bottom
    && x - F1_DISK_ACTION_HALF_WIDTH >= 8
    && x + F1_DISK_ACTION_HALF_WIDTH <= scene.panelLeft - 8
    && y + d / 2 + F1_DISK_ACTION_DROP <= scene.height - 8;
}

// The distance from a point to the nearest point of an orb's DATA button (0 inside).
function f1DistanceToAction(px, py, x, y, d) {
  const top = y + d / 2 - F1_DISK_ACTION_OVERLAP;
  const nx = Math.max(x - F1_DISK_ACTION_HALF_WIDTH, Math.min(px, x + F1_DISK_ACTION_HALF_WIDTH));
  const ny = Math.max(top, Math.min(py, top + F1_DISK_ACTION_OVERLAP + F1_DISK_ACTION_DROP));
  return Math.hypot(px - nx, py - ny);
}

function f1DiskCardsClear(x1, y1, d1, x2, y2, d2) {
  const dx = x1 - x2;
  const dy = y1 - y2;
  const reach = d1 / 2 + d2 / 2 + 40;
  // Beyond this no circle or button of one can come near the other's.
  if (dx >= reach || dx <= -reach || dy >= reach || dy <= -reach) return true;
  if (Math.hypot(dx, dy) < d1 / 2 + d2 / 2 + 8) return false;
  if (f1DistanceToAction(x1, y1, x2, y2, d2) < d1 / 2 + 6) return false;
  if (f1DistanceToAction(x2, y2, x1, y1, d1) < d2 / 2 + 6) return false;
  const top1 = y1 + d1 / 2 - F1_DISK_ACTION_OVERLAP;
  const top2 = y2 + d2 / 2 - F1_DISK_ACTION_OVERLAP;
  const height = F1_DISK_ACTION_OVERLAP + F1_DISK_ACTION_DROP;
  const width = 2 * F1_DISK_ACTION_HALF_WIDTH;
  return Math.abs(dx) >= width + 6 || top1 + height + 6 <= top2 || top2 + height + 6 <= top1;
}

// Inside the bounds and clear of the ring's circles and the hub.
function f1DiskFitsAlone(scene, x, y, d) {
  if (!f1DiskFanInBounds(scene, x, y, d)) return false;
  for (const o of scene.obstacles) {
    if (Math.hypot(x - o.x, y - o.y) < d / 2 + o.r + 22) return false;
    if (f1DistanceToAction(o.x, o.y, x, y, d) < o.r + 8) return false;
  }
  return true;
}

// The smallest distance from a point to the edge of an obstacle.
function f1DiskFanClearance(scene, x, y) {
  let least = Infinity;
  for (const o of scene.obstacles) least = Math.min(least, Math.hypot(x - o.x, y - o.y) - o.r);
  return least;
}

function f1BestClearance(scene, points) {
  let best = null;
  let bestClearance = -Infinity;
  for (const p of points) {
    const c = f1DiskFanClearance(scene, p.x, p.y);
    if (best === null || c > bestClearance || (c === bestClearance && (p.y < best.y || (p.y === best.y && p.x < best.x)))) {
      best = p;
      bestClearance = c;
    }
  }
  return best;
}

// One ring of the polar lattice around the anchor, sorted by y, then x.
function f1DiskFanRing(scene, radius, spacing) {
  const step = 2 * Math.asin(Math.min(0.96, spacing / (2 * radius)));
  const n = Math.max(0, Math.floor(F1_DISK_FAN_MAX_ANGLE / step + 1e-9));
  const points = [];
  for (let i = -n; i <= n; i++) {
    const c = radius * Math.cos(i * step);
    const s = radius * Math.sin(i * step);
    points.push({
      x: scene.anchor.x + scene.outward.x * c + scene.perpendicular.x * s,
      y: scene.anchor.y + scene.outward.y * c + scene.perpendicular.y * s,
    });
  }
  points.sort(function (a, b) { return a.y - b.y || a.x - b.x; });
  return points;
}

// The places first fit tries, in order: the polar lattice, then a grid by
// distance from the anchor; one place per half-pixel cell.
function f1DiskFanCandidates(scene) {
  return f1DiskFanCached(scene, "candidates", function () {
    const g = Math.max(36, (scene.orbSize + 14) / 2);
    const seen = new Set();
    const out = [];
    const add = function (p) {
      const key = Math.round(p.x * 2) + "," + Math.round(p.y * 2);
      if (seen.has(key)) return;
      seen.add(key);
      out.push(p);
    };
    const limit = 1.5 * Math.max(scene.width, scene.height);
    for (let k = 0; k < F1_DISK_FAN_POLAR_RINGS; k++) {
      const r = scene.orbSize + 24 + k * g;
      f1DiskFanRing(scene, r, g).forEach(add);
      if (r > limit) break;
    }
    const inset = scene.orbSize / 2 + 22;
    const grid = [];
    for (let x = inset; x <= scene.panelLeft - inset + 0.5; x += g) {
      for (let y = inset; y <= scene.height - inset + 0.5; y += g) {
        grid.push({ x: x, y: y, dist: Math.hypot(x - scene.anchor.x, y - scene.anchor.y) });
      }
    }
    grid.sort(function (a, b) { return a.dist - b.dist || a.y - b.y || a.x - b.x; });
    for (const p of grid) add({ x: p.x, y: p.y });
    return out;
  });
}

// Which candidates an orb of size d may take with nothing else placed.
function f1DiskFanAloneMask(scene, d) {
  return f1DiskFanCached(scene, "alone:" + d, function () {
    return f1DiskFanCandidates(scene).map(function (p) { return f1DiskFitsAlone(scene, p.x, p.y, d); });
  });
}

function f1DiskFanGeometry(sizes, scene) {
  const s = scene || f1DiskFanScene();
  if (!s) return null;
  return Array.isArray(sizes) ? f1AdaptiveDiskFanGeometry(s, sizes) : f1PlainDiskFanGeometry(s);
}

function f1AdaptiveDiskFanGeometry(scene, sizes) {
  const n = sizes.length;
  const order = sizes.map(function (d, i) { return i; });
  order.sort(function (a, b) { return sizes[b] - sizes[a] || a - b; });
  const candidates = f1DiskFanCandidates(scene);
  let slots = new Array(n).fill(null);
  const placed = [];

  for (const i of order) {
    const d = sizes[i];
    const alone = f1DiskFanAloneMask(scene, d);
    let found = null;
    for (let c = 0; c < candidates.length && !found; c++) {
      if (!alone[c]) continue;
      const p = candidates[c];
      let clear = true;
      for (const q of placed) {
        if (!f1DiskCardsClear(p.x, p.y, d, q.x, q.y, q.size)) {
          clear = false;
          break;
        }
      }
      if (clear) found = p;
    }
    // A lone disk is always shown, where it is least in the way.
    if (!found && n === 1) {
      const inside = candidates.filter(function (p) { return f1DiskFanInBounds(scene, p.x, p.y, d); });
      found = inside.length > 0 ? f1BestClearance(scene, inside) : { x: d / 2 + 22, y: d / 2 + 22 };
    }
    if (found) {
      slots[i] = { x: found.x, y: found.y, size: d };
      placed.push(slots[i]);
    }
  }

  let fitsAll = slots.every(Boolean);
  if (!fitsAll) {
    const searched = f1DiskFanSearch(scene, sizes, order);
    if (searched) {
      slots = searched;
      fitsAll = true;
    }
  }
  return { fanRect: scene.fanRect, anchor: scene.anchor, outward: scene.outward, orbSize: scene.orbSize, slots: slots, fitsAll: fitsAll };
}

// The grid values from lo to hi: both ends and every multiple of the step between.
function f1DiskFanSearchValues(lo, hi) {
  if (hi < lo) return [];
  const values = [lo];
  for (let v = Math.ceil(lo / F1_DISK_FAN_SEARCH_STEP) * F1_DISK_FAN_SEARCH_STEP; v <= hi; v += F1_DISK_FAN_SEARCH_STEP) {
    if (v !== values[values.length - 1]) values.push(v);
  }
  if (hi !== values[values.length - 1]) values.push(hi);
  return values;
}

// The bounded search's places for size d, in the order it tries them: the
// smallest orbs take the outermost places first; a larger orb goes where it
// blocks the fewest small places, nearest the hub first. Each set keeps the
// conflicts of its places with the places of other sizes, found once.
function f1DiskFanSearchSet(scene, d, minSize) {
  return f1DiskFanCached(scene, "search:" + d + ":" + minSize, function () {
    const b = f1DiskFanBounds(scene, d);
    const xs = f1DiskFanSearchValues(b.left, b.right);
    const ys = f1DiskFanSearchValues(b.top, b.bottom);
    const points = [];
    for (const x of xs) {
      for (const y of ys) {
        if (!f1DiskFitsAlone(scene, x, y, d)) continue;
        const projection = (x - scene.anchor.x) * scene.outward.x + (y - scene.anchor.y) * scene.outward.y;
        points.push({ x: x, y: y, projection: projection, freedom: 0 });
      }
    }
    if (d === minSize) {
      points.sort(function (p, q) { return q.projection - p.projection || p.y - q.y || p.x - q.x; });
    } else {
      const small = f1DiskFanSearchSet(scene, minSize, minSize).points;
      for (const p of points) {
        let free = 0;
        for (const q of small) if (f1DiskCardsClear(p.x, p.y, d, q.x, q.y, minSize)) free++;
        p.freedom = free;
      }
      points.sort(function (p, q) {
        return q.freedom - p.freedom || p.projection - q.projection || p.y - q.y || p.x - q.x;
      });
    }
    return { size: d, points: points, conflicts: new Map() };
  });
}

// The places of `other` that an orb of this set's size at place i would block.
function f1DiskFanConflicts(set, i, other) {
  const key = i + ":" + other.size;
  let list = set.conflicts.get(key);
  if (!list) {
    const p = set.points[i];
    const found = [];
    for (let j = 0; j < other.points.length; j++) {
      const q = other.points[j];
      if (!f1DiskCardsClear(p.x, p.y, set.size, q.x, q.y, other.size)) found.push(j);
    }
    list = Int32Array.from(found);
    set.conflicts.set(key, list);
  }
  return list;
}

// Places every disk of the page on the search grid, largest first, trying at
// most F1_DISK_FAN_SEARCH_STATES states; null when that finds no arrangement.
function f1DiskFanSearch(scene, sizes, order) {
  const minSize = Math.min.apply(null, sizes);
  const distinct = Array.from(new Set(sizes));
  const sets = new Map();
  for (const d of distinct) sets.set(d, f1DiskFanSearchSet(scene, d, minSize));
  // How many placed orbs block each place; a place is viable at 0.
  const blocked = new Map();
  for (const d of distinct) blocked.set(d, new Int32Array(sets.get(d).points.length));
  const n = order.length;
  const remaining = new Array(n);
  for (let k = n - 1; k >= 0; k--) {
    remaining[k] = 1 + (k + 1 < n && sizes[order[k + 1]] === sizes[order[k]] ? remaining[k + 1] : 0);
  }
  const chosen = new Array(n);
  let states = 0;

  const mark = function (set, i, delta) {
    for (const d of distinct) {
      const counts = blocked.get(d);
      const list = f1DiskFanConflicts(set, i, sets.get(d));
      for (let j = 0; j < list.length; j++) counts[list[j]] += delta;
    }
  };

  const step = function (k, previous) {
    if (k === n) return true;
    if (states >= F1_DISK_FAN_SEARCH_STATES) return false;
    states++;
    const d = sizes[order[k]];
    const set = sets.get(d);
    const counts = blocked.get(d);
    const start = k > 0 && sizes[order[k - 1]] === d ? previous + 1 : 0;
    const viable = [];
    for (let i = start; i < set.points.length; i++) if (counts[i] === 0) viable.push(i);
    if (viable.length < remaining[k]) return false;
    for (const i of viable) {
      mark(set, i, 1);
      chosen[k] = i;
      if (step(k + 1, i)) return true;
      mark(set, i, -1);
      if (states >= F1_DISK_FAN_SEARCH_STATES) break;
    }
    return false;
  };

  if (!step(0, -1)) return null;
  const slots = new Array(n).fill(null);
  for (let k = 0; k < n; k++) {
    const d = sizes[order[k]];
    const p = sets.get(d).points[chosen[k]];
    slots[order[k]] = { x: p.x, y: p.y, size: d };
  }
  return slots;
}

// The base-size layout that gives the empty fan its place.
function f1PlainDiskFanGeometry(scene) {
  const d = scene.orbSize;
  const f = d / 2 + 14;
  const pitch = d + 14;
  const b = f1DiskFanBounds(scene, d);
  const slots = [];
  const fits = function (p) {
    if (!f1DiskFanInBounds(scene, p.x, p.y, d)) return false;
    for (const o of scene.obstacles) if (Math.hypot(p.x - o.x, p.y - o.y) < f + o.r + 8) return false;
    for (const q of slots) if (Math.hypot(p.x - q.x, p.y - q.y) < 0.9 * pitch) return false;
    return true;
  };

  let emptyRun = 0;
  for (let k = 0; k < F1_DISK_FAN_PLAIN_RINGS; k++) {
    const r = d + 24 + k * pitch;
    let added = 0;
    for (const p of f1DiskFanRing(scene, r, pitch)) {
      if (fits(p)) {
        slots.push(p);
        added++;
      }
    }
    emptyRun = added === 0 ? emptyRun + 1 : 0;
    if (emptyRun >= 3 && r > Math.max(scene.width, scene.height)) break;
  }

  const laneX = Math.min(Math.max(scene.anchor.x + scene.outward.x * (d + 24), b.left), b.right);
  for (let y = b.top; y <= b.bottom; y += pitch) {
    const p = { x: laneX, y: y };
    if (fits(p)) slots.push(p);
  }

  if (slots.length === 0) {
    const gridStep = Math.max(24, pitch / 2);
    const grid = [];
    for (let x = b.left; x <= b.right + 0.5; x += gridStep) {
      for (let y = b.top; y <= b.bottom + 0.5; y += gridStep) grid.push({ x: x, y: y });
    }
    slots.push(grid.length > 0 ? f1BestClearance(scene, grid) : { x: b.left, y: b.top });
  }
  return { fanRect: scene.fanRect, anchor: scene.anchor, outward: scene.outward, orbSize: d, slots: slots, fitsAll: true };
}

// --- Disk fan: pages -------------------------------------------------------------------

// Each page takes the most disks, up to the page limit, whose orbs all find a
// place: the full count first, then a bisection over the smaller ones.
function f1BuildAdaptiveDiskPages(profiles, scene) {
  const list = Array.isArray(profiles) ? profiles : [];
  const s = scene || f1DiskFanScene();
  if (list.length === 0) return [{ start: 0, end: 0, geometry: s ? f1DiskFanGeometry(null, s) : null }];
  const sizes = list.map(function (p) { return p && p.size ? p.size : F1_ADAPTIVE_DISK_SIZE_CANDIDATES[0].size; });
  const pages = [];
  if (!s) {
    for (let start = 0; start < sizes.length; start += F1_ADAPTIVE_DISK_PAGE_LIMIT) {
      pages.push({ start: start, end: Math.min(sizes.length, start + F1_ADAPTIVE_DISK_PAGE_LIMIT), geometry: null });
    }
    return pages;
  }
  const cache = new Map();
  let start = 0;
  while (start < sizes.length) {
    const from = start;
    const layout = function (count) {
      const run = sizes.slice(from, from + count);
      const key = run.join(",");
      let geometry = cache.get(key);
      if (!geometry) {
        geometry = f1DiskFanGeometry(run, s);
        cache.set(key, geometry);
      }
      return geometry;
    };
    const max = Math.min(F1_ADAPTIVE_DISK_PAGE_LIMIT, sizes.length - from);
    let kept = null;
    const full = layout(max);
    if (full.fitsAll) {
      kept = { count: max, geometry: full };
    } else {
      let low = 1;
      let high = max - 1;
      while (low <= high) {
        const count = Math.ceil((low + high) / 2);
        const geometry = layout(count);
        if (geometry.fitsAll) {
          kept = { count: count, geometry: geometry };
          low = count + 1;
        } else {
          high = count - 1;
        }
      }
    }
    // A lone disk always has a place; this only guards the loop.
    if (!kept) kept = { count: 1, geometry: layout(1) };
    pages.push({ start: from, end: from + kept.count, geometry: kept.geometry });
    start = from + kept.count;
  }
  return pages;
}

// --- Disk fan: applying a layout -------------------------------------------------------------

function f1PlaceOnFan(el, slot, anchor) {
  el.style.setProperty("--f1-fan-x", slot.x + "px");
  el.style.setProperty("--f1-fan-y", slot.y + "px");
  el.style.setProperty("--f1-fan-from-x", (anchor.x - slot.x) + "px");
  el.style.setProperty("--f1-fan-from-y", (anchor.y - slot.y) + "px");
}

// Places one page's cards (`shown`, from f1BuildDiskFanPage) and draws their
// connectors into its group: in place of all others, or beside the kept
// pages' when `besideKept`.
function f1ApplyDiskFanLayout(geometry, animate, shown, besideKept) {
  if (!geometry) return;
  const svg = document.getElementById("f1-disk-fan-svg");
  if (svg) svg.setAttribute("viewBox", "0 0 " + geometry.fanRect.width + " " + geometry.fanRect.height);
  const connectors = document.getElementById("f1-disk-fan-connectors");
  if (connectors) {
    if (besideKept !== true) connectors.replaceChildren();
    connectors.appendChild(shown.links);
  }

  const links = [];
  shown.cards.forEach(function (card, i) {
    const slot = geometry.slots[i];
    if (!slot) return;
    const delay = Math.min(i, F1_DISK_FAN_STAGGER_STEPS) * F1_DISK_FAN_STAGGER_MS + "ms";
    card.dataset.slotX = String(slot.x);
    card.dataset.slotY = String(slot.y);
    f1PlaceOnFan(card, slot, geometry.anchor);
    card.style.setProperty("--f1-fan-delay", delay);
    let cls = "f1-disk-fan-link";
    for (const state of ["is-selected", "is-loaded", "is-selection-entering"]) {
      if (card.classList.contains(state)) cls += " " + state;
    }
    links.push({ el: card, slot: slot, cls: cls, id: card.dataset.diskId || "", delay: delay });
  });
  const empty = document.querySelector("#f1-home-disks .f1-disk-empty-state");
  if (empty && geometry.slots[0]) {
    const slot = geometry.slots[0];
    f1PlaceOnFan(empty, slot, geometry.anchor);
    empty.style.setProperty("--f1-fan-delay", "0ms");
    links.push({ el: empty, slot: slot, cls: "f1-disk-fan-link", id: null, delay: null });
  }
  if (!connectors) return;

  // Every position is written before the first width is read, so the page
  // is laid out once for all the connectors.
  for (const link of links) {
    const path = document.createElementNS(F1_SVG_NS, "path");
    path.setAttribute("d", f1DiskFanPath(geometry.anchor, link.slot, link.el.offsetWidth || geometry.orbSize));
    path.setAttribute("class", link.cls + (animate ? "" : " is-settled"));
    if (link.id !== null) path.setAttribute("data-disk-link-id", link.id);
    if (link.delay !== null) path.style.setProperty("--f1-fan-delay", link.delay);
    shown.links.appendChild(path);
  }
}

function f1DiskFanNumber(value) {
  const text = value.toFixed(1);
  return text === "-0.0" ? "0.0" : text;
}

// A curve from just outside the DISKS node to just outside the orb, bowed
// away from the straight line.
function f1DiskFanPath(anchor, point, size) {
  const dx = point.x - anchor.x;
  const dy = point.y - anchor.y;
  const dist = Math.hypot(dx, dy) || 1;
  const ux = dx / dist;
  const uy = dy / dist;
  const d = Number(size) > 0 ? Number(size) : f1DiskOrbBaseSize();
  const sx = anchor.x + 34 * ux;
  const sy = anchor.y + 34 * uy;
  const ex = point.x - (d / 2 + 3) * ux;
  const ey = point.y - (d / 2 + 3) * uy;
  const bend = Math.min(28, 0.12 * dist) * (dy < 0 ? -1 : 1);
  const pt = function (x, y) { return f1DiskFanNumber(x) + " " + f1DiskFanNumber(y); };
  return "M" + pt(sx, sy) + " C" + pt(sx + 0.34 * dx, sy + 0.24 * dy + bend) + ", "
    + pt(sx + 0.7 * dx, sy + 0.76 * dy - bend) + ", " + pt(ex, ey);
}

function f1UpdateDiskFanControls() {
  const pages = Array.isArray(f1DiskFanPages) && f1DiskFanPages.length > 0 ? f1DiskFanPages : [{ start: 0, end: 0 }];
  f1DiskFanPage = f1ClampDiskFanPage(f1DiskFanPage, pages.length);
  const page = pages[f1DiskFanPage];
  const total = Array.isArray(f1HomeDisks) ? f1HomeDisks.length : 0;
  const label = document.getElementById("f1-disk-page-label");
  if (label) {
    label.textContent = total === 0
      ? "0 / 0"
      : f1DiskSlotNumber(page.start) + "\u2013" + f1DiskSlotNumber(page.end - 1) + " / " + total;
  }
  const prev = document.getElementById("f1-disk-page-prev");
  const next = document.getElementById("f1-disk-page-next");
  if (prev) prev.disabled = f1DiskFanPage <= 0;
  if (next) next.disabled = f1DiskFanPage >= pages.length - 1;
}

// --- Disk fan: motion -----------------------------------------------------------------------

function f1CardCentre(card) {
  const r = card.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}

function f1CaptureDiskFanPositions() {
  const positions = new Map();
  for (const card of f1DiskPaneItems()) positions.set(card.dataset.diskId || "", f1CardCentre(card));
  return positions;
}

// Moved cards travel from where they were; the rest stay still.
function f1AnimateDiskFanReorder(moveFrom) {
  if (!(moveFrom instanceof Map)) return;
  const moves = [];
  for (const card of f1DiskPaneItems()) {
    const from = moveFrom.get(card.dataset.diskId || "");
    if (!from) continue;
    const now = f1CardCentre(card);
    moves.push({ card: card, x: from.x - now.x, y: from.y - now.y });
  }
  for (const move of moves) {
    if (Math.hypot(move.x, move.y) < 1) continue;
    const card = move.card;
    card.style.setProperty("--f1-reorder-from-x", move.x + "px");
    card.style.setProperty("--f1-reorder-from-y", move.y + "px");
    card.classList.add("is-reordering");
    const done = function (event) {
      if (event.target !== card || event.animationName !== "f1DiskReorder") return;
      card.classList.remove("is-reordering");
      card.removeEventListener("animationend", done);
    };
    card.addEventListener("animationend", done);
  }
}

// The selected look arrives through its ordinary transitions, as on hover.
function f1StartDiskSelectionEnter(id) {
  const card = f1DiskPaneItems().find(function (c) { return c.dataset.diskId === String(id); });
  if (!card || !card.classList.contains("is-selection-entering")) return;
  const group = document.getElementById("f1-disk-fan-connectors");
  const link = group
    ? Array.from(group.querySelectorAll("path")).find(function (p) { return p.getAttribute("data-disk-link-id") === String(id); }) || null
    : null;
  // The entering style must be computed before it is taken away, or there
  // is nothing to transition from.
  void getComputedStyle(card).borderColor;
  requestAnimationFrame(function () {
    if (card.isConnected) card.classList.remove("is-selection-entering");
    if (link && link.isConnected) link.classList.remove("is-selection-entering");
  });
}

// --- Disk operations: cards, selection, new disks, rename, menu, reorder --------------

const F1_MAX_DISK_NAME_LENGTH = 32;
const F1_NEW_DISK_NAME = "NEW DISK";
// DATA closes and opens again for another disk after this pause, so the
// switch reads as a new panel and not as a change of the old one.
const F1_DATA_REOPEN_MS = 260;
// A press that moves less than this is a click, not a drag.
const F1_DISK_DRAG_THRESHOLD = 6;
// The click that comes with the release of a drag must not load the disk.
const F1_DISK_DRAG_CLICK_GRACE_MS = 140;
// The context menu keeps this far inside the window.
const F1_DISK_MENU_MARGIN = 6;

// The open context menu and the orb that gets the focus back from it.
let f1DiskMenuEl = null;
let f1DiskMenuReturnEl = null;
let f1DiskMenuRemoveKeys = null;
let f1DiskMenuPressHandler = null;
let f1DiskDragClickTimer = null;

function f1Delay(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Usage events never break what the user did.
function f1Capture(event, properties) {
  try {
    if (window.analytics && typeof window.analytics.capture === "function") window.analytics.capture(event, properties);
  } catch (error) {
    logPageError("analytics: " + errorText(error));
  }
}

function f1DiskCardById(id) {
  return f1DiskPaneItems().find(function (card) { return card.dataset.diskId === String(id); }) || null;
}

function f1DiskListPosition(id) {
  return (Array.isArray(f1HomeDisks) ? f1HomeDisks : []).findIndex(function (disk) { return f1DiskId(disk) === String(id); });
}

function f1WireDiskCard(card, disk, position) {
  const orb = card.querySelector(".f1-disk-orb-select");
  const data = card.querySelector(".f1-disk-load-btn");
  const highlight = function () {
    const at = f1DiskPaneItems().indexOf(card);
    if (at >= 0) f1DiskPaneSelectIdx(at);
  };
  orb.addEventListener("click", function (event) {
    if (f1DiskDragSuppressClick) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    highlight();
    f1HomeActivateDisk(position);
  });
  orb.addEventListener("focus", highlight);
  orb.addEventListener("pointerdown", function (event) { f1StartDiskPointerDrag(event, card, disk); });
  orb.addEventListener("keydown", function (event) {
    if (event.key !== "ContextMenu" && !(event.key === "F10" && event.shiftKey)) return;
    event.preventDefault();
    event.stopPropagation();
    const r = orb.getBoundingClientRect();
    f1ShowDiskMenu(r.left + r.width / 2, r.top + r.height / 2, disk, card);
  });
  data.addEventListener("click", function (event) {
    event.stopPropagation();
    const panel = document.getElementById("f1-panel");
    const editingHere = !!diskId && String(diskId) === f1DiskId(disk) && f1ActiveSection === "config" &&
      !!panel && panel.classList.contains("open");
    if (editingHere) f1ClosePanel();
    else f1SelectDiskForEditing(disk, { reopenConfig: true, animateSelection: true });
  });
  card.addEventListener("contextmenu", function (event) {
    // The name field being typed in keeps its own text menu.
    if (event.target instanceof Element && event.target.closest(".f1-card-rename")) return;
    event.preventDefault();
    highlight();
    f1ShowDiskMenu(event.clientX, event.clientY, disk, card);
  });
}

// Counts selections for editing: of several in quick succession the last wins.
let f1EditSelectionToken = 0;

async function f1SelectDiskForEditing(disk, options) {
  const opts = options || {};
  const id = f1DiskId(disk);
  const token = ++f1EditSelectionToken;
  if (opts.reopenConfig === true && f1ActiveSection === "config" && id !== String(diskId)) {
    f1ClosePanel();
    await f1Delay(F1_DATA_REOPEN_MS);
    // Another disk was chosen while the panel was closing.
    if (token !== f1EditSelectionToken) return;
  }
  diskId = id;
  diskName = f1DiskName(disk);
  f1RevealDiskInFan(id);
  const config = await electronAPI.getDiskConfig(id);
  // A later selection took over while the configuration was read.
  if (token !== f1EditSelectionToken || diskId !== id) return;
  tobbinConfig = config === undefined ? null : config;
  f1RenderApps();
  f1RenderSites();
  f1RenderFiles();
  f1UpdateStatusBar();
  f1RefreshNodeStates();
  const drawn = f1OpenDiskPane({ anchorId: id, selectionEnterId: opts.animateSelection === true ? id : "" });
  f1OpenSection("config");
  await drawn;
}

function f1ClearDiskEditing() {
  const anchor = f1DiskFanAnchorFromDom();
  diskId = "";
  diskName = "";
  tobbinConfig = null;
  f1UpdateStatusBar();
  f1RefreshNodeStates();
  if (f1DiskPaneOpen) return f1RenderHome(anchor);
  return undefined;
}

function f1UniqueDiskName() {
  const taken = new Set((Array.isArray(f1HomeDisks) ? f1HomeDisks : []).map(f1DiskName));
  if (!taken.has(F1_NEW_DISK_NAME)) return F1_NEW_DISK_NAME;
  for (let n = 2; ; n++) {
    const name = F1_NEW_DISK_NAME + " " + n;
    if (!taken.has(name)) return name;
  }
}

function f1NewDiskButtons() {
  return ["f1-new-disk-btn", "f1-empty-new-disk-btn"]
    .map(function (id) { return document.getElementById(id); })
    .filter(Boolean);
}

async function f1CreateDisk() {
  for (const button of f1NewDiskButtons()) button.disabled = true;
  try {
    const result = await electronAPI.createDisk(f1UniqueDiskName());
    if (!result || !result.success) return;
    const id = result.id === undefined || result.id === null ? "" : String(result.id);
    f1Capture("disk created", { disk_id: result.id });
    const disks = await electronAPI.getDisks();
    f1HomeDisks = Array.isArray(disks) ? disks : [];
    const disk = f1HomeDisks.find(function (d) { return f1DiskId(d) === id; });
    if (!disk) {
      await f1RenderHome();
      return;
    }
    await f1SelectDiskForEditing(disk);
    // This draw supersedes the one the selection started, so the name
    // field lands on the card that stays.
    await f1RenderHome({ anchorId: id, focusedId: id });
    f1StartRename(f1DiskCardById(id), disk);
  } finally {
    for (const button of f1NewDiskButtons()) button.disabled = false;
  }
}

function f1StartRename(card, disk) {
  if (!card || card.classList.contains("is-renaming")) return;
  const id = f1DiskId(disk);
  const oldName = f1DiskName(disk);
  const field = document.createElement("input");
  field.type = "text";
  field.className = "f1-card-rename";
  field.value = oldName;
  field.maxLength = F1_MAX_DISK_NAME_LENGTH;
  field.title = "Maximum " + F1_MAX_DISK_NAME_LENGTH + " characters";
  field.spellcheck = false;
  field.setAttribute("aria-label", "Rename " + oldName + ". Maximum " + F1_MAX_DISK_NAME_LENGTH + " characters.");
  card.classList.add("is-renaming");
  card.appendChild(field);
  f1DiskRenameField = field;
  field.focus();
  field.select();

  let done = false;
  let committing = false;
  const close = function () {
    done = true;
    f1EndDiskRename(field, id);
    f1RenderDiskFanPage({ focusedId: id });
  };
  const showError = function (message) {
    field.setCustomValidity(message);
    field.reportValidity();
    field.focus();
  };
  field.addEventListener("keydown", function (event) {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      field.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    }
  });
  field.addEventListener("input", function () { field.setCustomValidity(""); });
  field.addEventListener("blur", async function () {
    if (done || committing || !field.isConnected) return;
    const newName = trimWhiteSpace(field.value);
    if (newName === "" || newName === oldName) {
      close();
      return;
    }
    if (newName.length > F1_MAX_DISK_NAME_LENGTH) {
      showError("Disk names can be at most " + F1_MAX_DISK_NAME_LENGTH + " characters.");
      return;
    }
    committing = true;
    let result;
    try {
      result = await electronAPI.renameDisk({ diskId: id, newName: newName });
    } catch (error) {
      result = { success: false, error: errorText(error) };
    }
    if (!field.isConnected) return;
    if (!result || !result.success) {
      committing = false;
      const error = result && result.error ? String(result.error) : "";
      showError(error || (result && result.reason === "already-exists"
        ? "A disk with that name already exists."
        : "The disk name could not be changed."));
      return;
    }
    done = true;
    f1EndDiskRename(field, id);
    f1Capture("disk renamed", { disk_id: id });
    const saved = result.newName === undefined || result.newName === null ? newName : String(result.newName);
    if (diskId && String(diskId) === id) {
      diskName = saved;
      f1RefreshPanelHeader();
    }
    if (loadedDiskId && String(loadedDiskId) === id) {
      loadedDiskName = saved;
      f1SetDiskName(loadedDiskName);
    }
    await f1RenderHome({ anchorId: id, focusedId: id });
  });
}

async function f1DuplicateDisk(disk) {
  const id = f1DiskId(disk);
  try {
    await electronAPI.duplicateDisk({ diskId: id });
  } catch (error) {
    logPageError("duplicate_disk failed: " + errorText(error));
  }
  f1Capture("disk duplicated", { source_disk_id: id });
  f1RenderHome();
}

async function f1DeleteDisk(disk) {
  const id = f1DiskId(disk);
  const message = "Delete \"" + f1DiskName(disk) + "\"? Its disk data will be removed. Files referenced by absolute path are not affected.";
  if (!(await f1Confirm(message))) return;
  try {
    await electronAPI.deleteDisk({ diskId: id });
  } catch (error) {
    logPageError("delete_disk failed: " + errorText(error));
  }
  f1Capture("disk deleted", { disk_id: id });
}

function f1Confirm(message) {
  const box = document.createElement("div");
  box.className = "f1-confirm";
  box.setAttribute("role", "alertdialog");
  box.setAttribute("aria-modal", "true");
  const text = document.createElement("div");
  text.className = "f1-confirm-msg";
  text.textContent = message;
  const actions = document.createElement("div");
  actions.className = "f1-confirm-actions";
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "f1-btn f1-btn-sm";
  cancel.textContent = "CANCEL";
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "f1-btn f1-btn-sm f1-btn-danger";
  remove.textContent = "DELETE";
  actions.append(cancel, remove);
  box.append(text, actions);
  const dialog = f1ShowDialog({ overlayClass: "f1-confirm-overlay", dialog: box, cancelValue: false, confirm: true, focus: remove });
  cancel.addEventListener("click", function () { dialog.answer(false); });
  remove.addEventListener("click", function () { dialog.answer(true); });
  return dialog.promise;
}

function f1ShowDiskMenu(x, y, disk, card) {
  f1CloseDiskMenu();
  const id = f1DiskId(disk);
  const position = f1DiskListPosition(id);
  const count = Array.isArray(f1HomeDisks) ? f1HomeDisks.length : 0;
  const menu = document.createElement("div");
  menu.className = "f1-ctx";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", f1DiskName(disk) + " actions");
  menu.dataset.diskId = id;
  const entries = [
    { label: "RENAME", run: function () { f1StartRename(f1DiskCardById(id), disk); } },
    { label: "DUPLICATE", run: function () { f1DuplicateDisk(disk); } },
    { label: "MOVE EARLIER", off: position <= 0, run: function () { f1ReorderDiskById(id, position - 1, { restoreFocus: true }); } },
    { label: "MOVE LATER", off: position < 0 || position >= count - 1, run: function () { f1ReorderDiskById(id, position + 1, { restoreFocus: true }); } },
    { label: "DELETE", danger: true, run: function () { f1DeleteDisk(disk); } },
  ];
  const enabled = [];
  for (const entry of entries) {
    const item = document.createElement("button");
    item.type = "button";
    item.className = entry.danger ? "f1-ctx-item f1-ctx-danger" : "f1-ctx-item";
    item.setAttribute("role", "menuitem");
    item.textContent = entry.label;
    if (entry.off) {
      item.classList.add("is-disabled");
      item.setAttribute("aria-disabled", "true");
      item.disabled = true;
    } else {
      enabled.push(item);
      item.addEventListener("click", function () {
        f1CloseDiskMenu();
        entry.run();
      });
    }
    menu.appendChild(item);
  }
  document.body.appendChild(menu);
  const size = menu.getBoundingClientRect();
  const left = Math.max(F1_DISK_MENU_MARGIN, Math.min(x, window.innerWidth - size.width - F1_DISK_MENU_MARGIN));
  const top = Math.max(F1_DISK_MENU_MARGIN, Math.min(y, window.innerHeight - size.height - F1_DISK_MENU_MARGIN));
  menu.style.left = left + "px";
  menu.style.top = top + "px";
  f1DiskMenuEl = menu;
  f1DiskMenuReturnEl = card ? card.querySelector(".f1-disk-orb-select") : null;

  f1DiskMenuPressHandler = function (event) {
    if (!menu.contains(event.target)) f1CloseDiskMenu();
  };
  document.addEventListener("mousedown", f1DiskMenuPressHandler, true);
  // Every key stays with the menu while it is open; none reaches the fan.
  f1DiskMenuRemoveKeys = f1PushKeyLayer(menu, function (event) {
    const at = enabled.indexOf(document.activeElement);
    const focusAt = function (i) {
      event.preventDefault();
      if (enabled.length > 0) enabled[i].focus();
    };
    switch (event.key) {
      case "Enter":
      case " ":
        event.preventDefault();
        if (at >= 0) enabled[at].click();
        break;
      case "Escape":
        event.preventDefault();
        f1CloseDiskMenu({ restoreFocus: true });
        break;
      case "ArrowDown":
        focusAt(at < 0 || at === enabled.length - 1 ? 0 : at + 1);
        break;
      case "ArrowUp":
        focusAt(at <= 0 ? enabled.length - 1 : at - 1);
        break;
      case "Home":
        focusAt(0);
        break;
      case "End":
        focusAt(enabled.length - 1);
        break;
      case "Tab":
        event.preventDefault();
        break;
      default:
        break;
    }
  });
  if (enabled.length > 0) enabled[0].focus();
}

function f1CloseDiskMenu(options) {
  if (f1DiskMenuRemoveKeys) f1DiskMenuRemoveKeys();
  f1DiskMenuRemoveKeys = null;
  if (f1DiskMenuPressHandler) document.removeEventListener("mousedown", f1DiskMenuPressHandler, true);
  f1DiskMenuPressHandler = null;
  const menu = f1DiskMenuEl;
  let orb = f1DiskMenuReturnEl;
  f1DiskMenuEl = null;
  f1DiskMenuReturnEl = null;
  if (!menu) return;
  menu.remove();
  if (!options || options.restoreFocus !== true) return;
  // The fan may have been drawn again while the menu was open.
  if (!orb || !orb.isConnected) {
    const card = f1DiskCardById(menu.dataset.diskId || "");
    orb = card ? card.querySelector(".f1-disk-orb-select") : null;
  }
  if (orb) orb.focus();
}

async function f1ReorderDiskById(id, target, options) {
  const from = f1DiskListPosition(id);
  if (from < 0 || !Number.isInteger(target) || target < 0 || target === from) return;
  const list = f1HomeDisks.slice();
  const to = Math.min(target, list.length - 1);
  if (to === from) return;
  const positions = f1CaptureDiskFanPositions();
  const moved = list.splice(from, 1)[0];
  list.splice(to, 0, moved);
  // A list read before this move must not draw the old order over it.
  f1HomeRenderToken++;
  f1HomeDisks = list;
  f1RenderDiskFanPage({ anchorId: id, focusedId: id, moveFrom: positions });
  let result;
  try {
    result = await electronAPI.reorderDisks(list.map(f1DiskId));
  } catch (error) {
    result = { success: false, error: errorText(error) };
  }
  const status = document.getElementById("f1-action-status");
  if (result && result.success) {
    if (status) f1SetStatusText(status, f1DiskName(moved) + " moved to " + (to + 1));
    if (options && options.restoreFocus === true) {
      const card = f1DiskCardById(id);
      const orb = card ? card.querySelector(".f1-disk-orb-select") : null;
      if (orb) orb.focus();
    }
  } else {
    if (status) f1SetStatusText(status, "Could not save disk order");
    await f1RenderHome();
  }
}

function f1StopDiskDragListeners() {
  document.removeEventListener("pointermove", f1MoveDiskPointerDrag, true);
  document.removeEventListener("pointerup", f1EndDiskPointerDrag, true);
  document.removeEventListener("pointercancel", f1EndDiskPointerDrag, true);
  document.removeEventListener("selectstart", f1BlockDiskDragSelection, true);
  document.removeEventListener("dragstart", f1BlockDiskDragSelection, true);
}

function f1StartDiskPointerDrag(event, card, disk) {
  if (event.button !== 0 || event.isPrimary === false) return;
  f1StopDiskDragListeners();
  f1DiskDragDiskId = f1DiskId(disk);
  f1DiskDragPointerId = event.pointerId;
  f1DiskDragStartX = event.clientX;
  f1DiskDragStartY = event.clientY;
  f1DiskDragActive = false;
  f1DiskDragCard = card;
  const own = Number(card.dataset.diskIdx);
  f1DiskDragTargetIdx = Number.isInteger(own) ? own : -1;
  document.addEventListener("pointermove", f1MoveDiskPointerDrag, true);
  document.addEventListener("pointerup", f1EndDiskPointerDrag, true);
  document.addEventListener("pointercancel", f1EndDiskPointerDrag, true);
  document.addEventListener("selectstart", f1BlockDiskDragSelection, true);
  document.addEventListener("dragstart", f1BlockDiskDragSelection, true);
}

function f1BlockDiskDragSelection(event) {
  if (f1DiskDragDiskId) event.preventDefault();
}

// The card whose slot centre is nearest to a point of the fan pane; the
// earlier card wins a tie.
function f1NearestDiskFanTarget(x, y) {
  let best = null;
  let bestDistance = Infinity;
  for (const card of f1DiskPaneItems()) {
    const sx = Number(card.dataset.slotX);
    const sy = Number(card.dataset.slotY);
    if (card.dataset.slotX === undefined || !Number.isFinite(sx) || !Number.isFinite(sy)) continue;
    const distance = Math.hypot(sx - x, sy - y);
    if (distance < bestDistance) {
      best = card;
      bestDistance = distance;
    }
  }
  return best;
}

function f1MoveDiskPointerDrag(event) {
  if (!f1DiskDragDiskId || event.pointerId !== f1DiskDragPointerId) return;
  const far = Math.hypot(event.clientX - f1DiskDragStartX, event.clientY - f1DiskDragStartY) >= F1_DISK_DRAG_THRESHOLD;
  if (!f1DiskDragActive && !far) return;
  event.preventDefault();
  const card = f1DiskDragCard;
  if (!f1DiskDragActive) {
    f1DiskDragActive = true;
    if (card) card.classList.add("is-dragging");
    document.body.classList.add("f1-disk-dragging");
  }
  const fan = document.getElementById("f1-disk-fan");
  const box = fan ? fan.getBoundingClientRect() : { left: 0, top: 0 };
  const x = event.clientX - box.left;
  const y = event.clientY - box.top;
  if (card) {
    card.style.setProperty("--f1-fan-x", x + "px");
    card.style.setProperty("--f1-fan-y", y + "px");
  }
  const target = f1NearestDiskFanTarget(x, y);
  const position = target ? Number(target.dataset.diskIdx) : NaN;
  f1DiskDragTargetIdx = Number.isInteger(position) ? position : -1;
  for (const other of f1DiskPaneItems()) other.classList.toggle("is-drop-target", other === target);
}

function f1EndDiskPointerDrag(event) {
  if (!f1DiskDragDiskId || event.pointerId !== f1DiskDragPointerId) return;
  f1StopDiskDragListeners();
  document.body.classList.remove("f1-disk-dragging");
  for (const marked of Array.from(document.querySelectorAll(".f1-disk-card.is-drop-target"))) marked.classList.remove("is-drop-target");
  if (f1DiskDragCard) f1DiskDragCard.classList.remove("is-dragging");
  const id = f1DiskDragDiskId;
  const target = f1DiskDragTargetIdx;
  const wasActive = f1DiskDragActive;
  f1DiskDragDiskId = "";
  f1DiskDragPointerId = null;
  f1DiskDragActive = false;
  f1DiskDragCard = null;
  f1DiskDragTargetIdx = -1;
  if (!wasActive) return;
  event.preventDefault();
  event.stopPropagation();
  f1DiskDragSuppressClick = true;
  clearTimeout(f1DiskDragClickTimer);
  f1DiskDragClickTimer = setTimeout(function () { f1DiskDragSuppressClick = false; }, F1_DISK_DRAG_CLICK_GRACE_MS);
  if (target < 0 || target === f1DiskListPosition(id)) {
    // Dropped nearest its own slot: back where it was, nothing to save.
    f1RenderDiskFanPage({ focusedId: id });
    return;
  }
  f1ReorderDiskById(id, target);
}

// --- Loading, ejecting and Clean Sweep ------------------------------------------------

const F1_CLEAN_SWEEP_SOURCES = { desktop: "Desktop", downloads: "Downloads" };
const F1_EJECT_LABEL = "⏏ EJECT";
const F1_SWEEP_LABEL = "✦ SWEEP";

// Back to no selection after the selected disk disappeared.
function f1UnloadDisk() {
  if (loadedDiskId && diskId && String(loadedDiskId) === String(diskId)) {
    loadedDiskId = "";
    loadedDiskName = "";
    f1SetDiskName("");
  }
  diskId = "";
  diskName = "";
  tobbinConfig = null;
  f1UpdateStatusBar();
  f1RefreshNodeStates();
  if (f1ActiveSection === "config") f1ClosePanel();
  return Promise.all([loadTobbinConfig(), f1OpenDiskPane()]);
}

// A redraw nobody waits for; its failure still belongs in the log.
function f1RedrawDiskFan() {
  Promise.resolve()
    .then(function () { return f1RenderHome(); })
    .catch(function (error) { logPageError("The disk fan could not be drawn: " + errorText(error)); });
}

function f1HomeActivateDisk(position) {
  const disk = Array.isArray(f1HomeDisks) ? f1HomeDisks[position] : undefined;
  return disk ? f1LoadDisk(disk) : Promise.resolve();
}

// What a disk opens, as the "disk loaded" event counts it.
function f1LaunchCounts(config) {
  const launch = config && typeof config === "object" && config.launch && typeof config.launch === "object"
    ? config.launch
    : {};
  const count = function (list) { return Array.isArray(list) ? list.length : 0; };
  const windows = Array.isArray(launch.browserWindows) ? launch.browserWindows : [];
  return {
    app_count: count(launch.apps),
    url_count: windows.reduce(function (sum, w) { return sum + count(w && w.urls); }, 0),
    file_count: count(launch.externalFiles)
  };
}

async function f1LoadDisk(disk) {
  const id = f1DiskId(disk);
  if (!id || launchingDiskId === id) return;
  launchingDiskId = id;
  f1RedrawDiskFan();
  try {
    let config = null;
    if (String(diskId) === id && tobbinConfig) {
      config = tobbinConfig;
    } else {
      try {
        config = await electronAPI.getDiskConfig(id);
      } catch (error) {
        config = null;
      }
    }
    let result;
    try {
      result = await electronAPI.launchDisk({ diskId: id });
    } catch (error) {
      result = { success: false, error: errorText(error) };
    }
    if (!result || result.success !== true) {
      showLaunchErrorDialog([result && f1HasText(result.error) ? String(result.error) : "The disk could not be loaded."]);
      return;
    }
    loadedDiskId = id;
    loadedDiskName = f1DiskName(disk);
    f1SetDiskName(loadedDiskName);
    window.analytics.capture("disk loaded", Object.assign({ disk_id: id }, f1LaunchCounts(config)));
  } finally {
    if (launchingDiskId === id) launchingDiskId = "";
    if (f1DiskPaneOpen) f1RedrawDiskFan();
  }
}

// --- Parts of the eject and Clean Sweep dialogs

function f1HomeElement(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function f1HomeButton(className, text, action) {
  const button = f1HomeElement("button", className, text);
  button.type = "button";
  button.dataset.action = action;
  return button;
}

// The control the user acts from, as an action starts: the focused one.
function f1FocusOrigin() {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body && active.isConnected ? active : null;
}

// An action that disabled its button (and asked in a dialog, which hands the
// focus back to that button while it is still disabled) has ended: the focus
// goes back to where the user came from now that it is enabled again, else to
// the ring's highlighted node, unless it has gone somewhere else meanwhile.
function f1ReturnFocusTo(origin) {
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  const node = f1FocusedNode ? document.getElementById("f1-node-" + f1FocusedNode) : null;
  const usable = origin instanceof HTMLElement && origin.isConnected && !origin.disabled;
  const target = usable ? origin : node;
  if (target && typeof target.focus === "function") target.focus();
}

// --- Eject

async function f1EjectLoadedDisk(button) {
  const btn = button instanceof HTMLButtonElement ? button : null;
  if (btn && btn.disabled) return;
  const origin = f1FocusOrigin();
  if (btn) {
    btn.disabled = true;
    btn.textContent = "EJECTING...";
  }
  try {
    const decision = await f1MaybeWarnBeforeEject();
    if (decision.action !== "close") return;
    let closed;
    try {
      closed = await electronAPI.closeAllApps(decision.apps);
    } catch (error) {
      logPageError("close_all_apps failed: " + errorText(error));
      return;
    }
    if (!closed || closed.success === false) return;
    loadedDiskId = "";
    loadedDiskName = "";
    if (cachedSettings && typeof cachedSettings === "object") cachedSettings.currentDiskId = null;
    Promise.resolve()
      .then(function () { return electronAPI.saveSettings({ currentDiskId: null }); })
      .catch(function () {});
    f1SetDiskName("");
    if (f1DiskPaneOpen) {
      try {
        await f1RenderHome();
      } catch (error) {
        logPageError("The disk fan could not be drawn: " + errorText(error));
      }
    }
  } finally {
    if (btn) {
      btn.disabled = false;
      btn.textContent = F1_EJECT_LABEL;
    }
    f1ReturnFocusTo(origin);
  }
}

// Whether to close ("close" or "cancel"), and the names the user was shown:
// only those close, so that nothing opened since the list was read is closed
// unseen. Without a list (the warning off, or none could be read) the user
// agreed to close unlisted, and `apps` is left out.
async function f1MaybeWarnBeforeEject() {
  if (cachedSettings && cachedSettings.hideCloseAppsWarningOnEject === true) return { action: "close" };
  let apps;
  let available;
  try {
    const answer = await electronAPI.getAppsThatWouldClose();
    if (Array.isArray(answer)) {
      apps = answer;
      available = true;
    } else {
      const preview = answer && typeof answer === "object" ? answer : {};
      apps = preview.apps;
      available = preview.available !== false;
    }
  } catch (error) {
    apps = [];
    available = false;
  }
  // With nothing that would close there is nothing to confirm.
  if (available && Array.isArray(apps) && apps.length === 0) return { action: "close", apps: [] };
  const shown = Array.isArray(apps) ? apps : [];
  const action = await f1CloseAppsWarning(shown, { available: available });
  return available ? { action: action, apps: shown } : { action: action };
}

function f1CloseAppsWarning(names, options) {
  const available = !(options && options.available === false);
  const apps = Array.isArray(names) ? names : [];
  const dialog = f1HomeElement("div", "f1-confirm f1-close-warning");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "f1-close-warning-title");
  const title = f1HomeElement("div", "f1-confirm-title", "Close these apps?");
  title.id = "f1-close-warning-title";
  const copy = f1HomeElement("div", "f1-confirm-msg f1-close-warning-copy", available
    ? "Eject closes open apps that are not protected. Apps in Global Settings keep-open list will stay open."
    : "Tobbin could not read the current app list, but continuing may still close open apps that are not protected. Apps in Global Settings keep-open list should stay open.");
  const list = f1HomeElement("div", "f1-close-warning-list");
  list.setAttribute("role", "list");
  for (const name of apps) {
    const row = f1HomeElement("div", "f1-close-warning-app", name === null || name === undefined ? "" : String(name));
    row.setAttribute("role", "listitem");
    list.appendChild(row);
  }
  if (apps.length === 0) {
    const row = f1HomeElement("div", "f1-close-warning-empty",
      available ? "No apps will be closed" : "Unable to read current app list");
    row.setAttribute("role", "listitem");
    list.appendChild(row);
  }
  const actions = f1HomeElement("div", "f1-confirm-actions f1-close-warning-actions");
  const cancel = f1HomeButton("f1-btn f1-btn-sm", "Cancel", "cancel");
  const confirm = f1HomeButton("f1-btn f1-btn-sm f1-btn-primary", "Confirm", "close");
  actions.append(cancel, confirm);
  dialog.append(title, copy, list, actions);

  // Enter confirms unless a button has the focus: Enter on Cancel cancels.
  const shown = f1ShowDialog({
    overlayClass: "f1-confirm-overlay f1-close-warning-overlay",
    dialog: dialog,
    cancelValue: "cancel",
    confirm: "close",
    focus: confirm
  });
  cancel.addEventListener("click", function () { shown.answer("cancel"); });
  confirm.addEventListener("click", function () { shown.answer("close"); });
  return shown.promise;
}

// --- Clean Sweep

// Today in local time, as the sweep's folder is named: 2026-03-07.
function f1TodayLabel() {
  const now = new Date();
  return String(now.getFullYear()).padStart(4, "0") + "-" +
    String(now.getMonth() + 1).padStart(2, "0") + "-" +
    String(now.getDate()).padStart(2, "0");
}

function f1CleanSweepLabel(source) {
  return Object.prototype.hasOwnProperty.call(F1_CLEAN_SWEEP_SOURCES, source) ? F1_CLEAN_SWEEP_SOURCES[source] : "Desktop";
}

function f1SetActionStatus(text) {
  const status = document.getElementById("f1-action-status");
  if (status) f1SetStatusText(status, text);
}

function f1FailureText(answer) {
  return answer && f1HasText(answer.error) ? String(answer.error) : "unknown error";
}

// A preview answer; a rejected call is a failure with the call's text.
async function f1PreviewCleanSweep(dateLabel, source) {
  try {
    const answer = await electronAPI.previewCleanSweep(dateLabel, source);
    return answer && typeof answer === "object" ? answer : { success: false };
  } catch (error) {
    return { success: false, error: errorText(error), items: [] };
  }
}

async function f1RunCleanSweep() {
  const button = document.getElementById("f1-clean-sweep-btn");
  const dateLabel = f1TodayLabel();
  const origin = f1FocusOrigin();
  if (button) {
    button.disabled = true;
    button.textContent = "CHECKING...";
  }
  f1SetActionStatus("Checking Desktop items...");
  try {
    const preview = await f1PreviewCleanSweep(dateLabel, "desktop");
    if (preview.success !== true) {
      f1SetActionStatus("Clean Sweep could not check the Desktop: " + f1FailureText(preview));
      return;
    }
    const items = Array.isArray(preview.items) ? preview.items : [];
    const source = await f1CleanSweepWarning(items, "desktop", dateLabel);
    if (source === null || source === undefined) {
      f1SetActionStatus(items.length > 0 ? "Clean Sweep canceled." : "No Desktop items to move.");
      return;
    }
    if (button) button.textContent = "SWEEPING...";
    f1SetActionStatus("Clean Sweep running...");
    let result;
    try {
      result = await electronAPI.cleanSweep(dateLabel, source);
    } catch (error) {
      result = { success: false, error: errorText(error) };
    }
    if (result && result.success === true) {
      f1SetActionStatus("Clean Sweep complete. " + f1CleanSweepLabel(source) + " items moved to " +
        (f1HasText(result.folder) ? String(result.folder) : "the Tobbin Disk folder") + ".");
    } else {
      f1SetActionStatus("Clean Sweep could not finish: " + f1FailureText(result));
    }
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = F1_SWEEP_LABEL;
    }
    f1ReturnFocusTo(origin);
  }
}

function f1CleanSweepShowSource(button, source) {
  const label = f1CleanSweepLabel(source);
  button.textContent = label;
  button.dataset.source = source;
  button.title = source === "desktop" ? "Show Downloads files" : "Show Desktop files";
  button.setAttribute("aria-label", "Clean Sweep " + label);
}

function f1CleanSweepRenderItems(dialog, items, sourceLabel) {
  const list = Array.isArray(items) ? items : [];
  const label = f1HasText(sourceLabel) ? String(sourceLabel) : "Desktop";
  const copy = dialog.querySelector(".f1-clean-sweep-copy");
  if (copy) {
    copy.textContent = list.length > 0
      ? "Clean Sweep will move the below files on your " + label + " into a new Tobbin Disk folder on your desktop."
      : "There are no " + label + " items for Clean Sweep to move.";
  }
  const rows = dialog.querySelector(".f1-clean-sweep-list");
  if (rows) {
    rows.replaceChildren();
    for (const item of list) {
      const entry = item && typeof item === "object" ? item : {};
      const row = f1HomeElement("div", "f1-clean-sweep-item");
      row.setAttribute("role", "listitem");
      const name = f1HasText(entry.name) ? String(entry.name) : f1HasText(entry.path) ? String(entry.path) : "Untitled item";
      row.append(
        f1HomeElement("span", "f1-clean-sweep-item-name", name),
        f1HomeElement("span", "f1-clean-sweep-item-meta", entry.kind === "folder" ? "Folder" : "File"));
      rows.appendChild(row);
    }
    if (list.length === 0) {
      const empty = f1HomeElement("div", "f1-clean-sweep-empty", "No files or folders will be moved.");
      empty.setAttribute("role", "listitem");
      rows.appendChild(empty);
    }
  }
  const actions = dialog.querySelector(".f1-clean-sweep-actions");
  if (!actions) return;
  const cancel = actions.querySelector('[data-action="cancel"]');
  if (cancel) cancel.textContent = list.length > 0 ? "CANCEL" : "CLOSE";
  const move = actions.querySelector('[data-action="sweep"]');
  if (list.length > 0 && !move) actions.appendChild(f1HomeButton("f1-btn f1-btn-sm f1-btn-danger", "MOVE ITEMS", "sweep"));
  else if (list.length === 0 && move) move.remove();
}

function f1CleanSweepWarning(items, source, dateLabel) {
  const state = {
    items: Array.isArray(items) ? items : [],
    source: Object.prototype.hasOwnProperty.call(F1_CLEAN_SWEEP_SOURCES, source) ? source : "desktop",
    // Each switch and the answer take a new token: a preview that comes back
    // under an older one is dropped.
    token: 0
  };
  const dialog = f1HomeElement("div", "f1-confirm f1-clean-sweep-warning");
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  dialog.setAttribute("aria-labelledby", "f1-clean-sweep-title");
  const title = f1HomeElement("div", "f1-confirm-title");
  title.id = "f1-clean-sweep-title";
  const sourceButton = f1HomeElement("button", "f1-clean-sweep-source");
  sourceButton.type = "button";
  f1CleanSweepShowSource(sourceButton, state.source);
  title.append("Clean Sweep ", sourceButton, "?");
  const copy = f1HomeElement("div", "f1-confirm-msg f1-clean-sweep-copy");
  const list = f1HomeElement("div", "f1-close-warning-list f1-clean-sweep-list");
  list.setAttribute("role", "list");
  const actions = f1HomeElement("div", "f1-confirm-actions f1-clean-sweep-actions");
  actions.appendChild(f1HomeButton("f1-btn f1-btn-sm", "CANCEL", "cancel"));
  dialog.append(title, copy, list, actions);
  f1CleanSweepRenderItems(dialog, state.items, f1CleanSweepLabel(state.source));

  const shown = f1ShowDialog({
    overlayClass: "f1-confirm-overlay f1-clean-sweep-overlay",
    dialog: dialog,
    cancelValue: null,
    confirm: function () { return state.items.length > 0 ? state.source : null; },
    focus: actions.querySelector('[data-action="sweep"]') || actions.querySelector('[data-action="cancel"]')
  });
  const isOpen = function () { return shown.overlay.isConnected; };
  shown.promise.then(function () { state.token++; });
  actions.addEventListener("click", function (event) {
    const button = event.target instanceof Element ? event.target.closest("button[data-action]") : null;
    if (!button || button.disabled) return;
    if (button.dataset.action === "sweep") shown.answer(state.source);
    else if (button.dataset.action === "cancel") shown.answer(null);
  });
  sourceButton.addEventListener("click", async function (event) {
    event.preventDefault();
    event.stopPropagation();
    if (!isOpen() || sourceButton.disabled) return;
    const token = ++state.token;
    const next = state.source === "desktop" ? "downloads" : "desktop";
    state.source = next;
    state.items = [];
    f1CleanSweepShowSource(sourceButton, next);
    // A disabled button takes no Enter: while the preview runs the focus
    // waits on the cancel button, where Enter closes.
    const hadFocus = document.activeElement === sourceButton;
    const cancel = actions.querySelector('[data-action="cancel"]');
    if (hadFocus && cancel) cancel.focus();
    sourceButton.disabled = true;
    f1CleanSweepRenderItems(dialog, [], f1CleanSweepLabel(next));
    copy.textContent = "Checking " + f1CleanSweepLabel(next) + " items...";
    const answer = await f1PreviewCleanSweep(dateLabel, next);
    if (token !== state.token || !isOpen()) return;
    sourceButton.disabled = false;
    if (hadFocus && (document.activeElement === cancel || !dialog.contains(document.activeElement))) sourceButton.focus();
    if (answer.success !== true) {
      copy.textContent = "Clean Sweep could not check " + f1CleanSweepLabel(next) + ": " + f1FailureText(answer);
      const move = actions.querySelector('[data-action="sweep"]');
      if (move) move.remove();
      return;
    }
    if (Object.prototype.hasOwnProperty.call(F1_CLEAN_SWEEP_SOURCES, answer.source)) state.source = answer.source;
    state.items = Array.isArray(answer.items) ? answer.items : [];
    f1CleanSweepShowSource(sourceButton, state.source);
    f1CleanSweepRenderItems(dialog, state.items, f1CleanSweepLabel(state.source));
  });

  return shown.promise;
}
