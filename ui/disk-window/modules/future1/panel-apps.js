// DATA panel: the applications of the selected disk.

function f1AppName(entry) {
  if (typeof entry === "string") return entry;
  return entry && entry.name !== undefined && entry.name !== null ? String(entry.name) : "";
}

function f1AppsList() {
  const launch = tobbinConfig && tobbinConfig.launch;
  return launch && Array.isArray(launch.apps) ? launch.apps : [];
}

function f1RenderApps() {
  const body = document.getElementById("f1-sub-apps-body");
  if (!body) return;
  const place = f1NotePanelPlace(body);
  const darwin = electronAPI.platform === "darwin";
  const apps = f1AppsList();
  const n = apps.length;
  let html = '<div class="f1-toolbar">' +
    (darwin ? "" : '<button type="button" class="f1-btn f1-btn-primary f1-add-app-btn">⊕ ADD APP</button>') +
    '<div class="f1-toolbar-spacer"></div>' +
    '<span class="f1-count">' + n + (n === 1 ? " APP" : " APPS") + "</span></div>" +
    '<div class="f1-section-note">Apps listed here open when this disk is loaded.</div>';
  if (darwin) {
    html += '<div class="f1-field-row" id="f1-app-ac-row">' +
      '<input type="text" class="f1-input" id="f1-app-ac-input" placeholder="App name…" autocomplete="off" spellcheck="false">' +
      '<button type="button" class="f1-btn f1-btn-primary" id="f1-app-ac-add">ADD</button></div>';
  }
  if (n === 0) {
    html += '<div class="f1-empty">⊕<br><br>NO APPS YET<br><span style="font-size:9px">ADD APPS THIS DISK SHOULD OPEN</span></div>';
  } else {
    html += '<div class="f1-apps-list" id="f1-apps-list">' + apps.map(function (entry, index) {
      return '<div class="f1-item-card" data-index="' + index + '">' +
        '<span class="f1-card-icon">⊕</span>' +
        '<div class="f1-card-info"><div class="f1-card-name">' + esc(f1AppName(entry)) + "</div></div>" +
        '<div class="f1-card-actions"><button type="button" class="f1-btn f1-btn-danger f1-btn-icon f1-app-remove" title="Remove">✕</button></div></div>';
    }).join("") + "</div>";
  }
  // A commit from the name field re-renders it; typing goes on in the new one.
  const typing = !!document.activeElement && document.activeElement.id === "f1-app-ac-input";
  body.innerHTML = html;
  if (typing && darwin) body.querySelector("#f1-app-ac-input").focus();
  const add = body.querySelector(".f1-add-app-btn");
  if (add) {
    add.addEventListener("click", function (event) {
      event.stopPropagation();
      f1PickApp();
    });
  }
  if (darwin) wireMacAppSearch(body.querySelector("#f1-app-ac-input"), body.querySelector("#f1-app-ac-add"), f1CommitApp);
  body.querySelectorAll(".f1-apps-list .f1-item-card").forEach(function (card) {
    const entry = apps[Number(card.dataset.index)];
    card.querySelector(".f1-app-remove").addEventListener("click", function (event) {
      event.stopPropagation();
      f1RemoveApp(entry);
    });
  });
  f1UpdateSubCounts();
  f1RestorePanelPlace(place);
}

async function f1PickApp() {
  const forDiskId = diskId;
  const app = await f1PickApplication();
  if (!app || !f1StillEditing(forDiskId)) return;
  f1CommitApp(app);
}

function f1CommitApp(app) {
  if (tobbinConfig === null || !app) return;
  f1LaunchList("apps").push(app);
  autoSave();
  f1Capture("app added", { disk_id: diskId, app_name: f1AppName(app) });
  f1RenderApps();
  f1UpdateStatusBar();
  f1UpdateSubCounts();
}

function f1RemoveApp(entry) {
  const apps = f1AppsList();
  const at = apps.indexOf(entry);
  if (at < 0) return;
  apps.splice(at, 1);
  autoSave();
  f1Capture("app removed", { disk_id: diskId, app_name: f1AppName(entry) });
  f1RenderApps();
  f1UpdateStatusBar();
}
