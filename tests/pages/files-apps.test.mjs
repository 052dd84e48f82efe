// The FILES and APPS lists of the DATA panel on the real native side: adding
// through the pickers (answered by the test), cancelled and late answers,
// the open-with program, removal, the application-name completion, items
// dropped onto the window, and hostile names shown as text. The store is
// read back after every edit.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global f1HomeDisks, f1SelectDiskForEditing, f1ClearDiskEditing, f1OpenSection, diskId, tobbinConfig */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openDiskWindow, deferred, assertClean, recordAnalytics, analyticsEvents } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const DISK = 'disk-000';
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const MAC = `Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });`;

// A window with one disk selected for editing and its DATA panel open.
async function editing({ launch = {}, handlers = {}, mac = false, apps = [] } = {}) {
  const app = await openDiskWindow(browser, {
    native: true,
    store: { disks: [{ id: DISK, name: 'Work', launch }] },
    handlers: { get_applications_list: () => apps, ...handlers },
    initScript: mac ? MAC : undefined,
  });
  await recordAnalytics(app);
  await app.page.evaluate(() => f1SelectDiskForEditing(f1HomeDisks[0]));
  await app.page.waitForFunction((id) => diskId === id && tobbinConfig !== null, DISK);
  await showLists(app);
  return app;
}

// The lists are shown whatever the state of the panel's sub-sections.
async function showLists(app) {
  await app.page.evaluate(() => {
    for (const section of document.querySelectorAll('.f1-sub-section')) section.classList.add('expanded');
  });
}

const stored = async (app) => (await app.native.call('get_disk_config', { diskId: DISK }, 'disk-window', () => {})).launch;

