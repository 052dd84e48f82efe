// Where the side panel stands when it opens and when it is drawn again, and
// messages that the status line cuts at a narrow window: read whole from the
// tooltip, the live region and the open panel's note.

/* global f1OpenSection, f1ClosePanel, diskId, f1ActiveSection */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, assertClean } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const urls = (host, n) => Array.from({ length: n }, (_, i) => `https://${host}.test/page/${i + 1}`);

// Two disks whose DATA is several panels tall, so every position can be told apart.
function longConfig(id) {
  return {
    id, name: id.toUpperCase(), createdAt: '2026-01-01T00:00:00.000Z',
    launch: {
      apps: Array.from({ length: 8 }, (_, i) => ({ name: `${id} app ${i + 1}`, path: `/usr/bin/${id}-app-${i + 1}` })),
      externalFiles: Array.from({ length: 8 }, (_, i) => ({ name: `${id}-${i + 1}.txt`, path: `/home/u/${id}-${i + 1}.txt`, kind: 'file' })),
      browserWindows: [
        { name: 'Research', urls: urls(`${id}-r`, 10) },
        { name: 'Reading', urls: urls(`${id}-q`, 10) },
      ],
    },
  };
}

const DISKS = [{ id: 'alpha', name: 'ALPHA', openCount: 0 }, { id: 'beta', name: 'BETA', openCount: 0 }];

async function open(options = {}) {
  const app = await openDiskWindow(browser, {
    viewport: options.viewport,
    handlers: {
      get_disks: () => structuredClone(DISKS),
      get_disk_config: ({ diskId: id }) => longConfig(id),
      save_disk_config: () => ({ success: true }),
      get_settings: () => ({
        autoUpdates: true, colorMode: 'system', textScale: 1, theme: 'future1', hideCloseAppsWarningOnEject: false,
        persistentApps: Array.from({ length: 6 }, (_, i) => ({ name: `Keeper ${i + 1}`, path: `/usr/bin/keeper-${i + 1}` })),
      }),
      ...options.handlers,
    },
  });
  return app;
}

// Every running animation and transition jumps to its end.
const settle = (app) => app.page.evaluate(() => {
  for (const a of document.getAnimations()) {
    if (a.effect?.getComputedTiming().iterations !== Infinity) a.finish();
  }
});

// DATA of a disk as a person opens it: the fan, then the disk's DATA button.
const openFan = async (app) => {
  if (!(await app.page.evaluate(() => document.getElementById('f1-disk-fan').classList.contains('open')))) {
    await app.page.click('#f1-node-home');
  }
};

async function openData(app, id) {
  await openFan(app);
  const button = app.page.locator(`.f1-disk-card[data-disk-id="${id}"] .f1-disk-load-btn`);
  // A small window shows one disk a page: page on to it as a person does.
  for (const step of ['#f1-disk-page-prev', '#f1-disk-page-next']) {
    while (await button.count() === 0 && await app.page.isEnabled(step)) await app.page.click(step);
  }
  await button.waitFor();
  await settle(app);
  await button.click();
  await app.page.waitForFunction((want) => diskId === want && f1ActiveSection === 'config' &&
    document.getElementById('f1-panel').classList.contains('open') &&
    document.querySelector('#f1-sub-sites-body .f1-url-text')?.textContent.includes(want), id);
  await settle(app);
}

const scrollPanelToEnd = (app) => app.page.evaluate(() => {
  const body = document.getElementById('f1-panel-body');
  body.scrollTop = body.scrollHeight;
  return body.scrollTop;
});

// The panel body's position, and whether the element's top lies inside its view.
const panelView = (app, selector) => app.page.evaluate((sel) => {
  const body = document.getElementById('f1-panel-body');
  const view = body.getBoundingClientRect();
  const el = document.querySelector(sel);
  const r = el ? el.getBoundingClientRect() : null;
  return { scrollTop: body.scrollTop, inView: !!r && r.top >= view.top && r.bottom <= view.bottom };
}, selector);

