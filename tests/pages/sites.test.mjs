// SITES in the DATA panel against the real native side: the counts, windows
// (create, rename, delete), the address rule, pointer reordering of addresses,
// a refused save on the action status line, and names shown as text. The
// store is read back from settings.json after each edit.

/* global f1SelectDiskForEditing, diskId */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDiskWindow } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const launchWith = (browserWindows) => ({ apps: [], externalFiles: [], browserWindows, order: ['apps', 'urls', 'externalFiles'] });
const storeOf = (app) => JSON.parse(readFileSync(path.join(app.tobbinDir, 'settings.json'), 'utf8'));
const storedWindows = (app, id) => storeOf(app).disks.find((d) => d.id === id).launch.browserWindows;

// Polls until `read()` deep-equals `expected` (saves are sent without waiting).
async function untilStored(read, expected, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    let actual;
    try { actual = read(); } catch (error) { actual = error; }
    try {
      assert.deepEqual(actual, expected);
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function recordAnalytics(app) {
  await app.page.evaluate(() => {
    window.__captured = [];
    window.analytics = { capture: (event, properties) => window.__captured.push([event, properties]), identify() {} };
  });
}
const captured = (app) => app.page.evaluate(() => window.__captured);

// Opens the disk window on a store of these disks and selects `id` for editing.
async function editing(disks, id) {
  const app = await openDiskWindow(browser, { native: true, store: { disks } });
  await recordAnalytics(app);
  await select(app, id);
  return app;
}

async function select(app, id) {
  await app.page.evaluate((disk) => f1SelectDiskForEditing(disk), { id, name: id });
  await app.page.waitForFunction((want) => diskId === want && document.getElementById('f1-add-win-btn'), id);
  // Rows are measured for pointer gestures: let the panel's slide finish first.
  await app.page.evaluate(async () => {
    const finite = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });
}

const sitesView = (app) => app.page.evaluate(() => {
  const body = document.getElementById('f1-sub-sites-body');
  return {
    toolbar: body.querySelector('.f1-sites-total').textContent,
    empty: body.querySelector('.f1-empty')?.innerText.split('\n') ?? null,
    subCount: document.getElementById('f1-sub-sites-count').textContent,
    bar: document.getElementById('f1-sb-sites').textContent,
    windows: Array.from(body.querySelectorAll('.f1-win-block'), (block) => ({
      name: block.querySelector('.f1-win-name').textContent,
      count: block.querySelector('.f1-win-count').textContent,
      urls: Array.from(block.querySelectorAll('.f1-url-text'), (el) => el.textContent),
    })),
  };
});

const saves = (app) => app.calls('save_disk_config').length;

test('counts: toolbar, headers, SITES count and status bar', async () => {
  const cases = [
    { id: 'none', windows: [], toolbar: '0 WIN / 0 URL', subCount: '', bar: 'SITES: 0', headers: [],
      empty: ['⊗', '', 'NO SITES YET', 'CREATE A WINDOW TO ADD URLS'] },
    { id: 'two',
      windows: [{ name: 'Research', urls: ['https://a.test', 'https://b.test', 'http://c.test'] }, { name: 'Mail', urls: ['https://m.test'] }],
      toolbar: '2 WIN / 4 URL', subCount: '2', bar: 'SITES: 4', headers: ['3 URLS', '1 URL'], empty: null },
  ];
  const app = await openDiskWindow(browser, { native: true, store: { disks: cases.map((c) => ({ id: c.id, name: c.id, launch: launchWith(c.windows) })) } });
  try {
    for (const c of cases) {
      await select(app, c.id);
      const view = await sitesView(app);
      assert.deepEqual(
        { toolbar: view.toolbar, subCount: view.subCount, bar: view.bar, headers: view.windows.map((w) => w.count), empty: view.empty },
        { toolbar: c.toolbar, subCount: c.subCount, bar: c.bar, headers: c.headers, empty: c.empty }, c.id);
    }
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('windows: deleting asks first, and a new window is named from the count (Window 2 again)', async () => {
  const windows = [{ name: 'Window 1', urls: ['https://one.test'] }, { name: 'Window 2', urls: [] }];
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith(windows) }], 'work');
  try {
    for (const answer of ['cancel', 'escape', 'delete']) {
      await app.page.click('.f1-win-block:first-child .f1-win-header button');
      await app.page.waitForSelector('.f1-confirm-overlay');
      assert.equal(await app.page.textContent('.f1-confirm-msg'), 'Delete window "Window 1" and all its URLs?');
      if (answer === 'cancel') await app.page.click('.f1-confirm-overlay button:text("CANCEL")');
      else if (answer === 'escape') await app.page.keyboard.press('Escape');
      else await app.page.click('.f1-confirm-overlay button:text("DELETE")');
      await app.page.waitForSelector('.f1-confirm-overlay', { state: 'detached' });
      if (answer !== 'delete') {
        assert.equal(saves(app), 0, answer);
        assert.deepEqual((await sitesView(app)).windows.map((w) => w.name), ['Window 1', 'Window 2'], answer);
      }
    }
    await untilStored(() => storedWindows(app, 'work'), [{ name: 'Window 2', urls: [] }]);
    assert.equal((await sitesView(app)).bar, 'SITES: 0');

    await app.page.click('#f1-add-win-btn');
    await untilStored(() => storedWindows(app, 'work'), [{ name: 'Window 2', urls: [] }, { name: 'Window 2', urls: [] }]);
    const view = await sitesView(app);
    assert.deepEqual(view.windows.map((w) => w.name), ['Window 2', 'Window 2']);
    assert.equal(view.toolbar, '2 WIN / 0 URL');
    assert.equal(view.subCount, '2');
    assert.deepEqual(await captured(app), [['browser window created', { disk_id: 'work' }]]);
  } finally {
    await app.close();
  }
});

test('rename: the trimmed text becomes the name, spaces keep the old name, both save', async () => {
  const cases = [
    { typed: '  Reading list  ', name: 'Reading list' },
    { typed: '   ', name: 'Reading list' },
    { typed: 'Same', name: 'Same', enter: false },
  ];
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([{ name: 'Window 1', urls: [] }]) }], 'work');
  try {
    for (const c of cases) {
      const before = saves(app);
      await app.page.click('.f1-win-name');
      const field = app.page.locator('.f1-win-name-input');
      await field.fill(c.typed);
      // Enter leaves the field; so does clicking elsewhere.
      if (c.enter === false) await app.page.click('.f1-sites-total');
      else await field.press('Enter');
      await app.page.waitForFunction((n) => document.querySelector('.f1-win-name')?.textContent === n, c.name);
      await untilStored(() => storedWindows(app, 'work'), [{ name: c.name, urls: [] }]);
      assert.equal(saves(app), before + 1, JSON.stringify(c.typed));
    }
  } finally {
    await app.close();
  }
});