// Saves are sent without waiting; the store is read until it shows the change.
async function storeSettles(app, key, expected) {
  const deadline = Date.now() + 10000;
  let last;
  while (Date.now() < deadline) {
    last = (await stored(app))[key];
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
  assert.deepEqual(last, expected);
}

// Lets the page finish what an answer started (its microtasks and a frame).
const idle = (app) => app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

const events = analyticsEvents;
const names = (app, list) => app.page.locator(`#${list} .f1-card-name`).allTextContents();
const saves = (app) => app.calls('save_disk_config').length;


// --- FILES ----------------------------------------------------------------------

const PICKED_CASES = [
  { item: 'FOLDER', picked: { kind: 'folder', name: 'Projects', path: '/home/u/Projects' }, icon: '▣', kind: 'folder' },
  { item: 'FILE', picked: { kind: 'file', name: 'notes.txt', path: '/home/u/notes.txt' }, icon: '⊞', kind: 'file' },
  // An answer without a kind is stored as it came; the event names the kind asked for.
  { item: 'FILE', picked: { name: 'plan.pdf', path: '/home/u/plan.pdf' }, icon: '⊞', kind: 'file' },
];

for (const row of PICKED_CASES) {
  test(`FILES: the ${row.item} item adds the picked ${row.picked.name} as it came`, async () => {
    const asked = [];
    const app = await editing({
      launch: { externalFiles: [{ name: 'old', path: '/old', kind: 'file' }] },
      handlers: { pick_external_location: (args) => { asked.push(args.kind); return row.picked; } },
    });
    try {
      const button = app.page.locator('#f1-add-location-btn');
      await button.click();
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      assert.equal(await app.page.evaluate(() => document.activeElement.textContent), 'FOLDER');
      await app.page.locator('.f1-location-menu-item', { hasText: row.item }).click();
      await storeSettles(app, 'externalFiles', [{ name: 'old', path: '/old', kind: 'file' }, row.picked]);
      assert.deepEqual(asked, [row.item.toLowerCase()]);
      assert.deepEqual(await names(app, 'f1-files-list'), ['old', row.picked.name]);
      assert.equal(await app.page.locator('.f1-item-card .f1-card-icon').nth(1).textContent(), row.icon);
      assert.equal(await app.page.locator('.f1-file-toolbar .f1-count').textContent(), '2 FILES');
      assert.equal(await app.page.locator('#f1-sb-files').textContent(), 'FILES: 2');
      assert.equal(await app.page.locator('#f1-add-location-menu').isHidden(), true);
      assert.deepEqual(await events(app), [{ event: 'file added', properties: { disk_id: DISK, file_name: row.picked.name, kind: row.kind } }]);
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

test('FILES: the add menu closes on a second click, a click outside and Escape', async () => {
  const app = await editing();
  try {
    const button = app.page.locator('#f1-add-location-btn');
    const menu = app.page.locator('#f1-add-location-menu');
    await button.click();
    await button.click();
    assert.equal(await menu.isHidden(), true);
    await button.click();
    await app.page.locator('.f1-section-note').first().click();
    assert.equal(await menu.isHidden(), true);
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await button.click();
    await app.page.keyboard.press('Escape');
    assert.equal(await menu.isHidden(), true);
    assert.equal(await app.page.evaluate(() => document.activeElement.id), 'f1-add-location-btn');
    assertClean(app);
  } finally {
    await app.close();
  }
});

// A picker left open while the user moves on: its answer must not land in
// another disk's list or in none.
const LATE_CASES = [
  { name: 'FILES add, disk deselected', deselect: () => f1ClearDiskEditing(),
    start: (app) => app.page.locator('#f1-add-location-btn').click().then(() => app.page.locator('.f1-location-menu-item', { hasText: 'FILE' }).click()),
    cmd: 'pick_external_location', answer: { kind: 'file', name: 'late', path: '/late' } },
  { name: 'FILES add, GLOBAL SETTINGS opened', deselect: () => f1OpenSection('t2'),
    start: (app) => app.page.locator('#f1-add-location-btn').click().then(() => app.page.locator('.f1-location-menu-item', { hasText: 'FOLDER' }).click()),
    cmd: 'pick_external_location', answer: { kind: 'folder', name: 'late', path: '/late' } },
  { name: 'APPS add, disk deselected', deselect: () => f1ClearDiskEditing(),
    start: (app) => app.page.locator('.f1-add-app-btn').click(),
    cmd: 'pick_application', answer: { name: 'late', path: '/usr/bin/late' } },
  { name: 'open-with, disk deselected', deselect: () => f1ClearDiskEditing(),
    start: (app) => app.page.locator('.f1-openwith-btn').click(),
    cmd: 'pick_application', answer: { name: 'late', path: '/usr/bin/late' } },
];

test('a picker answer that arrives after the disk stopped being edited is discarded', async (t) => {
  for (const row of LATE_CASES) {
    await t.test(row.name, async () => {
      const answer = deferred();
      const launch = { externalFiles: [{ name: 'a', path: '/a' }], apps: [] };
      const app = await editing({ launch, handlers: { [row.cmd]: () => answer.promise } });
      try {
        await row.start(app);
        await app.waitForInvoke(row.cmd);
        await app.page.evaluate(row.deselect);
        answer.resolve(row.answer);
        await idle(app);
        assert.equal(saves(app), 0);
        assert.deepEqual(await stored(app), { ...(await stored(app)), externalFiles: launch.externalFiles, apps: [] });
        assert.deepEqual(await events(app), []);
        assertClean(app);
      } finally {
        await app.close();
      }
    });
  }
});

test('cancelled pickers change nothing', async () => {
  const launch = { externalFiles: [{ name: 'a', path: '/a', openWith: '/usr/bin/gimp', openWithName: 'GIMP' }], apps: [] };
  const app = await editing({ launch, handlers: { pick_external_location: () => null, pick_application: () => null } });
  try {
    await app.page.locator('#f1-add-location-btn').click();
    await app.page.locator('.f1-location-menu-item', { hasText: 'FILE' }).click();
    await app.waitForInvoke('pick_external_location');
    await app.page.locator('.f1-add-app-btn').click();
    await app.waitForInvoke('pick_application');
    await app.page.locator('.f1-openwith-btn').click();
    while (app.calls('pick_application').length < 2) await idle(app);
    await idle(app);
    assert.equal(saves(app), 0);
    const now = await stored(app);
    assert.deepEqual(now.externalFiles, launch.externalFiles);
    assert.deepEqual(now.apps, []);
    assert.equal(await app.page.locator('.f1-openwith-btn').textContent(), 'OPEN WITH: GIMP');
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('FILES: the open-with program is set, replaced, and kept through a cancelled picker', async () => {
  const answers = [{ name: 'Paint Box', path: '/opt/pb/paint-box' }, { name: 'GIMP', path: '/usr/bin/gimp' }, null];
  const app = await editing({
    launch: { externalFiles: [{ name: 'a.png', path: '/a.png', kind: 'file' }] },
    handlers: { pick_application: () => answers.shift() },
  });
  try {
    const button = app.page.locator('.f1-openwith-btn');
    assert.equal(await button.textContent(), 'OPEN WITH: DEFAULT');
    assert.equal(await button.getAttribute('title'), 'Choose app to open this file with');
    await button.click();
    await storeSettles(app, 'externalFiles', [{ name: 'a.png', path: '/a.png', kind: 'file', openWith: '/opt/pb/paint-box', openWithName: 'Paint Box' }]);
    assert.equal(await button.textContent(), 'OPEN WITH: PAINT BOX');
    assert.equal(await button.getAttribute('title'), '/opt/pb/paint-box');
    assert.equal(await button.evaluate((b) => b.classList.contains('f1-openwith-set')), true);
    await button.click();
    await storeSettles(app, 'externalFiles', [{ name: 'a.png', path: '/a.png', kind: 'file', openWith: '/usr/bin/gimp', openWithName: 'GIMP' }]);
    assert.equal(await button.textContent(), 'OPEN WITH: GIMP');
    await button.click();
    await idle(app);
    assert.equal(saves(app), 2);
    assert.equal(await button.textContent(), 'OPEN WITH: GIMP');
    // This road sends no usage event.
    assert.deepEqual(await events(app), []);
    assertClean(app);
  } finally {
    await app.close();
  }
});

const LABEL_CASES = [
  { entry: { name: 'x', path: '/x' }, label: 'OPEN WITH: DEFAULT' },
  { entry: { name: 'x', path: '/x', openWith: '/Applications/Paint Box.app' }, label: 'OPEN WITH: PAINT BOX' },
  { entry: { name: 'x', path: '/x', openWith: '/opt/Tool.APP' }, label: 'OPEN WITH: TOOL' },
  { entry: { name: 'x', path: '/x', openWith: 'C:\\Tools\\paint.exe' }, label: 'OPEN WITH: C:\\TOOLS\\PAINT.EXE' },
  { entry: { name: 'x', path: '/x', openWith: '/usr/bin/gimp', openWithName: 'Gimp Studio' }, label: 'OPEN WITH: GIMP STUDIO' },
];

test('FILES: the open-with label and the counts', async () => {
  const app = await editing({ launch: { externalFiles: LABEL_CASES.map((row) => row.entry) } });
  try {
    assert.deepEqual(await app.page.locator('.f1-openwith-btn').allTextContents(), LABEL_CASES.map((row) => row.label));
    assert.equal(await app.page.locator('.f1-file-toolbar .f1-count').textContent(), '5 FILES');
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('FILES and APPS: removal saves, counts and reports the removed entry', async () => {
  const launch = {
    externalFiles: [{ name: 'keep', path: '/keep', kind: 'folder' }, { name: 'bare', path: '/bare' }],
    apps: [{ name: 'Axis', path: '/usr/bin/axis' }, { name: 'Axe', path: '/usr/bin/axe' }],
  };
  const app = await editing({ launch });
  try {
    await app.page.locator('.f1-item-card', { hasText: 'bare' }).locator('.f1-file-remove').click();
    await storeSettles(app, 'externalFiles', [launch.externalFiles[0]]);
    assert.equal(await app.page.locator('.f1-file-toolbar .f1-count').textContent(), '1 FILE');
    await app.page.locator('.f1-item-card', { hasText: 'keep' }).locator('.f1-file-remove').click();
    await storeSettles(app, 'externalFiles', []);
    assert.equal(await app.page.locator('.f1-file-toolbar .f1-count').textContent(), '0 FILES');
    assert.match(await app.page.locator('#f1-sub-files-body .f1-empty').textContent(), /NO FILES YET/);

    const apps = app.page.locator('#f1-sub-apps-body');
    assert.equal(await apps.locator('.f1-count').textContent(), '2 APPS');
    await apps.locator('.f1-item-card', { hasText: 'Axis' }).locator('.f1-app-remove').click();
    await storeSettles(app, 'apps', [launch.apps[1]]);
    assert.equal(await apps.locator('.f1-count').textContent(), '1 APP');
    assert.equal(await app.page.locator('#f1-sb-apps').textContent(), 'APPS: 1');
    assert.deepEqual(await events(app), [
      { event: 'file removed', properties: { disk_id: DISK, file_name: 'bare', kind: 'file' } },
      { event: 'file removed', properties: { disk_id: DISK, file_name: 'keep', kind: 'folder' } },
      { event: 'app removed', properties: { disk_id: DISK, app_name: 'Axis' } },
    ]);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('FILES: a double click opens the item with its default program', async () => {
  const opened = [];
  const app = await editing({
    launch: { externalFiles: [{ name: 'a.png', path: '/a.png', openWith: '/usr/bin/gimp' }] },
    handlers: { open_file: (args) => { opened.push(args.filePath); return { success: false, error: 'no handler' }; } },
  });
  try {
    await app.page.locator('.f1-item-card').dblclick({ position: { x: 5, y: 5 } });
    await app.waitForInvoke('open_file');
    await idle(app);
    assert.deepEqual(opened, ['/a.png']);
    assert.equal(saves(app), 0);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- APPS -----------------------------------------------------------------------

test('APPS: the picker adds the picked application, duplicates included', async () => {
  const picked = { name: 'gimp', path: '/usr/bin/gimp' };
  const app = await editing({ launch: { apps: [] }, handlers: { pick_application: () => picked } });
  try {
    const body = app.page.locator('#f1-sub-apps-body');
    assert.match(await body.locator('.f1-empty').textContent(), /NO APPS YET.*ADD APPS THIS DISK SHOULD OPEN/s);
    assert.equal(await body.locator('#f1-app-ac-input').count(), 0);
    await body.locator('.f1-add-app-btn').click();
    await storeSettles(app, 'apps', [picked]);
    await body.locator('.f1-add-app-btn').click();
    await storeSettles(app, 'apps', [picked, picked]);
    assert.deepEqual(await names(app, 'f1-apps-list'), ['gimp', 'gimp']);
    assert.equal(await body.locator('.f1-count').textContent(), '2 APPS');
    assert.deepEqual((await events(app)).map((e) => e.event), ['app added', 'app added']);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- The name completion (the darwin road of APPS) --------------------------------

const CATALOGUE = ['Maxima', 'Axis', 'Tax Tool', 'Axe', 'Relax'].map((name) => ({ name, path: `/usr/bin/${name.toLowerCase().replace(' ', '-')}` }));
const byName = (name) => CATALOGUE.find((a) => a.name === name);

const COMPLETION_CASES = [
  { name: 'ax offers prefix matches first, at most three', type: 'ax', shown: ['Axis', 'Axe', 'Maxima'] },
  { name: 'AX offers the same', type: 'AX', shown: ['Axis', 'Axe', 'Maxima'] },
  { name: 'spaces count', type: 'x t', shown: ['Tax Tool'] },
  { name: 'ArrowUp keeps no highlight; Enter commits the first', type: 'ax', keys: ['ArrowUp', 'Enter'], added: 'Axis' },
  { name: 'ArrowDown twice then Enter', type: 'ax', keys: ['ArrowDown', 'ArrowDown', 'Enter'], added: 'Axe' },
  { name: 'ArrowDown stops at the last', type: 'ax', keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter'], added: 'Maxima' },
  { name: 'ArrowDown then ArrowUp returns to none', type: 'ax', keys: ['ArrowDown', 'ArrowUp', 'Enter'], added: 'Axis' },
  { name: 'ADD commits the first match', type: 'rel', add: true, added: 'Relax' },
  { name: 'ADD with text that matches nothing does nothing', type: 'zzz', add: true, shown: [] },
  { name: 'Enter with no match does nothing', type: 'zzz', keys: ['Enter'], shown: [] },
];

test('the application-name completion', async (t) => {
  const app = await editing({ launch: { apps: [] }, mac: true, apps: CATALOGUE });
  try {
    const field = app.page.locator('#f1-app-ac-input');
    const dropdown = app.page.locator('#app-dropdown');
    let expected = [];
    for (const row of COMPLETION_CASES) {
      await t.test(row.name, async () => {
        await field.fill('');
        await field.pressSequentially(row.type);
        if (row.shown) {
          assert.deepEqual(await dropdown.locator('.autocomplete-item').allTextContents(), row.shown);
          assert.equal(await dropdown.evaluate((d) => d.classList.contains('open')), row.shown.length > 0);
        }
        for (const key of row.keys || []) await field.press(key);
        if (row.add) await app.page.locator('#f1-app-ac-add').click();
        if (row.added) {
          expected = [...expected, byName(row.added)];
          await storeSettles(app, 'apps', expected);
          assert.equal(await field.inputValue(), '');
          assert.equal(await dropdown.evaluate((d) => d.classList.contains('open')), false);
        } else {
          await idle(app);
          assert.deepEqual((await stored(app)).apps, expected);
        }
      });
    }
    await t.test('the list sits below the field in window coordinates, above it where the window ends; a press commits', async () => {
      const place = () => app.page.evaluate(() => [document.getElementById('f1-app-ac-input'), document.getElementById('app-dropdown')]
        .map((el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, width: r.width }; }));
      const size = app.page.viewportSize();
      for (const [height, side] of [[size.height + 400, 'below'], [size.height, 'above']]) {
        await app.page.setViewportSize({ width: size.width, height });
        await field.fill('');
        await field.pressSequentially('ax');
        const [f, d] = await place();
        assert.ok(d.bottom <= height, `the list ends at ${d.bottom}, past the window's ${height}`);
        if (side === 'below') assert.equal(d.top, f.bottom);
        else assert.equal(d.bottom, f.top, `the field at ${f.top}..${f.bottom} leaves no room below in ${height}`);
        assert.equal(d.left, f.left);
        assert.equal(d.width, f.width);
      }
      assert.equal(await app.page.evaluate(() => getComputedStyle(document.getElementById('app-dropdown')).position), 'fixed');
      const third = dropdown.locator('.autocomplete-item').nth(2);
      await third.hover();
      assert.deepEqual(await dropdown.locator('.autocomplete-item').evaluateAll((items) => items.map((i) => i.classList.contains('ac-selected'))), [false, false, true]);
      await third.click();
      expected = [...expected, byName('Maxima')];
      await storeSettles(app, 'apps', expected);
      assert.equal(await app.page.evaluate(() => document.activeElement.id), 'f1-app-ac-input');
    });
    await t.test('ADD with an empty field opens the picker; Escape and leaving close the list', async () => {
      const picked = { name: 'picked', path: '/usr/bin/picked' };
      app.handle('pick_application', () => picked);
      await field.fill('   ');
      await app.page.locator('#f1-app-ac-add').click();
      expected = [...expected, picked];
      await storeSettles(app, 'apps', expected);
      await field.pressSequentially('ax');
      await field.press('Escape');
      assert.equal(await dropdown.evaluate((d) => d.classList.contains('open')), false);
      await field.pressSequentially('e');
      assert.equal(await dropdown.evaluate((d) => d.classList.contains('open')), true);
      await app.page.locator('.f1-section-note').first().click();
      await app.page.waitForFunction(() => !document.getElementById('app-dropdown').classList.contains('open'));
    });
    assert.deepEqual((await events(app)).map((e) => e.properties.app_name), ['Axis', 'Axe', 'Maxima', 'Axis', 'Relax', 'Maxima', 'picked']);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('FILES on darwin: OPEN WITH opens a name row that sets the program', async () => {
  const app = await editing({ launch: { externalFiles: [{ name: 'a', path: '/a' }] }, mac: true, apps: CATALOGUE });
  try {
    const row = app.page.locator('.f1-openwith-search');
    assert.equal(await row.isHidden(), true);
    await app.page.locator('.f1-openwith-btn').click();
    const field = row.locator('input');
    assert.equal(await app.page.evaluate(() => document.activeElement.placeholder), 'App name…');
    await field.pressSequentially('ax');
    await field.press('Escape');
    assert.equal(await row.isHidden(), true);
    await app.page.locator('.f1-openwith-btn').click();
    assert.equal(await field.inputValue(), '');
    await field.pressSequentially('tax');
    await row.locator('button', { hasText: 'SET' }).click();
    await storeSettles(app, 'externalFiles', [{ name: 'a', path: '/a', openWith: '/usr/bin/tax-tool', openWithName: 'Tax Tool' }]);
    assert.equal(await app.page.locator('.f1-openwith-btn').textContent(), 'OPEN WITH: TAX TOOL');
    assert.deepEqual(await events(app), [{ event: 'file open with changed', properties: { disk_id: DISK, app_name: 'Tax Tool' } }]);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Drops onto the window ---------------------------------------------------------

test('a drop of three paths', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'tobbin-drop-'));
  try {
    const folder = path.join(dir, 'Folder');
    mkdirSync(folder);
    writeFileSync(path.join(dir, 'a.txt'), 'a');
    const paths = [path.join(dir, 'a.txt'), folder, 'C:\\Users\\u\\report.doc'];
    const dropped = [
      { name: 'a.txt', path: paths[0] },
      { name: 'Folder', path: folder },
      { name: 'report.doc', path: paths[2] },
    ];
    await t.test('with a disk selected adds them, the folder as a file without kind', async () => {
      const before = [{ name: 'a.txt', path: paths[0] }];
      const app = await editing({ launch: { externalFiles: before } });
      try {
        await app.dragDrop({ type: 'enter', position: { x: 100, y: 100 }, paths: [] });
        assert.equal(await app.page.evaluate(() => document.body.classList.contains('drag-over')), true);
        await app.dragDrop({ type: 'drop', position: { x: 100, y: 100 }, paths });
        assert.equal(await app.page.evaluate(() => document.body.classList.contains('drag-over')), false);
        await storeSettles(app, 'externalFiles', [...before, ...dropped]);
        assert.deepEqual(await names(app, 'f1-files-list'), ['a.txt', 'a.txt', 'Folder', 'report.doc']);
        assert.deepEqual(await app.page.locator('#f1-files-list .f1-card-icon').allTextContents(), ['⊞', '⊞', '⊞', '⊞']);
        assert.equal(await app.page.locator('#f1-sb-files').textContent(), 'FILES: 4');
        await app.dragDrop({ type: 'drop', position: { x: 1, y: 1 }, paths: [] });
        await idle(app);
        assert.equal(saves(app), 1);
        assert.deepEqual(await events(app), []);
        assertClean(app);
      } finally {
        await app.close();
      }
    });
    await t.test('with GLOBAL SETTINGS open changes nothing', async () => {
      const app = await editing({ launch: { externalFiles: [] } });
      try {
        await app.page.evaluate(() => f1OpenSection('t2'));
        await app.dragDrop({ type: 'enter', position: { x: 100, y: 100 }, paths: [] });
        await app.dragDrop({ type: 'drop', position: { x: 100, y: 100 }, paths });
        await idle(app);
        assert.equal(await app.page.evaluate(() => document.body.classList.contains('drag-over')), false);
        assert.equal(saves(app), 0);
        assert.deepEqual((await stored(app)).externalFiles, []);
        assertClean(app);
      } finally {
        await app.close();
      }
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

// --- Hostile names -------------------------------------------------------------

test('a hostile name shows as text in FILES, APPS, the open-with label and the completion list', async () => {
  const app = await editing({
    launch: {
      externalFiles: [{ name: HOSTILE, path: `/tmp/${HOSTILE}`, openWith: '/usr/bin/x', openWithName: HOSTILE }],
      apps: [{ name: HOSTILE, path: '/usr/bin/x' }, HOSTILE],
    },
    mac: true,
    apps: [{ name: `ax${HOSTILE}`, path: '/usr/bin/x' }],
  });
  try {
    await app.dragDrop({ type: 'drop', position: { x: 5, y: 5 }, paths: [`/tmp/drop/${HOSTILE.replace(/\//g, '')}`] });
    await app.page.locator('#f1-app-ac-input').pressSequentially('ax');
    await idle(app);
    assert.deepEqual(await names(app, 'f1-files-list'), [HOSTILE, HOSTILE.replace(/\//g, '')]);
    assert.equal(await app.page.locator('#f1-files-list .f1-card-meta').first().textContent(), `/tmp/${HOSTILE}`);
    assert.equal(await app.page.locator('.f1-openwith-btn').first().textContent(), `OPEN WITH: ${HOSTILE.toUpperCase()}`);
    assert.deepEqual(await names(app, 'f1-apps-list'), [HOSTILE, HOSTILE]);
    assert.deepEqual(await app.page.locator('#app-dropdown .autocomplete-item').allTextContents(), [`ax${HOSTILE}`]);
    assert.equal(await app.page.locator('img').count(), 0);
    assert.equal(await app.page.evaluate(() => window.__pwned), undefined);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Saves -------------------------------------------------------------------------

test('a refused save of a FILES or APPS edit is told, not silent', async () => {
  const app = await editing({
    launch: { externalFiles: [], apps: [] },
    handlers: {
      save_disk_config: () => ({ success: false, error: 'disk full' }),
      pick_application: () => ({ name: 'gimp', path: '/usr/bin/gimp' }),
    },
  });
  try {
    const status = app.page.locator('#f1-action-status');
    await app.dragDrop({ type: 'drop', position: { x: 5, y: 5 }, paths: ['/tmp/a.txt'] });
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent !== '');
    assert.equal(await status.textContent(), 'Not saved: disk full');
    await app.page.evaluate(() => { document.getElementById('f1-action-status').textContent = ''; });
    await app.page.locator('.f1-add-app-btn').click();
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent !== '');
    assert.equal(await status.textContent(), 'Not saved: disk full');
    assertClean(app);
  } finally {
    await app.close();
  }
});
