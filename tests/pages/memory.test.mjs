// What the disk window keeps while it is used: the fan's page turns and the
// side panel's sections opened and closed again leave, after a forced
// collection, as many nodes and listeners as the first round did (the page
// turns also a script heap no larger, give or take a page of cards); and a
// page turn of the same disks in the same room measures no name and lays out
// no page again (that work, once per turn, was most of what a turn left
// behind in WebKitGTK), while a change of names, room or panel does.

// The page's own globals, read inside page.evaluate callbacks.
/* global f1HomeDisks, f1DiskFanPage, f1DiskFanPages, f1ActiveSection, f1DiskPaneFocused, f1OpenSection, f1ClosePanel, f1RenderHome,
   f1DiskPaneItems, loadedDiskId:writable */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, assertClean } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const DISKS = Array.from({ length: 100 }, (_, i) => ({ id: `disk-${String(i).padStart(3, '0')}`, name: `Disk number ${i + 1}`, openCount: 0 }));
const CONFIG = {
  apps: [{ name: 'Editor', path: '/usr/bin/editor' }],
  browserWindows: [{ urls: ['https://example.org'] }],
  externalFiles: [{ name: 'notes.txt', path: '/home/me/notes.txt' }],
};

async function started(disks = DISKS) {
  const app = await openDiskWindow(browser, {
    handlers: { get_disks: () => structuredClone(disks), get_disk_config: () => structuredClone(CONFIG) },
  });
  await app.page.evaluate(() => document.fonts.ready);
  return app;
}

// DOM nodes, JavaScript event listeners and the script heap's bytes in use
// after a full collection.
async function countersAfterCollection(app) {
  const cdp = await app.context.newCDPSession(app.page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return { nodes, jsEventListeners, heap: usedSize };
  } finally {
    await cdp.detach();
  }
}

// The heap in use wanders by some tens of kilobytes between collections of
// the same state; a page of cards with its closures kept on every turn would
// pass this within a few turns.
const HEAP_SLACK = 256 * 1024;

// The side panel's rounds are held to nodes and listeners alone: each one
// also adds its usage events to the analytics queue, which a page without an
// analytics key keeps.
function assertKept(now, then, what, { heap }) {
  assert.deepEqual({ nodes: now.nodes, jsEventListeners: now.jsEventListeners },
    { nodes: then.nodes, jsEventListeners: then.jsEventListeners }, what);
  if (heap) assert.ok(now.heap <= then.heap + HEAP_SLACK, `${what}: heap ${now.heap} bytes, ${then.heap} after the first pass`);
}

// From the first page to the last by Page Down and back by Page Up.
async function pageThrough(app) {
  const pages = await app.page.evaluate(() => f1DiskFanPages.length);
  for (const key of ['PageDown', 'PageUp']) {
    for (let i = 1; i < pages; i++) {
      const before = await app.page.evaluate(() => f1DiskFanPage);
      await app.page.keyboard.press(key);
      await app.page.waitForFunction((b) => f1DiskFanPage !== b, before);
    }
  }
  return 2 * (pages - 1);
}

async function waitPanelClosed(app) {
  await app.page.waitForFunction(() => {
    const panel = document.getElementById('f1-panel');
    return !panel.classList.contains('open') && !panel.classList.contains('is-closing');
  });
}

// DATA of the first disk, then GLOBAL SETTINGS, each opened and closed by mouse.
async function openAndCloseSections(app) {
  await app.page.locator('.f1-disk-card .f1-disk-load-btn').first().click();
  await app.page.waitForFunction(() => f1ActiveSection === 'config' && document.getElementById('f1-panel').classList.contains('open'));
  await app.page.locator('#f1-panel-close').click();
  await waitPanelClosed(app);
  await app.page.locator('#f1-node-t2').click();
  await app.page.waitForFunction(() => f1ActiveSection === 't2' && document.getElementById('f1-panel').classList.contains('open'));
  await app.page.locator('#f1-panel-close').click();
  await waitPanelClosed(app);
}

test('page turns and the side panel keep no nodes or listeners beyond the first round', async () => {
  const app = await started();
  try {
    // The keyboard in the fan, on its first card.
    await app.page.keyboard.press('ArrowDown');
    await app.page.waitForFunction(() => f1DiskPaneFocused === true);

    let turns = await pageThrough(app);
    const afterFirstPass = await countersAfterCollection(app);
    while (turns < 50) turns += await pageThrough(app);
    const afterTurns = await countersAfterCollection(app);
    assertKept(afterTurns, afterFirstPass, `after ${turns} page turns`, { heap: true });

    await openAndCloseSections(app);
    const afterFirstRound = await countersAfterCollection(app);
    for (let i = 1; i < 20; i++) await openAndCloseSections(app);
    assertKept(await countersAfterCollection(app), afterFirstRound, 'after DATA and GLOBAL SETTINGS 20 times', { heap: false });
    assertClean(app);
  } finally {
    await app.close();
  }
});

// What the fan shows now: the cards that can be seen and reached, the
// connectors that can be seen, and how many cards are in the page at all.
const fanNow = (app) => app.page.evaluate(() => {
  const seen = (el) => getComputedStyle(el).visibility === 'visible';
  const page = f1DiskFanPages[f1DiskFanPage];
  const cards = [...document.querySelectorAll('#f1-home-disks .f1-disk-card')];
  return {
    expected: f1HomeDisks.slice(page.start, page.end).map((d) => d.id),
    items: f1DiskPaneItems().map((c) => c.dataset.diskId),
    seen: cards.filter((c) => seen(c.querySelector('.f1-disk-orb-select'))).map((c) => c.dataset.diskId),
    links: [...document.querySelectorAll('#f1-disk-fan-connectors path')].filter(seen).map((p) => p.dataset.diskLinkId),
    highlighted: document.querySelectorAll('.f1-disk-card.kbd-selected').length,
    states: cards.filter((c) => seen(c)).map((c) => c.querySelector('.f1-disk-orb-state').textContent),
    all: cards.length,
  };
});

