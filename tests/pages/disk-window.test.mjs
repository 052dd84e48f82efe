// The disk window page: skeleton, loader, shared state, start-up, the native
// events it follows, the tray-menu mailbox, the version label with its release
// history, the "Launch Errors" dialog and the shared text helpers.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global F1_ADAPTIVE_DISK_PAGE_LIMIT, F1_NODES, F1_RADIUS, F1_SUB_IDS, acDropdownIndex, acMatches,
    appDropdown, cachedSettings, currentTheme, diskId:writable, diskName:writable, esc, f1Active,
    f1ActiveMenuDiskLaunches, f1ActiveSection:writable, f1CanvasRAF, f1ConfigNavIdx, f1DiskDragActive,
    f1DiskDragCard, f1DiskDragDiskId, f1DiskDragPointerId, f1DiskDragStartX, f1DiskDragStartY,
    f1DiskDragSuppressClick, f1DiskDragTargetIdx, f1DiskFanLayoutRAF, f1DiskFanPage, f1DiskFanPages,
    f1DiskLaunchDrain, f1DiskLaunchReady, f1DiskPaneFocused, f1DiskPaneOpen, f1DiskPaneSelectedIdx,
    f1EventsWired, f1FocusedNode, f1HomeDisks, f1HomeRenderToken, f1LoadDisk, f1PanelCloseToken,
    f1PanelFocused, f1PanelOnAdd, f1PanelSelectedIdx, f1RefreshPanelHeader, f1RunCommand, f1SubExpanded,
    f1UrlDragActive, f1UrlDragFixedX, f1UrlDragItem, f1UrlDragOffsetY, f1UrlDragPlaceholder,
    f1UrlDragPointerId, f1UrlDragStartY, f1UrlDragSuppressClick, f1UrlDragUrlIdx, f1UrlDragWindowIdx,
    launchingDiskId, loadedDiskId, loadedDiskName, macAppsList, sliceChars, tobbinConfig:writable,
    truncateText */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, openDiskWindow, deferred, DEFAULT_SETTINGS, until, assertClean } from './harness.mjs';

const PATH = '/disk-window/index.html';
const DISKS = [{ id: 'a', name: 'Alpha', openCount: 0 }, { id: 'b', name: 'Beta', openCount: 2 }];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });


// The version label shows only in windows wider than 860 pixels.
const WIDE = { width: 1000, height: 700 };

const listening = (app, event) => until(() => [...app.listeners.values()].includes(event), `a listener of ${event}`);

// Opens the page and waits until its start has run to the end (the last
// step is the mailbox drain).
const started = (options = {}) => openDiskWindow(browser, options);

const count = (app, cmd) => app.calls(cmd).length;
const text = (app, selector) => app.page.$eval(selector, (el) => el.textContent);


// id, then what the element carries before the start changes anything.
const SKELETON = [
  ['app-dropdown', { class: 'autocomplete-dropdown' }],
  ['f1-ui', {}],
  ['f1-canvas', { tag: 'CANVAS' }],
  ['f1-drag-bar', {}],
  ['f1-disk-name', { 'aria-live': 'polite', text: 'DISK' }],
  ['f1-win-btns', {}],
  ['f1-btn-minimize', { tag: 'BUTTON', title: 'Minimize', 'aria-label': 'Minimize window', text: '—' }],
  ['f1-btn-fullscreen', { tag: 'BUTTON', title: 'Full Screen', 'aria-label': 'Toggle full screen', text: '⛶' }],
  ['f1-btn-close', { tag: 'BUTTON', title: 'Close', 'aria-label': 'Close window', text: '✕' }],
  ['f1-app', {}],
  ['f1-nav-circle', {}],
  ['f1-nav-svg', { viewBox: '0 0 380 380' }],
  ['f1-connectors', { tag: 'g' }],
  ['f1-ticks', { tag: 'g' }],
  ['f1-node-config', { class: 'f1-node', role: 'button', tabindex: '0', 'aria-label': 'Open disk data', glyph: '⊟', label: 'DATA' }],
  ['f1-node-t2', { class: 'f1-node', role: 'button', tabindex: '0', 'aria-label': 'Open global settings', glyph: '⊙', label: 'GLOBAL SETTINGS', outside: true }],
  ['f1-node-t3', { class: 'f1-node', role: 'button', tabindex: '-1', 'aria-label': 'Coming soon', 'aria-disabled': 'true', glyph: '·', label: '——' }],
  ['f1-node-home', { class: 'f1-node', role: 'button', tabindex: '0', 'aria-label': 'Open disks', 'aria-expanded': 'false', 'aria-controls': 'f1-disk-fan', glyph: '◎', label: 'DISKS' }],
  ['f1-hub', { role: 'button', tabindex: '0', 'aria-label': 'Close active view' }],
  ['f1-hub-ring', {}],
  ['f1-hub-inner', {}],
  ['f1-hub-text', { text: 'TOBBIN' }],
  ['f1-hub-sub', { text: 'DISK' }],
  ['f1-disk-fan', { role: 'region', 'aria-label': 'Disks', 'aria-hidden': 'true' }],
  ['f1-disk-fan-svg', { 'aria-hidden': 'true' }],
  ['f1-disk-fan-connectors', { tag: 'g' }],
  ['f1-sec-home', {}],
  ['f1-panel', {}],
  ['f1-panel-hdr', {}],
  ['f1-panel-title-row', {}],
  ['f1-ph-glyph', { text: '⊞' }],
  ['f1-ph-title', { text: 'DATA' }],
  ['f1-panel-close', { role: 'button', tabindex: '0', 'aria-label': 'Close side panel', text: '✕' }],
  ['f1-ph-sub', { text: 'SITES · FILES · APPS' }],
  ['f1-panel-body', {}],
  ['f1-sec-config', {}],
  ['f1-sub-sites', { class: 'f1-sub-section' }],
  ['f1-sub-sites-count', { class: 'f1-sub-count', text: '' }],
  ['f1-sub-sites-body', { class: 'f1-sub-body' }],
  ['f1-sub-files', { class: 'f1-sub-section' }],
  ['f1-sub-files-count', { class: 'f1-sub-count', text: '' }],
  ['f1-sub-files-body', { class: 'f1-sub-body' }],
  ['f1-sub-apps', { class: 'f1-sub-section' }],
  ['f1-sub-apps-count', { class: 'f1-sub-count', text: '' }],
  ['f1-sub-apps-body', { class: 'f1-sub-body' }],
  ['f1-sec-t2', { hidden: true }],
  ['f1-sec-t3', { hidden: true }],
  ['f1-sbar', {}],
  ['f1-sb-connection', { role: 'status', 'aria-live': 'polite', text: 'TOBBIN ONLINE' }],
  ['f1-sb-version', { class: 'f1-version-trigger', role: 'button', tabindex: '0', 'aria-label': 'Show release notes', 'aria-expanded': 'false', text: 'v—' }],
  ['f1-sb-name', { text: '—' }],
  ['f1-sb-update', { hidden: true }],
  ['f1-sb-update-text', {}],
  ['f1-sb-update-restart', { tag: 'BUTTON', text: 'RESTART' }],
  ['f1-disk-fan-controls', { role: 'group', 'aria-label': 'Disk constellation controls' }],
  ['f1-disk-page-prev', { tag: 'BUTTON', title: 'Previous disks', 'aria-label': 'Previous disks', text: '‹' }],
  ['f1-disk-page-label', { 'aria-live': 'polite', text: '0 / 0' }],
  ['f1-disk-page-next', { tag: 'BUTTON', title: 'Next disks', 'aria-label': 'Next disks', text: '›' }],
  ['f1-new-disk-btn', { tag: 'BUTTON', title: 'Create a new disk', text: '+ NEW' }],
  ['f1-close-all-btn', { tag: 'BUTTON', title: 'Eject the loaded disk and close apps that are not protected', text: '⏏ EJECT' }],
  ['f1-clean-sweep-btn', { tag: 'BUTTON', title: 'Move Desktop files into a dated Tobbin Disk folder', text: '✦ SWEEP' }],
  ['f1-disk-order-hint', { text: 'DRAG OR RIGHT-CLICK TO REORDER' }],
  ['f1-action-status', { role: 'status', 'aria-live': 'polite', text: '' }],
  ['f1-sb-files', { text: 'FILES: 0' }],
  ['f1-sb-apps', { text: 'APPS: 0' }],
  ['f1-sb-sites', { text: 'SITES: 0' }],
];

