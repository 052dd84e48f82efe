// Keys and clicks land where the user aims, through the redraws the page
// makes in answer to them: the focus and the side panel's highlight stay on
// what the user was on, a control that has the browser's focus takes its own
// Enter and Space, a disk's name field survives a redraw of the fan, the
// focus comes back after the EJECT and Clean Sweep dialogs and after a
// rename, and a click on SITES while one of its fields is open reaches what
// was clicked. Each row starts the disk window afresh on the real native side
// (its store read back from settings.json), runs its steps and compares what
// follows: the store, the focus, the highlight, dialogs and the calls sent.

// The page's own globals, used inside page.evaluate callbacks.
/* global f1SelectDiskForEditing, f1HomeDisks, f1OpenDiskPane, f1RedrawDiskFan, f1LayoutDiskFan, f1ActiveSection,
   f1ConfigNavItems, f1ConfigNavIdx, f1PanelFocusables, f1PanelSelectedIdx, f1CloseDiskPane, diskId */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDiskWindow, until } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const launch = (parts = {}) => ({ apps: [], externalFiles: [], browserWindows: [], order: ['apps', 'urls', 'externalFiles'], ...parts });
const disk = (id, name, parts) => ({ id, name, launch: launch(parts) });
// Two disks, so that a key that reached the fan would load one of them.
const DISKS = (parts) => [disk('disk-a', 'ALPHA', parts), disk('disk-b', 'BRAVO')];
const FILES = [{ name: 'a.txt', path: '/tmp/a.txt', kind: 'file' }, { name: 'b.txt', path: '/tmp/b.txt', kind: 'file' }];

// --- Steps ------------------------------------------------------------------------------

const key = (name) => (app) => app.page.keyboard.press(name);
const keys = (...names) => async (app) => { for (const name of names) await app.page.keyboard.press(name); };
const type = (text) => (app) => app.page.keyboard.type(text);
const click = (selector, options) => (app) => app.page.click(selector, options);
// Tab from the control before it: the road a keyboard user takes to it.
const tabTo = (from, count = 1) => async (app) => {
  await app.page.focus(from);
  for (let i = 0; i < count; i++) await app.page.keyboard.press('Tab');
};
const shown = (selector) => (app) => app.page.waitForSelector(selector);
const gone = (selector) => (app) => app.page.waitForSelector(selector, { state: 'detached' });
const invoked = (cmd, count = 1) => (app) => until(() => app.calls(cmd).length >= count, `${cmd} x${count}`);
// The first disk selected for editing as its DATA button does: the fan and
// DATA open, the fan with the keyboard.
const editFirst = async (app) => {
  await app.page.evaluate(() => f1SelectDiskForEditing(f1HomeDisks[0]));
  await app.page.waitForFunction(() => diskId === 'disk-a' && f1ActiveSection === 'config');
};
const openFan = (app) => app.page.evaluate(() => f1OpenDiskPane());
// The fan closed, so that the ring has the keys.
const closeFan = (app) => app.page.evaluate(() => f1CloseDiskPane());
// A redraw of the fan from elsewhere: a load starting or ending, a resize.
const fanRedraws = async (app) => {
  await app.page.evaluate(() => { f1RedrawDiskFan(); f1LayoutDiskFan(); });
  await app.page.setViewportSize({ width: 760, height: 700 });
  await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
};

// --- What a row compares ------------------------------------------------------------------

async function state(app) {
  const page = await app.page.evaluate(() => {
    const describe = (el) => {
      if (!el || el === document.body) return 'body';
      if (el.id) return '#' + el.id;
      if (el.classList.contains('f1-disk-orb-select')) return 'orb:' + el.closest('.f1-disk-card').dataset.diskId;
      if (el.dataset.mode) return 'mode:' + el.dataset.mode;
      const states = ['kbd-selected', 'f1-sub-focused', 'f1-btn-primary', 'selected', 'f1-openwith-set'];
      const classes = [...el.classList].filter((name) => !states.includes(name));
      return classes[classes.length - 1] || el.tagName.toLowerCase();
    };
    const marked = document.querySelector('#f1-panel .kbd-selected:not(.f1-item-card), #f1-panel .f1-sub-focused') ||
      document.querySelector('#f1-panel .kbd-selected');
    const list = f1ActiveSection === 'config'
      ? { elements: f1ConfigNavItems().map((item) => item.element), index: f1ConfigNavIdx }
      : { elements: f1PanelFocusables(), index: f1PanelSelectedIdx };
    const rename = document.querySelector('.f1-card-rename');
    return {
      focus: describe(document.activeElement),
      focusValue: document.activeElement && 'value' in document.activeElement ? document.activeElement.value : null,
      marked: marked ? describe(marked) : null,
      // The entry the keys act on is the one shown highlighted.
      indexShown: list.index >= 0 ? list.elements[list.index] === marked : null,
      renaming: rename ? rename.value : null,
      dialog: !!document.querySelector('.f1-confirm-overlay'),
      diskMenu: !!document.querySelector('.f1-ctx'),
      locationMenu: !!document.querySelector('#f1-add-location-menu:not([hidden])'),
    };
  });
  const file = path.join(app.tobbinDir, 'settings.json');
  const store = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
  const first = (store.disks || []).find((d) => d.id === 'disk-a') || {};
  const lists = first.launch || {};
  return {
    ...page,
    names: (store.disks || []).map((d) => d.name),
    windows: (lists.browserWindows || []).map((w) => w.name),
    urls: (lists.browserWindows || []).map((w) => w.urls),
    files: (lists.externalFiles || []).map((f) => f.name + (f.openWithName ? ' with ' + f.openWithName : '')),
    colorMode: store.colorMode ?? null,
    autoUpdates: store.autoUpdates ?? null,
    loads: app.calls('launch_disk').length,
    renames: app.calls('rename_disk').map((a) => a.newName),
    picks: app.calls('pick_external_location').map((a) => a.kind),
    appPicks: app.calls('pick_application').length,
    checks: app.calls('check_for_updates').length,
    reports: app.calls('submit_bug_report').map((a) => String(a.report && a.report.body).includes('It broke.')),
  };
}