test('a section opened, or DATA of another disk, shows the panel from its top', async () => {
  const openSettings = async (app) => {
    await app.page.evaluate(() => f1OpenSection('t2'));
    await app.page.waitForSelector('#f1-sec-t2 #f1-appearance-row');
  };
  const cases = [
    {
      name: 'GLOBAL SETTINGS after DATA scrolled to its end',
      prepare: (app) => openData(app, 'alpha'),
      then: openSettings,
      first: '#f1-sec-t2 .f1-section-label',
    },
    {
      name: 'DATA of another disk after DATA scrolled to its end',
      prepare: (app) => openData(app, 'alpha'),
      then: (app) => openData(app, 'beta'),
      first: '#f1-sub-sites .f1-sub-hdr',
    },
    {
      name: 'DATA after GLOBAL SETTINGS scrolled to its end',
      prepare: openSettings,
      then: (app) => openData(app, 'alpha'),
      first: '#f1-sub-sites .f1-sub-hdr',
    },
    {
      name: 'GLOBAL SETTINGS closed at its end and opened again',
      prepare: openSettings,
      then: async (app) => {
        await app.page.evaluate(() => f1ClosePanel());
        await openSettings(app);
      },
      first: '#f1-sec-t2 .f1-section-label',
    },
  ];
  // The cases run one after another in one window, each from where the last left it.
  for (const viewport of [{ width: 720, height: 700 }, { width: 400, height: 300 }]) {
    const app = await open({ viewport });
    try {
      for (const c of cases) {
        const at = `${c.name} at ${viewport.width} x ${viewport.height}`;
        await c.prepare(app);
        await settle(app);
        assert.ok(await scrollPanelToEnd(app) > 100, `${at}: the panel scrolls`);
        await c.then(app);
        await settle(app);
        assert.deepEqual(await panelView(app, c.first), { scrollTop: 0, inView: true }, at);
      }
      assertClean(app);
    } finally { await app.close(); }
  }
});

test('re-draws within the same section and disk keep the panel where it stands', async () => {
  const app = await open();
  try {
    await openData(app, 'alpha');
    // The last window's add field, at the end of SITES, brought into view as a person scrolls to it.
    const field = app.page.locator('#f1-sub-sites-body .f1-win-block').last().locator('.f1-url-add-input');
    await field.scrollIntoViewIfNeeded();
    const before = await panelView(app, '#f1-sub-sites-body .f1-win-block:last-child .f1-url-add-row');
    assert.ok(before.scrollTop > 100 && before.inView, JSON.stringify(before));
    await field.fill('https://added.test/');
    await field.press('Enter');
    await app.waitForInvoke('save_disk_config');
    await app.page.waitForFunction(() => [...document.querySelectorAll('.f1-url-text')].some((el) => el.textContent === 'https://added.test/'));
    assert.deepEqual(await panelView(app, '#f1-sub-sites-body .f1-win-block:last-child .f1-url-add-row'), before, 'after an added address');

    // DATA of the same disk asked for again (the DATA command) draws it again in place.
    await app.page.evaluate(() => f1OpenSection('config'));
    assert.equal((await panelView(app, 'body')).scrollTop, before.scrollTop, 'after DATA of the same disk');

    // A keep-open application removed in GLOBAL SETTINGS scrolled part way
    // (not to its end, where a shorter list would pull the view up anyway).
    await app.page.evaluate(() => f1OpenSection('t2'));
    const settingsAt = await app.page.evaluate(() => { document.getElementById('f1-panel-body').scrollTop = 150; return 150; });
    const remove = '#f1-pa-list .f1-item-card:last-child .f1-pa-remove';
    assert.equal((await panelView(app, remove)).inView, true);
    await app.page.click(remove);
    await app.page.waitForFunction(() => document.querySelectorAll('#f1-pa-list .f1-item-card').length === 5);
    assert.equal((await panelView(app, 'body')).scrollTop, settingsAt, 'after a keep-open app removed');
    assertClean(app);
  } finally { await app.close(); }
});

test('the bug report box opens in view with its field focused', async () => {
  for (const viewport of [{ width: 720, height: 700 }, { width: 400, height: 300 }]) {
    const app = await open({ viewport });
    try {
      await app.page.evaluate(() => f1OpenSection('t2'));
      await app.page.click('#f1-bug-report-btn');
      await app.page.waitForSelector('#f1-bug-report-box');
      await settle(app);
      const got = await app.page.evaluate(() => {
        const view = document.getElementById('f1-panel-body').getBoundingClientRect();
        const box = document.getElementById('f1-bug-report-box').getBoundingClientRect();
        const text = document.getElementById('f1-bug-report-text');
        const r = text.getBoundingClientRect();
        const fits = box.height <= view.height;
        return {
          focused: document.activeElement === text,
          // The whole box where it fits, else its field from the top.
          shown: fits ? box.top >= view.top && box.bottom <= view.bottom + 0.5 : r.top >= view.top && r.top < view.bottom,
        };
      });
      assert.deepEqual(got, { focused: true, shown: true }, `${viewport.width} x ${viewport.height}`);
      assertClean(app);
    } finally { await app.close(); }
  }
});

