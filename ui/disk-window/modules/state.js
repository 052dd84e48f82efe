// Shared state of the disk window page: plain globals of the one script
// scope. Each module that changes one of them owns that behaviour; they are
// gathered here so that every module starts from the same values.

// The disk selected for editing in the DATA panel (empty: none).
let diskId = "";
let diskName = "";
// Its DiskConfig as read by get_disk_config; the DATA panel edits it in place.
let tobbinConfig = null;
// The last SettingsView: read at start, replaced on every settings change.
let cachedSettings = {};
// The disk whose launch this page started and still waits for.
let launchingDiskId = "";
// The disk loaded last in this page's life (not restored from the store).
let loadedDiskId = "";
let loadedDiskName = "";
let currentTheme = "future1";

// The interface layer and its keyboard focus.
let f1Active = false;
let f1ActiveSection = null;
let f1FocusedNode = null;
let f1PanelFocused = false;
let f1PanelSelectedIdx = -1;
let f1PanelOnAdd = false;
let f1CanvasRAF = null;
let f1DiskFanLayoutRAF = null;
let f1EventsWired = false;
let f1DiskPaneOpen = false;
let f1DiskPaneFocused = false;
let f1DiskPaneSelectedIdx = -1;

const F1_NODES = [
  { id: "config", angle: -90, glyph: "⊟", title: "DISK DATA", sub: "SITES · FILES · APPS" },
  { id: "t2", angle: 0, glyph: "⊙", title: "GLOBAL SETTINGS", sub: "APP-WIDE BEHAVIOR" },
  { id: "t3", angle: 90, glyph: "·", title: "——", sub: "COMING SOON" },
  { id: "home", angle: 180, glyph: "◎", title: "HOME", sub: "SYSTEM OVERVIEW" }
];

// The DATA panel's sub-sections and its keyboard index.
let f1SubExpanded = new Set();
let f1ConfigNavIdx = -1;
const F1_SUB_IDS = ["sites", "files", "apps"];
const F1_RADIUS = 158;

// The disk fan.
let f1HomeDisks = [];
let f1HomeRenderToken = 0;
const F1_ADAPTIVE_DISK_PAGE_LIMIT = 16;
let f1DiskFanPage = 0;
let f1DiskFanPages = [{ start: 0, end: 0 }];
let f1PanelCloseToken = 0;

// Pointer reorder of disks in the fan.
let f1DiskDragDiskId = "";
let f1DiskDragPointerId = null;
let f1DiskDragStartX = 0;
let f1DiskDragStartY = 0;
let f1DiskDragActive = false;
let f1DiskDragSuppressClick = false;
let f1DiskDragCard = null;
let f1DiskDragTargetIdx = -1;

// Pointer reorder of addresses in SITES.
let f1UrlDragPointerId = null;
let f1UrlDragWindowIdx = -1;
let f1UrlDragUrlIdx = -1;
let f1UrlDragStartY = 0;
let f1UrlDragActive = false;
let f1UrlDragItem = null;
let f1UrlDragPlaceholder = null;
let f1UrlDragOffsetY = 0;
let f1UrlDragFixedX = 0;
let f1UrlDragSuppressClick = false;

// The installed-applications catalogue and the name completion over it.
let macAppsList = [];
let acDropdownIndex = -1;
let acMatches = [];
const appDropdown = document.getElementById("app-dropdown");

document.title = "Tobbin";