test('addresses: the http/https rule on adding, trimming, editing and removing', async () => {
  const refused = 'URL must start with http:// or https://';
  const cases = [
    { typed: 'HTTPS://Example.test/Path', stored: 'HTTPS://Example.test/Path' },
    { typed: '  http://trimmed.test  ', stored: 'http://trimmed.test' },
    { typed: 'https://', stored: 'https://' },
    { typed: 'https://', stored: 'https://' },
    { typed: 'ftp://files.test', error: refused },
    { typed: 'example.test', error: refused },
    { typed: '   ', error: refused },
    { typed: '', error: refused },
  ];
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([{ name: 'Tabs', urls: [] }]) }], 'work');
  try {
    const urls = [];
    for (const c of cases) {
      const before = saves(app);
      const field = app.page.locator('.f1-url-add-input');
      await field.fill(c.typed);
      if (c.error) {
        await app.page.click('.f1-url-add-btn');
        assert.equal(await app.page.textContent('.f1-url-error'), c.error, JSON.stringify(c.typed));
        assert.equal(await app.page.isVisible('.f1-url-error'), true);
        assert.equal(await field.inputValue(), c.typed, 'the field keeps its text');
        assert.equal(saves(app), before);
      } else {
        await field.press('Enter');
        urls.push(c.stored);
        await untilStored(() => storedWindows(app, 'work'), [{ name: 'Tabs', urls }]);
        assert.deepEqual((await sitesView(app)).windows[0].urls, urls);
        assert.equal(await app.page.inputValue('.f1-url-add-input'), '');
        assert.equal(await app.page.isVisible('.f1-url-error'), false);
      }
    }
    assert.deepEqual(await captured(app), urls.map(() => ['url added', { disk_id: 'work', window_name: 'Tabs' }]));
    assert.equal((await sitesView(app)).bar, 'SITES: 4');

    // Editing: an address that passes replaces the old one; one that fails is dropped silently.
    const edits = [
      { typed: ' https://edited.test ', url: 'https://edited.test', saved: true },
      { typed: 'mailto:x@y.test', url: 'https://edited.test', saved: false },
      { typed: '  ', url: 'https://edited.test', saved: false },
    ];
    for (const e of edits) {
      const before = saves(app);
      await app.page.click('.f1-url-item:first-child .f1-url-text');
      await app.page.locator('.f1-url-text-input').fill(e.typed);
      await app.page.locator('.f1-url-text-input').press('Enter');
      await app.page.waitForSelector('.f1-url-text-input', { state: 'detached' });
      urls[0] = e.url;
      await untilStored(() => storedWindows(app, 'work'), [{ name: 'Tabs', urls }]);
      assert.equal((await sitesView(app)).windows[0].urls[0], e.url);
      assert.equal(saves(app), before + (e.saved ? 1 : 0), e.typed);
      assert.equal(await app.page.isVisible('.f1-url-error'), false);
    }

    await app.page.click('.f1-url-item:nth-child(2) .f1-url-remove');
    urls.splice(1, 1);
    await untilStored(() => storedWindows(app, 'work'), [{ name: 'Tabs', urls }]);
    assert.equal((await sitesView(app)).bar, 'SITES: 3');
  } finally {
    await app.close();
  }
});

