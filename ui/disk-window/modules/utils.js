// Small functions every module of the disk window shares.

// For text placed into markup. The apostrophe is escaped too, so a name in an
// attribute quoted either way can never end that attribute early.
function esc(text) {
  return (text === null || text === undefined ? "" : String(text))
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// A message in a line too narrow for it is cut there; its tooltip keeps it whole.
function f1SetStatusText(el, text) {
  el.textContent = text;
  if (text) el.title = text;
  else el.removeAttribute("title");
}

// The last refused save of a disk's data, told whole in the DATA panel of
// that disk (the status line may have room for a few words only).
let f1DataSaveFailure = null;
function f1ShowDataSaveStatus() {
  const note = document.getElementById("f1-data-status");
  if (!note) return;
  const failure = f1DataSaveFailure && f1DataSaveFailure.diskId === String(diskId) ? f1DataSaveFailure.text : "";
  f1SetStatusText(note, failure);
  note.hidden = failure === "";
}

// Sends the selected disk's whole configuration back; the last one sent wins.
// A save the native side refuses or fails is told on the action status line,
// so the panel never differs from the store unnoticed; a later save that
// succeeds stored everything, so it takes that line away again.
const F1_NOT_SAVED_PREFIX = "Not saved: ";
function autoSave() {
  if (tobbinConfig === null) return;
  const savedId = String(diskId);
  const status = function (text) {
    f1DataSaveFailure = text === null ? null : { diskId: savedId, text: text };
    f1ShowDataSaveStatus();
    const el = document.getElementById("f1-action-status");
    if (!el) return;
    if (text !== null) f1SetStatusText(el, text);
    else if (el.textContent.startsWith(F1_NOT_SAVED_PREFIX)) f1SetStatusText(el, "");
  };
  const failed = function (error) {
    const text = error === undefined || error === null || String(error) === "" ? "unknown error" : String(error);
    status(F1_NOT_SAVED_PREFIX + text);
  };
  // The configuration goes back to the disk it was read from: while another
  // disk's configuration is on its way, `diskId` already names that disk.
  const ownId = tobbinConfig && tobbinConfig.id !== undefined && tobbinConfig.id !== null ? String(tobbinConfig.id) : "";
  const target = ownId !== "" ? ownId : diskId;
  let pending;
  try {
    pending = Promise.resolve(electronAPI.saveDiskConfig(target, tobbinConfig));
  } catch (error) {
    pending = Promise.reject(error);
  }
  pending.then(function (result) {
    if (result && result.success === true) status(null);
    else failed(result ? result.error : undefined);
  }, function (error) {
    failed(errorText(error));
  });
}

async function openFile(entry) {
  await electronAPI.openFile(entry.path);
}

async function loadTobbinConfig() {
  const id = diskId;
  const config = id ? await electronAPI.getDiskConfig(id) : null;
  // Another disk was selected while this one was read: its selection draws.
  if (diskId !== id) return;
  tobbinConfig = config === undefined ? null : config;
  f1RenderApps();
  f1RenderSites();
  f1RenderFiles();
  f1UpdateStatusBar();
  if (f1DiskPaneOpen) await f1RenderHome();
}

// Trimming as the rest of the system does it: characters of the Unicode
// White_Space property, no more (String#trim also takes U+FEFF and leaves U+0085).
function trimWhiteSpace(text) {
  return String(text).replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

// The text of a rejection: the shell rejects with plain text, a page script
// may throw an Error.
function errorText(error) {
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch (again) {
    return Object.prototype.toString.call(error);
  }
}

// For failures the page gets over on its own but that should not go unseen.
function logPageError(message) {
  try {
    window.__TOBBIN__.invoke("log_js_error", { message: String(message) }).catch(function () {});
  } catch (error) {
    // The log is best effort.
  }
}

// Shortened text ends between characters: the first `maxCodeUnits` UTF-16
// code units, one fewer when the cut would fall inside a surrogate pair.
function truncateText(text, maxCodeUnits) {
  const s = text === null || text === undefined ? "" : String(text);
  let end = Math.max(0, Math.floor(Number(maxCodeUnits) || 0));
  if (s.length <= end) return s;
  const last = s.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end--;
  return s.slice(0, end);
}

// The first `maxChars` characters (code points) of a text.
function sliceChars(text, maxChars) {
  const s = text === null || text === undefined ? "" : String(text);
  const limit = Math.max(0, Math.floor(Number(maxChars) || 0));
  let out = "";
  let count = 0;
  for (const ch of s) {
    if (count >= limit) break;
    out += ch;
    count++;
  }
  return out;
}

// --- Modal layers: page dialogs and menus --------------------------------------

// While a dialog or menu is open, every key goes to the topmost one only: one
// capture listener on the document stops each key before the fan, ring,
// panel or a focused control beneath can see it, and hands it to the newest
// layer. A "Launch Errors" dialog opened above a layer takes its own keys.
const f1KeyLayers = [];

function f1KeyLayerListener(event) {
  const top = f1KeyLayers[f1KeyLayers.length - 1];
  if (!top) return;
  const launchErrors = document.getElementById("launch-error-overlay");
  if (launchErrors && top.element && (top.element.compareDocumentPosition(launchErrors) & Node.DOCUMENT_POSITION_FOLLOWING)) return;
  event.stopPropagation();
  top.onKey(event);
}

// Makes `onKey` the receiver of every key until the returned function is
// called; `element` is the layer's root in the page.
function f1PushKeyLayer(element, onKey) {
  const layer = { element: element, onKey: onKey };
  f1KeyLayers.push(layer);
  if (f1KeyLayers.length === 1) document.addEventListener("keydown", f1KeyLayerListener, true);
  return function () {
    const at = f1KeyLayers.indexOf(layer);
    if (at >= 0) f1KeyLayers.splice(at, 1);
    if (f1KeyLayers.length === 0) document.removeEventListener("keydown", f1KeyLayerListener, true);
  };
}

// Dialogs open now, and what waits for the last of them to answer.
let f1OpenDialogCount = 0;
const f1AfterDialogs = [];

function f1DialogOpen() {
  return f1OpenDialogCount > 0;
}

// Runs `fn` now when no dialog is open, else once the last one has answered:
// nothing may act beneath a dialog.
function f1WhenNoDialog(fn) {
  if (f1OpenDialogCount === 0) fn();
  else f1AfterDialogs.push(fn);
}

function f1DialogClosed() {
  f1OpenDialogCount = Math.max(0, f1OpenDialogCount - 1);
  if (f1OpenDialogCount > 0) return;
  const waiting = f1AfterDialogs.splice(0);
  // After the answer's own continuation, which may open the next dialog.
  setTimeout(function () {
    waiting.forEach(function (fn) { f1WhenNoDialog(fn); });
  }, 0);
}

// Shows `options.dialog` (an element) in a dim overlay of the classes
// `options.overlayClass` and answers through a promise. Escape and a click
// on the overlay outside the dialog answer `options.cancelValue`; Enter
// clicks the dialog's button that has the focus, else answers
// `options.confirm()`; Tab keeps the focus inside the dialog; `options.focus`
// gets the focus at once. While it is open nothing beneath it takes the
// focus, and a key aimed at something beneath never answers it. Returns
// { promise, answer(value), overlay }; the first answer wins, removes the
// overlay and gives the focus back.
function f1ShowDialog(options) {
  const overlay = document.createElement("div");
  overlay.className = options.overlayClass || "f1-confirm-overlay";
  overlay.appendChild(options.dialog);
  const returnFocus = document.activeElement;
  let settle = null;
  const promise = new Promise(function (resolve) { settle = resolve; });
  let removeKeys = null;
  let done = false;
  let lastInside = null;
  const answer = function (value) {
    if (done) return;
    done = true;
    if (removeKeys) removeKeys();
    document.removeEventListener("focusin", keepFocus, true);
    overlay.remove();
    f1DialogClosed();
    if (returnFocus && returnFocus.isConnected && typeof returnFocus.focus === "function") returnFocus.focus();
    settle(value);
  };
  const focusables = function () {
    return Array.from(options.dialog.querySelectorAll("button, input, select, textarea, [tabindex]"))
      .filter(function (el) { return !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0; });
  };
  // Back to the dialog's control that had the focus last, else its first one.
  const focusInside = function () {
    const candidates = [lastInside, options.focus].concat(focusables());
    for (const el of candidates) {
      if (!el || !el.isConnected || !options.dialog.contains(el) || el.disabled || typeof el.focus !== "function") continue;
      el.focus();
      if (document.activeElement === el) return true;
    }
    return false;
  };
  const keepFocus = function (event) {
    const target = event.target;
    if (!(target instanceof Node)) return;
    if (overlay.contains(target)) {
      lastInside = target;
      return;
    }
    // A layer opened above this dialog ("Launch Errors", a later dialog) keeps its own focus.
    if (overlay.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_FOLLOWING) return;
    if (!focusInside() && typeof target.blur === "function") target.blur();
  };
  // A key whose target is neither in the dialog nor the page itself was
  // meant for something beneath.
  const fromInside = function (event) {
    const from = event.target;
    return !(from instanceof Element) || from === document.body || from === document.documentElement || overlay.contains(from);
  };
  removeKeys = f1PushKeyLayer(overlay, function (event) {
    if (event.key === "Escape") {
      event.preventDefault();
      answer(options.cancelValue);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (!fromInside(event)) {
        focusInside();
        return;
      }
      const active = document.activeElement;
      if (active && active.tagName === "BUTTON" && options.dialog.contains(active)) {
        if (!active.disabled) active.click();
      } else {
        answer(typeof options.confirm === "function" ? options.confirm() : options.confirm);
      }
    } else if (event.key === "Tab") {
      const list = focusables();
      if (list.length === 0) {
        event.preventDefault();
        return;
      }
      const at = list.indexOf(document.activeElement);
      const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
      event.preventDefault();
      list[next].focus();
    }
  });
  overlay.addEventListener("click", function (event) {
    if (event.target === overlay) answer(options.cancelValue);
  });
  document.body.appendChild(overlay);
  f1OpenDialogCount++;
  document.addEventListener("focusin", keepFocus, true);
  if (options.focus && typeof options.focus.focus === "function") options.focus.focus();
  return { promise: promise, answer: answer, overlay: overlay };
}

// The native application picker: null when cancelled, and when it failed,
// which reaches the log.
async function f1PickApplication() {
  try {
    return await electronAPI.pickApplication();
  } catch (error) {
    logPageError("application picker failed: " + errorText(error));
    return null;
  }
}
