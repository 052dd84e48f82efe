// The disk fan, the operations on disks, and loading them.

// Only the newest of overlapping renders may draw: an older answer of
// get_disks must never overwrite a newer one.
async function f1RenderHome() {
  const token = ++f1HomeRenderToken;
  const disks = await electronAPI.getDisks();
  if (token !== f1HomeRenderToken) return;
  f1HomeDisks = Array.isArray(disks) ? disks : [];
}

// Back to no selection after the selected disk disappeared.
function f1UnloadDisk() {
  diskId = "";
  diskName = "";
  tobbinConfig = null;
  f1SetConfigEnabled(false);
  return loadTobbinConfig();
}

async function f1LoadDisk(disk) {
  if (!disk || launchingDiskId === disk.id) return;
  const id = disk.id;
  launchingDiskId = id;
  try {
    const result = await electronAPI.launchDisk({ diskId: id });
    if (!result || !result.success) {
      showLaunchErrorDialog([result && result.error ? String(result.error) : "The disk could not be loaded."]);
      return;
    }
    loadedDiskId = id;
    loadedDiskName = disk.name === null || disk.name === undefined ? "" : String(disk.name);
    f1SetDiskName(loadedDiskName);
  } finally {
    if (launchingDiskId === id) launchingDiskId = "";
  }
}
