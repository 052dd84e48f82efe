// The keyboard of the disk window: the page's one key handler and its order
// (shortcuts, the side panel, the fan, the entry into the panel, the ring),
// Escape by what is open, shortcuts in and out of text fields, the GLOBAL
// SETTINGS rows and keep-open cards, the fan's pages, moves between ring,
// panel and fan, a key a focused element already acted on, and keys held by
// a dialog or popover.
// Every case starts a fresh window with the fan closed, runs its setup, presses its keys and
// compares the keyboard state that follows.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global f1DiskPaneOpen, f1DiskPaneFocused, f1DiskPaneSelectedIdx, f1ActiveSection, f1PanelFocused, f1FocusedNode,
    f1OpenDiskPane, f1CloseDiskPane, f1OpenSection, f1FocusNode, f1DiskPaneItems, f1PanelSelectedIdx, f1DiskFanPage,
    f1DiskFanPages, f1ConfigNavIdx, f1SubExpanded, cachedSettings */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDiskWindow, openPage, deferred, until, DEFAULT_SETTINGS } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const DISKS = ['ALPHA', 'BRAVO', 'CHARLIE'].map((name, i) => ({ id: `disk-${i}`, name, openCount: 0 }));

// A disk with something in each DATA sub-section, for the DATA cases.
const CONFIG = (id) => ({
  id, name: 'ALPHA', createdAt: '2026-01-01T00:00:00.000Z',
  launch: {
    apps: [{ name: 'Mail', path: '/usr/bin/mail' }],
    externalFiles: [{ path: '/tmp/a.txt', name: 'a.txt' }],
    browserWindows: [{ name: 'Window 1', urls: ['https://a.test/'] }],
  },
});

// A case may bring its own options (settings, many disks, the real native side).
async function started(c = {}) {
  const disks = c.disks || DISKS;
  return openDiskWindow(browser, {
    native: c.native,
    store: c.store,
    handlers: {
      get_disks: () => structuredClone(disks),
      create_disk: () => ({ success: true, id: 'x' }),
      launch_disk: () => ({ success: true }),
      get_disk_config: ({ diskId }) => CONFIG(diskId),
      save_disk_config: () => ({ success: true }),
      ...(c.settings ? { get_settings: () => structuredClone(c.settings) } : {}),
    },
  });
}

// The keyboard state a case compares; only the fields a case names are checked.
async function state(app) {
  const page = await app.page.evaluate(() => ({
    fan: f1DiskPaneOpen,
    fanFocused: f1DiskPaneFocused,
    card: f1DiskPaneSelectedIdx,
    highlighted: f1DiskPaneItems().findIndex((c) => c.classList.contains('kbd-selected')),
    section: f1ActiveSection,
    panelFocused: f1PanelFocused,
    node: f1FocusedNode,
    focus: document.activeElement ? document.activeElement.id : '',
    renaming: !!document.querySelector('.f1-card-rename'),
    dialog: !!document.querySelector('.f1-confirm-overlay'),
    popover: !!document.querySelector('#f1-release-popover:not([hidden])'),
    field: document.getElementById('kb-field') ? document.getElementById('kb-field').value : null,
    // The side panel's highlight: its index and what it marks.
    panelIdx: f1PanelSelectedIdx,
    marked: (() => {
      const el = document.querySelector('#f1-panel .kbd-selected');
      if (!el) return null;
      if (el.dataset.mode) return `mode:${el.dataset.mode}`;
      if (el.dataset.scale) return `size:${el.dataset.scale}`;
      if (el.classList.contains('f1-item-card')) return `card:${el.querySelector('.f1-card-name').textContent}`;
      return el.id || el.className;
    })(),
    colorMode: cachedSettings ? cachedSettings.colorMode : null,
    textScale: cachedSettings ? cachedSettings.textScale : null,
    // The fan's page and where the highlighted card sits on it.
    fanPage: f1DiskFanPage,
    lastPage: f1DiskFanPage === f1DiskFanPages.length - 1,
    at: (() => {
      const card = f1DiskPaneItems().find((c) => c.classList.contains('kbd-selected'));
      const page = f1DiskFanPages[f1DiskFanPage];
      if (!card || !page) return null;
      const position = Number(card.dataset.diskIdx);
      return position === page.start ? 'first' : position === page.end - 1 ? 'last' : position - page.start;
    })(),
    // The DATA list: the entry at the index, and the expanded sub-sections.
    dataAt: (() => {
      const item = f1ActiveSection === 'config' ? f1ConfigNavItems()[f1ConfigNavIdx] : null;
      if (!item) return null;
      return `${item.type === 'header' ? 'header' : item.element.tagName.toLowerCase()}:${item.sub}`;
    })(),
    dataMarks: document.querySelectorAll('#f1-sec-config .f1-sub-focused, #f1-sec-config .kbd-selected').length,
    expanded: [...f1SubExpanded].sort().join(','),
  }));
  const store = app.tobbinDir && existsSync(path.join(app.tobbinDir, 'settings.json'))
    ? JSON.parse(readFileSync(path.join(app.tobbinDir, 'settings.json'), 'utf8'))
    : null;
  return {
    ...page,
    closes: app.calls('window_close').length,
    ejectAsks: app.calls('get_apps_that_would_close').length,
    fullscreens: app.calls('window_fullscreen').length,
    loads: app.calls('launch_disk').map((a) => a.diskId),
    keepOpen: store && Array.isArray(store.persistentApps) ? store.persistentApps.map((e) => e.name) : null,
  };
}

