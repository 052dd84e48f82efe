// Keys, clicks and native events that must act only where the user aimed:
// menu actions and keys while a confirmation dialog is open, quick DATA
// clicks on different disks, keys while the release notes are open, double
// clicks on a file's buttons, a bug report that cannot be sent, removing a
// keep-open application by keyboard, and drag events out of order. Each row
// runs its steps over the real native side and compares the state after
// them: the store, the focus, the dialogs and the commands sent.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global diskId, tobbinConfig, f1ActiveSection, f1OpenSection, f1FocusPanel, f1PanelFocusables, f1PanelSelectIdx,
    f1SelectDiskForEditing, f1HomeDisks, f1DiskPaneItems, electronAPI */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { launchBrowser, openDiskWindow, deferred, DEFAULT_SETTINGS, assertClean } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const DISKS = [
  {
    id: 'disk-a', name: 'Alpha', launch: {
      browserWindows: [{ name: 'Window 1', urls: ['https://a.test/'] }],
      externalFiles: [{ name: 'a.txt', path: '/srv/a.txt' }, { name: 'b.txt', path: '/srv/b.txt' }],
    },
  },
  { id: 'disk-b', name: 'Beta' },
  { id: 'disk-c', name: 'Gamma' },
];
const KEEP_OPEN = [{ name: 'Mail', path: '/usr/bin/mail' }, { name: 'Notes', path: '/usr/bin/notes' }];

// Nothing a row does may reach the desktop: the commands that would act on
// it answer here.
const HANDLERS = {
  open_file: () => '',
  launch_disk: () => ({ success: true }),
  close_all_apps: () => ({ success: true }),
  clean_sweep: () => ({ success: true, folder: '/tmp/none' }),
  get_apps_that_would_close: () => ({ apps: ['Slack'], available: true }),
  preview_clean_sweep: () => ({ success: true, source: 'desktop', items: [{ name: 'x.txt', path: '/d/x.txt', kind: 'file' }] }),
  pick_application: () => ({ name: 'Ed', path: '/usr/bin/ed' }),
};

const nativeCall = (app, command, args = {}) => app.native.call(command, args, 'disk-window', () => {});

// Every command the page sent before this call has been recorded once it returns.
const roundTrip = (app) => app.page.evaluate(() => electronAPI.getDisks());

const STATE = {
  disks: async (app) => (await nativeCall(app, 'get_disks')).map((d) => d.name),
  windows: async (app) => {
    const out = {};
    for (const disk of await nativeCall(app, 'get_disks')) {
      out[disk.name] = (await nativeCall(app, 'get_disk_config', { diskId: disk.id })).launch.browserWindows.length;
    }
    return out;
  },
  files: async (app) => (await nativeCall(app, 'get_disk_config', { diskId: 'disk-a' })).launch.externalFiles
    .map((f) => [f.name, f.openWith || null]),
  dialog: (app) => app.page.evaluate(() => {
    const overlay = document.querySelector('.f1-confirm-overlay');
    if (!overlay) return null;
    if (overlay.classList.contains('f1-close-warning-overlay')) return 'close-apps';
    return overlay.classList.contains('f1-clean-sweep-overlay') ? 'sweep' : 'delete';
  }),
  focus: (app) => app.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.id ? `#${el.id}` : el.tagName === 'BUTTON' ? el.textContent : `${el.tagName.toLowerCase()}.${el.className}`;
  }),
  section: (app) => app.page.evaluate(() => f1ActiveSection),
  editing: (app) => app.page.evaluate(() => [diskId, tobbinConfig && tobbinConfig.id, document.getElementById('f1-ph-title').textContent]),
  typed: (app) => app.page.inputValue('.f1-url-add-row input'),
  popover: (app) => app.page.evaluate(() => !document.getElementById('f1-release-popover').hidden),
  report: (app) => app.page.evaluate(() => {
    const box = document.getElementById('f1-bug-report-box');
    const text = document.getElementById('f1-bug-report-text');
    const submit = box ? [...box.querySelectorAll('button')].find((b) => b.textContent !== 'CANCEL') : null;
    return {
      box: !!box && !box.classList.contains('closing'),
      text: text ? text.value : null,
      caret: text && document.activeElement === text ? [text.selectionStart, text.selectionEnd] : null,
      submit: submit ? [submit.textContent, submit.disabled] : null,
      note: document.getElementById('f1-bug-report-note').textContent,
    };
  }),
  keepOpen: (app) => app.page.evaluate(() => ({
    cards: [...document.querySelectorAll('#f1-pa-list .f1-card-name')].map((el) => el.textContent),
    status: document.getElementById('f1-settings-status').textContent,
  })),
  lit: (app) => app.page.evaluate(() => document.body.classList.contains('drag-over')),
};

// The counts of the commands named in the row's `calls`.
const callCounts = (app, wanted) => Object.fromEntries(Object.keys(wanted).map((cmd) => [cmd, app.calls(cmd).length]));

async function stateOf(app, expect) {
  const got = {};
  for (const key of Object.keys(expect)) got[key] = key === 'calls' ? callCounts(app, expect.calls) : await STATE[key](app);
  return got;
}