test('the skeleton carries every element in order, and the start waits at get_settings', async () => {
  const settings = deferred();
  // The plain loader, whose module scripts show the order it loads them in.
  const app = await openPage(browser, { path: PATH, joined: false, handlers: { get_settings: () => settings.promise } });
  try {
    await app.page.waitForFunction(() => typeof f1DiskLaunchReady !== 'undefined');
    const seen = await app.page.evaluate((rows) => {
      const out = {};
      for (const [id, want] of rows) {
        const el = document.getElementById(id);
        if (!el) { out[id] = null; continue; }
        const got = {};
        for (const key of Object.keys(want)) {
          if (key === 'tag') got.tag = el.tagName;
          else if (key === 'text') got.text = el.textContent.trim();
          else if (key === 'class') got.class = el.getAttribute('class');
          else if (key === 'hidden') got.hidden = el.hidden || el.style.display === 'none';
          else if (key === 'glyph') got.glyph = el.querySelector('.f1-node-shell > .f1-glyph')?.textContent;
          else if (key === 'label') got.label = el.querySelector('.f1-label')?.textContent;
          else if (key === 'outside') got.outside = !!el.querySelector(':scope > .f1-label.f1-label-outside');
          else got[key] = el.getAttribute(key);
        }
        out[id] = got;
      }
      const order = [...document.querySelectorAll('[id]')].map((el) => el.id);
      return { out, order };
    }, SKELETON);
    for (const [id, want] of SKELETON) assert.deepEqual(seen.out[id], want, id);
    const ids = SKELETON.map(([id]) => id);
    assert.deepEqual(seen.order.filter((id) => ids.includes(id)), ids, 'document order');

    const page = await app.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
      headOrder: [...document.head.children].slice(0, 4).map((el) => el.tagName + (el.getAttribute('http-equiv') ? '/csp' : '')),
      style: document.querySelector('link[rel="stylesheet"]').getAttribute('href'),
      scripts: [...document.body.querySelectorAll(':scope > script')].map((s) => s.getAttribute('src')),
      modules: [...document.head.querySelectorAll('script')].map((s) => s.getAttribute('src')),
      bodyClass: document.body.className,
      title: document.title,
      firstChild: document.body.firstElementChild.id,
      data: [...document.querySelectorAll('.f1-sub-hdr')].map((h) => [h.dataset.sub, h.getAttribute('role'), h.tabIndex,
        h.getAttribute('aria-expanded'), h.getAttribute('aria-controls'), h.querySelector('.f1-sub-glyph').textContent,
        h.querySelector('.f1-sub-title').textContent, h.querySelector('.f1-sub-arrow').textContent,
        h.parentElement.className]),
      note: document.querySelector('#f1-sec-config > .f1-section-note.f1-data-intro').textContent,
      rings: [...document.querySelectorAll('#f1-nav-svg > circle')].map((c) => c.getAttribute('r')),
      divider: !!document.querySelector('#f1-disk-fan-controls > .f1-disk-control-divider'),
      dot: document.querySelector('#f1-sbar > .f1-sdot').getAttribute('aria-hidden'),
    }));
    assert.equal(page.lang, 'en');
    assert.equal(page.charset, 'UTF-8');
    assert.equal(page.csp, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' https://analytics.test");
    assert.deepEqual(page.headOrder, ['META', 'META/csp', 'TITLE', 'LINK']);
    assert.equal(page.style, 'styles.css');
    assert.deepEqual(page.scripts, ['../shared/posthog.js', '../shared/tobbin-api.js', '../shared/analytics.js', 'renderer.js']);
    assert.deepEqual(page.modules, [
      'modules/state.js', 'modules/utils.js', 'modules/theme.js', 'modules/app-autocomplete.js',
      'modules/future1/keyboard-nav.js', 'modules/future1/core.js', 'modules/future1/panel-config.js',
      'modules/future1/panel-files.js', 'modules/future1/panel-apps.js', 'modules/future1/panel-sites.js',
      'modules/future1/panel-settings.js', 'modules/future1/panel-home.js', 'modules/drag-drop.js',
      'modules/keyboard.js', 'modules/init.js',
    ]);
    assert.equal(page.bodyClass, 'theme-future1');
    assert.equal(page.title, 'Tobbin');
    assert.equal(page.firstChild, 'app-dropdown');
    assert.deepEqual(page.data, [
      ['sites', 'button', 0, 'false', 'f1-sub-sites-body', '⊗', 'SITES', '▶', 'f1-sub-section'],
      ['files', 'button', 0, 'false', 'f1-sub-files-body', '⊞', 'FILES', '▶', 'f1-sub-section'],
      ['apps', 'button', 0, 'false', 'f1-sub-apps-body', '⊕', 'APPS', '▶', 'f1-sub-section'],
    ]);
    assert.equal(page.note, "This disk's data is what opens when you load it. Edit here, then click its disk circle when you are ready to switch.");
    assert.deepEqual(page.rings, ['180', '170', '155']);
    assert.ok(page.divider);
    assert.equal(page.dot, 'true');

    // Each step of the start waits for the one before.
    assert.equal(count(app, 'get_bug_report_info'), 0);
    assert.equal(count(app, 'get_applications_list'), 0);
    // The frame shows while the start waits; what the start places or fills does not yet.
    assert.deepEqual(await app.page.evaluate(() => {
      const shown = (id) => {
        const style = getComputedStyle(document.getElementById(id));
        return style.display !== 'none' && style.visibility === 'visible';
      };
      return ['f1-ui', 'f1-drag-bar', 'f1-sbar', 'f1-nav-svg', 'f1-hub', 'f1-hub-text', 'f1-node-home', 'f1-hub-sub', 'f1-disk-name']
        .map((id) => [id, shown(id)]);
    }), [['f1-ui', true], ['f1-drag-bar', true], ['f1-sbar', true], ['f1-nav-svg', true], ['f1-hub', true], ['f1-hub-text', true],
      ['f1-node-home', false], ['f1-hub-sub', false], ['f1-disk-name', false]]);
    settings.resolve(structuredClone(DEFAULT_SETTINGS));
    await app.waitForInvoke('take_pending_disk_launch');
    assertClean(app);
  } finally { await app.close(); }
});

