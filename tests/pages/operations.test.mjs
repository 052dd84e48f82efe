// What the user does to the disk list from the fan: new disks and their
// names, renaming in place, the context menu, duplicating, deleting after the
// confirmation, reordering by menu and by pointer, selecting a disk for
// editing, and the keys while a dialog or the menu is open. Changes run on
// the real native side; a scripted answer only forces a failure.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global f1DiskDragSuppressClick, diskId, loadedDiskId:writable, loadedDiskName:writable, f1ActiveSection, f1HomeDisks, f1DiskPaneItems,
    f1ShowDiskMenu, f1ChangeDiskFanPage, f1DiskFanPage, f1SetDiskName, electronAPI, showLaunchErrorDialog */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, deferred, DISK_WINDOW_SIZE, assertClean, recordAnalytics, analyticsEvents } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const disksNamed = (names) => names.map((name, i) => ({ id: `disk-${String(i).padStart(3, '0')}`, name }));

// The keys that reach the page beneath a dialog or menu (a listener of the
// page's own kind, on the document).
const RECORDERS = () => {
  window.__keysBeneath = [];
  document.addEventListener('keydown', (event) => window.__keysBeneath.push(event.key));
  window.__activated = [];
  window.f1HomeActivateDisk = (position) => { window.__activated.push(position); };
};

async function settle(app) {
  await app.page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await document.fonts.ready;
    await frame();
    await frame();
    const fan = document.getElementById('f1-disk-fan');
    const finite = document.getAnimations().filter((a) => a.effect && a.effect.target && fan.contains(a.effect.target)
      && Number.isFinite(a.effect.getComputedTiming().endTime));
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });
}

async function started(names, options = {}) {
  const app = await openDiskWindow(browser, { native: true, store: { disks: disksNamed(names) }, ...options });
  await recordAnalytics(app);
  await app.page.evaluate(RECORDERS);
  await settle(app);
  return app;
}

const storeDisks = async (app) => (await app.native.call('get_disks', {}, 'disk-window', () => {})).map((d) => d.name);
const events = analyticsEvents;
const keysBeneath = (app) => app.page.evaluate(() => window.__keysBeneath);
const cardNames = (app) => app.page.evaluate(() => f1DiskPaneItems().map((c) => c.querySelector('.f1-card-name').textContent));
const orb = (app, name) => app.page.locator('.f1-disk-card', { has: app.page.locator('.f1-card-name', { hasText: new RegExp(`^${name}$`) }) })
  .locator('.f1-disk-orb-select');


async function openMenu(app, name) {
  await orb(app, name).click({ button: 'right' });
  await app.page.waitForSelector('.f1-ctx');
}

async function chooseFromMenu(app, name, item) {
  await openMenu(app, name);
  await app.page.locator('.f1-ctx-item', { hasText: new RegExp(`^${item}$`) }).click();
}

// --- New disks -------------------------------------------------------------

const NEW_DISK_CASES = [
  { present: [], expected: 'NEW DISK', button: '#f1-empty-new-disk-btn' },
  { present: ['NEW DISK', 'NEW DISK 2'], expected: 'NEW DISK 3', button: '#f1-new-disk-btn' },
  { present: ['new disk'], expected: 'NEW DISK', button: '#f1-new-disk-btn' },
  { present: ['NEW DISK', 'NEW DISK 3'], expected: 'NEW DISK 2', button: '#f1-new-disk-btn' },
];

