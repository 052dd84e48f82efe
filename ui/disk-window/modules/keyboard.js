// Shortcuts, named page commands and the page's one key handler, which routes
// every key that nothing else took: the side panel, the fan, the entry into
// the panel, then the ring.

const F1_SHORTCUTS = {
  "Mod+R": "rename-selected-disk",
  "F2": "rename-selected-disk",
  "Mod+D": "duplicate-selected-disk",
  "Delete": "delete-selected-disk",
  "Backspace": "delete-selected-disk",
  "Mod+Shift+F": "toggle-fullscreen"
};

const F1_COMMANDS = {
  "show-disks": function () { return f1OpenDiskPane(); },
  "show-data": function () { if (!f1NodeDisabled("config")) f1OpenSection("config"); },
  "show-settings": function () { return f1OpenSection("t2"); },
  "new-disk": function () { return f1CreateDisk(); },
  "load-selected-disk": function () { return f1LoadSelectedDisk(); },
  "rename-selected-disk": function () { return f1RenameSelectedDisk(); },
  "duplicate-selected-disk": function () { return f1DuplicateSelectedDisk(); },
  "delete-selected-disk": function () { return f1DeleteSelectedDisk(); },
  "close-all-apps": function () { return f1CloseAllFromKeyboard(); },
  "toggle-fullscreen": function () { return f1WindowCommand("windowFullscreen"); }
};

// Runs a named page command; false for a name that is not one.
function f1RunCommand(name) {
  if (!Object.hasOwn(F1_COMMANDS, name)) return false;
  const failed = function (error) { logPageError(name + " failed: " + errorText(error)); };
  try {
    const result = F1_COMMANDS[name]();
    if (result && typeof result.then === "function") result.then(null, failed);
  } catch (error) {
    failed(error);
  }
  return true;
}

// --- Command targets ---------------------------------------------------------------

function f1SelectedDiskEntry() {
  const cards = f1DiskPaneItems();
  if (f1DiskPaneSelectedIdx < 0 || f1DiskPaneSelectedIdx >= cards.length) return null;
  const card = cards[f1DiskPaneSelectedIdx];
  const position = Number(card.dataset.diskIdx);
  const disk = Number.isInteger(position) && Array.isArray(f1HomeDisks) ? f1HomeDisks[position] : undefined;
  return disk ? { card: card, disk: disk, position: position } : null;
}

// The fan's draw is not awaited: the cards shown now are the ones meant.
function f1SelectDiskPaneForCommand() {
  if (!f1DiskPaneOpen) {
    Promise.resolve(f1OpenDiskPane()).catch(function (error) {
      logPageError("The disk fan could not be drawn: " + errorText(error));
    });
  }
  f1DiskPaneFocused = true;
  const cards = f1DiskPaneItems();
  if (cards.length === 0) return null;
  if (f1DiskPaneSelectedIdx < 0 || f1DiskPaneSelectedIdx >= cards.length) f1DiskPaneSelectIdx(0);
  const entry = f1SelectedDiskEntry();
  if (entry) f1DiskPaneSetHighlight(entry.card);
  return entry;
}

// A closed fan draws its cards anew when it opens, so the target is taken
// from the cards of that draw: a name field put on a card that is about to
// be replaced would be lost.
async function f1CommandTarget() {
  if (!f1DiskPaneOpen) {
    try {
      await f1OpenDiskPane();
    } catch (error) {
      logPageError("The disk fan could not be drawn: " + errorText(error));
    }
  }
  return f1SelectDiskPaneForCommand();
}

async function f1RenameSelectedDisk() {
  const entry = await f1CommandTarget();
  if (entry) f1StartRename(entry.card, entry.disk);
}

async function f1DuplicateSelectedDisk() {
  const entry = await f1CommandTarget();
  if (entry) await f1DuplicateDisk(entry.disk);
}

async function f1DeleteSelectedDisk() {
  const entry = await f1CommandTarget();
  if (entry) await f1DeleteDisk(entry.disk);
}