// --- Steps --------------------------------------------------------------------

const press = (...keys) => async (app) => { for (const key of keys) await app.page.keyboard.press(key); };
const menuAction = (action, id = null) => (app) => app.emit('menu-action', { action, id });
const dataButton = (name) => (app) => app.page.evaluate((n) => {
  const card = f1DiskPaneItems().find((c) => c.querySelector('.f1-card-name').textContent === n);
  card.querySelector('.f1-disk-load-btn').click();
}, name);
const waitEditing = (id) => (app) => app.page.waitForFunction((want) => diskId === want && tobbinConfig && tobbinConfig.id === want &&
  f1ActiveSection === 'config', id);
const editAlpha = async (app) => {
  await app.page.evaluate(() => f1SelectDiskForEditing(f1HomeDisks[0]));
  await waitEditing('disk-a')(app);
};
const dialogs = {
  delete: press('Delete'),
  'close-apps': (app) => app.page.click('#f1-close-all-btn'),
  sweep: (app) => app.page.click('#f1-clean-sweep-btn'),
};
const openDialog = (kind) => async (app) => {
  await dialogs[kind](app);
  await app.page.waitForSelector('.f1-confirm-overlay .f1-confirm-actions button');
};
const openSettings = (app) => app.page.evaluate(() => f1OpenSection('t2'));
const shareBugReport = async (app) => {
  await app.page.click('#f1-bug-report-btn');
  await app.page.waitForSelector('#f1-bug-report-text');
};
const drag = (...events) => async (app) => {
  for (const type of events) {
    await app.dragDrop(type === 'drop'
      ? { type, position: { x: 10, y: 10 }, paths: ['/srv/c.txt'] }
      : { type, position: { x: 10, y: 10 }, paths: [] });
  }
};