for (const row of NEW_DISK_CASES) {
  test(`new disk with [${row.present.join(', ')}] present: named ${row.expected}, first in the fan, DATA open, name field selected`, async () => {
    const app = await started(row.present);
    try {
      await app.page.click(row.button);
      await app.page.waitForSelector('.f1-card-rename');
      assert.deepEqual(await storeDisks(app), [row.expected, ...row.present]);
      const shown = await app.page.evaluate(() => {
        const field = document.querySelector('.f1-card-rename');
        const card = field.closest('.f1-disk-card');
        return {
          idx: card.dataset.diskIdx, id: card.dataset.diskId, selectedId: diskId,
          selected: card.classList.contains('is-selected'), renaming: card.classList.contains('is-renaming'),
          section: f1ActiveSection, panelOpen: document.getElementById('f1-panel').classList.contains('open'),
          value: field.value, start: field.selectionStart, end: field.selectionEnd, focused: document.activeElement === field,
          maxLength: field.maxLength, title: field.title, label: field.getAttribute('aria-label'), spellcheck: field.spellcheck,
          buttonsEnabled: !document.getElementById('f1-new-disk-btn').disabled,
        };
      });
      assert.equal(shown.idx, '0');
      assert.equal(shown.selectedId, shown.id);
      assert.ok(shown.selected && shown.renaming && shown.panelOpen && shown.focused && shown.buttonsEnabled);
      assert.equal(shown.section, 'config');
      assert.equal(shown.value, row.expected);
      assert.deepEqual([shown.start, shown.end], [0, row.expected.length]);
      assert.equal(shown.maxLength, 32);
      assert.equal(shown.title, 'Maximum 32 characters');
      assert.equal(shown.label, `Rename ${row.expected}. Maximum 32 characters.`);
      assert.equal(shown.spellcheck, false);
      assert.deepEqual(await events(app), [{ event: 'disk created', properties: { disk_id: shown.id } }]);
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

test('new disk: the button is off while a creation runs; a refused creation ends silently and turns it back on', async () => {
  const app = await started(['Alpha']);
  try {
    const answer = deferred();
    app.handle('create_disk', () => answer.promise);
    await app.page.click('#f1-new-disk-btn');
    assert.deepEqual(await app.waitForInvoke('create_disk'), { diskName: 'NEW DISK', id: null });
    assert.equal(await app.page.locator('#f1-new-disk-btn').isDisabled(), true);
    answer.resolve({ success: false, error: 'A disk with that name already exists.' });
    await app.page.waitForFunction(() => !document.getElementById('f1-new-disk-btn').disabled);
    assert.equal(await app.page.locator('.f1-card-rename').count(), 0);
    assert.deepEqual(await events(app), []);
    assert.deepEqual(await storeDisks(app), ['Alpha']);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Renaming in place -------------------------------------------------------

// Each case renames Alpha (selected for editing and loaded) through the menu.
const RENAME_CASES = [
  { name: 'the same name', type: 'Alpha', sent: false, open: false, store: ['Alpha', 'Beta'] },
  { name: 'white space only', type: '   ', sent: false, open: false, store: ['Alpha', 'Beta'] },
  { name: 'Escape', type: 'Gamma', key: 'Escape', sent: false, open: false, store: ['Alpha', 'Beta'] },
  { name: 'a name another disk bears', type: 'Beta', sent: true, open: true, message: 'A disk with that name already exists.', store: ['Alpha', 'Beta'] },
  { name: 'a disk deleted meanwhile', type: 'Gamma', deleteFirst: true, sent: true, open: true, message: 'The disk name could not be changed.', store: ['Beta'] },
  { name: 'too long a name', value: 'x'.repeat(33), sent: false, open: true, message: 'Disk names can be at most 32 characters.', store: ['Alpha', 'Beta'] },
  { name: 'a new name with blanks around it', type: '  Gamma  ', sent: true, open: false, renamed: 'Gamma', store: ['Gamma', 'Beta'] },
];

for (const row of RENAME_CASES) {
  test(`rename: ${row.name}`, async () => {
    const app = await started(['Alpha', 'Beta']);
    try {
      await app.page.locator('.f1-disk-load-btn').first().click();
      await app.page.waitForFunction(() => diskId === 'disk-000' && document.getElementById('f1-panel').classList.contains('open'));
      await app.page.evaluate(() => { loadedDiskId = 'disk-000'; loadedDiskName = 'Alpha'; f1SetDiskName(loadedDiskName); return loadedDiskId; });
      await chooseFromMenu(app, 'Alpha', 'RENAME');
      const field = app.page.locator('.f1-card-rename');
      await field.waitFor();
      if (row.deleteFirst) await app.native.call('delete_disk', { diskId: 'disk-000' }, 'disk-window', () => {});
      if (row.value !== undefined) await field.evaluate((el, v) => { el.value = v; }, row.value);
      else await app.page.keyboard.type(row.type);
      // Shortcut keys typed in the field stay in it.
      await app.page.keyboard.press(row.key || 'Enter');
      if (row.open) await app.page.waitForFunction((m) => document.querySelector('.f1-card-rename')?.validationMessage === m, row.message);
      else await field.waitFor({ state: 'detached' });
      if (row.open) {
        assert.equal(await app.page.evaluate(() => document.activeElement?.className), 'f1-card-rename');
        // Typing clears the message; a later loss of focus commits again.
        await app.page.keyboard.press('Backspace');
        assert.equal(await field.evaluate((el) => el.validationMessage), '');
      }
      assert.equal(app.calls('rename_disk').length > 0, row.sent);
      assert.deepEqual(await storeDisks(app), row.store);
      assert.deepEqual(await keysBeneath(app), []);
      if (row.renamed) {
        assert.deepEqual(app.calls('rename_disk'), [{ diskId: 'disk-000', newName: row.renamed }]);
        await app.page.waitForFunction((n) => f1DiskPaneItems()[0].querySelector('.f1-card-name').textContent === n, row.renamed);
        assert.deepEqual(await events(app), [{ event: 'disk renamed', properties: { disk_id: 'disk-000' } }]);
        assert.equal(await app.page.textContent('#f1-sb-name'), 'GAMMA');
        assert.equal(await app.page.textContent('#f1-ph-title'), 'DISK DATA · GAMMA');
      } else {
        assert.deepEqual(await events(app), []);
      }
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

// --- Context menu ------------------------------------------------------------

test('context menu: items per position, placement near the corner, keyboard among enabled items, keys kept from the fan', async () => {
  const app = await started(['Alpha', 'Beta', 'Gamma']);
  try {
    const menuOf = () => app.page.evaluate(() => {
      const menu = document.querySelector('.f1-ctx');
      const r = menu.getBoundingClientRect();
      return {
        role: menu.getAttribute('role'), label: menu.getAttribute('aria-label'),
        items: [...menu.querySelectorAll('.f1-ctx-item')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`),
        left: r.left, top: r.top, right: r.right, bottom: r.bottom, focused: document.activeElement?.textContent,
      };
    });
    // Right click: at the pointer.
    const box = await orb(app, 'Alpha').boundingBox();
    await app.page.mouse.click(box.x + 10, box.y + 12, { button: 'right' });
    let menu = await menuOf();
    assert.equal(menu.role, 'menu');
    assert.equal(menu.label, 'Alpha actions');
    assert.deepEqual(menu.items, ['RENAME', 'DUPLICATE', 'MOVE EARLIER (off)', 'MOVE LATER', 'DELETE']);
    assert.ok(Math.abs(menu.left - (box.x + 10)) < 1 && Math.abs(menu.top - (box.y + 12)) < 1, JSON.stringify(menu));
    assert.equal(menu.focused, 'RENAME');
    assert.equal(await app.page.locator('.f1-ctx-danger').textContent(), 'DELETE');

    // The keys of the menu; ArrowUp from the first goes to the last enabled.
    const KEYS = [['ArrowUp', 'DELETE'], ['ArrowDown', 'RENAME'], ['ArrowDown', 'DUPLICATE'], ['ArrowDown', 'MOVE LATER'],
      ['End', 'DELETE'], ['Home', 'RENAME'], ['ArrowUp', 'DELETE'], ['ArrowDown', 'RENAME']];
    for (const [key, expected] of KEYS) {
      await app.page.keyboard.press(key);
      assert.equal((await menuOf()).focused, expected, `after ${key}`);
    }
    // Nothing else reaches the fan or the ring while the menu is open.
    for (const key of ['Delete', 'F2', 'a', 'ArrowLeft', 'Backspace']) await app.page.keyboard.press(key);
    assert.deepEqual(await keysBeneath(app), []);
    assert.ok(await app.page.locator('.f1-ctx').isVisible());
    // Escape gives the focus back to the orb.
    await app.page.keyboard.press('Escape');
    assert.equal(await app.page.locator('.f1-ctx').count(), 0);
    assert.equal(await app.page.evaluate(() => document.activeElement?.closest('.f1-disk-card')?.dataset.diskId), 'disk-000');

    // Shift+F10 on the last orb: at the orb's centre, MOVE LATER off.
    await orb(app, 'Gamma').focus();
    await app.page.keyboard.press('Shift+F10');
    menu = await menuOf();
    assert.deepEqual(menu.items, ['RENAME', 'DUPLICATE', 'MOVE EARLIER', 'MOVE LATER (off)', 'DELETE']);
    const g = await orb(app, 'Gamma').boundingBox();
    assert.ok(Math.abs(menu.left - (g.x + g.width / 2)) < 1 && Math.abs(menu.top - (g.y + g.height / 2)) < 1);
    // A press outside closes it.
    await app.page.mouse.click(5, 300);
    assert.equal(await app.page.locator('.f1-ctx').count(), 0);

    // Near the bottom-right corner it stays 6 pixels inside the window.
    const corners = [[DISK_WINDOW_SIZE.width - 1, DISK_WINDOW_SIZE.height - 1], [-40, -40]];
    for (const [x, y] of corners) {
      await app.page.evaluate(([px, py]) => {
        const card = f1DiskPaneItems()[1];
        f1ShowDiskMenu(px, py, f1HomeDisks[1], card);
      }, [x, y]);
      menu = await menuOf();
      const near = (a, b) => Math.abs(a - b) < 0.05;
      if (x > 0) assert.ok(near(menu.right, DISK_WINDOW_SIZE.width - 6) && near(menu.bottom, DISK_WINDOW_SIZE.height - 6), JSON.stringify(menu));
      else assert.deepEqual([menu.left, menu.top], [6, 6]);
      assert.deepEqual(menu.items, ['RENAME', 'DUPLICATE', 'MOVE EARLIER', 'MOVE LATER', 'DELETE']);
    }
    await app.page.keyboard.press('Escape');
    assert.deepEqual(await storeDisks(app), ['Alpha', 'Beta', 'Gamma']);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('duplicate from the menu: the copy is stored and drawn, "disk duplicated" names the source', async () => {
  const app = await started(['Alpha', 'Beta']);
  try {
    await chooseFromMenu(app, 'Beta', 'DUPLICATE');
    await app.page.waitForFunction(() => f1DiskPaneItems().length === 3);
    const stored = await storeDisks(app);
    assert.equal(stored.length, 3);
    assert.deepEqual(app.calls('duplicate_disk'), [{ diskId: 'disk-001' }]);
    assert.deepEqual(await events(app), [{ event: 'disk duplicated', properties: { source_disk_id: 'disk-001' } }]);
    assert.deepEqual(await cardNames(app), stored);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Deleting ----------------------------------------------------------------

// How the delete dialog is answered; only DELETE and Enter on DELETE delete.
const DELETE_CASES = [
  { how: 'Enter with DELETE focused', act: (p) => p.keyboard.press('Enter'), deleted: true },
  { how: 'a click on DELETE', act: (p) => p.click('.f1-confirm .f1-btn-danger'), deleted: true },
  { how: 'Tab to CANCEL, then Enter', act: async (p) => { await p.keyboard.press('Tab'); await p.keyboard.press('Enter'); }, deleted: false },
  { how: 'Shift+Tab to CANCEL, then Enter', act: async (p) => { await p.keyboard.press('Shift+Tab'); await p.keyboard.press('Enter'); }, deleted: false },
  { how: 'Escape', act: (p) => p.keyboard.press('Escape'), deleted: false },
  { how: 'a click on the dim background', act: (p) => p.mouse.click(4, 4), deleted: false },
  { how: 'a click on CANCEL', act: (p) => p.click('.f1-confirm .f1-btn:not(.f1-btn-danger)'), deleted: false },
];

for (const row of DELETE_CASES) {
  test(`delete dialog answered by ${row.how}: ${row.deleted ? 'deleted' : 'kept'}`, async () => {
    const app = await started(['Alpha', 'Beta']);
    try {
      await chooseFromMenu(app, 'Alpha', 'DELETE');
      await app.page.waitForSelector('.f1-confirm-overlay .f1-confirm');
      const dialog = await app.page.evaluate(() => ({
        message: document.querySelector('.f1-confirm-msg').textContent,
        buttons: [...document.querySelectorAll('.f1-confirm-actions button')].map((b) => [b.textContent, b.className]),
        focused: document.activeElement?.textContent,
      }));
      assert.equal(dialog.message, 'Delete "Alpha"? Its disk data will be removed. Files referenced by absolute path are not affected.');
      assert.deepEqual(dialog.buttons, [['CANCEL', 'f1-btn f1-btn-sm'], ['DELETE', 'f1-btn f1-btn-sm f1-btn-danger']]);
      assert.equal(dialog.focused, 'DELETE');
      // Keys of the fan and ring stay with the dialog, and Tab stays inside it.
      for (const key of ['ArrowRight', 'Delete', 'F2', 'x']) await app.page.keyboard.press(key);
      assert.deepEqual(await keysBeneath(app), []);
      await row.act(app.page);
      await app.page.waitForSelector('.f1-confirm-overlay', { state: 'detached' });
      if (row.deleted) await app.page.waitForFunction(() => f1DiskPaneItems().length === 1);
      assert.deepEqual(await storeDisks(app), row.deleted ? ['Beta'] : ['Alpha', 'Beta']);
      assert.deepEqual(app.calls('delete_disk'), row.deleted ? [{ diskId: 'disk-000' }] : []);
      assert.deepEqual(await events(app), row.deleted ? [{ event: 'disk deleted', properties: { disk_id: 'disk-000' } }] : []);
      assert.deepEqual(await keysBeneath(app), []);
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

// --- Reordering --------------------------------------------------------------

test('move across a page boundary: the first disk of page 2 moved earlier shows on page 1, highlighted and focused', async () => {
  const names = Array.from({ length: 17 }, (_, i) => `Disk ${i + 1}`);
  const app = await started(names);
  try {
    assert.equal(await app.page.textContent('#f1-disk-page-label'), '01–16 / 17');
    await app.page.evaluate(() => f1ChangeDiskFanPage(1));
    await chooseFromMenu(app, 'Disk 17', 'MOVE EARLIER');
    await app.waitForInvoke('reorder_disks');
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent === 'Disk 17 moved to 16');
    const expected = [...names.slice(0, 15), 'Disk 17', 'Disk 16'];
    assert.deepEqual(await storeDisks(app), expected);
    const shown = await app.page.evaluate(() => ({
      page: f1DiskFanPage,
      highlighted: document.querySelector('.f1-disk-card.kbd-selected')?.dataset.diskIdx,
      focused: document.activeElement?.closest('.f1-disk-card')?.querySelector('.f1-card-name').textContent,
    }));
    assert.deepEqual(shown, { page: 0, highlighted: '15', focused: 'Disk 17' });
    // And back later, onto page 2 again.
    await chooseFromMenu(app, 'Disk 17', 'MOVE LATER');
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent === 'Disk 17 moved to 17');
    assert.deepEqual(await storeDisks(app), names);
    assert.equal(await app.page.evaluate(() => f1DiskFanPage), 1);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('move: a refused save shows "Could not save disk order" and brings back the stored order', async () => {
  const app = await started(['Alpha', 'Beta', 'Gamma']);
  try {
    app.handle('reorder_disks', () => ({ success: false, error: 'disk full' }));
    await chooseFromMenu(app, 'Alpha', 'MOVE LATER');
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent === 'Could not save disk order');
    await app.page.waitForFunction(() => f1DiskPaneItems()[0].querySelector('.f1-card-name').textContent === 'Alpha');
    assert.deepEqual(await cardNames(app), ['Alpha', 'Beta', 'Gamma']);
    assert.deepEqual(app.calls('reorder_disks'), [{ diskIds: ['disk-001', 'disk-000', 'disk-002'] }]);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// Pointer paths from Alpha's orb centre; `to` names the orb whose centre the
// path ends on (or an offset in pixels from the start).
const POINTER_CASES = [
  { name: 'moved 5 pixels: a click that loads the disk', path: [[3, 4]], loads: true, order: ['Alpha', 'Beta', 'Gamma'] },
  { name: 'moved onto the third orb: a drag that moves it there', to: 'Gamma', loads: false, order: ['Beta', 'Gamma', 'Alpha'], status: 'Alpha moved to 3' },
  { name: 'moved 6 pixels: a drag dropped on its own slot, nothing sent', path: [[6, 0]], loads: false, order: ['Alpha', 'Beta', 'Gamma'] },
  { name: 'dragged away and back into its own slot: nothing sent', to: 'Beta', back: true, loads: false, order: ['Alpha', 'Beta', 'Gamma'] },
];

for (const row of POINTER_CASES) {
  test(`pointer reorder: ${row.name}`, async () => {
    const app = await started(['Alpha', 'Beta', 'Gamma']);
    try {
      const start = await orb(app, 'Alpha').boundingBox();
      const x0 = start.x + start.width / 2;
      const y0 = start.y + start.height / 2;
      let points = (row.path || []).map(([dx, dy]) => [x0 + dx, y0 + dy]);
      if (row.to) {
        const t = await orb(app, row.to).boundingBox();
        points = [[x0 + 3, y0 + 3], [(x0 + t.x + t.width / 2) / 2, (y0 + t.y + t.height / 2) / 2], [t.x + t.width / 2, t.y + t.height / 2]];
        if (row.back) points.push([x0 + 2, y0 + 2]);
      }
      await app.page.mouse.move(x0, y0);
      await app.page.mouse.down();
      const during = [];
      for (const [x, y] of points) {
        await app.page.mouse.move(x, y);
        during.push(await app.page.evaluate(() => ({
          dragging: document.body.classList.contains('f1-disk-dragging'),
          targets: [...document.querySelectorAll('.is-drop-target')].map((c) => c.querySelector('.f1-card-name').textContent),
        })));
      }
      await app.page.mouse.up();
      if (!row.loads) {
        assert.ok(during.at(-1).dragging);
        assert.deepEqual(during.at(-1).targets, [row.back ? 'Alpha' : (row.to || 'Alpha')]);
      } else {
        assert.ok(during.every((d) => !d.dragging && d.targets.length === 0));
      }
      if (row.status) await app.page.waitForFunction((s) => document.getElementById('f1-action-status').textContent === s, row.status);
      await settle(app);
      const after = await app.page.evaluate(() => ({
        activated: window.__activated,
        dragging: document.querySelectorAll('.is-dragging, .is-drop-target').length + (document.body.classList.contains('f1-disk-dragging') ? 1 : 0),
        // Every card rests on its slot.
        offSlot: f1DiskPaneItems().filter((c) => c.style.getPropertyValue('--f1-fan-x') !== `${c.dataset.slotX}px`).length,
      }));
      assert.deepEqual(after.activated, row.loads ? [0] : []);
      assert.equal(after.dragging, 0);
      assert.equal(after.offSlot, 0);
      assert.deepEqual(await cardNames(app), row.order);
      assert.deepEqual(await storeDisks(app), row.order);
      assert.equal(app.calls('reorder_disks').length, row.status ? 1 : 0);
      // The click suppression ends: a later click loads again.
      if (!row.loads) {
        await app.page.waitForFunction(() => !f1DiskDragSuppressClick);
        await orb(app, 'Beta').click();
        assert.equal((await app.page.evaluate(() => window.__activated)).length, 1);
      }
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

// --- Selecting for editing ---------------------------------------------------

test('DATA on another disk closes the panel, waits 260 ms, then opens it for that disk; DATA on the edited disk ends editing', async () => {
  const app = await started(['Alpha', 'Beta']);
  try {
    await app.page.evaluate(() => {
      window.__configReads = [];
      const read = electronAPI.getDiskConfig;
      electronAPI.getDiskConfig = (id) => { window.__configReads.push({ id, at: performance.now() }); return read(id); };
    });
    const data = (name) => app.page.locator('.f1-disk-card', { has: app.page.locator('.f1-card-name', { hasText: new RegExp(`^${name}$`) }) })
      .locator('.f1-disk-load-btn');
    const panelOpen = () => document.getElementById('f1-panel').classList.contains('open');
    await data('Alpha').click();
    await app.page.waitForFunction(() => diskId === 'disk-000' && f1ActiveSection === 'config' && document.getElementById('f1-panel').classList.contains('open'));
    assert.equal(await data('Alpha').getAttribute('aria-expanded'), 'true');
    const clicked = await app.page.evaluate(() => {
      const at = performance.now();
      document.querySelectorAll('.f1-disk-load-btn')[1].click();
      return { at, selected: diskId, open: document.getElementById('f1-panel').classList.contains('open') };
    });
    assert.deepEqual([clicked.selected, clicked.open], ['', false]);
    await app.page.waitForFunction(() => diskId === 'disk-001' && f1ActiveSection === 'config' && document.getElementById('f1-panel').classList.contains('open'));
    const reads = await app.page.evaluate(() => window.__configReads);
    assert.deepEqual(reads.map((r) => r.id), ['disk-000', 'disk-001']);
    assert.ok(reads[1].at - clicked.at >= 255, `read after ${reads[1].at - clicked.at} ms`);
    assert.equal(await app.page.textContent('#f1-ph-title'), 'DISK DATA · BETA');
    await app.page.waitForFunction(() => document.querySelector('.f1-disk-card.is-selected')?.dataset.diskId === 'disk-001');
    // DATA on the edited disk closes the panel and ends editing.
    await data('Beta').click();
    await app.page.waitForFunction(() => diskId === '' && f1ActiveSection === null);
    assert.equal(await app.page.evaluate(panelOpen), false);
    await app.page.waitForFunction(() => document.querySelectorAll('.f1-disk-card.is-selected').length === 0);
    assert.equal(await app.page.getAttribute('#f1-node-config', 'aria-disabled'), 'true');
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('key routing: a "Launch Errors" dialog over the delete dialog takes its own keys; the delete dialog gets them back after it', async () => {
  const app = await started(['Alpha', 'Beta']);
  try {
    await chooseFromMenu(app, 'Alpha', 'DELETE');
    await app.page.waitForSelector('.f1-confirm-overlay');
    await app.page.evaluate(() => showLaunchErrorDialog(['Editor — not found']));
    await app.page.keyboard.press('Enter');
    assert.equal(await app.page.locator('#launch-error-overlay').count(), 0);
    assert.equal(await app.page.locator('.f1-confirm-overlay').count(), 1);
    await app.page.keyboard.press('Escape');
    assert.equal(await app.page.locator('.f1-confirm-overlay').count(), 0);
    await app.page.keyboard.press('Delete');
    assert.deepEqual(await keysBeneath(app), ['Delete']);
    assert.deepEqual(app.calls('delete_disk'), []);
    assert.deepEqual(await storeDisks(app), ['Alpha', 'Beta']);
    assertClean(app);
  } finally {
    await app.close();
  }
});