async function f1LoadSelectedDisk() {
  const entry = await f1CommandTarget();
  if (entry) await f1LoadDisk(entry.disk);
}

function f1CloseAllFromKeyboard() {
  f1EjectLoadedDisk(document.getElementById("f1-close-all-btn"));
}

// --- Key routing ---------------------------------------------------------------------

function f1EventCombo(event) {
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push("Mod");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  const key = String(event.key);
  if (key === " ") parts.push("Space");
  else if (key.length === 1) parts.push(key.toUpperCase());
  else parts.push(key);
  return parts.join("+");
}

function f1IsEditableTarget(el) {
  if (!(el instanceof Element)) return false;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  return el instanceof HTMLElement && el.isContentEditable;
}

function f1HandleShortcut(event) {
  if (f1IsEditableTarget(event.target)) return false;
  const combo = f1EventCombo(event);
  if (!Object.hasOwn(F1_SHORTCUTS, combo)) return false;
  event.preventDefault();
  event.stopPropagation();
  f1RunCommand(F1_SHORTCUTS[combo]);
  return true;
}

function f1IsActivateKey(key) {
  return key === "Enter" || key === " ";
}

// A real control that has the browser's focus (one reached by Tab, say)
// takes its own Enter and Space: the highlighted entry is not what the user
// aimed at then. The orbs are the fan's, which acts on them itself.
function f1OnOwnControl(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target || target === document.body || target === document.documentElement) return false;
  const control = target.closest("button, a[href], input, select, textarea, [role='button'], [role='switch'], [role='menuitem']");
  return !!control && !control.classList.contains("f1-disk-orb-select");
}

// When the keys move the highlight away from a control of the side panel
// that has the browser's focus (to another entry, or out of the panel), that
// control lets the focus go: Enter then acts on what is highlighted, not on
// a control left behind.
function f1ReleasePanelFocus(highlighted) {
  const active = document.activeElement;
  const panel = document.getElementById("f1-panel");
  if (!active || !panel || !panel.contains(active) || active === highlighted) return;
  if (typeof active.blur === "function") active.blur();
}

function f1ActivatePanelTarget(el) {
  if (!el) return;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    el.focus();
    return;
  }
  if (f1ActiveSection === "t2" && el.classList.contains("f1-item-card")) {
    f1RemoveKeepOpenCard(el);
    return;
  }
  if (typeof el.click === "function") el.click();
}

// A keep-open card of GLOBAL SETTINGS: the application leaves the list.
function f1RemoveKeepOpenCard(card) {
  const cards = f1PanelFocusables().filter(function (el) { return el.classList.contains("f1-item-card"); });
  const at = cards.indexOf(card);
  const list = cachedSettings && Array.isArray(cachedSettings.persistentApps) ? cachedSettings.persistentApps : null;
  if (at < 0 || !list || at >= list.length) return;
  const index = f1PanelSelectedIdx;
  // The ✕ click's own road: the same save, and its message when that fails.
  f1RemovePersistentApp(list[at]);
  const items = f1PanelFocusables();
  if (items.length === 0) {
    f1PanelSelectedIdx = -1;
    f1PanelSetHighlight(null);
  } else {
    f1PanelSelectIdx(Math.min(index, items.length - 1));
  }
}