// What a person can read of a message: the text shown, cut or not, its
// tooltip, and what the accessibility tree gives a screen reader.
const readable = (app, selector) => app.page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return {
    text: el.textContent,
    title: el.getAttribute('title'),
    cut: el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5,
    shown: el.checkVisibility(),
  };
}, selector);

test('a refused DATA save is readable whole: tooltip, live region and the panel note', async () => {
  const error = 'The disk was removed by another window while you were editing it';
  const full = `Not saved: ${error}`;
  let answer = () => ({ success: false, error });
  const app = await open({ handlers: { save_disk_config: () => answer() } });
  try {
    await openData(app, 'alpha');
    await app.page.click('#f1-add-win-btn');
    await app.page.waitForFunction((want) => document.getElementById('f1-action-status').textContent === want, full);

    // The status line keeps its narrow width: cut on screen, whole in its tooltip.
    assert.deepEqual(await readable(app, '#f1-action-status'), { text: full, title: full, cut: true, shown: true });
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.getElementById('f1-action-status')).maxWidth), '84px');
    // The live region is read as a whole when it changes.
    assert.equal(await app.page.getAttribute('#f1-action-status', 'aria-atomic'), 'true');
    const spoken = await app.page.locator('#f1-action-status').ariaSnapshot();
    assert.ok(spoken.includes(`status "${full}"`), spoken);
    // And the open panel says it whole, where the panel has room.
    assert.deepEqual(await readable(app, '#f1-data-status'), { text: full, title: full, cut: false, shown: true });
    assert.equal((await panelView(app, '#f1-data-status')).inView, true);

    // Another disk's DATA does not carry this disk's failure.
    await openData(app, 'beta');
    assert.equal(await app.page.evaluate(() => document.getElementById('f1-data-status').checkVisibility()), false);
    await openData(app, 'alpha');
    assert.equal((await readable(app, '#f1-data-status')).text, full);

    // A later save that goes through takes the message, its tooltip and the note away.
    answer = () => ({ success: true });
    await app.page.click('#f1-add-win-btn');
    await app.page.waitForFunction(() => document.getElementById('f1-action-status').textContent === '');
    assert.deepEqual(await readable(app, '#f1-action-status'), { text: '', title: null, cut: false, shown: true });
    assert.equal(await app.page.evaluate(() => document.getElementById('f1-data-status').checkVisibility()), false);
    assertClean(app);
  } finally { await app.close(); }
});

test('a refused settings save is readable whole in the panel note and its tooltip', async () => {
  const error = 'the settings file is on a volume that was mounted read-only after start';
  const full = `Not saved: ${error}`;
  const app = await open({ handlers: { save_settings: () => ({ success: false, error }) } });
  try {
    await app.page.evaluate(() => f1OpenSection('t2'));
    await app.page.click('.f1-appearance-btn[data-mode="light"]');
    await app.page.waitForFunction((want) => document.getElementById('f1-settings-status').textContent === want, full);
    assert.deepEqual(await readable(app, '#f1-settings-status'), { text: full, title: full, cut: false, shown: true });
    assert.equal((await panelView(app, '#f1-settings-status')).inView, true);
    assertClean(app);
  } finally { await app.close(); }
});

test('every message of the status line carries its whole text as its tooltip', async () => {
  const moved = 'Clean Sweep could not check the Desktop: the folder is not readable by this user';
  const app = await open({ handlers: { preview_clean_sweep: () => ({ success: false, error: 'the folder is not readable by this user' }) } });
  try {
    await openFan(app);
    await app.page.click('#f1-clean-sweep-btn');
    await app.page.waitForFunction((want) => document.getElementById('f1-action-status').textContent === want, moved);
    assert.deepEqual(await readable(app, '#f1-action-status'), { text: moved, title: moved, cut: true, shown: true });
    assertClean(app);
  } finally { await app.close(); }
});
