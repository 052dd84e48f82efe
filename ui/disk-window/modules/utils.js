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

// Sends the selected disk's whole configuration back; the last one sent wins.
function autoSave() {
  if (tobbinConfig !== null) electronAPI.saveDiskConfig(diskId, tobbinConfig);
}

async function openFile(entry) {
  await electronAPI.openFile(entry.path);
}

async function loadTobbinConfig() {
  tobbinConfig = diskId ? await electronAPI.getDiskConfig(diskId) : null;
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
