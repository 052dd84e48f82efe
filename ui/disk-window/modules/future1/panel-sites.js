// DATA panel: the browser windows of the selected disk and their addresses.

const F1_URL_RULE = /^https?:\/\//i;
const F1_URL_RULE_MESSAGE = "URL must start with http:// or https://";
const F1_URL_LIFT_PX = 5;
const F1_URL_SUPPRESS_CLICK_MS = 120;

function f1SitesWindows() {
  const launch = tobbinConfig && tobbinConfig.launch;
  return launch && Array.isArray(launch.browserWindows) ? launch.browserWindows : [];
}

function f1WindowUrls(win) {
  return win && Array.isArray(win.urls) ? win.urls : [];
}

// Names and addresses are set as element text, never as markup.
function f1SitesEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function f1SitesButton(className, text, title) {
  const button = f1SitesEl("button", className, text);
  button.type = "button";
  if (title) button.title = title;
  return button;
}

function f1RenderSites() {
  const body = document.getElementById("f1-sub-sites-body");
  if (!body) return;
  const place = f1NotePanelPlace(body);
  const windows = f1SitesWindows();
  const urlTotal = windows.reduce(function (sum, win) { return sum + f1WindowUrls(win).length; }, 0);
  body.textContent = "";

  const toolbar = f1SitesEl("div", "f1-toolbar");
  const addWindow = f1SitesButton("f1-btn f1-btn-primary", "⊞ NEW WINDOW");
  addWindow.id = "f1-add-win-btn";
  toolbar.append(addWindow, f1SitesEl("span", "f1-spacer"),
    f1SitesEl("span", "f1-sites-total", windows.length + " WIN / " + urlTotal + " URL"));
  body.appendChild(toolbar);
  body.appendChild(f1SitesEl("p", "f1-section-note",
    "Sites open as browser tabs when this disk is loaded. Use windows to group tabs for the same task."));

  const list = f1SitesEl("div", "f1-wins-list");
  list.id = "f1-wins-list";
  body.appendChild(list);
  if (windows.length === 0) {
    const empty = f1SitesEl("div", "f1-empty");
    const hint = f1SitesEl("span", "f1-empty-hint", "CREATE A WINDOW TO ADD URLS");
    hint.style.fontSize = "9px";
    empty.append("⊗", document.createElement("br"), document.createElement("br"), "NO SITES YET",
      document.createElement("br"), hint);
    body.appendChild(empty);
  }
  windows.forEach(function (win, windowIdx) { list.appendChild(f1SitesWindowBlock(win, windowIdx)); });

  addWindow.addEventListener("click", f1CreateBrowserWindow);
  f1UpdateSubCounts();
  f1RestorePanelPlace(place);
}

function f1SitesWindowBlock(win, windowIdx) {
  const urls = f1WindowUrls(win);
  const block = f1SitesEl("div", "f1-win-block");
  block.dataset.windowIdx = String(windowIdx);

  const header = f1SitesEl("div", "f1-win-header");
  const name = f1SitesWindowName(win, windowIdx);
  const remove = f1SitesButton("f1-btn f1-btn-sm f1-btn-danger f1-win-delete", "✕", "Delete window");
  remove.addEventListener("click", function () { f1DeleteBrowserWindow(windowIdx); });
  header.append(f1SitesEl("span", "f1-win-dot"), name,
    f1SitesEl("span", "f1-win-count", urls.length + (urls.length === 1 ? " URL" : " URLS")), remove);

  const winBody = f1SitesEl("div", "f1-win-body");
  urls.forEach(function (url, urlIdx) { winBody.appendChild(f1SitesUrlRow(url, windowIdx, urlIdx)); });

  const error = f1SitesEl("div", "f1-url-error");
  error.hidden = true;
  const addRow = f1SitesEl("div", "f1-url-add-row");
  const field = f1SitesEl("input", "f1-input f1-url-add-input");
  field.type = "text";
  field.placeholder = "https://";
  field.spellcheck = false;
  field.autocomplete = "off";
  const add = f1SitesButton("f1-btn f1-btn-primary f1-btn-sm f1-url-add-btn", "+ URL");
  add.addEventListener("click", function () { f1AddUrl(windowIdx, field, error); });
  field.addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    f1AddUrl(windowIdx, field, error);
  });
  addRow.append(field, add);
  winBody.append(error, addRow);

  block.append(header, winBody);
  return block;
}