// Presses the handle of row `from`, moves by `dy` pixels from the press (or
// to the given point) in steps, and releases.
async function dragUrl(app, from, moves) {
  const handle = app.page.locator('.f1-url-item .f1-url-handle').nth(from);
  const box = await handle.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await app.page.mouse.move(x, y);
  await app.page.mouse.down();
  for (const to of moves) await app.page.mouse.move(to.x ?? x, to.y !== undefined ? to.y : y + to.dy);
  await app.page.mouse.up();
}

test('reorder: the lifted row moves an address within its window, small moves change nothing', async () => {
  const start = ['https://a.test', 'https://b.test', 'https://c.test'];
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([{ name: 'Tabs', urls: start }]) }], 'work');
  try {
    const rowBox = async (i) => app.page.locator('.f1-url-item').nth(i).boundingBox();

    // 4 pixels down never lifts the row.
    const press = await app.page.locator('.f1-url-item .f1-url-handle').nth(1).boundingBox();
    await app.page.mouse.move(press.x + 4, press.y + 4);
    await app.page.mouse.down();
    await app.page.mouse.move(press.x + 30, press.y + 8);
    assert.equal(await app.page.locator('.f1-url-placeholder, .is-url-dragging').count(), 0);
    await app.page.mouse.up();
    assert.equal(saves(app), 0);

    // 5 pixels lifts it: a placeholder holds its place, and it floats on the body.
    const handle = await app.page.locator('.f1-url-item .f1-url-handle').nth(1).boundingBox();
    await app.page.mouse.move(handle.x + 4, handle.y + 4);
    await app.page.mouse.down();
    await app.page.mouse.move(handle.x + 4, handle.y + 9);
    assert.deepEqual(await app.page.evaluate(() => ({
      placeholder: document.querySelectorAll('.f1-win-body .f1-url-placeholder').length,
      lifted: document.querySelector('body > .f1-url-item.is-url-dragging')?.dataset.urlIdx,
      bodyClass: document.body.classList.contains('f1-url-dragging'),
    })), { placeholder: 1, lifted: '1', bodyClass: true });
    // Dropped back at its own place: nothing saved.
    await app.page.mouse.up();
    assert.equal(await app.page.locator('.f1-url-placeholder').count(), 0);
    assert.equal(await app.page.evaluate(() => document.body.classList.contains('f1-url-dragging')), false);
    assert.equal(saves(app), 0);
    assert.deepEqual((await sitesView(app)).windows[0].urls, start);

    // The second above the middle of the first: second, first, third; one save.
    const first = await rowBox(0);
    await dragUrl(app, 1, [{ dy: -6 }, { y: first.y + first.height / 2 - 2 }]);
    const moved = ['https://b.test', 'https://a.test', 'https://c.test'];
    await untilStored(() => storedWindows(app, 'work'), [{ name: 'Tabs', urls: moved }]);
    assert.deepEqual((await sitesView(app)).windows[0].urls, moved);
    assert.equal(saves(app), 1);

    // The first to below the last, released over an address text: moved, and no edit field opens.
    const last = await rowBox(2);
    const text = await app.page.locator('.f1-url-item .f1-url-text').nth(2).boundingBox();
    await dragUrl(app, 0, [{ dy: 8 }, { x: text.x + 10, y: last.y + last.height - 2 }]);
    const again = ['https://a.test', 'https://c.test', 'https://b.test'];
    await untilStored(() => storedWindows(app, 'work'), [{ name: 'Tabs', urls: again }]);
    assert.equal(await app.page.locator('.f1-url-text-input').count(), 0);
    assert.equal(saves(app), 2);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('a refused or failed save is told on the action status line', async () => {
  const cases = [
    { name: 'success false', answer: () => ({ success: false, error: 'Disk not found' }), status: 'Not saved: Disk not found' },
    { name: 'rejected call', answer: () => { throw new Error('store is read-only'); }, status: /^Not saved: .*store is read-only/ },
    { name: 'success false without error', answer: () => ({ success: false }), status: 'Not saved: unknown error' },
  ];
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([]) }], 'work');
  try {
    for (const c of cases) {
      app.handle('save_disk_config', c.answer);
      await app.page.click('#f1-add-win-btn');
      await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent.startsWith('Not saved: '));
      const status = await app.page.textContent('#f1-action-status');
      if (c.status instanceof RegExp) assert.match(status, c.status, c.name);
      else assert.equal(status, c.status, c.name);
      // A later save that goes through stored everything: the line goes.
      app.handle('save_disk_config', () => ({ success: true }));
      await app.page.click('#f1-add-win-btn');
      await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent === '');
    }
  } finally {
    await app.close();
  }
});