const openFan = (app) => app.page.evaluate(() => f1OpenDiskPane());
const openSection = (id) => (app) => app.page.evaluate((s) => f1OpenSection(s), id);
// A text field of the page with the browser's focus.
const textField = (app) => app.page.evaluate(() => {
  const field = document.createElement('input');
  field.id = 'kb-field';
  field.value = 'abc';
  document.body.appendChild(field);
  field.focus();
  field.setSelectionRange(1, 1);
});
// A node with the browser's focus and the virtual focus together.
const focusedNode = (id) => (app) => app.page.evaluate((n) => {
  document.getElementById('f1-node-' + n).focus();
  f1FocusNode(n);
}, id);
const steps = (...fns) => async (app) => { for (const fn of fns) await fn(app); };
// The first disk selected for editing: the fan and DATA open, the panel without the keyboard.
const dataOpen = (app) => app.page.evaluate(() => f1SelectDiskForEditing(f1HomeDisks[0]));

// GLOBAL SETTINGS with LIGHT and MEDIUM chosen and two keep-open cards. Its
// keyboard list: SYSTEM 0, LIGHT 1, DARK 2, SMALL 3, MEDIUM 4, LARGE 5,
// Mail 6, Notes 7, SHARE BUG REPORT 8.
const KEEP_OPEN = [{ name: 'Mail', path: '/usr/bin/mail' }, { name: 'Notes', path: '/usr/bin/notes' }];
const SETTINGS = { ...structuredClone(DEFAULT_SETTINGS), colorMode: 'light', textScale: 1.25, persistentApps: KEEP_OPEN };
const inSettings = { settings: SETTINGS, setup: openSection('t2') };
// Forty disks: the fan shows them over several pages.
const MANY = Array.from({ length: 40 }, (_, i) => ({ id: `disk-${i}`, name: `DISK ${i}`, openCount: 0 }));