function f1HandleFocusedPanelKey(event) {
  if (f1ActiveSection === "config") return f1HandleConfigPanelKey(event);
  const key = event.key;
  const items = f1PanelFocusables();
  if (f1ActiveSection === "t2" && key.startsWith("Arrow") && f1HandleSettingsPanelArrow(event, items)) return true;
  const i = f1PanelSelectedIdx;
  if (key === "Escape" || key === "ArrowLeft") {
    const section = f1ActiveSection;
    f1BlurPanel();
    f1ReleasePanelFocus(null);
    if (section) f1FocusNode(section);
  } else if (key === "ArrowUp") {
    if (items.length > 0) f1PanelSelectIdx(i <= 0 || i >= items.length ? items.length - 1 : i - 1);
    f1ReleasePanelFocus(items[f1PanelSelectedIdx]);
  } else if (key === "ArrowDown" || key === "ArrowRight") {
    if (items.length > 0) f1PanelSelectIdx(i < 0 || i >= items.length ? 0 : i + 1);
    f1ReleasePanelFocus(items[f1PanelSelectedIdx]);
  } else if (f1IsActivateKey(key)) {
    if (f1OnOwnControl(event)) return false;
    f1ActivatePanelTarget(items[i]);
  } else {
    return false;
  }
  event.preventDefault();
  return true;
}

function f1HandleSettingsPanelArrow(event, items) {
  const key = event.key;
  if (key !== "ArrowUp" && key !== "ArrowDown" && key !== "ArrowLeft" && key !== "ArrowRight") return false;
  event.preventDefault();
  const modes = items.filter(function (el) { return el.classList.contains("f1-appearance-btn"); });
  const sizes = items.filter(function (el) { return el.classList.contains("f1-textsize-card"); });
  const a = modes.length;
  const s = sizes.length;
  const i = f1PanelSelectedIdx;
  const inModes = i >= 0 && i < a;
  const inSizes = i >= a && i < a + s;
  const activeSize = sizes.findIndex(function (el) { return el.classList.contains("selected"); });
  const sizeTarget = a + Math.max(activeSize, 0);
  const n = items.length;
  if (key === "ArrowLeft") {
    if ((inModes && i > 0) || (inSizes && i > a)) f1PanelSelectIdx(i - 1);
  } else if (key === "ArrowRight") {
    if ((inModes && i < a - 1) || (inSizes && i < a + s - 1)) f1PanelSelectIdx(i + 1);
  } else if (n === 0) {
    return true;
  } else if (key === "ArrowDown") {
    if (inModes) f1PanelSelectIdx(sizeTarget);
    else if (inSizes) f1PanelSelectIdx(a + s < n ? a + s : n - 1);
    else f1PanelSelectIdx(i < 0 || i >= n ? 0 : i + 1);
  } else {
    const activeMode = modes.findIndex(function (el) { return el.classList.contains("f1-btn-primary"); });
    if (inSizes) f1PanelSelectIdx(Math.max(activeMode, 0));
    else if (i === a + s && (a + s) > 0) f1PanelSelectIdx(sizeTarget);
    else if (!inModes) f1PanelSelectIdx(i <= 0 || i >= n ? n - 1 : i - 1);
  }
  if (f1PanelSelectedIdx !== i) f1ReleasePanelFocus(items[f1PanelSelectedIdx]);
  return true;
}

function f1HandleConfigPanelKey(event) {
  const key = event.key;
  const items = f1ConfigNavItems();
  const i = f1ConfigNavIdx;
  if (key === "Escape") {
    const active = document.activeElement;
    if (f1IsEditableTarget(active)) {
      active.blur();
      f1ConfigSetHighlight(i);
    } else {
      f1ConfigSetHighlight(-1);
      f1BlurPanel();
      f1ReleasePanelFocus(null);
      f1FocusNode("config");
    }
  } else if (key === "ArrowDown" || key === "ArrowUp") {
    if (items.length > 0) {
      const next = key === "ArrowDown"
        ? (i < 0 || i + 1 >= items.length ? 0 : i + 1)
        : (i <= 0 || i >= items.length ? items.length - 1 : i - 1);
      f1ConfigSetHighlight(next);
      f1ReleasePanelFocus(items[next].element);
    }
  } else if (key === "ArrowLeft" && f1DiskPaneOpen) {
    f1ConfigSetHighlight(-1);
    f1BlurPanel();
    f1ReleasePanelFocus(null);
    f1ClearNodeFocus();
    f1DiskPaneSelectIdx(f1DiskPaneSelectedIdx < 0 ? 0 : f1DiskPaneSelectedIdx);
  } else if (f1IsActivateKey(key)) {
    if (f1OnOwnControl(event)) return false;
    f1ActivateConfigEntry(items[i], i);
  } else {
    return false;
  }
  event.preventDefault();
  return true;
}