test('shared state starts with the values every module relies on', async () => {
  const settings = deferred();
  const app = await openPage(browser, { path: PATH, handlers: { get_settings: () => settings.promise } });
  try {
    await app.page.waitForFunction(() => typeof f1DiskLaunchReady !== 'undefined');
    const state = await app.page.evaluate(() => ({
      diskId, diskName, tobbinConfig, cachedSettings, launchingDiskId, loadedDiskId, loadedDiskName, currentTheme,
      f1Active, f1ActiveSection, f1FocusedNode, f1PanelFocused, f1PanelSelectedIdx, f1PanelOnAdd, f1CanvasRAF,
      f1DiskFanLayoutRAF, f1EventsWired, f1DiskPaneOpen, f1DiskPaneFocused, f1DiskPaneSelectedIdx, F1_NODES,
      f1SubExpanded: f1SubExpanded instanceof Set && f1SubExpanded.size, f1ConfigNavIdx, F1_SUB_IDS, F1_RADIUS,
      f1HomeDisks, f1HomeRenderToken, F1_ADAPTIVE_DISK_PAGE_LIMIT, f1DiskFanPage, f1DiskFanPages, f1PanelCloseToken,
      f1DiskDragDiskId, f1DiskDragPointerId, f1DiskDragStartX, f1DiskDragStartY, f1DiskDragActive,
      f1DiskDragSuppressClick, f1DiskDragCard, f1DiskDragTargetIdx, f1UrlDragPointerId, f1UrlDragWindowIdx,
      f1UrlDragUrlIdx, f1UrlDragStartY, f1UrlDragActive, f1UrlDragItem, f1UrlDragPlaceholder, f1UrlDragOffsetY,
      f1UrlDragFixedX, f1UrlDragSuppressClick, macAppsList, acDropdownIndex, acMatches,
      appDropdown: appDropdown === document.getElementById('app-dropdown'),
      f1ActiveMenuDiskLaunches: f1ActiveMenuDiskLaunches instanceof Set && f1ActiveMenuDiskLaunches.size,
      f1DiskLaunchReady,
      f1DiskLaunchDrain: f1DiskLaunchDrain instanceof Promise,
    }));
    assert.deepEqual(state, {
      diskId: '', diskName: '', tobbinConfig: null, cachedSettings: {}, launchingDiskId: '', loadedDiskId: '',
      loadedDiskName: '', currentTheme: 'future1', f1Active: false, f1ActiveSection: null, f1FocusedNode: null,
      f1PanelFocused: false, f1PanelSelectedIdx: -1, f1PanelOnAdd: false, f1CanvasRAF: null, f1DiskFanLayoutRAF: null,
      f1EventsWired: false, f1DiskPaneOpen: false, f1DiskPaneFocused: false, f1DiskPaneSelectedIdx: -1,
      F1_NODES: [
        { id: 'config', angle: -90, glyph: '⊟', title: 'DISK DATA', sub: 'SITES · FILES · APPS' },
        { id: 't2', angle: 0, glyph: '⊙', title: 'GLOBAL SETTINGS', sub: 'APP-WIDE BEHAVIOR' },
        { id: 't3', angle: 90, glyph: '·', title: '——', sub: 'COMING SOON' },
        { id: 'home', angle: 180, glyph: '◎', title: 'HOME', sub: 'SYSTEM OVERVIEW' },
      ],
      f1SubExpanded: 0, f1ConfigNavIdx: -1, F1_SUB_IDS: ['sites', 'files', 'apps'], F1_RADIUS: 158,
      f1HomeDisks: [], f1HomeRenderToken: 0, F1_ADAPTIVE_DISK_PAGE_LIMIT: 16, f1DiskFanPage: 0,
      f1DiskFanPages: [{ start: 0, end: 0 }], f1PanelCloseToken: 0,
      f1DiskDragDiskId: '', f1DiskDragPointerId: null, f1DiskDragStartX: 0, f1DiskDragStartY: 0,
      f1DiskDragActive: false, f1DiskDragSuppressClick: false, f1DiskDragCard: null, f1DiskDragTargetIdx: -1,
      f1UrlDragPointerId: null, f1UrlDragWindowIdx: -1, f1UrlDragUrlIdx: -1, f1UrlDragStartY: 0,
      f1UrlDragActive: false, f1UrlDragItem: null, f1UrlDragPlaceholder: null, f1UrlDragOffsetY: 0,
      f1UrlDragFixedX: 0, f1UrlDragSuppressClick: false, macAppsList: [], acDropdownIndex: -1, acMatches: [],
      appDropdown: true, f1ActiveMenuDiskLaunches: 0, f1DiskLaunchReady: false, f1DiskLaunchDrain: true,
    });
    settings.resolve(structuredClone(DEFAULT_SETTINGS));
    await app.waitForInvoke('take_pending_disk_launch');
  } finally { await app.close(); }
});

