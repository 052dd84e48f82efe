// The frame of the DATA panel: three collapsible sub-sections with their
// counts. Every edit made in them goes the same way: change the arrays of
// tobbinConfig.launch in place, send the whole configuration, draw the
// sub-section again from tobbinConfig and refresh the totals.

function f1OpenDefaultSubpanes() {
  f1SubExpanded.clear();
  for (const id of F1_SUB_IDS) f1SubExpanded.add(id);
}

function f1SubBlock(id) {
  const body = document.getElementById("f1-sub-" + id + "-body");
  return body ? body.closest(".f1-sub-section") : null;
}

function f1ApplySubState(id) {
  const block = f1SubBlock(id);
  if (!block) return;
  const expanded = f1SubExpanded.has(id);
  block.classList.toggle("expanded", expanded);
  const header = block.querySelector(".f1-sub-hdr");
  if (header) header.setAttribute("aria-expanded", expanded ? "true" : "false");
}

function f1ToggleSub(id) {
  if (!f1SubBlock(id)) return;
  if (f1SubExpanded.has(id)) f1SubExpanded.delete(id);
  else f1SubExpanded.add(id);
  f1ApplySubState(id);
}

function f1UpdateSubCounts() {
  const launch = tobbinConfig && tobbinConfig.launch ? tobbinConfig.launch : null;
  const count = function (list) { return launch && Array.isArray(list) ? list.length : 0; };
  const counts = {
    sites: launch ? count(launch.browserWindows) : 0,
    files: launch ? count(launch.externalFiles) : 0,
    apps: launch ? count(launch.apps) : 0
  };
  for (const id of F1_SUB_IDS) {
    const el = document.getElementById("f1-sub-" + id + "-count");
    if (el) el.textContent = counts[id] ? String(counts[id]) : "";
  }
}

function f1RenderConfig() {
  f1OpenDefaultSubpanes();
  f1ShowDataSaveStatus();
  f1RenderSites();
  f1RenderFiles();
  f1RenderApps();
  f1UpdateSubCounts();
  for (const id of F1_SUB_IDS) {
    const block = f1SubBlock(id);
    const header = block ? block.querySelector(".f1-sub-hdr") : null;
    if (header) {
      // Assigned, not added: opening the panel again must not stack handlers.
      header.onclick = function () { f1ToggleSub(id); };
      header.onkeydown = function (event) {
        if (event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        f1ToggleSub(id);
      };
    }
    f1ApplySubState(id);
  }
}

// After an edit of tobbinConfig.launch: send it, draw the changed
// sub-section (`render`) and bring the totals up to date.
function f1CommitConfigEdit(render) {
  autoSave();
  if (typeof render === "function") render();
  f1UpdateStatusBar();
  f1UpdateSubCounts();
}