function f1ActivateConfigEntry(item, i) {
  if (!item) return;
  const el = item.element;
  // A redraw keeps the highlight on the entry it was on (or on the one that
  // took its place), and a control that took the focus takes the highlight:
  // the index stays where they put it, else where it was, within the list.
  const stay = function () {
    const length = f1ConfigNavItems().length;
    const at = f1ConfigNavIdx >= 0 ? f1ConfigNavIdx : i;
    f1ConfigSetHighlight(length === 0 ? -1 : Math.min(at, length - 1));
  };
  if (item.type === "header") {
    f1ToggleSub(item.sub);
    const at = f1ConfigNavItems().findIndex(function (entry) { return entry.element === el; });
    f1ConfigSetHighlight(at < 0 ? 0 : at);
  } else if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    el.focus();
  } else if (item.sub === "files" && el.classList.contains("f1-item-card")) {
    const cards = f1SubGetFocusables("files").filter(function (c) { return c.classList.contains("f1-item-card"); });
    const at = cards.indexOf(el);
    const launch = tobbinConfig && tobbinConfig.launch;
    if (at >= 0 && launch && Array.isArray(launch.externalFiles) && at < launch.externalFiles.length) {
      launch.externalFiles.splice(at, 1);
      f1CommitConfigEdit(f1RenderFiles);
    }
    stay();
  } else {
    el.click();
    stay();
  }
}

// The panel's own highlight means nothing in DATA, whose keys walk the DATA
// list: there the keyboard comes in on the DATA entry at its index (none
// before the first arrow), so no control looks chosen that Enter would pass by.
function f1FocusPanelForKeys() {
  f1FocusPanel();
  if (f1ActiveSection === "config") f1ConfigSetHighlight(f1ConfigNavIdx);
}

function f1HandleDiskPaneKey(event) {
  if (!f1DiskPaneOpen || !f1DiskPaneFocused) return false;
  const target = event.target instanceof Element ? event.target : null;
  const button = target ? target.closest("button") : null;
  if (button && !button.classList.contains("f1-disk-orb-select")) return false;
  const key = event.key;
  if (!["ArrowUp", "ArrowDown", "ArrowRight", "PageUp", "PageDown", "Enter", " "].includes(key)) return false;
  event.preventDefault();
  if (key === "PageUp" || key === "PageDown") {
    f1ChangeDiskFanPage(key === "PageUp" ? -1 : 1);
    f1DiskPaneSelectIdx(key === "PageUp" ? -1 : 0);
    return true;
  }
  if (key === "ArrowRight") {
    f1ClearNodeFocus();
    if (f1ActiveSection === "config") {
      f1FocusPanelForKeys();
    } else {
      f1BlurPanel();
      f1DiskPaneFocused = false;
      f1DiskPaneSelectedIdx = -1;
      f1DiskPaneSetHighlight(null);
    }
    return true;
  }
  const cards = f1DiskPaneItems();
  if (cards.length === 0) return true;
  const i = f1DiskPaneSelectedIdx;
  if (key === "ArrowDown") f1DiskPaneSelectIdx(i < 0 || i >= cards.length ? 0 : i + 1);
  else if (key === "ArrowUp") f1DiskPaneSelectIdx(i <= 0 || i >= cards.length ? cards.length - 1 : i - 1);
  else f1DiskPaneActivateSelected();
  return true;
}