test('start: calls in order, waits for the first fan render, then shows the layer; settings follow the store', async () => {
  const disks = deferred();
  const apps = [{ name: 'Editor', path: '/usr/bin/editor' }];
  const app = await openPage(browser, {
    path: PATH,
    handlers: { get_disks: () => disks.promise, get_applications_list: () => apps },
  });
  try {
    await app.waitForInvoke('get_disks');
    assert.equal(count(app, 'take_pending_disk_launch'), 0, 'no drain before the fan has drawn');
    disks.resolve(DISKS);
    await app.waitForInvoke('take_pending_disk_launch');
    await app.page.waitForFunction(() => f1DiskLaunchReady === true);
    const order = app.invokes.map((i) => i.cmd)
      .filter((cmd) => ['get_settings', 'get_bug_report_info', 'get_applications_list', 'get_disks', 'take_pending_disk_launch'].includes(cmd));
    // The bridge reads the settings for the colour mode before the start does.
    assert.deepEqual(order, ['get_settings', 'get_settings', 'get_bug_report_info', 'get_applications_list', 'get_disks', 'take_pending_disk_launch']);
    assertClean(app);
    const shown = await app.page.evaluate(() => ({
      layer: getComputedStyle(document.getElementById('f1-ui')).display,
      cachedSettings, macAppsList, f1HomeDisks, f1ActiveSection, f1DiskPaneOpen,
      version: document.getElementById('f1-sb-version').firstChild.nodeValue,
      drag: document.getElementById('f1-disk-name').textContent,
      hub: document.getElementById('f1-hub-sub').textContent,
      name: document.getElementById('f1-sb-name').textContent,
      dataNode: [document.getElementById('f1-node-config').getAttribute('aria-disabled'), document.getElementById('f1-node-config').tabIndex],
      title: document.title,
    }));
    assert.deepEqual(shown, {
      layer: 'block', cachedSettings: DEFAULT_SETTINGS, macAppsList: apps, f1HomeDisks: DISKS,
      f1ActiveSection: null, f1DiskPaneOpen: true, version: 'v2.10.1', drag: 'TOBBIN', hub: '—', name: 'NO DISK',
      dataNode: ['true', -1], title: 'Tobbin',
    });

    const changed = { ...DEFAULT_SETTINGS, colorMode: 'light', hideCloseAppsWarningOnEject: true };
    await app.emit('settings-changed', changed);
    assert.deepEqual(await app.page.evaluate(() => cachedSettings), changed);
  } finally { await app.close(); }
});

test('a module that fails to load stops the loader, reaches the native log, and the start never runs', async () => {
  // The plain loader: joined, as the program ships it, there is no module to fetch.
  const app = await started({ joined: false });
  try {
    await app.page.route('**/modules/future1/core.js', (route) => route.abort());
    const before = count(app, 'get_applications_list');
    await app.page.reload();
    await until(() => app.jsErrors.some((m) => m.includes('Failed to load')), 'the load failure in the log');
    assert.deepEqual(app.jsErrors, ['unhandled rejection: Error: Failed to load modules/future1/core.js']);
    const loaded = await app.page.evaluate(() => [...document.head.querySelectorAll('script')].map((s) => s.getAttribute('src')));
    assert.equal(loaded.at(-1), 'modules/future1/core.js', 'nothing after the failed module is loaded');
    assert.equal(await app.page.evaluate(() => typeof init), 'undefined');
    assert.equal(count(app, 'get_applications_list'), before);
  } finally { await app.close(); }
});