const CASES = [
  // A confirmation dialog holds the window: menu actions beneath it are
  // dropped, and only a key aimed at it answers it.
  ...['delete', 'close-apps', 'sweep'].map((kind) => ({
    name: `menu actions under the ${kind} dialog are dropped`,
    steps: [openDialog(kind), menuAction('new-disk'), menuAction('open-preferences'), roundTrip, press('Escape')],
    expect: { disks: ['Alpha', 'Beta', 'Gamma'], dialog: null, section: null, calls: { create_disk: 0, delete_disk: 0, close_all_apps: 0, clean_sweep: 0 } },
  })),
  {
    name: 'a new disk asked for under the delete dialog takes no focus, and Enter answers the dialog alone',
    steps: [openDialog('delete'), menuAction('new-disk'), roundTrip, press('Enter')],
    expect: { disks: ['Beta', 'Gamma'], dialog: null, calls: { create_disk: 0, delete_disk: 1 } },
  },
  {
    name: 'Enter aimed at a control beneath the dialog does not confirm it',
    steps: [openDialog('delete'), (app) => app.page.evaluate(() => {
      const orb = document.querySelectorAll('.f1-disk-orb-select')[1];
      orb.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    }), roundTrip],
    expect: { disks: ['Alpha', 'Beta', 'Gamma'], dialog: 'delete', focus: 'DELETE', calls: { delete_disk: 0 } },
  },
  {
    name: 'a control beneath the dialog cannot take the focus',
    steps: [openDialog('close-apps'), (app) => app.page.evaluate(() => document.getElementById('f1-new-disk-btn').focus())],
    expect: { dialog: 'close-apps', focus: 'Confirm' },
  },
  {
    name: 'a disk chosen in the tray while a dialog is open loads once the dialog is answered',
    setup: (app) => {
      app.mailbox = ['disk-b'];
      app.handle('take_pending_disk_launch', () => app.mailbox.shift() ?? null);
    },
    steps: [openDialog('sweep'), menuAction('load-disk', 'disk-b'), roundTrip, async (app) => {
      assert.deepEqual(app.mailbox, ['disk-b'], 'the choice waits in the mailbox while the dialog is open');
    }, press('Escape'), (app) => app.waitForInvoke('launch_disk')],
    expect: { dialog: null, calls: { launch_disk: 1, clean_sweep: 0 } },
  },

  // DATA clicks on two disks within the panel's close-and-reopen: the last
  // click wins, and every save goes to the disk its data was read from.
  {
    name: 'the last of two quick DATA clicks wins',
    steps: [dataButton('Alpha'), waitEditing('disk-a'), (app) => app.page.evaluate(() => {
      // The reopening waits for the test, not the clock.
      window.__delays = [];
      window.f1Delay = () => new Promise((resolve) => window.__delays.push(resolve));
    }), dataButton('Beta'), dataButton('Gamma'), waitEditing('disk-c'),
    (app) => app.page.evaluate(() => window.__delays.forEach((resolve) => resolve())), roundTrip],
    expect: { editing: ['disk-c', 'disk-c', 'DISK DATA · GAMMA'], section: 'config' },
  },
  {
    name: 'an edit made while another disk is being read is saved to the disk it was made on',
    setup: (app) => {
      const held = deferred();
      app.__held = held;
      app.handle('get_disk_config', async (args) => {
        if (!['disk-a', 'disk-b', 'disk-c'].includes(args.diskId)) await held.promise;
        return nativeCall(app, 'get_disk_config', args);
      });
    },
    steps: [editAlpha, (app) => app.page.click('#f1-new-disk-btn'),
      (app) => app.waitForInvoke('get_disk_config', (args) => !['disk-a', 'disk-b', 'disk-c'].includes(args.diskId)),
      (app) => app.page.click('#f1-add-win-btn'), (app) => app.waitForInvoke('save_disk_config'),
      async (app) => { app.__held.resolve(); await roundTrip(app); }],
    expect: { windows: { 'NEW DISK': 0, Alpha: 2, Beta: 0, Gamma: 0 } },
  },

  // The open release notes take Escape only.
  {
    name: 'typing into a field with the release notes open',
    steps: [editAlpha, (app) => app.page.evaluate(() => document.getElementById('f1-sb-version').click()),
      (app) => app.page.focus('.f1-url-add-row input'),
      (app) => app.page.keyboard.type('a b')],
    expect: { typed: 'a b', popover: true },
  },

  // A double click on a file's buttons is one click on them.
  {
    name: 'a double click on a file\'s ✕ removes that file only and opens nothing',
    steps: [editAlpha, (app) => app.page.locator('#f1-files-list .f1-item-card').first().locator('.f1-file-remove').dblclick(), roundTrip],
    expect: { files: [['b.txt', null]], calls: { open_file: 0 } },
  },
  {
    name: 'a double click on OPEN WITH asks the picker once and opens nothing',
    steps: [editAlpha, (app) => app.page.locator('#f1-files-list .f1-item-card').first().locator('.f1-openwith-btn').dblclick(), roundTrip],
    expect: { files: [['a.txt', '/usr/bin/ed'], ['b.txt', null]], calls: { pick_application: 1, open_file: 0 } },
  },

  // The bug report box.
  {
    name: 'the bug report starts with the caret after its first heading',
    steps: [openSettings, shareBugReport],
    expect: { report: { box: true, text: undefined, caret: [14, 14], submit: ['SUBMIT', false], note: '' } },
  },
  {
    name: 'a bug report that cannot be sent keeps its text and shows why',
    handlers: { submit_bug_report: () => { throw new Error('offline'); } },
    steps: [openSettings, shareBugReport, (app) => app.page.fill('#f1-bug-report-text', 'The fan froze.'),
      (app) => app.page.click('#f1-bug-report-box button:has-text("SUBMIT")'), (app) => app.waitForInvoke('submit_bug_report')],
    expect: {
      report: { box: true, text: 'The fan froze.', caret: undefined, submit: ['SUBMIT', false], note: 'Bug report could not be submitted: offline' },
      calls: { submit_bug_report: 1 },
    },
  },

  // Removing a keep-open application by keyboard saves as its ✕ does.
  {
    name: 'a keep-open removal by keyboard that is not saved says so',
    settings: { ...structuredClone(DEFAULT_SETTINGS), persistentApps: KEEP_OPEN },
    setup: (app) => app.handle('save_settings', () => ({ success: false, error: 'disk full' })),
    steps: [openSettings, (app) => app.page.evaluate(() => {
      f1FocusPanel();
      f1PanelSelectIdx(f1PanelFocusables().findIndex((el) => el.classList.contains('f1-item-card')));
    }), press('Enter')],
    expect: { keepOpen: { cards: ['Notes'], status: 'Not saved: disk full' }, calls: { save_settings: 1 } },
  },

  // Drag events out of order never leave the drop zone lit.
  {
    name: 'a repeated enter, then a pass whose leave comes before its enter',
    steps: [editAlpha, drag('enter', 'enter', 'leave', 'leave', 'enter')],
    expect: { lit: false },
  },
  {
    name: 'a drop that comes before its enter',
    steps: [editAlpha, drag('drop', 'enter')],
    expect: { lit: false, files: [['a.txt', null], ['b.txt', null], ['c.txt', null]] },
  },
];

// `undefined` in an expected object: that part is not compared.
function pick(got, expect) {
  if (!expect || typeof expect !== 'object' || Array.isArray(expect) || !got || typeof got !== 'object') return got;
  return Object.fromEntries(Object.keys(expect).filter((k) => expect[k] !== undefined).map((k) => [k, pick(got[k], expect[k])]));
}

for (const row of CASES) {
  test(`guarded: ${row.name}`, async () => {
    const app = await openDiskWindow(browser, {
      native: true,
      store: { ...(row.settings || {}), disks: structuredClone(DISKS) },
      handlers: { ...HANDLERS, ...(row.handlers || {}) },
    });
    try {
      if (row.setup) await row.setup(app);
      for (const step of row.steps) await step(app);
      const want = pick(row.expect, row.expect);
      let got;
      for (const end = Date.now() + 5000; ;) {
        got = pick(await stateOf(app, row.expect), row.expect);
        if (isDeepStrictEqual(got, want) || Date.now() > end) break;
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      assert.deepEqual(got, want);
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}