function f1HandleUnfocusedPanelEntry(event) {
  if (!f1ActiveSection || f1FocusedNode || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return false;
  event.preventDefault();
  f1FocusPanelForKeys();
  if (event.key === "ArrowUp") {
    if (f1ActiveSection === "config") {
      const length = f1ConfigNavItems().length;
      if (length > 0) f1ConfigSetHighlight(length - 1);
    } else {
      f1PanelSelectIdx(-1);
    }
  } else if (f1ActiveSection === "config" && f1ConfigNavIdx < 0 && f1ConfigNavItems().length > 0) {
    f1ConfigSetHighlight(0);
  }
  return true;
}

// A real button that has the browser's focus (EJECT, say) acts on Enter and
// Space itself: the ring's highlighted node must not take the key from it.
function f1OnOwnButton(event) {
  const target = event.target instanceof Element ? event.target : null;
  return !!target && !!target.closest("button");
}

function f1HandleHubKey(event) {
  const key = event.key;
  if (key === "ArrowRight" && f1ActiveSection && f1FocusedNode === "config") {
    f1ClearNodeFocus();
    f1FocusPanelForKeys();
  } else if (key === "ArrowUp") {
    f1FocusNode("config");
  } else if (key === "ArrowRight") {
    f1FocusNode("t2");
  } else if (key === "ArrowLeft") {
    f1FocusNode("home");
  } else if (f1IsActivateKey(key) && f1FocusedNode && !f1OnOwnButton(event)) {
    const id = f1FocusedNode;
    if (f1NodeDisabled(id)) {
      // a disabled node holds the focus but does nothing
    } else if (id === "home") {
      if (f1DiskPaneOpen) f1CloseDiskPane();
      else f1OpenDiskPane();
    } else if (f1ActiveSection === id) {
      f1ClosePanel();
    } else {
      f1OpenSection(id);
      f1FocusPanelForKeys();
    }
  } else if (key === "Escape") {
    if (f1ActiveSection) {
      f1ClosePanel();
    } else if (f1DiskPaneOpen) {
      f1CloseDiskPane();
      f1FocusNode("home");
      const home = document.getElementById("f1-node-home");
      if (home) home.focus();
    } else {
      f1WindowCommand("windowClose");
    }
  } else {
    return false;
  }
  event.preventDefault();
  return true;
}

// The page's one key handler. A key an element has already acted on
// (default prevented) or one meant for a dialog, menu or popover holding
// the keyboard is not the page's.
function f1HandleKeyDown(event) {
  if (event.defaultPrevented || f1KeyLayers.length > 0) return;
  if (f1HandleShortcut(event)) return;
  const editable = f1IsEditableTarget(event.target);
  if (editable && !(event.key === "Escape" && f1PanelFocused && f1ActiveSection === "config")) return;
  if (!f1Active) {
    if (event.key === "Escape") {
      event.preventDefault();
      f1WindowCommand("windowClose");
    }
    return;
  }
  if (f1PanelFocused && f1HandleFocusedPanelKey(event)) return;
  if (f1HandleDiskPaneKey(event)) return;
  if (f1HandleUnfocusedPanelEntry(event)) return;
  f1HandleHubKey(event);
}

// While the side panel has the keyboard, a control of it that gets the
// browser's focus (by Tab, or opening a menu) also gets the highlight, so
// that the highlight shows what the keys act on.
function f1FollowPanelFocus(event) {
  if (!f1PanelFocused || !f1ActiveSection) return;
  const target = event.target instanceof Element ? event.target : null;
  const panel = document.getElementById("f1-panel");
  if (!target || !panel || !panel.contains(target)) return;
  const config = f1ActiveSection === "config";
  const elements = config
    ? f1ConfigNavItems().map(function (item) { return item.element; })
    : f1PanelFocusables();
  let at = elements.indexOf(target);
  if (at < 0) at = elements.findIndex(function (el) { return el.contains(target); });
  if (at < 0) return;
  if (config && at !== f1ConfigNavIdx) f1ConfigSetHighlight(at);
  else if (!config && at !== f1PanelSelectedIdx) f1PanelSelectIdx(at);
}

document.addEventListener("keydown", f1HandleKeyDown);
document.addEventListener("focusin", f1FollowPanelFocus);
