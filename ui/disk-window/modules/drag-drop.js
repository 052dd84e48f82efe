// Files and folders dropped onto the disk window.

function f1DroppedEntry(path) {
  const text = String(path);
  const at = Math.max(text.lastIndexOf("\\"), text.lastIndexOf("/"));
  return { name: text.slice(at + 1), path: text };
}

// Each pass of a drag over the window brings one "enter" and one "leave" or
// "drop", but the native side can deliver the end before the enter. An end
// that finds the zone unlit is kept, and the enter it belongs to then lights
// nothing; a repeated enter lights what is already lit, so one end puts the
// zone out.
let f1DropZoneLit = false;
let f1DropEndAhead = false;

function f1SetDropZoneLit(lit) {
  f1DropZoneLit = lit;
  document.body.classList.toggle("drag-over", lit);
}

function f1DropZoneEnter() {
  if (f1DropEndAhead) {
    f1DropEndAhead = false;
    return;
  }
  f1SetDropZoneLit(true);
}

function f1DropZoneEnd() {
  if (f1DropZoneLit) f1SetDropZoneLit(false);
  else f1DropEndAhead = true;
}

if (window.tobbinDragDrop) {
  window.tobbinDragDrop.onEnter(f1DropZoneEnter);
  window.tobbinDragDrop.onLeave(f1DropZoneEnd);
  window.tobbinDragDrop.onDrop(function (drop) {
    f1DropZoneEnd();
    const paths = drop && Array.isArray(drop.paths) ? drop.paths.filter(function (p) { return typeof p === "string" && p !== ""; }) : [];
    if (paths.length === 0) return;
    // Only a disk selected for editing takes dropped items.
    if (tobbinConfig === null) return;
    const files = f1LaunchList("externalFiles");
    paths.forEach(function (p) { files.push(f1DroppedEntry(p)); });
    autoSave();
    f1RenderFiles();
    f1UpdateStatusBar();
  });
}