test('the start survives a missing catalogue and version, and logs both', async () => {
  const app = await started({
    handlers: {
      get_applications_list: () => { throw 'scan failed'; },
      get_bug_report_info: () => { throw 'no info'; },
    },
  });
  try {
    assert.deepEqual(app.pageErrors, []);
    await until(() => app.jsErrors.length === 2, 'two log lines');
    assert.deepEqual(app.jsErrors.toSorted(), ['applications list unavailable: scan failed', 'version unavailable: no info']);
    assert.deepEqual(await app.page.evaluate(() => [macAppsList, f1Active, document.getElementById('f1-sb-version').firstChild.nodeValue]),
      [[], true, 'v—']);
  } finally { await app.close(); }
});

test('the version label reads the trimmed version, or "v—" without one', async () => {
  const cases = [
    [{ appVersion: ' \t2.10.1\u00a0\n' }, 'v2.10.1'],
    [{ appVersion: '   ' }, 'v—'],
    [{ os: 'linux' }, 'v—'],
    [null, 'v—'],
  ];
  for (const [answer, label] of cases) {
    const app = await started({ handlers: { get_bug_report_info: () => answer } });
    try {
      await app.page.waitForSelector('#f1-release-popover', { state: 'attached' });
      const got = await app.page.evaluate(() => {
        const el = document.getElementById('f1-sb-version');
        return [el.firstChild.nodeValue, el.getAttribute('aria-describedby'), el.querySelectorAll('.f1-release-popover').length];
      });
      assert.deepEqual(got, [label, 'f1-release-popover', 1], JSON.stringify(answer));
      assertClean(app);
    } finally { await app.close(); }
  }
});

test('release history: notes as paragraphs and lists, the running release marked, loaded once', async () => {
  const releases = [
    { version: '2.10.1', tag: 'v2.10.1', name: '', publishedAt: '2024-03-07T12:00:00Z', url: '',
      notes: 'Faster start.\r\n\n- Disks <load> & eject\n\n  -   Clean Sweep  \nThanks to testers.' },
    { version: '2.9.0', tag: '', name: '', publishedAt: 'not a date', url: '', notes: '' },
    { version: '2.8.0', tag: 'v2.8.0', name: 'Autumn', publishedAt: '', url: '', notes: 'One\n-dash without blank\n- item' },
  ];
  const app = await started({ viewport: WIDE, handlers: { get_release_history: () => ({ success: true, releases }) } });
  try {
    await app.page.waitForSelector('#f1-release-popover', { state: 'attached' });
    const label = app.page.locator('#f1-sb-version');
    await label.click({ position: { x: 4, y: 4 } });
    await app.page.waitForSelector('.f1-release-item');
    const seen = await app.page.evaluate(() => {
      const pop = document.getElementById('f1-release-popover');
      const node = (el) => el.tagName === 'UL' ? ['ul', ...[...el.children].map((li) => li.textContent)] : [el.tagName.toLowerCase(), el.textContent];
      return {
        open: [pop.hidden, pop.getAttribute('role'), pop.className, document.getElementById('f1-sb-version').className,
          document.getElementById('f1-sb-version').getAttribute('aria-expanded')],
        title: pop.querySelector('.f1-release-popover-title').textContent,
        items: [...pop.querySelectorAll('.f1-release-item')].map((item) => ({
          current: item.classList.contains('is-current'),
          name: item.querySelector('.f1-release-item-heading > .f1-release-item-name').textContent,
          date: item.querySelector('.f1-release-item-heading > .f1-release-item-date').textContent,
          notes: [...item.querySelector('.f1-release-item-notes').children].map(node),
        })),
        markup: pop.querySelectorAll('load').length,
      };
    });
    assert.deepEqual(seen.open, [false, 'tooltip', 'f1-release-popover', 'f1-version-trigger is-open', 'true']);
    assert.equal(seen.title, 'RELEASE HISTORY');
    assert.equal(seen.markup, 0);
    assert.deepEqual(seen.items.map(({ date, ...rest }) => rest), [
      { current: true, name: 'v2.10.1', notes: [['p', 'Faster start.'], ['ul', 'Disks <load> & eject', 'Clean Sweep'], ['p', 'Thanks to testers.']] },
      { current: false, name: 'v2.9.0', notes: [['p', 'No release notes.']] },
      { current: false, name: 'Autumn', notes: [['p', 'One'], ['p', '-dash without blank'], ['ul', 'item']] },
    ]);
    assert.match(seen.items[0].date, /2024/);
    assert.deepEqual(seen.items.slice(1).map((i) => i.date), ['', '']);

    // A click inside the pop-over keeps it open; one outside closes it.
    await app.page.locator('.f1-release-item').first().click();
    assert.equal(await app.page.$eval('#f1-release-popover', (p) => p.hidden), false);
    await app.page.mouse.click(360, 300);
    assert.deepEqual(await app.page.evaluate(() => {
      const el = document.getElementById('f1-sb-version');
      return [document.getElementById('f1-release-popover').hidden, el.classList.contains('is-open'), el.getAttribute('aria-expanded')];
    }), [true, false, 'false']);

    // The keyboard: Enter and Space toggle, Escape closes and keeps the focus on the label.
    await label.focus();
    await app.page.keyboard.press('Enter');
    assert.equal(await app.page.$eval('#f1-release-popover', (p) => p.hidden), false);
    await app.page.keyboard.press(' ');
    assert.equal(await app.page.$eval('#f1-release-popover', (p) => p.hidden), true);
    await app.page.keyboard.press(' ');
    await app.page.keyboard.press('Escape');
    assert.deepEqual(await app.page.evaluate(() => [document.getElementById('f1-release-popover').hidden, document.activeElement.id]),
      [true, 'f1-sb-version']);
    assert.equal(count(app, 'get_release_history'), 1);
    assertClean(app);
  } finally { await app.close(); }
});