test('a page turn shows a page drawn before as it was, builds nothing after the first pass, and any other draw starts anew', async () => {
  const app = await started();
  try {
    await app.page.keyboard.press('ArrowDown');
    await app.page.waitForFunction(() => f1DiskPaneFocused === true);
    await pageThrough(app);
    await app.page.evaluate(() => {
      window.__built = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const node of r.addedNodes) if (node.nodeType === 1) window.__built++;
      }).observe(document.getElementById('f1-disk-fan'), { childList: true, subtree: true });
    });
    const pages = await app.page.evaluate(() => f1DiskFanPages.length);
    for (const key of ['PageDown', 'PageUp']) {
      for (let i = 1; i < pages; i++) {
        await app.page.keyboard.press(key);
        const now = await fanNow(app);
        assert.deepEqual(now.items, now.expected, 'the keyboard reaches only the shown page');
        assert.deepEqual(now.seen, now.expected, 'only the shown page can be seen');
        assert.deepEqual(now.links, now.expected, 'only its connectors can be seen');
        assert.equal(now.all, 100, 'every page drawn once');
      }
    }
    assert.equal(await app.page.evaluate(() => window.__built), 0, 'nothing built on the second pass');
    // Keys after a turn move within the shown page.
    await app.page.keyboard.press('PageDown');
    await app.page.keyboard.press('ArrowDown');
    const moved = await fanNow(app);
    assert.equal(moved.highlighted, 1);
    assert.ok(moved.expected.includes(await app.page.evaluate(() => document.querySelector('.f1-disk-card.kbd-selected').dataset.diskId)));

    // A change the kept pages do not show: the next turn draws anew.
    assert.equal(await app.page.evaluate(() => { loadedDiskId = 'disk-000'; return loadedDiskId; }), 'disk-000');
    await app.page.keyboard.press('PageUp');
    const fresh = await fanNow(app);
    assert.equal(fresh.all, fresh.expected.length, 'the other pages dropped');
    assert.equal(fresh.states[0], 'LOADED');

    await app.page.keyboard.press('PageDown');
    await app.page.evaluate(() => f1RenderHome());
    const redrawn = await fanNow(app);
    assert.equal(redrawn.all, redrawn.expected.length, 'a draw drops the kept pages');
    assert.deepEqual(redrawn.seen, redrawn.expected);
    assertClean(app);
  } finally {
    await app.close();
  }
});

// Counts, from now on, the hidden cards that measure the disks' names (one
// that measures a sample of the font is not one of them).
const countProbes = (app) => app.page.evaluate(() => {
  window.__probes = 0;
  const names = new Set(f1HomeDisks.map((d) => d.name));
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.nodeType !== 1) continue;
        const found = node.matches('.f1-disk-size-probe') ? [node] : [...node.querySelectorAll('.f1-disk-size-probe')];
        for (const probe of found) if (names.has(probe.querySelector('.f1-card-name').textContent)) window.__probes++;
      }
    }
  }).observe(document.getElementById('f1-disk-fan'), { childList: true, subtree: true });
});
const probes = (app) => app.page.evaluate(() => window.__probes);

test('a page turn reuses the sizes and pages; new names, room or panel work them out again', async (t) => {
  const cases = [
    { name: 'page turns', change: async (app) => { await app.page.keyboard.press('PageDown'); await app.page.keyboard.press('PageUp'); }, measures: false },
    { name: 'a longer name', change: async (app, disks) => {
      disks[0].name = 'A much longer name for disk one';
      await app.page.evaluate(() => f1RenderHome());
    }, measures: true, sizeOfFirst: 104 },
    { name: 'a narrower window', change: (app) => app.page.setViewportSize({ width: 560, height: 700 }), measures: true },
    { name: 'the side panel opening', change: (app) => app.page.evaluate(() => f1OpenSection('t2')), measures: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const disks = structuredClone(DISKS);
      const app = await openDiskWindow(browser, { handlers: { get_disks: () => structuredClone(disks) } });
      try {
        await app.page.evaluate(() => document.fonts.ready);
        await app.page.keyboard.press('ArrowDown');
        await app.page.waitForFunction(() => f1DiskPaneFocused === true);
        // A draw with every face in, so that the one after the change is comparable.
        await app.page.evaluate(() => f1RenderHome());
        const pagesBefore = await app.page.evaluate(() => { window.__pages = f1DiskFanPages; return f1DiskFanPages.length; });
        await countProbes(app);
        await c.change(app, disks);
        // A relayout after a resize waits for the next frame.
        await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const after = await app.page.evaluate(() => ({
          same: window.__pages === f1DiskFanPages,
          first: getComputedStyle(document.querySelector('.f1-disk-card')).getPropertyValue('--f1-adaptive-orb-size').trim(),
        }));
        if (c.measures) {
          assert.ok(await probes(app) > 0, 'names measured again');
          assert.equal(after.same, false, 'pages built again');
        } else {
          assert.equal(await probes(app), 0, 'no name measured');
          assert.equal(after.same, true, 'the same pages');
          assert.equal(await app.page.evaluate(() => f1DiskFanPages.length), pagesBefore);
        }
        if (c.sizeOfFirst) assert.equal(after.first, `${c.sizeOfFirst}px`);
        assertClean(app);
      } finally {
        await app.page.evaluate(() => typeof f1ClosePanel === 'function' && f1ClosePanel()).catch(() => {});
        await app.close();
      }
    });
  }
});
