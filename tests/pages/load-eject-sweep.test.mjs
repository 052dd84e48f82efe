// Loading a disk, ejecting it with the close-apps confirmation, and Clean
// Sweep with its dialog. The native side is the real one wherever the store
// or the file system changes; scripted answers only force failures, timing
// and the application list (the native lister needs a display).

// The page's own globals, read and set inside page.evaluate callbacks.
/* global electronAPI, f1HomeActivateDisk, f1LoadDisk, f1TodayLabel, f1DiskPaneSelectedIdx:writable, loadedDiskId, loadedDiskName,
    launchingDiskId, cachedSettings, diskId, f1ActiveSection, f1DiskPaneOpen, tobbinConfig */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { launchBrowser, openDiskWindow, deferred, until, assertClean } from './harness.mjs';

let browser;
let scratch;
before(async () => {
  browser = await launchBrowser();
  scratch = mkdtempSync(path.join(tmpdir(), 'tobbin-load-'));
});
after(async () => {
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const EJECT = '⏏ EJECT';
const SWEEP = '✦ SWEEP';
const emptyLaunch = () => ({ apps: [], urls: [], externalFiles: [], order: ['apps', 'urls', 'externalFiles'] });



// Records what the page sends to analytics from now on.
async function recordAnalytics(app) {
  await app.page.evaluate(() => {
    window.__captured = [];
    window.analytics = { capture: (event, properties) => window.__captured.push([event, properties]), identify() {} };
  });
}

// The texts that show the loaded disk.
const shownName = (app) => app.page.evaluate(() => ({
  hub: document.getElementById('f1-hub-sub').textContent,
  bar: document.getElementById('f1-sb-name').textContent,
  drag: document.getElementById('f1-disk-name').textContent,
  title: document.title,
}));

const storeOf = (app) => JSON.parse(readFileSync(path.join(app.tobbinDir, 'settings.json'), 'utf8'));

// A script that appends a line to the log when it runs.
function markerScript(dir, name, log, line) {
  const file = path.join(dir, name);
  writeFileSync(file, `#!/bin/sh\necho "${line}" >> "${log}"\n`);
  chmodSync(file, 0o755);
  return file;
}

const errorDialog = (app) => app.page.evaluate(() => {
  const overlay = document.getElementById('launch-error-overlay');
  return overlay ? Array.from(overlay.querySelectorAll('.error-dialog-list li'), (li) => li.textContent) : null;
});

test('load: the disk opens its items in its own order, shows its name everywhere and ignores a second load meanwhile', async () => {
  const dir = mkdtempSync(path.join(scratch, 'items-'));
  const log = path.join(dir, 'opened.log');
  const document = path.join(dir, 'notes.txt');
  writeFileSync(document, 'notes');
  const launch = {
    apps: [
      { name: 'First', path: markerScript(dir, 'first.sh', log, 'app first') },
      { name: 'Second', path: markerScript(dir, 'second.sh', log, 'app second') },
    ],
    urls: [],
    externalFiles: [{ name: 'notes.txt', path: document, openWith: markerScript(dir, 'opener.sh', log, 'file $1') }],
    // Files before applications: the disk's order, not the default one.
    order: ['externalFiles', 'apps'],
  };
  const disks = [
    { id: 'other', name: 'Other', launch: emptyLaunch() },
    { id: 'morning', name: 'Morning Work Disk', launch },
  ];
  const app = await openDiskWindow(browser, { native: true, store: { disks } });
  try {
    await recordAnalytics(app);
    assert.deepEqual(await shownName(app), { hub: '—', bar: 'NO DISK', drag: 'TOBBIN', title: 'Tobbin' });
    // The real load, held until the second click has been made, so that the
    // click lands while the load runs however fast the machine is.
    const held = deferred();
    app.handle('launch_disk', async (args, { label }) => {
      await held.promise;
      return app.native.call('launch_disk', args, label, (event, payload) => { app.emit(event, payload); });
    });

    const orb = '.f1-disk-card[data-disk-id="morning"] .f1-disk-orb-select';
    await app.page.click(orb);
    await app.page.waitForFunction(() => document.querySelector('.f1-disk-card[data-disk-id="morning"] .f1-disk-orb-state')
      ?.textContent === 'LOADING');
    // The same disk again while its load runs: nothing.
    await app.page.click(orb);
    held.resolve();
    await app.page.waitForFunction(() => launchingDiskId === '' && loadedDiskId !== '');

    assert.equal(app.calls('launch_disk').length, 1);
    assert.deepEqual(app.calls('launch_disk')[0], { diskId: 'morning', skipCloseApps: null });
    assert.deepEqual(readFileSync(log, 'utf8').trim().split('\n'), [`file ${document}`, 'app first', 'app second']);
    assert.deepEqual(await shownName(app),
      { hub: 'MORNING WO', bar: 'MORNING WORK DISK', drag: 'Morning Work Disk', title: 'Morning Work Disk' });
    assert.deepEqual(await app.page.evaluate(() => [loadedDiskId, loadedDiskName, launchingDiskId]),
      ['morning', 'Morning Work Disk', '']);
    await app.page.waitForFunction(() => document.querySelector('.f1-disk-card[data-disk-id="morning"] .f1-disk-orb-state')
      ?.textContent === 'LOADED');
    assert.deepEqual(await app.page.evaluate(() => window.__captured),
      [['disk loaded', { disk_id: 'morning', app_count: 2, url_count: 0, file_count: 1 }]]);
    const stored = storeOf(app);
    assert.equal(stored.currentDiskId, 'morning');
    assert.equal(stored.disks.find((d) => d.id === 'morning').openCount, 1);

    // A disk that no longer exists: the native refusal in the dialog, the
    // loaded disk unchanged.
    await app.page.evaluate(() => f1LoadDisk({ id: 'gone', name: 'Gone' }));
    assert.deepEqual(await errorDialog(app), ['The disk launch was cancelled or the disk no longer exists.']);
    assert.equal((await shownName(app)).drag, 'Morning Work Disk');
    assert.equal(await app.page.evaluate(() => loadedDiskId), 'morning');
    assert.deepEqual(await app.page.evaluate(() => window.__captured.length), 1);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('load: a failed load shows the launch-error dialog with one entry and keeps the loaded disk', async () => {
  const cases = [
    { name: 'failure with its text', answer: () => ({ success: false, code: 'x', error: 'Disk is busy' }), shown: 'Disk is busy' },
    { name: 'failure without a text', answer: () => ({ success: false }), shown: 'The disk could not be loaded.' },
    { name: 'rejected call', answer: () => { throw new Error('bridge lost'); }, shown: 'bridge lost' },
  ];
  const disks = [{ id: 'a', name: 'Alpha', openCount: 0 }, { id: 'b', name: 'Beta', openCount: 0 }];
  for (const row of cases) {
    const app = await openDiskWindow(browser, {
      handlers: {
        get_disks: () => disks,
        launch_disk: (args) => (args.diskId === 'a' ? { success: true } : row.answer()),
      },
    });
    try {
      await recordAnalytics(app);
      await app.page.evaluate(() => f1HomeActivateDisk(0));
      await app.page.evaluate(() => f1HomeActivateDisk(1));
      assert.deepEqual(await errorDialog(app), [row.shown], row.name);
      assert.deepEqual(await shownName(app), { hub: 'ALPHA', bar: 'ALPHA', drag: 'Alpha', title: 'Alpha' }, row.name);
      assert.deepEqual(await app.page.evaluate(() => [loadedDiskId, launchingDiskId]), ['a', ''], row.name);
      assert.deepEqual((await app.page.evaluate(() => window.__captured)).map((c) => c[1].disk_id), ['a'], row.name);
      assert.deepEqual(app.pageErrors, [], row.name);
    } finally {
      await app.close();
    }
  }
});

test('load: when the selected disk disappears the page returns to no selection, forgetting it as the loaded disk too', async () => {
  const cases = [
    { name: 'selected and loaded', loaded: 'a', shown: { hub: '—', bar: 'NO DISK', drag: 'TOBBIN', title: 'Tobbin' }, after: '' },
    { name: 'selected only', loaded: 'b', shown: { hub: 'BETA', bar: 'BETA', drag: 'Beta', title: 'Beta' }, after: 'b' },
  ];
  for (const row of cases) {
    let disks = [{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }];
    const app = await openDiskWindow(browser, {
      handlers: {
        get_disks: () => disks,
        launch_disk: () => ({ success: true }),
        get_disk_config: (args) => ({ launch: { apps: [{ name: args.diskId, path: '/x' }], urls: [], externalFiles: [] } }),
      },
    });
    try {
      await app.page.evaluate((id) => f1HomeActivateDisk(id === 'a' ? 0 : 1), row.loaded);
      await app.page.click('.f1-disk-card[data-disk-id="a"] .f1-disk-load-btn');
      await app.page.waitForFunction(() => diskId === 'a' && f1ActiveSection === 'config' && tobbinConfig !== null);
      assert.equal(await app.page.evaluate(() => document.getElementById('f1-sb-apps').textContent), 'APPS: 1');
      disks = [{ id: 'b', name: 'Beta' }];
      await app.emit('disks-changed', null);
      await app.page.waitForFunction(() => diskId === '' && f1ActiveSection === null);
      assert.deepEqual(await shownName(app), row.shown, row.name);
      assert.deepEqual(await app.page.evaluate(() => [loadedDiskId, f1DiskPaneOpen,
        document.getElementById('f1-node-config').getAttribute('aria-disabled'),
        document.getElementById('f1-sb-apps').textContent]), [row.after, true, 'true', 'APPS: 0'], row.name);
      assert.deepEqual(app.pageErrors, [], row.name);
    } finally {
      await app.close();
    }
  }
});

// --- Eject

// Loads the first disk natively, so that there is something to eject.
async function loadFirst(app) {
  await app.page.evaluate(() => f1HomeActivateDisk(0));
  assert.equal(storeOf(app).currentDiskId, 'work');
}

const closeDialog = (app) => app.page.evaluate(() => {
  const overlay = document.querySelector('.f1-close-warning-overlay');
  if (!overlay) return null;
  const dialog = overlay.querySelector('.f1-close-warning');
  return {
    role: dialog.getAttribute('role'),
    labelledBy: document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent,
    copy: dialog.querySelector('.f1-close-warning-copy').textContent,
    rows: Array.from(dialog.querySelectorAll('.f1-close-warning-list [role="listitem"]'), (r) => r.textContent),
    buttons: Array.from(dialog.querySelectorAll('.f1-close-warning-actions button'), (b) => `${b.textContent}:${b.dataset.action}`),
    focused: document.activeElement?.textContent,
  };
});

const ejectButton = (app) => app.page.evaluate(() => {
  const b = document.getElementById('f1-close-all-btn');
  return { text: b.textContent, disabled: b.disabled };
});

const COPY_AVAILABLE = 'Eject closes open apps that are not protected. Apps in Global Settings keep-open list will stay open.';
const COPY_UNAVAILABLE = 'Tobbin could not read the current app list, but continuing may still close open apps that are not protected. Apps in Global Settings keep-open list should stay open.';

test('eject: the warning switch, the application list and every way of answering the confirmation', async () => {
  const cases = [
    // `closes`: the arguments of close_all_apps. Without a list the user
    // agreed to close unlisted; with one, only the names shown close.
    { name: 'warning off', hide: true, list: null, dialog: null, closes: {} },
    { name: 'no application would close', list: () => ({ apps: [], available: true }), dialog: null, closes: { apps: [] } },
    { name: 'a bare empty array', list: () => [], dialog: null, closes: { apps: [] } },
    {
      name: 'applications, confirmed with the button', list: () => ({ apps: ['zoom', 'Code', '<b>x</b>'], available: true }),
      dialog: { copy: COPY_AVAILABLE, rows: ['zoom', 'Code', '<b>x</b>'] }, answer: 'click Confirm', closes: { apps: ['zoom', 'Code', '<b>x</b>'] },
    },
    {
      name: 'list unavailable, confirmed with Enter', list: () => ({ apps: [], available: false, error: 'Could not read open applications' }),
      dialog: { copy: COPY_UNAVAILABLE, rows: ['Unable to read current app list'] }, answer: 'Enter', closes: {},
    },
    {
      name: 'rejected list request', list: () => { throw new Error('no lister'); },
      dialog: { copy: COPY_UNAVAILABLE, rows: ['Unable to read current app list'] }, answer: 'click Confirm', closes: {},
    },
    {
      name: 'an answer whose apps is not a list', list: () => ({ available: true }),
      dialog: { copy: COPY_AVAILABLE, rows: ['No apps will be closed'] }, answer: 'click Confirm', closes: { apps: [] },
    },
    { name: 'Cancel clicked', list: () => ['Slack'], dialog: { copy: COPY_AVAILABLE, rows: ['Slack'] }, answer: 'click Cancel', closes: false },
    { name: 'Escape', list: () => ['Slack'], dialog: { copy: COPY_AVAILABLE, rows: ['Slack'] }, answer: 'Escape', closes: false },
    { name: 'click on the dim overlay', list: () => ['Slack'], dialog: { copy: COPY_AVAILABLE, rows: ['Slack'] }, answer: 'overlay', closes: false },
    // Enter activates the button that has the focus: Cancel never closes.
    { name: 'Enter on Cancel', list: () => ['Slack'], dialog: { copy: COPY_AVAILABLE, rows: ['Slack'] }, answer: 'Tab Enter', closes: false },
    { name: 'Enter on Confirm', list: () => ['Slack'], dialog: { copy: COPY_AVAILABLE, rows: ['Slack'] }, answer: 'Tab Tab Enter', closes: { apps: ['Slack'] } },
  ];
  const app = await openDiskWindow(browser, { native: true, store: { disks: [{ id: 'work', name: 'Work', launch: emptyLaunch() }] } });
  try {
    for (const row of cases) {
      await app.page.evaluate((hide) => window.electronAPI.saveSettings({ hideCloseAppsWarningOnEject: hide }), !!row.hide);
      await app.page.waitForFunction((hide) => cachedSettings.hideCloseAppsWarningOnEject === hide, !!row.hide);
      app.handle('get_apps_that_would_close', row.list || (() => { throw new Error('must not be asked'); }));
      await loadFirst(app);
      const listed = app.calls('get_apps_that_would_close').length;
      const closed = app.calls('close_all_apps').length;
      const saved = app.calls('save_settings').length;

      await app.page.click('#f1-close-all-btn');
      if (row.dialog) {
        await app.page.waitForSelector('.f1-close-warning-overlay');
        assert.deepEqual(await ejectButton(app), { text: 'EJECTING...', disabled: true }, row.name);
        assert.deepEqual(await closeDialog(app), {
          role: 'dialog', labelledBy: 'Close these apps?', copy: row.dialog.copy, rows: row.dialog.rows,
          buttons: ['Cancel:cancel', 'Confirm:close'], focused: 'Confirm',
        }, row.name);
        if (row.answer === 'click Confirm') await app.page.click('.f1-close-warning button[data-action="close"]');
        else if (row.answer === 'click Cancel') await app.page.click('.f1-close-warning button[data-action="cancel"]');
        else if (row.answer === 'overlay') await app.page.mouse.click(5, 200);
        else for (const key of row.answer.split(' ')) await app.page.keyboard.press(key);
      }
      await app.page.waitForFunction((label) => {
        const b = document.getElementById('f1-close-all-btn');
        return b.textContent === label && !b.disabled;
      }, EJECT);
      assert.equal(await app.page.$('.f1-close-warning-overlay'), null, row.name);
      assert.equal(app.calls('get_apps_that_would_close').length - listed, row.list && !row.hide ? 1 : 0, row.name);
      assert.deepEqual(app.calls('close_all_apps').slice(closed), row.closes ? [row.closes] : [], row.name);
      if (row.closes) {
        assert.deepEqual(app.calls('save_settings').slice(saved), [{ partial: { currentDiskId: null } }], row.name);
        await until(() => storeOf(app).currentDiskId === null, 'the stored disk to clear');
        assert.deepEqual(await shownName(app), { hub: '—', bar: 'NO DISK', drag: 'TOBBIN', title: 'Tobbin' }, row.name);
        assert.equal(await app.page.evaluate(() => loadedDiskId), '', row.name);
      } else {
        assert.equal(app.calls('save_settings').length, saved, row.name);
        assert.equal(storeOf(app).currentDiskId, 'work', row.name);
        assert.equal((await shownName(app)).drag, 'Work', row.name);
      }
    }
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('eject: a failed close changes nothing on the page and the button comes back', async () => {
  const app = await openDiskWindow(browser, {
    handlers: {
      get_disks: () => [{ id: 'a', name: 'Alpha' }],
      launch_disk: () => ({ success: true }),
      get_apps_that_would_close: () => ({ apps: [], available: true }),
      close_all_apps: () => ({ success: false }),
    },
  });
  try {
    await app.page.evaluate(() => f1HomeActivateDisk(0));
    await app.page.click('#f1-close-all-btn');
    await app.waitForInvoke('close_all_apps');
    await app.page.waitForFunction(() => !document.getElementById('f1-close-all-btn').disabled);
    assert.deepEqual(await ejectButton(app), { text: EJECT, disabled: false });
    assert.equal((await shownName(app)).drag, 'Alpha');
    assert.deepEqual(app.calls('save_settings'), []);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('dialogs: while one is open no key reaches the fan, ring or panel beneath it, and Tab stays inside', async () => {
  const app = await openDiskWindow(browser, {
    handlers: {
      get_disks: () => [{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }],
      get_apps_that_would_close: () => ['Slack'],
      preview_clean_sweep: () => ({ success: true, source: 'desktop', folder: '/d/T', items: [{ name: 'a.txt', path: '/d/a.txt', kind: 'file' }] }),
    },
  });
  try {
    await app.page.evaluate(() => {
      window.__keys = [];
      const spy = (where) => (event) => window.__keys.push(`${where}:${event.key}`);
      document.addEventListener('keydown', spy('document'));
      window.addEventListener('keydown', spy('window'));
      document.getElementById('f1-hub').addEventListener('keydown', spy('hub'));
      f1DiskPaneSelectedIdx = 0;
    });
    const KEYS = ['ArrowLeft', 'ArrowDown', 'Delete', 'Backspace', 'F2', 'a', 'Control+r', ' ', 'Shift+Tab', 'Tab'];
    const dialogs = [
      { name: 'close-apps', open: '#f1-close-all-btn', overlay: '.f1-close-warning-overlay', buttons: ['Cancel', 'Confirm'] },
      { name: 'Clean Sweep', open: '#f1-clean-sweep-btn', overlay: '.f1-clean-sweep-overlay', buttons: ['Desktop', 'CANCEL', 'MOVE ITEMS'] },
    ];
    for (const dialog of dialogs) {
      await app.page.click(dialog.open);
      await app.page.waitForSelector(dialog.overlay);
      // Something of the page beneath had the focus before.
      await app.page.evaluate(() => { window.__keys = []; });
      const focusSeen = new Set();
      for (const key of KEYS) {
        // Space would press the focused button: leave it out but on the source button.
        if (key === ' ') continue;
        await app.page.keyboard.press(key);
        focusSeen.add(await app.page.evaluate(() => document.activeElement?.textContent));
        assert.ok(await app.page.$(dialog.overlay), `${dialog.name}: ${key} closed the dialog`);
      }
      for (let i = 0; i < dialog.buttons.length; i++) {
        await app.page.keyboard.press('Tab');
        focusSeen.add(await app.page.evaluate(() => document.activeElement?.textContent));
      }
      assert.deepEqual(await app.page.evaluate(() => window.__keys), [], dialog.name);
      assert.deepEqual([...focusSeen].sort(), [...dialog.buttons].sort(), dialog.name);
      assert.equal(await app.page.evaluate(() => f1DiskPaneSelectedIdx), 0, dialog.name);
      await app.page.keyboard.press('Escape');
      await app.page.waitForSelector(dialog.overlay, { state: 'detached' });
      await app.page.keyboard.press('x');
      assert.deepEqual(await app.page.evaluate(() => window.__keys), ['document:x', 'window:x'], dialog.name);
    }
    assert.equal(app.calls('close_all_apps').length, 0);
    assert.equal(app.calls('clean_sweep').length, 0);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Clean Sweep

const sweepDialog = (app) => app.page.evaluate(() => {
  const overlay = document.querySelector('.f1-clean-sweep-overlay');
  if (!overlay) return null;
  const dialog = overlay.querySelector('.f1-clean-sweep-warning');
  const source = dialog.querySelector('.f1-clean-sweep-source');
  return {
    title: document.getElementById(dialog.getAttribute('aria-labelledby'))?.textContent,
    source: { text: source.textContent, data: source.dataset.source, title: source.title, label: source.getAttribute('aria-label'), disabled: source.disabled },
    copy: dialog.querySelector('.f1-clean-sweep-copy').textContent,
    items: Array.from(dialog.querySelectorAll('.f1-clean-sweep-item'), (r) =>
      `${r.querySelector('.f1-clean-sweep-item-name').textContent}|${r.querySelector('.f1-clean-sweep-item-meta').textContent}`),
    empty: dialog.querySelector('.f1-clean-sweep-empty')?.textContent ?? null,
    buttons: Array.from(dialog.querySelectorAll('.f1-clean-sweep-actions button'), (b) => `${b.textContent}:${b.dataset.action}`),
    focused: document.activeElement?.textContent,
  };
});

const status = (app) => app.page.evaluate(() => document.getElementById('f1-action-status').textContent);

async function sweepEnded(app) {
  await app.page.waitForFunction((label) => {
    const b = document.getElementById('f1-clean-sweep-btn');
    return b.textContent === label && !b.disabled;
  }, SWEEP);
}

const listing = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : null);

test('sweep: the Desktop is previewed, switched to Downloads and back, and swept into a dated folder', async () => {
  const app = await openDiskWindow(browser, { native: true, store: { disks: [] } });
  try {
    const desktop = path.join(app.native.home, 'Desktop');
    const downloads = path.join(app.native.home, 'Downloads');
    mkdirSync(path.join(desktop, 'c'), { recursive: true });
    mkdirSync(path.join(desktop, 'Tobbin Disk - 2020-01-01'));
    for (const name of ['b.txt', 'A.txt', '.hidden']) writeFileSync(path.join(desktop, name), name);
    mkdirSync(downloads);
    writeFileSync(path.join(downloads, 'setup.bin'), 'x');

    await app.page.click('#f1-clean-sweep-btn');
    await app.page.waitForSelector('.f1-clean-sweep-overlay');
    const desktopView = {
      title: 'Clean Sweep Desktop?',
      source: { text: 'Desktop', data: 'desktop', title: 'Show Downloads files', label: 'Clean Sweep Desktop', disabled: false },
      copy: 'Clean Sweep will move the below files on your Desktop into a new Tobbin Disk folder on your desktop.',
      items: ['A.txt|File', 'b.txt|File', 'c|Folder'],
      empty: null,
      buttons: ['CANCEL:cancel', 'MOVE ITEMS:sweep'],
      focused: 'MOVE ITEMS',
    };
    assert.deepEqual(await sweepDialog(app), desktopView);
    assert.deepEqual(await app.page.evaluate(() => {
      const b = document.getElementById('f1-clean-sweep-btn');
      return [b.textContent, b.disabled, document.getElementById('f1-action-status').textContent];
    }), ['CHECKING...', true, 'Checking Desktop items...']);

    // Downloads, then straight back: only the last answer shows.
    await app.page.click('.f1-clean-sweep-source');
    await app.page.waitForFunction(() => document.querySelector('.f1-clean-sweep-item-name')?.textContent === 'setup.bin');
    assert.deepEqual(await sweepDialog(app), {
      ...desktopView,
      title: 'Clean Sweep Downloads?',
      source: { text: 'Downloads', data: 'downloads', title: 'Show Desktop files', label: 'Clean Sweep Downloads', disabled: false },
      copy: 'Clean Sweep will move the below files on your Downloads into a new Tobbin Disk folder on your desktop.',
      items: ['setup.bin|File'],
      focused: 'Downloads',
    });
    await app.page.click('.f1-clean-sweep-source');
    await app.page.waitForFunction(() => !document.querySelector('.f1-clean-sweep-source').disabled);
    assert.deepEqual(await sweepDialog(app), { ...desktopView, focused: 'Desktop' });
    const previews = app.calls('preview_clean_sweep');
    assert.deepEqual(previews.map((p) => p.source), ['desktop', 'downloads', 'desktop']);
    const dateLabel = await app.page.evaluate(() => f1TodayLabel());
    assert.ok(previews.every((p) => p.dateLabel === dateLabel));

    await app.page.click('.f1-clean-sweep-actions [data-action="sweep"]');
    await sweepEnded(app);
    assert.deepEqual(app.calls('clean_sweep'), [{ dateLabel, source: 'desktop' }]);
    const folder = path.join(desktop, `Tobbin Disk - ${dateLabel}`);
    assert.equal(await status(app), `Clean Sweep complete. Desktop items moved to ${folder}.`);
    assert.deepEqual(listing(folder), ['A.txt', 'b.txt', 'c']);
    assert.deepEqual(listing(desktop), ['.hidden', 'Tobbin Disk - 2020-01-01', `Tobbin Disk - ${dateLabel}`].sort());
    assert.deepEqual(listing(downloads), ['setup.bin']);
    assert.equal(await app.page.$('.f1-clean-sweep-overlay'), null);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('sweep: an empty Desktop offers only CLOSE and says there is nothing to move', async () => {
  const app = await openDiskWindow(browser, { native: true, store: { disks: [] } });
  try {
    mkdirSync(path.join(app.native.home, 'Desktop'));
    for (const close of ['click', 'Enter']) {
      await app.page.click('#f1-clean-sweep-btn');
      await app.page.waitForSelector('.f1-clean-sweep-overlay');
      const view = await sweepDialog(app);
      assert.deepEqual({ copy: view.copy, items: view.items, empty: view.empty, buttons: view.buttons, focused: view.focused }, {
        copy: 'There are no Desktop items for Clean Sweep to move.',
        items: [],
        empty: 'No files or folders will be moved.',
        buttons: ['CLOSE:cancel'],
        focused: 'CLOSE',
      }, close);
      if (close === 'click') await app.page.click('.f1-clean-sweep-actions [data-action="cancel"]');
      else await app.page.evaluate(() => document.activeElement.blur()).then(() => app.page.keyboard.press('Enter'));
      await sweepEnded(app);
      assert.equal(await status(app), 'No Desktop items to move.', close);
    }
    assert.deepEqual(app.calls('clean_sweep'), []);
    assert.deepEqual(listing(path.join(app.native.home, 'Desktop')), []);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('sweep: failures, cancelling and outcomes each end in the status line with the button back', async () => {
  const ITEMS = [{ name: 'a.txt', path: '/home/u/Desktop/a.txt', kind: 'file' }, { path: '/home/u/Desktop/x' }, {}];
  const ok = () => ({ success: true, source: 'desktop', folder: '/home/u/Desktop/Tobbin Disk - d', items: ITEMS });
  const cases = [
    { name: 'preview fails', preview: () => ({ success: false, error: 'Desktop folder not found', items: [] }), status: 'Clean Sweep could not check the Desktop: Desktop folder not found' },
    { name: 'preview fails without a text', preview: () => ({ success: false }), status: 'Clean Sweep could not check the Desktop: unknown error' },
    { name: 'preview rejected', preview: () => { throw new Error('gone'); }, status: 'Clean Sweep could not check the Desktop: gone' },
    { name: 'CANCEL', preview: ok, act: 'click cancel', status: 'Clean Sweep canceled.' },
    { name: 'Escape', preview: ok, act: 'Escape', status: 'Clean Sweep canceled.' },
    { name: 'overlay click', preview: ok, act: 'overlay', status: 'Clean Sweep canceled.' },
    // Enter on the focused CANCEL cancels; it never moves the items.
    { name: 'Enter on CANCEL', preview: ok, act: 'Shift+Tab Enter', status: 'Clean Sweep canceled.' },
    { name: 'Enter on MOVE ITEMS', preview: ok, act: 'Enter', sweep: () => ({ success: true, folder: '/F' }), status: 'Clean Sweep complete. Desktop items moved to /F.' },
    { name: 'sweep without a folder', preview: ok, act: 'click sweep', sweep: () => ({ success: true }), status: 'Clean Sweep complete. Desktop items moved to the Tobbin Disk folder.' },
    { name: 'sweep fails', preview: ok, act: 'click sweep', sweep: () => ({ success: false, error: 'Could not move a' }), status: 'Clean Sweep could not finish: Could not move a' },
    { name: 'sweep fails without a text', preview: ok, act: 'click sweep', sweep: () => ({ success: false }), status: 'Clean Sweep could not finish: unknown error' },
    { name: 'sweep rejected', preview: ok, act: 'click sweep', sweep: () => { throw new Error('lost'); }, status: 'Clean Sweep could not finish: lost' },
  ];
  const app = await openDiskWindow(browser, {});
  try {
    for (const row of cases) {
      app.handle('preview_clean_sweep', row.preview);
      app.handle('clean_sweep', row.sweep || (() => { throw new Error('must not sweep'); }));
      const sweeps = app.calls('clean_sweep').length;
      await app.page.click('#f1-clean-sweep-btn');
      if (row.act) {
        await app.page.waitForSelector('.f1-clean-sweep-overlay');
        assert.deepEqual((await sweepDialog(app)).items, ['a.txt|File', '/home/u/Desktop/x|File', 'Untitled item|File'], row.name);
        if (row.act === 'click cancel') await app.page.click('.f1-clean-sweep-actions [data-action="cancel"]');
        else if (row.act === 'click sweep') await app.page.click('.f1-clean-sweep-actions [data-action="sweep"]');
        else if (row.act === 'overlay') await app.page.mouse.click(5, 200);
        else for (const key of row.act.split(' ')) await app.page.keyboard.press(key);
      }
      await sweepEnded(app);
      assert.equal(await status(app), row.status, row.name);
      assert.equal(app.calls('clean_sweep').length - sweeps, row.sweep ? 1 : 0, row.name);
      assert.equal(await app.page.$('.f1-clean-sweep-overlay'), null, row.name);
    }
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('sweep: a switch that fails says so in the dialog, and a preview that comes back after closing is dropped', async () => {
  const app = await openDiskWindow(browser, {});
  try {
    const pending = [];
    app.handle('preview_clean_sweep', (args) => {
      if (args.source === 'desktop') return { success: true, source: 'desktop', items: [{ name: 'a.txt', path: '/d/a.txt', kind: 'file' }] };
      const d = deferred();
      pending.push(d);
      return d.promise;
    });
    await app.page.click('#f1-clean-sweep-btn');
    await app.page.waitForSelector('.f1-clean-sweep-overlay');
    await app.page.click('.f1-clean-sweep-source');
    await until(() => pending.length === 1, 'the Downloads preview');
    const checking = await sweepDialog(app);
    assert.deepEqual([checking.copy, checking.source.disabled, checking.buttons, checking.items],
      ['Checking Downloads items...', true, ['CLOSE:cancel'], []]);
    pending[0].resolve({ success: false, error: 'Downloads folder not found', items: [] });
    await app.page.waitForFunction(() => !document.querySelector('.f1-clean-sweep-source').disabled);
    const failed = await sweepDialog(app);
    assert.deepEqual([failed.copy, failed.buttons], ['Clean Sweep could not check Downloads: Downloads folder not found', ['CLOSE:cancel']]);

    // Back to the Desktop, then Downloads again; Enter while that preview is
    // pending closes, since there is nothing to move yet.
    await app.page.click('.f1-clean-sweep-source');
    await app.page.waitForFunction(() => document.querySelectorAll('.f1-clean-sweep-item').length === 1);
    await app.page.click('.f1-clean-sweep-source');
    await until(() => pending.length === 2, 'the second Downloads preview');
    await app.page.keyboard.press('Enter');
    await sweepEnded(app);
    assert.equal(await status(app), 'Clean Sweep canceled.');
    pending[1].resolve({ success: true, source: 'downloads', items: [{ name: 'late.bin', path: '/l', kind: 'file' }] });
    // The late answer reaches the page before the answer to a later call.
    await app.page.evaluate(() => electronAPI.getSettings());
    assert.equal(await app.page.$('.f1-clean-sweep-overlay'), null);
    assert.equal(await app.page.$('.f1-clean-sweep-item'), null);
    assert.deepEqual(app.calls('clean_sweep'), []);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('sweep: the date label is the local date, not the UTC one, around midnight', async () => {
  const cases = [
    { zone: 'Pacific/Kiritimati', at: '2026-03-06T23:30:00Z', label: '2026-03-07' },
    { zone: 'America/Los_Angeles', at: '2026-03-07T05:00:00Z', label: '2026-03-06' },
    { zone: 'UTC', at: '2026-12-31T23:59:59Z', label: '2026-12-31' },
  ];
  for (const row of cases) {
    const zoned = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
      env: { ...process.env, TZ: row.zone },
    });
    try {
      const app = await openDiskWindow(zoned, {
        handlers: { preview_clean_sweep: () => ({ success: true, source: 'desktop', items: [] }) },
      });
      try {
        await app.page.clock.setFixedTime(new Date(row.at));
        assert.equal(await app.page.evaluate(() => f1TodayLabel()), row.label, row.zone);
        await app.page.click('#f1-clean-sweep-btn');
        await app.waitForInvoke('preview_clean_sweep');
        assert.equal(app.calls('preview_clean_sweep')[0].dateLabel, row.label, row.zone);
      } finally {
        await app.close();
      }
    } finally {
      await zoned.close();
    }
  }
});