test('release history that cannot be read says so, with the error, and is not asked again', async () => {
  const cases = [
    [() => { throw 'connection refused'; }, 'Release notes are unavailable.\nconnection refused'],
    [() => ({ success: false, error: 'GitHub answered 403 Forbidden' }), 'Release notes are unavailable.\nGitHub answered 403 Forbidden'],
    [() => ({ success: true, releases: [] }), 'Release notes are unavailable.'],
    [() => ({ success: true }), 'Release notes are unavailable.'],
  ];
  for (const [handler, message] of cases) {
    const app = await started({ viewport: WIDE, handlers: { get_release_history: handler } });
    try {
      await app.page.waitForSelector('#f1-release-popover', { state: 'attached' });
      await app.page.locator('#f1-sb-version').click({ position: { x: 4, y: 4 } });
      await app.page.waitForFunction(() => document.querySelector('.f1-release-popover-title').textContent === 'RELEASE HISTORY');
      assert.equal(await text(app, '.f1-release-popover-body'), message);
      await app.page.locator('#f1-sb-version').click({ position: { x: 4, y: 4 } });
      await app.page.locator('#f1-sb-version').click({ position: { x: 4, y: 4 } });
      assert.equal(count(app, 'get_release_history'), 1);
      assert.deepEqual(app.pageErrors, []);
    } finally { await app.close(); }
  }
});

test('a disk chosen in the tray while the page starts is loaded once, by the drain at the end of the start', async () => {
  const disks = deferred();
  let mailbox = 'b';
  const app = await openPage(browser, {
    path: PATH,
    handlers: {
      get_disks: () => disks.promise,
      take_pending_disk_launch: () => { const id = mailbox; mailbox = null; return id; },
      launch_disk: () => ({ success: true }),
    },
  });
  try {
    await app.waitForInvoke('get_disks');
    await listening(app, 'menu-action');
    // The event that came with the choice arrives while the fan is still drawing.
    await app.emit('menu-action', { action: 'load-disk', id: 'b' });
    assert.equal(count(app, 'take_pending_disk_launch'), 0);
    disks.resolve(DISKS);
    await app.waitForInvoke('launch_disk');
    await app.page.waitForFunction(() => loadedDiskId === 'b');
    assert.deepEqual(app.calls('launch_disk'), [{ diskId: 'b', skipCloseApps: null }]);
    assert.equal(count(app, 'take_pending_disk_launch'), 1);
    assert.equal(await text(app, '#f1-disk-name'), 'Beta');
    assertClean(app);
  } finally { await app.close(); }
});

test('two tray choices before the first take: only the later one is loaded', async () => {
  let mailbox = null;
  let gate = null;
  const app = await started({
    handlers: {
      get_disks: () => DISKS,
      take_pending_disk_launch: async () => {
        if (gate) await gate.promise;
        const id = mailbox;
        mailbox = null;
        return id;
      },
      launch_disk: () => ({ success: true }),
    },
  });
  try {
    gate = deferred();
    mailbox = 'a';
    await app.emit('menu-action', { action: 'load-disk', id: 'a' });
    await until(() => count(app, 'take_pending_disk_launch') === 2, 'the first drain');
    mailbox = 'b';
    await app.emit('menu-action', { action: 'load-disk', id: 'b' });
    // The second drain waits for the first to settle.
    assert.equal(count(app, 'take_pending_disk_launch'), 2);
    gate.resolve();
    await until(() => count(app, 'take_pending_disk_launch') === 3, 'the second drain');
    await app.page.waitForFunction(() => loadedDiskId === 'b');
    await app.page.evaluate(() => f1DiskLaunchDrain);
    assert.deepEqual(app.calls('launch_disk'), [{ diskId: 'b', skipCloseApps: null }]);
    assertClean(app);
  } finally { await app.close(); }
});

test('a tray load of a disk whose tray load still runs is dropped; an unknown disk loads nothing', async () => {
  let mailbox = null;
  const launch = deferred();
  const app = await started({
    handlers: {
      get_disks: () => DISKS,
      take_pending_disk_launch: () => { const id = mailbox; mailbox = null; return id; },
      launch_disk: () => launch.promise,
    },
  });
  try {
    mailbox = 'a';
    await app.emit('menu-action', { action: 'load-disk', id: 'a' });
    await app.waitForInvoke('launch_disk');
    mailbox = 'a';
    await app.emit('menu-action', { action: 'load-disk', id: 'a' });
    await until(() => count(app, 'take_pending_disk_launch') === 3, 'the second take');
    await app.page.evaluate(() => f1DiskLaunchDrain);
    assert.deepEqual(await app.page.evaluate(() => [...f1ActiveMenuDiskLaunches]), ['a']);
    launch.resolve({ success: true });
    await app.page.waitForFunction(() => f1ActiveMenuDiskLaunches.size === 0 && loadedDiskId === 'a');
    assert.equal(count(app, 'launch_disk'), 1);

    // A disk missing from the shown list is looked up afresh; one that is gone nowhere loads nothing.
    const reads = count(app, 'get_disks');
    mailbox = 'gone';
    await app.emit('menu-action', { action: 'load-disk', id: 'gone' });
    await until(() => count(app, 'get_disks') === reads + 1, 'the fresh read');
    await app.page.waitForFunction(() => f1ActiveMenuDiskLaunches.size === 0);
    assert.equal(count(app, 'launch_disk'), 1);
    assertClean(app);
  } finally { await app.close(); }
});

