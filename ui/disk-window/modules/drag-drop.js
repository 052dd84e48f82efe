// Files and folders dropped onto the disk window.

function f1DroppedEntry(path) {
  const text = String(path);
  const at = Math.max(text.lastIndexOf("\\"), text.lastIndexOf("/"));
  return { name: text.slice(at + 1), path: text };
}

if (window.tobbinDragDrop) {
  window.tobbinDragDrop.onEnter(function () {
    document.body.classList.add("drag-over");
  });
  window.tobbinDragDrop.onLeave(function () {
    document.body.classList.remove("drag-over");
  });
  window.tobbinDragDrop.onDrop(function (drop) {
    document.body.classList.remove("drag-over");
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
