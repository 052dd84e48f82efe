// The keyboard of the disk window: the page's one key handler and its order
// (shortcuts, the side panel, the fan, the entry into the panel, the ring),
// Escape by what is open, shortcuts in and out of text fields, a key a
// focused element already acted on, and keys held by a dialog or popover.
// Every case starts a fresh window with the fan closed, runs its setup, presses its keys and
// compares the keyboard state that follows.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global f1DiskPaneOpen, f1DiskPaneFocused, f1DiskPaneSelectedIdx, f1ActiveSection, f1PanelFocused, f1FocusedNode,
    f1OpenDiskPane, f1CloseDiskPane, f1OpenSection, f1FocusNode, f1DiskPaneItems */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const DISKS = ['ALPHA', 'BRAVO', 'CHARLIE'].map((name, i) => ({ id: `disk-${i}`, name, openCount: 0 }));

async function started() {
  return openDiskWindow(browser, {
    handlers: {
      get_disks: () => structuredClone(DISKS),
      create_disk: () => ({ success: true, id: 'x' }),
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
  }));
  return {
    ...page,
    closes: app.calls('window_close').length,
    fullscreens: app.calls('window_fullscreen').length,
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

  // Keys held by a dialog or the release popover never reach the router.
  { name: 'keys under the delete dialog stay with it', setup: openFan,
    keys: ['Delete', 'ArrowUp', 'ArrowRight', 'Escape'],
    expect: { dialog: false, fan: true, node: null, card: 0, closes: 0 } },
  { name: 'keys under the release popover stay with it', setup: openFan,
    keys: ['Click:#f1-sb-version', 'ArrowUp', 'ArrowDown', 'Escape'],
    expect: { popover: false, fan: true, card: -1, node: null, closes: 0 } },
  { name: 'Enter on the release notes opens them without reaching the router', setup: focusedNode('t2'),
    keys: ['Focus:#f1-sb-version', 'Enter', 'Escape', 'Escape'],
    expect: { popover: false, section: null, closes: 1 } },
];

for (const c of CASES) {
  test(`keys: ${c.name}`, async () => {
    const app = await started();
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
      for (let tries = 0; tries < 100; tries++) {
        const got = await state(app);
        picked = Object.fromEntries(Object.keys(c.expect).map((k) => [k, got[k]]));
        if (JSON.stringify(picked) === JSON.stringify(c.expect)) break;
        await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      }
      assert.deepEqual(picked, c.expect);
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}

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