test('other menu actions run their page commands at once, even during the start', async () => {
  const settings = deferred();
  // The new disk's creation is refused, so the command ends quietly.
  const app = await openPage(browser, { path: PATH, handlers: { get_settings: () => settings.promise, create_disk: () => ({ success: false }) } });
  try {
    await app.page.waitForFunction(() => typeof f1DiskLaunchReady !== 'undefined');
    await app.page.evaluate(() => {
      window.ran = [];
      const run = f1RunCommand;
      window.f1RunCommand = (name) => { window.ran.push(name); return run(name); };
    });
    await listening(app, 'menu-action');
    await app.emit('menu-action', { action: 'new-disk', id: null });
    await app.emit('menu-action', { action: 'open-preferences', id: null });
    await app.emit('menu-action', { action: 'something-else', id: null });
    assert.deepEqual(await app.page.evaluate(() => window.ran), ['new-disk', 'show-settings']);
    settings.resolve(structuredClone(DEFAULT_SETTINGS));
    await app.waitForInvoke('take_pending_disk_launch');
    assertClean(app);
  } finally { await app.close(); }
});

test('"disks-changed": an unchanged list draws nothing, a changed one redraws the open fan', async () => {
  let list = DISKS;
  const app = await started({ handlers: { get_disks: () => list } });
  try {
    // Counts the page's reads of the list, and those whose reader has run on
    // (a task after the answer, so every step the answer led to has been taken).
    await app.page.evaluate(() => {
      window.reads = { started: 0, settled: 0 };
      const getDisks = window.electronAPI.getDisks;
      window.electronAPI.getDisks = () => {
        window.reads.started++;
        const answer = getDisks();
        answer.finally(() => setTimeout(() => { window.reads.settled++; }));
        return answer;
      };
    });
    const quiet = (atLeast) => app.page.waitForFunction(
      (n) => window.reads.settled >= n && window.reads.settled === window.reads.started, atLeast);
    // Same ids and names in the same order; another member differs.
    list = DISKS.map((d) => ({ ...d, openCount: 9 }));
    await app.emit('disks-changed', null);
    await quiet(1);
    assert.equal(await app.page.evaluate(() => window.reads.started), 1, 'the unchanged list was drawn');
    list = [DISKS[1], DISKS[0]];
    await app.emit('disks-changed', null);
    await quiet(2);
    assert.equal(await app.page.evaluate(() => window.reads.started), 3);
    assert.deepEqual(await app.page.evaluate(() => f1HomeDisks.map((d) => d.id)), ['b', 'a']);
    assertClean(app);
  } finally { await app.close(); }
});

test('"disks-changed": a deleted loaded disk is forgotten, a deleted selected disk unselected', async () => {
  let list = DISKS;
  const app = await started({ handlers: { get_disks: () => list, launch_disk: () => ({ success: true }) } });
  try {
    await app.page.evaluate(() => f1LoadDisk({ id: 'a', name: 'Alpha' }));
    await app.page.evaluate(() => { diskId = 'b'; diskName = 'Beta'; tobbinConfig = { id: 'b', launch: {} }; });
    assert.equal(await text(app, '#f1-sb-name'), 'ALPHA');

    list = [DISKS[1]];
    await app.emit('disks-changed', null);
    await app.page.waitForFunction(() => loadedDiskId === '');
    assert.deepEqual(await app.page.evaluate(() => ({
      loadedDiskName, diskId, title: document.title,
      drag: document.getElementById('f1-disk-name').textContent,
      hub: document.getElementById('f1-hub-sub').textContent,
      name: document.getElementById('f1-sb-name').textContent,
    })), { loadedDiskName: '', diskId: 'b', title: 'Tobbin', drag: 'TOBBIN', hub: '—', name: 'NO DISK' });

    list = [];
    await app.emit('disks-changed', null);
    await app.page.waitForFunction(() => diskId === '');
    assert.deepEqual(await app.page.evaluate(() => [diskName, tobbinConfig]), ['', null]);
    assertClean(app);
  } finally { await app.close(); }
});

test('"disk-renamed" renames the selected and the loaded disk, each where it is shown', async () => {
  const app = await started({ handlers: { get_disks: () => DISKS, launch_disk: () => ({ success: true }) } });
  try {
    await app.page.evaluate(async () => {
      await f1LoadDisk({ id: 'a', name: 'Alpha' });
      diskId = 'a';
      diskName = 'Alpha';
      f1ActiveSection = 'config';
      f1RefreshPanelHeader();
    });
    assert.equal(await text(app, '#f1-ph-title'), 'DISK DATA · ALPHA');
    await app.emit('disk-renamed', { diskId: 'b', newName: 'Other' });
    await app.emit('disk-renamed', { diskId: 'a', newName: 'Omega Station' });
    assert.deepEqual(await app.page.evaluate(() => ({
      diskName, loadedDiskName, title: document.title,
      header: document.getElementById('f1-ph-title').textContent,
      drag: document.getElementById('f1-disk-name').textContent,
      hub: document.getElementById('f1-hub-sub').textContent,
      name: document.getElementById('f1-sb-name').textContent,
    })), {
      diskName: 'Omega Station', loadedDiskName: 'Omega Station', title: 'Omega Station',
      header: 'DISK DATA · OMEGA STATION', drag: 'Omega Station', hub: 'OMEGA STAT', name: 'OMEGA STATION',
    });
    assertClean(app);
  } finally { await app.close(); }
});