test('hostile window names and addresses show as text', async () => {
  const name = '<img src=x onerror="window.__hit=1">"\'&';
  const url = 'https://x.test/"><img src=y onerror="window.__hit=2">';
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([{ name, urls: [url] }]) }], 'work');
  try {
    const view = await sitesView(app);
    assert.equal(view.windows[0].name, name);
    assert.deepEqual(view.windows[0].urls, [url]);
    assert.equal(await app.page.getAttribute('.f1-url-text', 'title'), url);
    await app.page.click('.f1-win-header button');
    assert.equal(await app.page.textContent('.f1-confirm-msg'), `Delete window "${name}" and all its URLs?`);
    await app.page.keyboard.press('Escape');
    // A rename field holds the text as it is.
    await app.page.click('.f1-win-name');
    assert.equal(await app.page.inputValue('.f1-win-name-input'), name);
    await app.page.keyboard.press('Enter');
    assert.deepEqual(await app.page.evaluate(() => ({ images: document.querySelectorAll('#f1-sub-sites-body img').length, hit: window.__hit })),
      { images: 0, hit: undefined });
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('frame: headers collapse and expand, and reopening the panel expands all three', async () => {
  const app = await editing([{ id: 'work', name: 'Work', launch: launchWith([]) }], 'work');
  const state = () => app.page.evaluate(() => Array.from(document.querySelectorAll('#f1-sec-config .f1-sub-section'),
    (block) => `${block.classList.contains('expanded')}/${block.querySelector('.f1-sub-hdr').getAttribute('aria-expanded')}`));
  try {
    assert.deepEqual(await state(), ['true/true', 'true/true', 'true/true']);
    await app.page.click('.f1-sub-hdr[data-sub="files"]');
    assert.deepEqual(await state(), ['true/true', 'false/false', 'true/true']);
    await app.page.focus('.f1-sub-hdr[data-sub="sites"]');
    await app.page.keyboard.press(' ');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press(' ');
    assert.deepEqual(await state(), ['false/false', 'false/false', 'true/true'], 'one toggle per key, handlers not stacked');
    await app.page.click('#f1-panel-close');
    await select(app, 'work');
    assert.deepEqual(await state(), ['true/true', 'true/true', 'true/true']);
    await app.page.click('.f1-sub-hdr[data-sub="apps"]');
    assert.deepEqual(await state(), ['true/true', 'true/true', 'false/false'], 'reopened: one toggle per click');
  } finally {
    await app.close();
  }
});