// A text that a click (or Enter and Space, once the focus is back on it
// after an edit) turns into a field.
function f1SitesEditable(el, start) {
  el.tabIndex = -1;
  el.addEventListener("click", function (event) {
    if (f1UrlDragSuppressClick) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    start();
  });
  el.addEventListener("keydown", function (event) {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    start();
  });
  return el;
}

function f1SitesWindowName(win, windowIdx) {
  const name = f1SitesEl("span", "f1-win-name", win && win.name !== undefined && win.name !== null ? String(win.name) : "");
  name.title = "Click to rename";
  return f1SitesEditable(name, function () { f1StartRenameWindow(name, windowIdx); });
}

function f1SitesUrlText(url, windowIdx, urlIdx) {
  const text = f1SitesEl("span", "f1-url-text", String(url));
  text.title = String(url);
  return f1SitesEditable(text, function () { f1StartEditUrl(text, windowIdx, urlIdx); });
}

function f1SitesUrlRow(url, windowIdx, urlIdx) {
  const row = f1SitesEl("div", "f1-url-item");
  row.dataset.windowIdx = String(windowIdx);
  row.dataset.urlIdx = String(urlIdx);
  const handle = f1SitesButton("f1-url-handle", "☰", "Reorder URL");
  handle.setAttribute("aria-label", "Reorder URL");
  handle.addEventListener("pointerdown", function (event) { f1StartUrlPointerDrag(row, windowIdx, urlIdx, event); });
  const text = f1SitesUrlText(url, windowIdx, urlIdx);
  const remove = f1SitesButton("f1-url-remove", "✕");
  remove.addEventListener("click", function () { f1RemoveUrl(windowIdx, urlIdx); });
  row.append(handle, text, remove);
  return row;
}

// --- Windows ---------------------------------------------------------------------

function f1CreateBrowserWindow() {
  if (tobbinConfig === null) return;
  const windows = f1SitesWindows();
  windows.push({ name: "Window " + (windows.length + 1), urls: [] });
  f1Capture("browser window created", { disk_id: diskId });
  f1CommitConfigEdit(f1RenderSites);
}

// A press of the pointer in progress, and what waits for its end.
let f1SitesPressDown = false;
let f1SitesAfterPress = [];

document.addEventListener("pointerdown", function () { f1SitesPressDown = true; }, true);
function f1SitesPressEnded() {
  f1SitesPressDown = false;
  const waiting = f1SitesAfterPress;
  f1SitesAfterPress = [];
  // After the click that the release makes.
  if (waiting.length > 0) setTimeout(function () { waiting.forEach(function (run) { run(); }); }, 0);
}
document.addEventListener("pointerup", f1SitesPressEnded, true);
document.addEventListener("pointercancel", f1SitesPressEnded, true);

// SITES drawn again once no press is in progress, unless a field of it has
// been opened meanwhile (it draws SITES again when it is left).
function f1RenderSitesAfterPress() {
  const render = function () {
    if (document.querySelector("#f1-sub-sites-body :is(.f1-win-name-input, .f1-url-text-input)")) return;
    f1RenderSites();
  };
  if (f1SitesPressDown) f1SitesAfterPress.push(render);
  else render();
}

// Replaces `el` with a field holding `value`; leaving the field hands its
// text to `commit` once, which answers the text to show in the field's
// place. The field is swapped for it at once, and SITES is drawn again
// only when no press is in progress: a press on another control, which
// took the focus from the field, must still find that control under the
// pointer when it is released. Enter leaves the field, and the focus stays
// on what the field became.
function f1SitesInlineEdit(el, className, value, commit) {
  const field = f1SitesEl("input", "f1-input " + className);
  field.type = "text";
  field.value = value;
  field.spellcheck = false;
  let done = false;
  let byEnter = false;
  field.addEventListener("keydown", function (event) {
    if (event.key !== "Enter") return;
    event.preventDefault();
    byEnter = true;
    field.blur();
  });
  field.addEventListener("blur", function () {
    if (done) return;
    done = true;
    const shown = commit(field.value);
    if (!shown || !field.isConnected) return;
    field.replaceWith(shown);
    if (byEnter) shown.focus();
    f1RenderSitesAfterPress();
  });
  el.replaceWith(field);
  field.focus();
  field.select();
}

function f1StartRenameWindow(nameEl, windowIdx) {
  const win = f1SitesWindows()[windowIdx];
  if (!win) return;
  f1SitesInlineEdit(nameEl, "f1-win-name-input", nameEl.textContent, function (text) {
    if (f1SitesWindows()[windowIdx] !== win) {
      f1RenderSites();
      return null;
    }
    const name = trimWhiteSpace(text);
    if (name !== "") win.name = name;
    f1CommitConfigEdit(null);
    return f1SitesWindowName(win, windowIdx);
  });
}