test('"launch-errors": one dialog at a time, texts shown literally, closed by OK or the backdrop', async () => {
  const app = await started();
  try {
    await app.emit('launch-errors', { diskId: 'a', errors: ['<b>Editor</b> — not found', 'Notes & "draft"'] });
    await app.emit('launch-errors', { diskId: 'a', errors: ['<img src=x onerror="alert(1)"> — failed', 'Second'] });
    const dialog = await app.page.evaluate(() => {
      const overlays = document.querySelectorAll('#launch-error-overlay');
      const o = overlays[0];
      return {
        count: overlays.length,
        cls: o.className,
        title: o.querySelector('.error-dialog > .error-dialog-titlebar').textContent,
        icon: o.querySelector('.error-dialog-icon').textContent,
        message: o.querySelector('.error-dialog-message').textContent,
        items: [...o.querySelectorAll('.error-dialog-list > li')].map((li) => li.textContent),
        markup: o.querySelectorAll('img, b').length,
        ok: o.querySelector('.error-dialog-ok').textContent,
        focused: document.activeElement.className,
        layer: getComputedStyle(o).zIndex,
        position: getComputedStyle(o).position,
      };
    });
    assert.deepEqual(dialog, {
      count: 1, cls: 'error-dialog-overlay', title: 'Launch Errors', icon: '\u26a0',
      message: 'The following items could not be launched:',
      items: ['<img src=x onerror="alert(1)"> — failed', 'Second'], markup: 0, ok: 'OK',
      focused: 'error-dialog-ok', layer: '10002', position: 'fixed',
    });
    await app.page.locator('.error-dialog-ok').click();
    assert.equal(await app.page.$('#launch-error-overlay'), null);

    await app.emit('launch-errors', { diskId: 'a', errors: ['Third'] });
    await app.page.locator('.error-dialog-titlebar').click();
    assert.notEqual(await app.page.$('#launch-error-overlay'), null, 'a click inside the dialog keeps it');
    await app.page.mouse.click(5, 690);
    assert.equal(await app.page.$('#launch-error-overlay'), null);
    assertClean(app);
  } finally { await app.close(); }
});

test('the "Launch Errors" dialog holds the keyboard: Escape and Enter close it, no key reaches the page beneath', async () => {
  const app = await started();
  try {
    await app.page.evaluate(() => {
      window.reached = [];
      document.addEventListener('keydown', (e) => window.reached.push(e.key));
      document.getElementById('f1-hub').addEventListener('keydown', (e) => window.reached.push('hub:' + e.key));
      document.getElementById('f1-hub').focus();
    });
    for (const closer of ['Escape', 'Enter']) {
      await app.emit('launch-errors', { diskId: 'a', errors: ['Editor — not found'] });
      for (const key of ['x', 'ArrowRight', 'Delete', 'Tab', 'Shift+Tab']) {
        await app.page.keyboard.press(key);
        assert.equal(await app.page.evaluate(() => document.activeElement.className), 'error-dialog-ok', `focus after ${key}`);
      }
      assert.notEqual(await app.page.$('#launch-error-overlay'), null);
      await app.page.keyboard.press(closer);
      assert.equal(await app.page.$('#launch-error-overlay'), null, closer);
      assert.equal(await app.page.evaluate(() => document.activeElement.id), 'f1-hub', 'the focus goes back');
      assert.deepEqual(await app.page.evaluate(() => window.reached), [], `keys reached the page (${closer})`);
    }
    // Once closed, keys reach the page again.
    await app.page.keyboard.press('x');
    assert.deepEqual(await app.page.evaluate(() => window.reached), ['hub:x', 'x']);
    assertClean(app);
  } finally { await app.close(); }
});

test('text helpers: esc keeps every attribute whole; shortening never splits a surrogate pair', async () => {
  const app = await started({ handlers: { launch_disk: () => ({ success: true }) } });
  try {
    const escaped = await app.page.evaluate(() => {
      const name = `Bob's "big" <disk> & co`;
      const host = document.createElement('div');
      host.innerHTML = `<span title='${esc(name)}'></span><span title="${esc(name)}"></span><span>${esc(name)}</span>`;
      return {
        text: esc(name),
        empty: [esc(null), esc(undefined), esc(0)],
        titles: [...host.querySelectorAll('span[title]')].map((s) => s.getAttribute('title')),
        spans: host.children.length,
        content: host.lastElementChild.textContent,
      };
    });
    assert.deepEqual(escaped, {
      text: 'Bob&#39;s &quot;big&quot; &lt;disk&gt; &amp; co',
      empty: ['', '', '0'],
      titles: [`Bob's "big" <disk> & co`, `Bob's "big" <disk> & co`],
      spans: 3,
      content: `Bob's "big" <disk> & co`,
    });

    const cuts = await app.page.evaluate(() => {
      const s = 'a😀b👩‍💻🚀🚀c';
      const lone = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
      const units = [];
      for (let n = 0; n <= s.length + 1; n++) {
        const t = truncateText(s, n);
        units.push({ n, ok: !lone.test(t) && s.startsWith(t) && t.length <= n && t.length >= Math.min(n, s.length) - 1 });
      }
      const chars = [];
      for (let n = 0; n <= 10; n++) {
        const t = sliceChars(s, n);
        chars.push({ n, ok: !lone.test(t) && s.startsWith(t) && [...t].length === Math.min(n, [...s].length) });
      }
      return { units, chars, three: truncateText('ab😀cd', 3), four: truncateText('ab😀cd', 4), two: sliceChars('😀😁😂', 2) };
    });
    assert.deepEqual(cuts.units.filter((c) => !c.ok), []);
    assert.deepEqual(cuts.chars.filter((c) => !c.ok), []);
    assert.deepEqual([cuts.three, cuts.four, cuts.two], ['ab', 'ab😀', '😀😁']);

    // The hub shows the first ten characters of a loaded disk's name.
    await app.page.evaluate(() => f1LoadDisk({ id: 'a', name: 'x🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀' }));
    assert.equal(await text(app, '#f1-hub-sub'), 'X🚀🚀🚀🚀🚀🚀🚀🚀🚀');
    assert.equal(await text(app, '#f1-disk-name'), 'x🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀🚀');
    assertClean(app);
  } finally { await app.close(); }
});