const CASES = [
  // Escape by what is open.
  { name: 'Escape with nothing open closes the window', keys: ['Escape'], expect: { closes: 1 } },
  { name: 'Escape with the fan open closes it and focuses DISKS', setup: openFan, keys: ['Escape'],
    expect: { fan: false, node: 'home', focus: 'f1-node-home', closes: 0 } },
  { name: 'Escape with a section open closes the panel before the fan', setup: steps(openFan, openSection('t2')),
    keys: ['Escape'], expect: { section: null, fan: true, closes: 0 } },

  // Shortcuts.
  { name: 'F2 with the fan closed opens it and renames the first card', keys: ['F2'],
    expect: { fan: true, renaming: true, card: 0, highlighted: 0 } },
  { name: 'Ctrl+R renames the highlighted card', setup: openFan, keys: ['ArrowDown', 'ArrowDown', 'Control+r'],
    expect: { renaming: true, card: 1 } },
  { name: 'Delete asks to delete the first card when none is highlighted', keys: ['Delete'],
    expect: { fan: true, dialog: true, card: 0 } },
  { name: 'Backspace asks to delete the highlighted disk', setup: openFan, keys: ['ArrowUp', 'Backspace'],
    expect: { dialog: true, card: 2 } },
  { name: 'Shift+Delete and Ctrl+F do nothing', keys: ['Shift+Delete', 'Control+f'],
    expect: { fan: false, dialog: false, renaming: false } },
  { name: 'Ctrl+Shift+F toggles full screen', keys: ['Control+Shift+F'], expect: { fullscreens: 1 } },
  { name: 'Enter on EJECT with the browser focus ejects while DISKS has the virtual focus', setup: openFan,
    keys: ['Escape', 'Enter', 'Focus:#f1-close-all-btn', 'Enter'], expect: { ejectAsks: 1, fan: true, node: 'home' } },
  { name: 'Delete, Backspace and F2 in a text field are the field\'s', setup: textField,
    keys: ['Delete', 'Backspace', 'F2', 'Escape'],
    expect: { field: 'c', dialog: false, renaming: false, fan: false, closes: 0 } },

  // Arrows and Tab through ring, panel and fan.
  { name: 'arrows move the virtual focus around the ring', keys: ['ArrowUp', 'ArrowRight', 'ArrowLeft'],
    expect: { node: 'home', fan: false } },
  { name: 'Enter on DISKS opens the fan with the keyboard', keys: ['ArrowLeft', 'Enter'],
    expect: { fan: true, fanFocused: true } },
  { name: 'Enter on GLOBAL SETTINGS opens it and gives the panel the keyboard', keys: ['ArrowRight', 'Enter'],
    expect: { section: 't2', panelFocused: true, node: null } },
  { name: 'Escape from the panel hands the virtual focus to its node', keys: ['ArrowRight', 'Enter', 'Escape'],
    expect: { section: 't2', panelFocused: false, node: 't2' } },
  { name: 'ArrowDown with a section open and no node focused enters the panel', setup: openSection('t2'),
    keys: ['ArrowDown'], expect: { panelFocused: true, node: null } },
  { name: 'ArrowDown in the fan wraps to the first card', setup: openFan,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], expect: { card: 0, highlighted: 0 } },
  { name: 'ArrowUp in the fan from none goes to the last card', setup: openFan, keys: ['ArrowUp'],
    expect: { card: 2, highlighted: 2 } },
  { name: 'ArrowRight leaves the fan for the ring', setup: openFan, keys: ['ArrowDown', 'ArrowRight', 'ArrowUp'],
    expect: { fan: true, fanFocused: false, card: -1, highlighted: -1, node: 'config' } },
  { name: 'Tab moves the browser focus and leaves the page state alone', setup: focusedNode('t2'), keys: ['Tab'],
    expect: { node: 't2', section: null, fan: false, closes: 0 } },

  // A focused element acts once on its key.
  { name: 'Enter on the focused GLOBAL SETTINGS node opens it once', setup: focusedNode('t2'), keys: ['Enter'],
    expect: { section: 't2' } },
  { name: 'Space on the focused DISKS node opens the fan once', setup: focusedNode('home'), keys: [' '],
    expect: { fan: true } },

  // More of Escape, and the shortcuts with the fan closed.
  { name: 'Escape with DATA and the fan open closes the panel first', setup: dataOpen, keys: ['Escape'],
    expect: { section: null, fan: true, closes: 0 } },
  { name: 'Ctrl+R with the fan closed opens it and renames the first card', keys: ['Control+r'],
    expect: { fan: true, renaming: true, card: 0, highlighted: 0 } },
  { name: 'Delete with the fan closed asks to delete the first card\'s disk', keys: ['Backspace'],
    expect: { fan: true, dialog: true, card: 0 } },

  // GLOBAL SETTINGS: the rows of colour modes and text sizes, then the list.
  { name: 'settings: ArrowDown enters the panel on the first mode', ...inSettings, keys: ['ArrowDown'],
    expect: { panelFocused: true, panelIdx: 0, marked: 'mode:system' } },
  { name: 'settings: ArrowUp enters the panel on the last item', ...inSettings, keys: ['ArrowUp', 'ArrowUp'],
    expect: { panelFocused: true, panelIdx: 7, marked: 'card:Notes' } },
  { name: 'settings: ArrowRight walks the mode row and stops on its last button', ...inSettings,
    keys: ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight'], expect: { panelIdx: 2, marked: 'mode:dark' } },
  { name: 'settings: ArrowLeft on the first mode stays in the panel', ...inSettings, keys: ['ArrowDown', 'ArrowLeft'],
    expect: { panelFocused: true, panelIdx: 0, node: null, section: 't2' } },
  { name: 'settings: ArrowDown from a mode goes to the chosen size', ...inSettings,
    keys: ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowDown'], expect: { panelIdx: 4, marked: 'size:1.25' } },
  { name: 'settings: the size row stops at both ends', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowRight'], expect: { panelIdx: 5, marked: 'size:1.5' } },
  { name: 'settings: ArrowLeft walks the size row back to its first card', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowLeft', 'ArrowLeft'], expect: { panelIdx: 3, marked: 'size:1' } },
  { name: 'settings: ArrowUp from a size goes to the chosen mode', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowUp'], expect: { panelIdx: 1, marked: 'mode:light' } },
  { name: 'settings: ArrowUp in the mode row does nothing', ...inSettings, keys: ['ArrowDown', 'ArrowRight', 'ArrowUp'],
    expect: { panelFocused: true, panelIdx: 1 } },
  { name: 'settings: ArrowDown from a size goes to the item after the rows', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowDown'], expect: { panelIdx: 6, marked: 'card:Mail' } },
  { name: 'settings: ArrowUp from the item after the rows goes to the chosen size', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp'], expect: { panelIdx: 4, marked: 'size:1.25' } },
  { name: 'settings: below the rows ArrowDown walks the list and wraps to the first mode', ...inSettings,
    keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'],
    expect: { panelIdx: 0, marked: 'mode:system' } },
  { name: 'settings: below the rows ArrowLeft and ArrowRight do nothing', ...inSettings,
    keys: ['ArrowUp', 'ArrowLeft', 'ArrowRight'], expect: { panelFocused: true, panelIdx: 8, marked: 'f1-bug-report-btn' } },
  { name: 'settings: Escape gives the ring its node back', ...inSettings, keys: ['ArrowDown', 'ArrowDown', 'Escape'],
    expect: { panelFocused: false, node: 't2', marked: null, section: 't2' } },
  { name: 'settings: Space on a mode chooses it and keeps the highlight', ...inSettings,
    keys: ['ArrowDown', 'ArrowRight', 'ArrowRight', ' '], expect: { colorMode: 'dark', panelIdx: 2, marked: 'mode:dark' } },
  { name: 'settings: Enter on a size chooses it', ...inSettings, keys: ['ArrowDown', 'ArrowDown', 'ArrowRight', 'Enter'],
    expect: { textScale: 1.5, panelIdx: 5, marked: 'size:1.5' } },
  { name: 'settings: Enter on a keep-open card removes it from the store; the next takes its place', native: true,
    store: { persistentApps: KEEP_OPEN }, setup: openSection('t2'), keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter'],
    expect: { keepOpen: ['Notes'], panelIdx: 6, marked: 'card:Notes' } },
  { name: 'settings: Space on the last keep-open card removes it; the highlight moves on', native: true,
    store: { persistentApps: KEEP_OPEN }, setup: openSection('t2'), keys: ['ArrowUp', 'ArrowUp', ' '],
    expect: { keepOpen: ['Mail'], panelIdx: 7, marked: 'f1-bug-report-btn' } },
  { name: 'settings: removing every keep-open card leaves the highlight on what follows', native: true,
    store: { persistentApps: KEEP_OPEN }, setup: openSection('t2'),
    keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter', 'Enter'],
    expect: { keepOpen: [], panelIdx: 6, marked: 'f1-bug-report-btn' } },

  // The fan's pages.
  { name: 'PageDown shows the next page with its first card highlighted', disks: MANY, setup: openFan, keys: ['PageDown'],
    expect: { fanPage: 1, at: 'first' } },
  { name: 'PageUp shows the page before with its last card highlighted', disks: MANY, setup: openFan,
    keys: ['PageDown', 'PageUp'], expect: { fanPage: 0, at: 'last' } },
  { name: 'PageUp on the first page stays and highlights its last card', disks: MANY, setup: openFan, keys: ['PageUp'],
    expect: { fanPage: 0, at: 'last' } },
  { name: 'PageDown on the last page stays and highlights its first card', disks: MANY, setup: openFan,
    keys: ['PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown'],
    expect: { lastPage: true, at: 'first' } },
  { name: 'ArrowDown on the last card of a page wraps to the first of the same page', disks: MANY, setup: openFan,
    keys: ['PageDown', 'ArrowUp', 'ArrowDown'], expect: { fanPage: 1, at: 'first' } },
  { name: 'Space on a highlighted card loads its disk', setup: openFan, keys: ['ArrowDown', 'ArrowDown', ' '],
    expect: { loads: ['disk-1'] } },
  { name: 'Enter with no card highlighted loads the first card\'s disk', setup: openFan, keys: ['Enter'],
    expect: { loads: ['disk-0'], card: 0 } },

  // Between the ring, the panel and the fan.
  { name: 'ArrowRight from the fan with DATA open hands the panel the keyboard; the fan keeps its flag', setup: dataOpen,
    keys: ['ArrowDown', 'ArrowRight'], expect: { panelFocused: true, fanFocused: true, node: null, dataAt: null, dataMarks: 0 } },
  { name: 'then ArrowDown walks the DATA list from its first header', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'ArrowDown'], expect: { panelFocused: true, dataAt: 'button:sites', dataMarks: 1 } },
  { name: 'ArrowLeft from DATA gives the fan the keyboard on its first card', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'ArrowLeft'],
    expect: { panelFocused: false, fanFocused: true, card: 0, highlighted: 0, dataAt: null, dataMarks: 0, node: null } },
  { name: 'keys DATA does not take fall through to the fan', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'PageDown'], expect: { panelFocused: true, fanFocused: true, card: 0, highlighted: 0 } },
  { name: 'Escape from DATA gives the ring the DATA node', setup: dataOpen, keys: ['ArrowRight', 'ArrowDown', 'Escape'],
    expect: { panelFocused: false, node: 'config', section: 'config', dataAt: null, dataMarks: 0 } },
  { name: 'ArrowRight from the DATA node enters the open panel', setup: dataOpen,
    keys: ['ArrowUp', 'ArrowRight'], expect: { panelFocused: true, node: null, dataAt: null, dataMarks: 0 } },
  { name: 'Enter on a DATA header collapses its sub-section, Space expands it again', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'Enter'], expect: { expanded: 'apps,files', dataAt: 'header:sites' } },
  { name: 'Escape in a DATA field leaves the field and keeps the DATA highlight', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter', 'Escape'],
    expect: { panelFocused: true, focus: '', dataAt: 'input:sites', dataMarks: 1 } },
  { name: 'Tab in the panel leaves its highlight alone', ...inSettings, keys: ['ArrowDown', 'ArrowDown', 'Tab'],
    expect: { panelFocused: true, panelIdx: 4, marked: 'size:1.25' } },
  { name: 'Tab in the fan leaves its highlight alone', setup: openFan, keys: ['ArrowDown', 'Tab'],
    expect: { fanFocused: true, card: 0, highlighted: 0 } },

  // More of a focused element acting once on its key.
  { name: 'Enter on the focused DISKS node with the fan open closes it once', setup: steps(openFan, focusedNode('home')),
    keys: ['Enter'], expect: { fan: false } },
  { name: 'Enter on a focused DATA header with its highlight toggles it once', setup: dataOpen,
    keys: ['ArrowRight', 'ArrowDown', 'Enter', 'ArrowDown', 'Focus:.f1-sub-hdr[data-sub="files"]', 'Enter'],
    expect: { expanded: 'apps', dataAt: 'header:files' } },

  // Keys held by a dialog never reach the router; the release popover holds Escape only.
  { name: 'keys under the delete dialog stay with it', setup: openFan,
    keys: ['Delete', 'ArrowUp', 'ArrowRight', 'Escape'],
    expect: { dialog: false, fan: true, node: null, card: 0, closes: 0 } },
  { name: 'the open release popover takes Escape alone: the arrows still reach the fan', setup: openFan,
    keys: ['Click:#f1-sb-version', 'ArrowUp', 'ArrowDown', 'Escape'],
    expect: { popover: false, fan: true, card: 0, node: null, closes: 0 } },
  { name: 'Enter on the release notes opens them without reaching the router', setup: focusedNode('t2'),
    keys: ['Focus:#f1-sb-version', 'Enter', 'Escape', 'Escape'],
    expect: { popover: false, section: null, closes: 1 } },
];

for (const c of CASES) {
  test(`keys: ${c.name}`, async () => {
    const app = await started(c);
    try {
      await app.page.evaluate(() => f1CloseDiskPane());
      if (c.setup) await c.setup(app);
      for (const key of c.keys) {
        if (key.startsWith('Click:')) await app.page.evaluate((sel) => document.querySelector(sel).click(), key.slice(6));
        else if (key.startsWith('Focus:')) await app.page.focus(key.slice(6));
        else await app.page.keyboard.press(key);
      }
      // Commands that draw the fan or ask the native side end later: wait
      // for the expected state, then compare the last one seen.
      let picked;
      for (const end = Date.now() + 5000; ;) {
        const got = await state(app);
        picked = Object.fromEntries(Object.keys(c.expect).map((k) => [k, got[k]]));
        if (JSON.stringify(picked) === JSON.stringify(c.expect) || Date.now() > end) break;
        await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      }
      assert.deepEqual(picked, c.expect);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}

test('keys: before the page has finished starting, Escape closes the window and other keys are left alone', async () => {
  /* global f1Active, f1DiskLaunchReady */
  const catalogue = deferred();
  const app = await openPage(browser, {
    path: '/disk-window/index.html',
    waitFor: 'get_applications_list',
    handlers: { get_applications_list: () => catalogue.promise, get_disks: () => structuredClone(DISKS) },
  });
  try {
    for (const key of ['ArrowLeft', 'Enter', 'Escape']) await app.page.keyboard.press(key);
    await until(() => app.calls('window_close').length === 1, 'the window closed');
    assert.deepEqual(await app.page.evaluate(() => [f1Active, f1FocusedNode, f1DiskPaneOpen]), [false, null, false]);
    // Once started, the same keys are the ring's.
    catalogue.resolve([]);
    await app.page.waitForFunction(() => typeof f1DiskLaunchReady !== 'undefined' && f1DiskLaunchReady === true);
    await app.page.keyboard.press('ArrowLeft');
    assert.deepEqual(await app.page.evaluate(() => [f1Active, f1FocusedNode]), [true, 'home']);
    assert.equal(app.calls('window_close').length, 1);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

// The DATA list: Enter on a file card removes that file from the disk at
// once, and Escape gives the keyboard back to the ring on the DATA node.
test('keys: DATA list, Enter on a file card removes the file, Escape returns to the DATA node', async () => {
  const files = [{ path: '/tmp/a.txt', name: 'a.txt' }, { path: '/tmp/b.txt', name: 'b.txt' }];
  const app = await openDiskWindow(browser, {
    native: true,
    store: { disks: [{ id: 'disk-d', name: 'Work', launch: { externalFiles: files } }] },
  });
  try {
    /* global f1SelectDiskForEditing, f1HomeDisks, diskId, tobbinConfig, f1ConfigNavItems, f1ConfigSetHighlight, f1FocusPanel */
    await app.page.evaluate(() => f1SelectDiskForEditing(f1HomeDisks[0]));
    await app.page.waitForFunction(() => diskId === 'disk-d' && tobbinConfig !== null);
    await app.page.evaluate(() => {
      if (f1ActiveSection !== 'config') f1OpenSection('config');
      f1FocusPanel();
      const at = f1ConfigNavItems().findIndex((e) => e.sub === 'files' && e.element.classList.contains('f1-item-card'));
      f1ConfigSetHighlight(at);
    });
    await app.page.keyboard.press('Enter');
    await app.page.waitForFunction(() => tobbinConfig.launch.externalFiles.length === 1);
    const stored = await app.native.call('get_disk_config', { diskId: 'disk-d' }, 'disk-window', () => {});
    assert.deepEqual(stored.launch.externalFiles.map((f) => f.path), ['/tmp/b.txt']);
    await app.page.keyboard.press('Escape');
    const after = await state(app);
    assert.deepEqual({ panelFocused: after.panelFocused, node: after.node, section: after.section },
      { panelFocused: false, node: 'config', section: 'config' });
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('.f1-sub-focused, .kbd-selected').length), 0);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