async function f1DeleteBrowserWindow(windowIdx) {
  const win = f1SitesWindows()[windowIdx];
  if (!win) return;
  const confirmed = await f1Confirm("Delete window \"" + win.name + "\" and all its URLs?");
  if (!confirmed) return;
  const windows = f1SitesWindows();
  // The list may have changed while the question was open.
  const at = windows.indexOf(win);
  if (at < 0) return;
  windows.splice(at, 1);
  f1CommitConfigEdit(f1RenderSites);
}

// --- Addresses -------------------------------------------------------------------

function f1UrlPassesRule(text) {
  return F1_URL_RULE.test(text);
}

function f1AddUrl(windowIdx, field, error) {
  const win = f1SitesWindows()[windowIdx];
  if (tobbinConfig === null || !win) return;
  const url = trimWhiteSpace(field.value);
  if (!f1UrlPassesRule(url)) {
    error.textContent = F1_URL_RULE_MESSAGE;
    error.hidden = false;
    return;
  }
  error.hidden = true;
  if (!Array.isArray(win.urls)) win.urls = [];
  win.urls.push(url);
  field.value = "";
  f1Capture("url added", { disk_id: diskId, window_name: win.name });
  f1CommitConfigEdit(f1RenderSites);
}

function f1StartEditUrl(textEl, windowIdx, urlIdx) {
  const win = f1SitesWindows()[windowIdx];
  if (!win) return;
  f1SitesInlineEdit(textEl, "f1-url-text-input", String(f1WindowUrls(win)[urlIdx]), function (text) {
    const url = trimWhiteSpace(text);
    const urls = f1WindowUrls(win);
    if (f1SitesWindows()[windowIdx] !== win || urlIdx >= urls.length) {
      f1RenderSites();
      return null;
    }
    if (url !== "" && f1UrlPassesRule(url)) {
      urls[urlIdx] = url;
      f1CommitConfigEdit(null);
    }
    return f1SitesUrlText(urls[urlIdx], windowIdx, urlIdx);
  });
}

function f1RemoveUrl(windowIdx, urlIdx) {
  const urls = f1WindowUrls(f1SitesWindows()[windowIdx]);
  if (urlIdx < 0 || urlIdx >= urls.length) return;
  urls.splice(urlIdx, 1);
  f1CommitConfigEdit(f1RenderSites);
}

// --- Reordering addresses by pointer ----------------------------------------------

function f1StartUrlPointerDrag(row, windowIdx, urlIdx, event) {
  if (event.button !== 0 || f1UrlDragPointerId !== null) return;
  event.preventDefault();
  event.stopPropagation();
  f1UrlDragPointerId = event.pointerId;
  f1UrlDragWindowIdx = windowIdx;
  f1UrlDragUrlIdx = urlIdx;
  f1UrlDragStartY = event.clientY;
  f1UrlDragActive = false;
  f1UrlDragItem = null;
  f1UrlDragPlaceholder = null;
  document.body.classList.add("f1-url-dragging");
  document.addEventListener("pointermove", f1MoveUrlPointerDrag, true);
  document.addEventListener("pointerup", f1EndUrlPointerDrag, true);
  document.addEventListener("pointercancel", f1EndUrlPointerDrag, true);
  document.addEventListener("selectstart", f1BlockUrlDragSelection, true);
  document.addEventListener("dragstart", f1BlockUrlDragSelection, true);
}

function f1BlockUrlDragSelection(event) {
  if (f1UrlDragPointerId !== null) event.preventDefault();
}

// The window body the gesture moves within.
function f1UrlDragBody() {
  const block = document.querySelector('#f1-wins-list .f1-win-block[data-window-idx="' + f1UrlDragWindowIdx + '"]');
  return block ? block.querySelector(".f1-win-body") : null;
}

function f1UrlDragRows() {
  const body = f1UrlDragBody();
  return body ? Array.from(body.querySelectorAll(":scope > .f1-url-item")) : [];
}

function f1MoveUrlPointerDrag(event) {
  if (event.pointerId !== f1UrlDragPointerId || f1UrlDragUrlIdx < 0) return;
  const row = f1UrlDragItem || f1UrlDragRows().find(function (el) {
    return el.dataset.windowIdx === String(f1UrlDragWindowIdx) && el.dataset.urlIdx === String(f1UrlDragUrlIdx);
  });
  if (!row) return;
  if (!f1UrlDragActive && Math.abs(event.clientY - f1UrlDragStartY) < F1_URL_LIFT_PX) return;
  event.preventDefault();
  if (!f1UrlDragActive) f1BeginUrlVisualDrag(row, event);
  f1MoveUrlDragItem(event);
  f1UpdateUrlPlaceholder(f1UrlInsertionIndex(event.clientY));
}

