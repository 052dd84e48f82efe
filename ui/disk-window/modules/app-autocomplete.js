// Completion of application names over the installed-applications catalogue.

// The field the list was last filled for, and what committing there does.
let acField = null;
let acCommit = null;

function filterMacApps(text) {
  const query = String(text === null || text === undefined ? "" : text).toLowerCase();
  if (query === "") return [];
  const apps = Array.isArray(macAppsList) ? macAppsList : [];
  const starts = [];
  const contains = [];
  for (const app of apps) {
    const name = String(app && app.name !== undefined && app.name !== null ? app.name : "").toLowerCase();
    const at = name.indexOf(query);
    if (at === 0) starts.push(app);
    else if (at > 0) contains.push(app);
  }
  return starts.concat(contains).slice(0, 3);
}

function renderDropdown(matches, field, onCommit) {
  if (!appDropdown) return;
  acMatches = Array.isArray(matches) ? matches : [];
  acDropdownIndex = -1;
  acField = field;
  acCommit = onCommit;
  appDropdown.replaceChildren();
  if (acMatches.length === 0) {
    appDropdown.classList.remove("open");
    return;
  }
  acMatches.forEach(function (app, index) {
    const item = document.createElement("div");
    item.className = "autocomplete-item";
    item.textContent = app && app.name !== undefined && app.name !== null ? String(app.name) : "";
    item.addEventListener("mouseenter", function () { highlightDropdown(index); });
    item.addEventListener("mousedown", function (event) {
      // The field keeps the focus, so its blur does not race the commit.
      event.preventDefault();
      if (typeof onCommit === "function") onCommit(app);
    });
    appDropdown.appendChild(item);
  });
  appDropdown.classList.add("open");
  positionDropdown(field);
}

// The list lives outside the panels, in window coordinates, so no scrolling
// area can clip it.
function positionDropdown(field) {
  if (!appDropdown || !field) return;
  const r = field.getBoundingClientRect();
  // Below the field; above it when the window ends first and there is room,
  // so every suggestion can be reached.
  const height = appDropdown.offsetHeight;
  const above = r.bottom + height > window.innerHeight && r.top - height >= 0;
  appDropdown.style.top = (above ? r.top - height : r.bottom) + "px";
  appDropdown.style.left = r.left + "px";
  appDropdown.style.width = r.width + "px";
}

function highlightDropdown(index) {
  acDropdownIndex = index;
  if (!appDropdown) return;
  Array.from(appDropdown.children).forEach(function (item, i) {
    item.classList.toggle("ac-selected", i === index);
  });
}

function closeDropdown() {
  acMatches = [];
  acDropdownIndex = -1;
  acField = null;
  acCommit = null;
  if (!appDropdown) return;
  appDropdown.classList.remove("open");
  appDropdown.replaceChildren();
}

function wireMacAppSearch(field, addButton, onCommit, options) {
  if (!field) return;
  const opts = options || {};
  const clearOnCommit = opts.clearOnCommit !== false;
  const pickFallback = opts.pickFallback !== false;
  const commit = function (app) {
    if (!app) return;
    onCommit(app);
    if (clearOnCommit) field.value = "";
    closeDropdown();
  };
  // The highlighted match of this field's list, else the first match of its text.
  const chosen = function () {
    if (acField === field && acMatches.length > 0) return acMatches[acDropdownIndex >= 0 ? acDropdownIndex : 0];
    return filterMacApps(field.value)[0] || null;
  };
  field.addEventListener("input", function () {
    renderDropdown(filterMacApps(field.value), field, commit);
  });
  field.addEventListener("keydown", function (event) {
    const mine = acField === field;
    if (event.key === "ArrowDown") {
      event.preventDefault();
      if (mine && acMatches.length > 0) highlightDropdown(Math.min(acDropdownIndex + 1, acMatches.length - 1));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      if (mine && acMatches.length > 0) highlightDropdown(Math.max(acDropdownIndex - 1, -1));
    } else if (event.key === "Enter") {
      event.preventDefault();
      event.stopPropagation();
      if (mine && acMatches.length > 0) commit(acMatches[acDropdownIndex >= 0 ? acDropdownIndex : 0]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      closeDropdown();
      if (typeof opts.onEscape === "function") opts.onEscape();
    }
  });
  field.addEventListener("blur", function () {
    setTimeout(function () {
      if (acField === field) closeDropdown();
    }, 120);
  });
  if (!addButton) return;
  addButton.addEventListener("click", async function (event) {
    event.stopPropagation();
    if (trimWhiteSpace(field.value) === "") {
      if (!pickFallback) return;
      const forDiskId = diskId;
      const app = await f1PickApplication();
      // The keep-open list of the settings has no disk; a disk's lists do.
      if (app && forDiskId === diskId) commit(app);
      return;
    }
    commit(chosen());
  });
}