// --- The rows -------------------------------------------------------------------------------

const ROWS = [
  // The focus and the highlight through a redraw of a DATA sub-section.
  { name: 'two addresses typed into a new window\'s add field, each ended by Enter, are both kept and no disk loads',
    disks: DISKS(),
    steps: [click('.f1-disk-card[data-disk-id="disk-a"] .f1-disk-load-btn'), click('#f1-add-win-btn'),
      click('.f1-url-add-input'), type('https://one.test/'), key('Enter'), type('https://two.test/'), key('Enter')],
    expect: { urls: [['https://one.test/', 'https://two.test/']], loads: 0, focus: 'f1-url-add-input', focusValue: '' } },
  { name: 'by keyboard the add field keeps the focus and the highlight through two addresses; Escape and Enter go back into it',
    disks: DISKS({ browserWindows: [{ name: 'Window 1', urls: [] }] }),
    // SITES 0, NEW WINDOW 1, the window's ✕ 2, its add field 3.
    steps: [editFirst, keys('ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter'),
      type('https://one.test/'), key('Enter'), type('https://two.test/'), key('Enter'), keys('Escape', 'Enter')],
    expect: { urls: [['https://one.test/', 'https://two.test/']], marked: 'f1-url-add-input', indexShown: true,
      focus: 'f1-url-add-input', loads: 0 } },
  { name: 'a window deleted by keyboard leaves the highlight shown on the entry now at its index',
    disks: DISKS({ browserWindows: [{ name: 'W1', urls: ['https://a.test/'] }, { name: 'W2', urls: ['https://b.test/'] }] }),
    steps: [editFirst, keys('ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter'), shown('.f1-confirm-overlay'),
      key('Enter'), gone('.f1-confirm-overlay')],
    expect: { windows: ['W2'], dialog: false, marked: 'f1-win-delete', indexShown: true, loads: 0 } },
  { name: 'after a file is picked through ADD FILE the focus is on ADD FILE, whose Enter opens its menu, not a disk',
    disks: DISKS(), handlers: { pick_external_location: () => ({ kind: 'file', name: 'n.txt', path: '/tmp/n.txt' }) },
    steps: [editFirst, click('#f1-add-location-btn'), click('.f1-location-menu-item[data-kind="file"]'),
      shown('.f1-files-list .f1-item-card'), key('Enter')],
    expect: { files: ['n.txt'], loads: 0, focus: 'f1-location-menu-item', locationMenu: true } },
  { name: 'Enter after a window\'s name is typed and entered opens the name again, not a disk',
    disks: DISKS({ browserWindows: [{ name: 'W1', urls: [] }] }),
    steps: [editFirst, click('.f1-win-name'), type('Mail'), key('Enter'), key('Enter')],
    expect: { windows: ['Mail'], loads: 0, focus: 'f1-win-name-input', focusValue: 'Mail' } },

  // A control reached by Tab takes its own Enter and Space while the panel has the keyboard.
  { name: 'in GLOBAL SETTINGS, Space on the Tab-reached updates switch and Enter on CHECK NOW are theirs',
    disks: DISKS(), settings: { colorMode: 'dark', autoUpdates: true },
    handlers: { check_for_updates: () => ({ success: true }) },
    steps: [closeFan, keys('ArrowRight', 'Enter'), tabTo('#f1-pa-add-btn'), key(' '), key('Tab'), key('Enter'), invoked('check_for_updates')],
    expect: { autoUpdates: false, colorMode: 'dark', checks: 1, marked: 'mode:system' } },
  { name: 'in DATA, Enter on file b\'s Tab-reached OPEN WITH asks a program for b and removes nothing',
    disks: DISKS({ externalFiles: FILES }), handlers: { pick_application: () => ({ name: 'Ed', path: '/usr/bin/ed' }) },
    // SITES 0, NEW WINDOW 1, FILES 2, ADD FILE 3, file a 4.
    steps: [editFirst, keys('ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'),
      tabTo('.f1-item-card[data-index="0"] .f1-file-remove'), key('Enter'), invoked('pick_application')],
    expect: { files: ['a.txt', 'b.txt with Ed'], appPicks: 1, focus: 'f1-openwith-btn', indexShown: true } },
  { name: 'in DATA, Enter on FOLDER of the ADD FILE menu opened by Enter asks for a folder',
    disks: DISKS(), handlers: { pick_external_location: () => null },
    steps: [editFirst, keys('ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter'),
      shown('#f1-add-location-menu:not([hidden])'), key('Enter'), invoked('pick_external_location')],
    expect: { picks: ['folder'], locationMenu: false, focus: '#f1-add-location-btn', marked: '#f1-add-location-btn', loads: 0 } },
  { name: 'a bug report typed by keyboard and sent by Tab and Enter on SUBMIT is submitted with its text',
    disks: DISKS(), handlers: { submit_bug_report: () => ({ success: true }) },
    // SYSTEM, then the chosen size, then SHARE BUG REPORT.
    steps: [closeFan, keys('ArrowRight', 'Enter', 'ArrowDown', 'ArrowDown', 'Enter'), shown('#f1-bug-report-text:focus'), type('It broke. '),
      keys('Tab', 'Tab', 'Enter'), invoked('submit_bug_report')],
    expect: { reports: [true], checks: 0 } },

  // A disk's name field through redraws of the fan, and the focus after it.
  { name: 'redraws while a disk is renamed keep its field and text; Enter commits the whole name and focuses the orb',
    disks: DISKS(),
    steps: [openFan, key('F2'), shown('.f1-card-rename'), type('Gam'), fanRedraws, type('ex'), key('Backspace'),
      type('s'), key('Enter'), invoked('rename_disk'), shown('.f1-disk-card[data-disk-id="disk-a"] .f1-disk-orb-select:focus')],
    expect: { renames: ['Games'], names: ['Games', 'BRAVO'], dialog: false, renaming: null, focus: 'orb:disk-a' } },
  { name: 'a right click in the name field keeps the rename open; Escape then ends it on the orb',
    disks: DISKS(),
    steps: [openFan, key('F2'), shown('.f1-card-rename'), type('Gam'), click('.f1-card-rename', { button: 'right' }),
      async (app) => { assert.equal((await state(app)).renaming, 'Gam'); }, key('Escape')],
    expect: { renames: [], diskMenu: false, renaming: null, focus: 'orb:disk-a', names: ['ALPHA', 'BRAVO'] } },

  // The focus after the EJECT and Clean Sweep dialogs.
  { name: 'the EJECT dialog cancelled by Escape gives the focus back to EJECT',
    disks: DISKS(), handlers: { get_apps_that_would_close: () => ({ apps: ['Mail'], available: true }) },
    steps: [openFan, click('#f1-close-all-btn'), shown('.f1-close-warning'), key('Escape'), gone('.f1-close-warning')],
    expect: { dialog: false, focus: '#f1-close-all-btn' } },
  { name: 'the Clean Sweep dialog cancelled by Escape gives the focus back to SWEEP',
    disks: DISKS(),
    handlers: { preview_clean_sweep: () => ({ success: true, source: 'desktop', items: [{ name: 'a.pdf', path: '/d/a.pdf', kind: 'file' }] }) },
    steps: [openFan, click('#f1-clean-sweep-btn'), shown('.f1-clean-sweep-warning'), key('Escape'), gone('.f1-clean-sweep-warning')],
    expect: { dialog: false, focus: '#f1-clean-sweep-btn' } },

  // A click on SITES while one of its fields is open.
  { name: 'with a window\'s name being typed, a click on NEW WINDOW names it and adds a window',
    disks: DISKS({ browserWindows: [{ name: 'W1', urls: [] }] }),
    steps: [editFirst, click('.f1-win-name'), type('Mail'), click('#f1-add-win-btn')],
    expect: { windows: ['Mail', 'Window 2'], focus: '#f1-add-win-btn' } },
  { name: 'with an address being typed, a click on another address\'s ✕ removes that one',
    disks: DISKS({ browserWindows: [{ name: 'W1', urls: ['https://a.test/', 'https://b.test/'] }] }),
    steps: [editFirst, click('.f1-url-item[data-url-idx="0"] .f1-url-text'), type('https://c.test/'),
      click('.f1-url-item[data-url-idx="1"] .f1-url-remove')],
    expect: { urls: [['https://c.test/']] } },
];

for (const row of ROWS) {
  test(`focus: ${row.name}`, async () => {
    const app = await openDiskWindow(browser, {
      native: true,
      store: { ...row.settings, disks: row.disks },
      handlers: { launch_disk: () => ({ success: true }), ...row.handlers },
    });
    try {
      for (const step of row.steps) await step(app);
      // Saves are not awaited and some steps end later: wait for the
      // expected state, then compare the last one seen.
      let picked;
      for (const end = Date.now() + 5000; ;) {
        const got = await state(app);
        picked = Object.fromEntries(Object.keys(row.expect).map((k) => [k, got[k]]));
        if (JSON.stringify(picked) === JSON.stringify(row.expect) || Date.now() > end) break;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      assert.deepEqual(picked, row.expect);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}