function f1BeginUrlVisualDrag(row, event) {
  const box = row.getBoundingClientRect();
  const placeholder = f1SitesEl("div", "f1-url-placeholder");
  placeholder.style.height = box.height + "px";
  row.parentNode.insertBefore(placeholder, row);
  row.classList.add("is-url-dragging");
  row.style.width = box.width + "px";
  row.style.height = box.height + "px";
  document.body.appendChild(row);
  f1UrlDragFixedX = box.left;
  f1UrlDragOffsetY = event.clientY - box.top;
  f1UrlDragItem = row;
  f1UrlDragPlaceholder = placeholder;
  f1UrlDragActive = true;
}

function f1MoveUrlDragItem(event) {
  if (!f1UrlDragItem) return;
  f1UrlDragItem.style.left = f1UrlDragFixedX + "px";
  f1UrlDragItem.style.top = (event.clientY - f1UrlDragOffsetY) + "px";
}

// Where the row would land: before the first remaining row whose middle lies
// below the pointer, else at the end.
function f1UrlInsertionIndex(clientY) {
  const rows = f1UrlDragRows();
  for (let i = 0; i < rows.length; i++) {
    const box = rows[i].getBoundingClientRect();
    if (clientY < box.top + box.height / 2) return i;
  }
  return rows.length;
}

function f1UrlPlaceholderIndex() {
  const body = f1UrlDragBody();
  if (!body || !f1UrlDragPlaceholder) return -1;
  let index = 0;
  for (const child of body.children) {
    if (child === f1UrlDragPlaceholder) return index;
    if (child.classList.contains("f1-url-item")) index++;
  }
  return -1;
}

function f1UpdateUrlPlaceholder(index) {
  const body = f1UrlDragBody();
  if (!body || !f1UrlDragPlaceholder || f1UrlPlaceholderIndex() === index) return;
  const rows = f1UrlDragRows();
  const before = index < rows.length ? rows[index] : body.querySelector(":scope > .f1-url-error");
  body.insertBefore(f1UrlDragPlaceholder, before);
}

function f1RestoreUrlDragItem() {
  const row = f1UrlDragItem;
  const placeholder = f1UrlDragPlaceholder;
  if (row) {
    row.classList.remove("is-url-dragging");
    for (const key of ["width", "height", "left", "top"]) row.style[key] = "";
    if (placeholder && placeholder.parentNode) placeholder.parentNode.insertBefore(row, placeholder);
    else row.remove();
  }
  if (placeholder) placeholder.remove();
  f1UrlDragItem = null;
  f1UrlDragPlaceholder = null;
}

function f1EndUrlPointerDrag(event) {
  if (event.pointerId !== f1UrlDragPointerId) return;
  document.removeEventListener("pointermove", f1MoveUrlPointerDrag, true);
  document.removeEventListener("pointerup", f1EndUrlPointerDrag, true);
  document.removeEventListener("pointercancel", f1EndUrlPointerDrag, true);
  document.removeEventListener("selectstart", f1BlockUrlDragSelection, true);
  document.removeEventListener("dragstart", f1BlockUrlDragSelection, true);
  document.body.classList.remove("f1-url-dragging");
  if (f1UrlDragActive) {
    const target = f1UrlPlaceholderIndex();
    event.preventDefault();
    event.stopPropagation();
    f1UrlDragSuppressClick = true;
    setTimeout(function () { f1UrlDragSuppressClick = false; }, F1_URL_SUPPRESS_CLICK_MS);
    f1RestoreUrlDragItem();
    if (target >= 0 && target !== f1UrlDragUrlIdx) f1ReorderUrlToIndex(target);
  }
  f1UrlDragPointerId = null;
  f1UrlDragWindowIdx = -1;
  f1UrlDragUrlIdx = -1;
  f1UrlDragActive = false;
}

function f1ReorderUrlToIndex(target) {
  const urls = f1WindowUrls(f1SitesWindows()[f1UrlDragWindowIdx]);
  if (f1UrlDragUrlIdx < 0 || f1UrlDragUrlIdx >= urls.length || target < 0 || target >= urls.length) return;
  const moved = urls.splice(f1UrlDragUrlIdx, 1)[0];
  urls.splice(target, 0, moved);
  f1CommitConfigEdit(f1RenderSites);
}
