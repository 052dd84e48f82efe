// The disk fan: reading the list, orb sizes from the names, pages of orbs
// placed clear of each other, the ring and the bars, the connectors, the
// page controls, the card states, and the relayouts after resizes, the side
// panel and a reorder. Layouts are checked on the rendered boxes.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global diskId:writable, loadedDiskId:writable, launchingDiskId:writable, f1DiskFanPage, f1DiskFanPages,
    f1DiskPaneItems, f1DiskPaneSelectIdx, f1RevealDiskInFan, f1DiskFanPageForIndex, f1DiskPaneSelectedIdx, f1RenderHome, f1RenderDiskFanPage, f1ChangeDiskFanPage,
    f1OpenSection, f1ClosePanel, f1OpenDiskPane, f1CloseDiskPane, f1CaptureDiskFanPositions, f1HomeDisks:writable, f1DiskFanLayoutRAF,
    f1DiskFanPlan:writable */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, deferred, DISK_WINDOW_SIZE, DISK_WINDOW_MINIMUM, assertClean } from './harness.mjs';

const DEFAULT_SIZE = DISK_WINDOW_SIZE;
const MINIMUM_SIZE = DISK_WINDOW_MINIMUM;
// The orb sizes with the name lines each allows, smallest first.
const PROFILES = [
  { size: 76, lines: 2, padding: '15px 9px 18px' },
  { size: 104, lines: 3, padding: '18px 12px 20px' },
  { size: 132, lines: 5, padding: '18px 14px 20px' },
  { size: 160, lines: 7, padding: '18px 16px 20px' },
];
// Rendered boxes are fractional; this much is rounding, not overlap.
const SLACK = 0.5;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const disksNamed = (names) => names.map((name, i) => ({ id: `disk-${String(i).padStart(3, '0')}`, name }));
const shortNames = (n) => Array.from({ length: n }, (_, i) => `Disk ${i + 1}`);
// Names that wrap to three lines: the second orb size.
const longNames = (n) => Array.from({ length: n }, (_, i) => `Quarterly archive of disk ${i + 1}`.slice(0, 32));
const summaries = (disks) => disks.map((d) => ({ ...d, openCount: 0 }));
const pad = (n) => String(n).padStart(2, '0');

// Waits until the fan's entrance has played, the web fonts are in and any
// relayout they asked for has run.
async function settle(app) {
  await app.page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await document.fonts.ready;
    await frame();
    await frame();
    while (typeof f1DiskFanLayoutRAF !== 'undefined' && f1DiskFanLayoutRAF !== null) await frame();
    const fan = document.getElementById('f1-disk-fan');
    const finite = document.getAnimations().filter((a) => a.effect && a.effect.target && fan.contains(a.effect.target)
      && Number.isFinite(a.effect.getComputedTiming().endTime));
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });
}

// Opens the page, waits for the end of its start and for the fan to settle.
async function started(options = {}) {
  const app = await openDiskWindow(browser, options);
  await settle(app);
  return app;
}


// The shown page as rendered: cards, obstacles, bars and controls, in window pixels.
function shotOfPage() {
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const circle = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, r: Math.max(r.width, r.height) / 2 };
  };
  const empty = document.querySelector('#f1-home-disks .f1-disk-empty-state');
  return {
    window: { width: innerWidth, height: innerHeight },
    cards: f1DiskPaneItems().map((card) => ({
      id: card.dataset.diskId,
      idx: Number(card.dataset.diskIdx),
      orb: circle(card.querySelector('.f1-disk-orb-select')),
      button: rect(card.querySelector('.f1-disk-load-btn')),
      slot: [card.dataset.slotX, card.dataset.slotY],
    })),
    empty: empty ? {
      circle: circle(empty),
      text: empty.textContent,
      button: empty.querySelector('#f1-empty-new-disk-btn')?.getAttribute('aria-label'),
    } : null,
    obstacles: [...document.querySelectorAll('#f1-nav-circle .f1-node-shell'), document.getElementById('f1-hub')].map(circle),
    dragBar: rect(document.getElementById('f1-drag-bar')),
    statusBar: rect(document.getElementById('f1-sbar')),
    label: document.getElementById('f1-disk-page-label').textContent,
    prevDisabled: document.getElementById('f1-disk-page-prev').disabled,
    nextDisabled: document.getElementById('f1-disk-page-next').disabled,
    links: [...document.querySelectorAll('#f1-disk-fan-connectors path:not(.is-kept *)')].map((p) => p.getAttribute('data-disk-link-id')),
    page: f1DiskFanPage,
    pageCount: f1DiskFanPages.length,
    highlighted: f1DiskPaneItems().filter((c) => c.classList.contains('kbd-selected')).map((c) => c.dataset.diskId),
  };
}

const shot = (app) => app.page.evaluate(shotOfPage);

// Distance from a point to a rectangle (0 inside).
function toRect(x, y, r) {
  const nx = Math.max(r.left, Math.min(x, r.right));
  const ny = Math.max(r.top, Math.min(y, r.bottom));
  return Math.hypot(x - nx, y - ny);
}

const rectsMeet = (a, b) => a.left < b.right - SLACK && b.left < a.right - SLACK && a.top < b.bottom - SLACK && b.top < a.bottom - SLACK;

// No orb or DATA button meets another card's, none meets the ring's circles
// or the hub (unless `ringAllowed`), and all lie inside the window between the bars.
function assertClear(s, { ringAllowed = false, what = '' } = {}) {
  const shapes = s.cards.map((c) => ({ name: `${what} card ${c.idx}`, ...c }));
  if (s.empty) shapes.push({ name: `${what} empty state`, orb: s.empty.circle, button: null });
  for (const [i, a] of shapes.entries()) {
    const box = { left: a.orb.x - a.orb.r, right: a.orb.x + a.orb.r, top: a.orb.y - a.orb.r, bottom: a.orb.y + a.orb.r };
    for (const b of [box, a.button].filter(Boolean)) {
      assert.ok(b.left >= -SLACK && b.right <= s.window.width + SLACK, `${a.name} inside the window: ${JSON.stringify(b)}`);
      assert.ok(b.top >= s.dragBar.bottom - SLACK, `${a.name} below the drag bar: ${JSON.stringify(b)}`);
      assert.ok(b.bottom <= s.statusBar.top + SLACK, `${a.name} above the status bar: ${JSON.stringify(b)}`);
    }
    for (const b of shapes.slice(i + 1)) {
      assert.ok(Math.hypot(a.orb.x - b.orb.x, a.orb.y - b.orb.y) >= a.orb.r + b.orb.r - SLACK, `${a.name} and ${b.name} overlap`);
      if (a.button) assert.ok(toRect(b.orb.x, b.orb.y, a.button) >= b.orb.r - SLACK, `${a.name}'s DATA button on ${b.name}`);
      if (b.button) assert.ok(toRect(a.orb.x, a.orb.y, b.button) >= a.orb.r - SLACK, `${b.name}'s DATA button on ${a.name}`);
      if (a.button && b.button) assert.ok(!rectsMeet(a.button, b.button), `DATA buttons of ${a.name} and ${b.name} overlap`);
    }
    if (ringAllowed) continue;
    for (const o of s.obstacles) {
      assert.ok(Math.hypot(a.orb.x - o.x, a.orb.y - o.y) >= a.orb.r + o.r - SLACK, `${a.name} on the ring at ${o.x},${o.y}`);
      if (a.button) assert.ok(toRect(o.x, o.y, a.button) >= o.r - SLACK, `${a.name}'s DATA button on the ring at ${o.x},${o.y}`);
    }
  }
}

// Every page in turn, through the next button: returns each page's shot.
async function allPages(app) {
  const pages = [await shot(app)];
  while (!pages[pages.length - 1].nextDisabled) {
    await app.page.evaluate(() => document.getElementById('f1-disk-page-next').click());
    pages.push(await shot(app));
    assert.ok(pages.length <= 100, 'the pages come to an end');
  }
  return pages;
}

// --- Layouts of disks from the store ------------------------------------------------------

// `pages`: the disks on each page, when the case fixes them. In the smallest
// window no orb clears the ring, so each page holds one disk wherever it is
// least in the way.
const LAYOUTS = [
  ...[[0, []], [1, [1]], [5, [5]], [16, [16]], [17, [16, 1]], [40, [16, 16, 8]]].map(([n, pages]) => ({
    n, pages, viewport: DEFAULT_SIZE, names: shortNames,
  })),
  ...[0, 1, 5, 16, 17, 40].map((n) => ({
    n, pages: Array(n).fill(1), viewport: MINIMUM_SIZE, names: shortNames, ringAllowed: true,
  })),
  // Three-line names make larger orbs; first fit leaves some without a place
  // and the bounded search puts the page on its grid.
  { n: 16, viewport: DEFAULT_SIZE, names: longNames, size: 104, onSearchGrid: true },
  { n: 40, viewport: DEFAULT_SIZE, names: longNames, size: 104 },
];

for (const row of LAYOUTS) {
  const title = `${row.n} disks from the store${row.names === longNames ? ' with long names' : ''} at ${row.viewport.width}x${row.viewport.height}`;
  test(`layout: ${title} — each once in saved order, on clear pages inside the window`, async () => {
    const disks = disksNamed(row.names(row.n));
    const app = await started({ native: true, store: { disks }, viewport: row.viewport });
    try {
      await app.page.evaluate(() => { window.__created = 0; window.f1CreateDisk = () => { window.__created++; }; });
      const pages = await allPages(app);
      assert.deepEqual(pages.flatMap((p) => p.cards.map((c) => c.id)), disks.map((d) => d.id), 'every disk once, in saved order');
      assert.deepEqual(pages.flatMap((p) => p.cards.map((c) => c.idx)), disks.map((d, i) => i), 'list positions');
      if (row.pages) assert.deepEqual(pages.map((p) => p.cards.length), row.pages.length ? row.pages : [0]);
      assert.ok(pages.every((p) => p.cards.length <= 16), 'at most 16 on a page');

      let first = 1;
      for (const [i, p] of pages.entries()) {
        assertClear(p, { ringAllowed: row.ringAllowed && p.cards.length <= 1, what: `page ${i}` });
        assert.equal(p.pageCount, pages.length);
        assert.equal(p.page, i);
        assert.equal(p.prevDisabled, i === 0, 'previous button');
        assert.equal(p.nextDisabled, i === pages.length - 1, 'next button');
        assert.deepEqual(p.links, p.empty ? [null] : p.cards.map((c) => c.id), 'one connector per orb (or the empty state), in page order');
        if (row.n > 0) {
          assert.equal(p.label, `${pad(first)}\u2013${pad(first + p.cards.length - 1)} / ${row.n}`);
          first += p.cards.length;
        }
        if (row.size) assert.ok(p.cards.every((c) => Math.abs(c.orb.r * 2 - row.size) < 1), `orbs of ${row.size} px`);
      }
      if (row.onSearchGrid) {
        // Slots of the search are on its 20 px grid or at the edges of the room.
        const page = pages[0];
        const onGrid = (v) => Math.abs(v / 20 - Math.round(v / 20)) < 1e-6;
        const edge = (v, size, room) => Math.abs(v - (size / 2 + 22)) < 1e-6 || Math.abs(v - (room - size / 2 - 22)) < 1e-6;
        const room = await app.page.evaluate(() => document.getElementById('f1-disk-fan').getBoundingClientRect().toJSON());
        for (const c of page.cards) {
          const [x, y] = c.slot.map(Number);
          assert.ok(onGrid(x) || edge(x, row.size, room.width), `slot x ${x} on the search grid`);
          assert.ok(onGrid(y) || edge(y, row.size, room.height), `slot y ${y} on the search grid`);
        }
      }

      if (row.n === 0) {
        const [p] = pages;
        assert.equal(p.label, '0 / 0');
        assert.ok(p.empty, 'the empty state');
        assert.equal(p.empty.text, 'NO DISKS+');
        assert.equal(p.empty.button, 'Create your first disk');
        assert.equal(await app.page.evaluate(() => document.querySelectorAll('#f1-disk-fan-connectors path:not(.is-kept *)').length), 1, 'one connector');
        await app.page.evaluate(() => document.getElementById('f1-empty-new-disk-btn').click());
        assert.equal(await app.page.evaluate(() => window.__created), 1, '"+" creates a disk');
      } else {
        assert.ok(pages.every((p) => p.empty === null), 'no empty state');
      }
      assertClean(app);
    } finally {
      await app.close();
    }
  });
}

// --- Names -------------------------------------------------------------------------------------

const HEBREW = 'שלום לכל החברים בצוות הפיתוח הזה'; // 32 code units, right to left
const MIXED = 'مرحبا 👋 Tobbin ⚙️ دیسک من'; // right to left with emoji
const NAMES = [
  { name: 'A', size: 76, lines: 1 },
  { name: 'W'.repeat(32), broken: true },
  { name: '😀'.repeat(16) },
  { name: HEBREW },
  { name: MIXED },
  { name: '<b>&"Q\'</b>' },
  // Longer than any disk command lets through, but a store may hold it.
  { name: 'W'.repeat(100), size: 160, clipped: true },
  { name: 'Twin' },
  { name: 'Twin' },
];

test('names: each orb takes the first size that shows its name whole, broken and clipped inside the orb', async () => {
  assert.equal(HEBREW.length, 32);
  const disks = disksNamed(NAMES.map((n) => n.name));
  const app = await started({ native: true, store: { disks }, viewport: DEFAULT_SIZE });
  try {
    // Which names the sizes are measured on, and how often.
    const measured = await app.page.evaluate(() => {
      const names = [];
      const original = window.f1DiskNameIsClipped;
      window.f1DiskNameIsClipped = (card) => {
        if (card.classList.contains('f1-disk-size-probe')) names.push(card.querySelector('.f1-card-name').textContent);
        return original(card);
      };
      // A draw that measures: the sizes of the last one are kept while nothing changes.
      if (f1DiskFanPlan !== null) f1DiskFanPlan = null;
      f1RenderDiskFanPage();
      window.f1DiskNameIsClipped = original;
      return names;
    });
    assert.equal(measured.filter((n) => n === 'Twin').length, 1, 'equal names are measured once');

    const cards = await app.page.evaluate((profiles) => f1DiskPaneItems().map((card) => {
      const orb = card.querySelector('.f1-disk-orb-select');
      const name = card.querySelector('.f1-card-name');
      const clipped = () => name.scrollHeight - name.clientHeight > 1 || name.scrollWidth - name.clientWidth > 1;
      const size = card.offsetWidth;
      const at = profiles.findIndex((p) => p.size === size);
      const set = (p) => {
        card.style.setProperty('--f1-adaptive-orb-size', p.size + 'px');
        card.style.setProperty('--f1-adaptive-name-lines', String(p.lines));
        card.style.setProperty('--f1-adaptive-orb-padding', p.padding);
      };
      const clippedAt = at > 0 ? (set(profiles[at - 1]), clipped()) : null;
      if (at > 0) set(profiles[at]);

      const o = orb.getBoundingClientRect();
      const centre = { x: o.left + o.width / 2, y: o.top + o.height / 2 };
      const n = name.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(name);
      // The visible part of each line box: what a clipped name still shows.
      const lines = [...range.getClientRects()]
        .map((r) => ({ left: Math.max(r.left, n.left), right: Math.min(r.right, n.right), top: Math.max(r.top, n.top), bottom: Math.min(r.bottom, n.bottom) }))
        .filter((r) => r.right > r.left && r.bottom > r.top);
      const corners = lines.flatMap((r) => [[r.left, r.top], [r.right, r.top], [r.left, r.bottom], [r.right, r.bottom]]);
      return {
        text: name.textContent,
        elements: name.childElementCount,
        label: orb.getAttribute('aria-label'),
        size,
        lines: getComputedStyle(card).getPropertyValue('--f1-adaptive-name-lines').trim(),
        clipped: clipped(),
        clippedAt,
        overflow: getComputedStyle(name).overflow,
        lineCount: new Set(lines.map((r) => Math.round(r.top))).size,
        widest: Math.max(0, ...lines.map((r) => r.right - r.left)),
        nameWidth: name.clientWidth,
        // How far any visible text lies outside the orb's circle.
        spill: Math.max(0, ...corners.map(([x, y]) => Math.hypot(x - centre.x, y - centre.y) - o.width / 2)),
        nameInside: n.left >= o.left - 0.5 && n.right <= o.right + 0.5 && n.top >= o.top - 0.5 && n.bottom <= o.bottom + 0.5,
      };
    }), PROFILES);

    assert.equal(cards.length, NAMES.length);
    for (const [i, row] of NAMES.entries()) {
      const c = cards[i];
      const what = `name ${JSON.stringify(row.name)}`;
      assert.equal(c.text, row.name, `${what} is shown whole, as text`);
      assert.equal(c.elements, 0, `${what} makes no markup`);
      assert.ok(c.label.startsWith(`Load ${row.name}. Position ${i + 1} of ${NAMES.length}. `), `${what}: ${c.label}`);
      const profile = PROFILES.find((p) => p.size === c.size);
      assert.ok(profile, `${what}: an orb size of the table, not ${c.size}`);
      assert.equal(c.lines, String(profile.lines));
      if (row.size) assert.equal(c.size, row.size, what);
      if (row.clipped) {
        assert.equal(c.clipped, true, `${what} is clipped even at the largest size`);
      } else {
        assert.equal(c.clipped, false, `${what} shows whole at ${c.size}`);
        assert.ok(c.lineCount <= profile.lines, `${what}: ${c.lineCount} lines`);
      }
      if (c.size > 76) assert.equal(c.clippedAt, true, `${what} would be clipped one size smaller`);
      if (row.lines) assert.equal(c.lineCount, row.lines, `${what} lines`);
      if (row.broken) {
        assert.ok(c.lineCount > 1, `${what} is broken into lines`);
        assert.ok(c.widest <= c.nameWidth + 0.5, `${what}: no line wider than the name`);
      }
      assert.equal(c.overflow, 'hidden', `${what}: the clamped rest is hidden`);
      assert.ok(c.nameInside, `${what}: the name's box is inside the orb`);
      assert.ok(c.spill <= 0.5, `${what}: text ${c.spill} px outside the orb`);
    }
    assert.equal(cards[7].size, cards[8].size, 'equal names get the same size');
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Reading the list ------------------------------------------------------------------------

test('overlapping renders: only the newest draws; a slow older answer and a rejected read draw nothing', async () => {
  const older = disksNamed(['Old A', 'Old B', 'Old C']);
  const newer = disksNamed(['New A', 'New B']).map((d) => ({ ...d, id: d.id + '-new' }));
  const app = await started({ handlers: { get_disks: () => summaries(disksNamed(['Start'])) } });
  try {
    const slow = deferred();
    let calls = 0;
    app.handle('get_disks', () => (++calls === 1 ? slow.promise : summaries(newer)));
    await app.page.evaluate(() => {
      window.__first = f1RenderHome({}).then(() => 'superseded');
      return f1RenderHome({});
    });
    const drawn = () => app.page.evaluate(() => ({
      cards: f1DiskPaneItems().map((c) => c.dataset.diskId),
      list: f1HomeDisks.map((d) => d.id),
      label: document.getElementById('f1-disk-page-label').textContent,
    }));
    const expected = { cards: newer.map((d) => d.id), list: newer.map((d) => d.id), label: '01\u201302 / 2' };
    assert.deepEqual(await drawn(), expected, 'the newer answer is drawn');

    slow.resolve(summaries(older));
    assert.equal(await app.page.evaluate(() => window.__first), 'superseded', 'the older render ends without drawing');
    assert.deepEqual(await drawn(), expected, 'the older answer never draws');

    app.handle('get_disks', () => { throw new Error('store unreadable'); });
    const outcome = await app.page.evaluate(() => f1RenderHome({}).then(() => 'resolved', (e) => 'rejected: ' + e));
    assert.equal(outcome, 'rejected: store unreadable');
    assert.deepEqual(await drawn(), expected, 'a failed read keeps what the fan showed');
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Card states ---------------------------------------------------------------------------------

const STATES = [
  {
    what: 'selected, loaded and loading disks',
    set: { diskId: 'disk-001', loadedDiskId: 'disk-002', launchingDiskId: 'disk-003' },
    cards: {
      'disk-000': { classes: [], line: '', spoken: 'Ready.', title: 'Load Alpha', busy: 'false', current: null, link: [] },
      'disk-001': { classes: ['is-selected'], line: 'EDITING', spoken: 'Editing data.', title: 'Load Beta', busy: 'false', current: null, link: ['is-selected'] },
      'disk-002': { classes: ['is-loaded'], line: 'LOADED', spoken: 'Currently loaded.', title: 'Load Gamma', busy: 'false', current: 'true', link: ['is-loaded'] },
      'disk-003': { classes: [], line: 'LOADING', spoken: 'Loading.', title: 'Loading Delta', busy: 'true', current: null, link: [] },
    },
  },
  {
    what: 'one disk both selected and loaded',
    set: { diskId: 'disk-000', loadedDiskId: 'disk-000', launchingDiskId: '' },
    cards: {
      'disk-000': { classes: ['is-selected', 'is-loaded'], line: 'EDIT · LIVE', spoken: 'Editing data and currently loaded.', title: 'Load Alpha', busy: 'false', current: 'true', link: ['is-selected', 'is-loaded'] },
      'disk-001': { classes: [], line: '', spoken: 'Ready.', title: 'Load Beta', busy: 'false', current: null, link: [] },
    },
  },
];

test('card states: the selected, loaded and loading disks show their state on the orb, to assistive technology and on the connector', async () => {
  const disks = disksNamed(['Alpha', 'Beta', 'Gamma', 'Delta']);
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    for (const row of STATES) {
      const cards = await app.page.evaluate(async (set) => {
        diskId = set.diskId;
        loadedDiskId = set.loadedDiskId;
        launchingDiskId = set.launchingDiskId;
        await f1RenderHome({});
        // Drawing reads these and never changes them.
        if ([diskId, loadedDiskId, launchingDiskId].join() !== [set.diskId, set.loadedDiskId, set.launchingDiskId].join()) return null;
        const links = new Map([...document.querySelectorAll('#f1-disk-fan-connectors path:not(.is-kept *)')].map((p) => [p.getAttribute('data-disk-link-id'), p]));
        return Object.fromEntries(f1DiskPaneItems().map((card) => {
          const orb = card.querySelector('.f1-disk-orb-select');
          const data = card.querySelector('.f1-disk-load-btn');
          const states = ['is-selected', 'is-loaded', 'is-selection-entering'];
          return [card.dataset.diskId, {
            classes: states.filter((c) => card.classList.contains(c)),
            line: card.querySelector('.f1-disk-orb-state').textContent,
            slot: card.querySelector('.f1-disk-slot-number').textContent,
            hidden: [card.querySelector('.f1-disk-slot-number'), card.querySelector('.f1-disk-orb-state')].map((e) => e.getAttribute('aria-hidden')),
            label: orb.getAttribute('aria-label'),
            title: orb.title,
            busy: orb.getAttribute('aria-busy'),
            current: orb.getAttribute('aria-current'),
            type: [orb.type, data.type],
            data: [data.textContent, data.title, data.getAttribute('aria-label'), data.getAttribute('aria-controls'), data.getAttribute('aria-expanded')],
            link: states.filter((c) => links.get(card.dataset.diskId).classList.contains(c)),
            // The state rings and borders as drawn.
            ring: getComputedStyle(orb, '::after').borderTopColor,
            border: getComputedStyle(orb).borderTopColor,
          }];
        }));
      }, row.set);
      assert.ok(cards, `${row.what}: drawing leaves the selection, the loaded and the loading disk alone`);
      const ready = cards['disk-000'].classes.length === 0 ? cards['disk-000'] : cards['disk-001'];
      for (const [id, want] of Object.entries(row.cards)) {
        const c = cards[id];
        const position = Number(id.slice(-3)) + 1;
        const name = want.title.replace(/^Load(ing)? /, '');
        assert.deepEqual(c.classes, want.classes, `${row.what}: ${id} classes`);
        assert.equal(c.line, want.line, `${row.what}: ${id} state line`);
        assert.equal(c.slot, pad(position));
        assert.deepEqual(c.hidden, ['true', 'true']);
        assert.equal(c.title, want.title);
        assert.equal(c.label, `${want.title}. Position ${position} of 4. ${want.spoken}`);
        assert.equal(c.busy, want.busy);
        assert.equal(c.current, want.current);
        assert.deepEqual(c.type, ['button', 'button']);
        assert.deepEqual(c.data, ['DATA', `Open data for ${name}`, `Open data for ${name}`, 'f1-panel', 'false']);
        assert.deepEqual(c.link, want.link, `${row.what}: ${id} connector`);
        if (want.classes.includes('is-selected')) assert.notEqual(c.ring, ready.ring, `${row.what}: ${id} has the selected ring`);
        if (want.classes.includes('is-loaded')) assert.notEqual(c.border, ready.border, `${row.what}: ${id} has the loaded border`);
      }
    }

    // With DATA open on the selected disk its DATA button is expanded.
    const expanded = await app.page.evaluate(async () => {
      diskId = 'disk-001';
      f1OpenSection('config');
      await f1RenderHome({});
      return f1DiskPaneItems().map((c) => c.querySelector('.f1-disk-load-btn').getAttribute('aria-expanded'));
    });
    assert.deepEqual(expanded, ['false', 'true', 'false', 'false']);

    // The entering selection shows its plain look first, then the selected one.
    const entering = await app.page.evaluate(async () => {
      f1RenderDiskFanPage({ selectionEnterId: 'disk-001' });
      const card = () => f1DiskPaneItems()[1];
      const link = () => document.querySelector('#f1-disk-fan-connectors path:not(.is-kept *)[data-disk-link-id="disk-001"]');
      const before = [card().classList.contains('is-selection-entering'), link().classList.contains('is-selection-entering')];
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return { before, after: [card().classList.contains('is-selection-entering'), link().classList.contains('is-selection-entering')] };
    });
    assert.deepEqual(entering, { before: [true, true], after: [false, false] });
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Pages ---------------------------------------------------------------------------------------

test('paging: labels and buttons follow the page; the highlight stays only with the edited disk; a shorter list clamps the page', async () => {
  let disks = disksNamed(shortNames(17));
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    const state = () => app.page.evaluate(() => ({
      page: f1DiskFanPage,
      label: document.getElementById('f1-disk-page-label').textContent,
      buttons: [document.getElementById('f1-disk-page-prev').disabled, document.getElementById('f1-disk-page-next').disabled],
      highlighted: f1DiskPaneItems().filter((c) => c.classList.contains('kbd-selected')).map((c) => c.dataset.diskId),
      index: f1DiskPaneSelectedIdx,
    }));
    assert.deepEqual(await state(), { page: 0, label: '01\u201316 / 17', buttons: [true, false], highlighted: [], index: -1 });

    // A highlighted card of the first page does not follow to the second.
    await app.page.evaluate(() => f1DiskPaneSelectIdx(3));
    await app.page.evaluate(() => document.getElementById('f1-disk-page-next').click());
    assert.deepEqual(await state(), { page: 1, label: '17\u201317 / 17', buttons: [false, true], highlighted: [], index: -1 });
    await app.page.evaluate(() => f1ChangeDiskFanPage(1));
    assert.equal((await state()).page, 1, 'no page past the last');

    // The disk being edited is highlighted wherever its page is shown.
    await app.page.evaluate(() => { diskId = 'disk-016'; f1RenderDiskFanPage(); });
    assert.deepEqual((await state()).highlighted, ['disk-016']);
    await app.page.evaluate(() => document.getElementById('f1-disk-page-prev').click());
    assert.deepEqual(await state(), { page: 0, label: '01\u201316 / 17', buttons: [true, false], highlighted: [], index: -1 });
    await app.page.evaluate(() => f1ChangeDiskFanPage(-1));
    assert.equal((await state()).page, 0, 'no page before the first');

    // Revealing a disk picks its page for the next draw and draws nothing.
    const revealed = await app.page.evaluate(() => {
      const before = f1DiskPaneItems().map((c) => c.dataset.diskId).join();
      f1RevealDiskInFan('disk-016');
      return { page: f1DiskFanPage, drawn: f1DiskPaneItems().map((c) => c.dataset.diskId).join() !== before, past: f1DiskFanPageForIndex(99) };
    });
    assert.deepEqual(revealed, { page: 1, drawn: false, past: 1 });

    // An anchor shows the page that holds the disk.
    await app.page.evaluate(() => f1RenderHome({ anchorId: 'disk-016' }));
    assert.equal((await state()).page, 1);
    await app.page.evaluate(() => f1RenderHome({ anchorId: 'no-such-disk', anchorIdx: 2 }));
    assert.equal((await state()).page, 0);

    // On the second page when a disk goes: one page is left, and it is shown.
    await app.page.evaluate(() => { diskId = ''; f1ChangeDiskFanPage(1); });
    disks = disks.slice(1);
    await app.page.evaluate(() => f1RenderHome({}));
    assert.deepEqual(await state(), { page: 0, label: '01\u201316 / 16', buttons: [true, true], highlighted: [], index: -1 });
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Connectors ------------------------------------------------------------------------------------

test('connectors: one curve per orb from beside the DISKS node to just outside the orb; entrances staggered up to nine steps', async () => {
  const disks = disksNamed(shortNames(16));
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    const drawn = await app.page.evaluate(() => {
      // A draw without the entrance, as after a change of the list.
      f1RenderDiskFanPage();
      const fan = document.getElementById('f1-disk-fan').getBoundingClientRect();
      const shell = document.querySelector('#f1-node-home .f1-node-shell').getBoundingClientRect();
      const anchor = { x: shell.left + shell.width / 2 - fan.left, y: shell.top + shell.height / 2 - fan.top };
      const paths = new Map([...document.querySelectorAll('#f1-disk-fan-connectors path:not(.is-kept *)')].map((p) => [p.getAttribute('data-disk-link-id'), p]));
      return {
        viewBox: document.getElementById('f1-disk-fan-svg').getAttribute('viewBox'),
        size: [fan.width, fan.height],
        anchor,
        cards: f1DiskPaneItems().map((card) => {
          const orb = card.getBoundingClientRect();
          const path = paths.get(card.dataset.diskId);
          return {
            centre: { x: orb.left + orb.width / 2 - fan.left, y: orb.top + orb.height / 2 - fan.top },
            slot: { x: Number(card.dataset.slotX), y: Number(card.dataset.slotY) },
            size: card.offsetWidth,
            d: path.getAttribute('d'),
            linkClass: path.getAttribute('class'),
            delay: card.style.getPropertyValue('--f1-fan-delay'),
            linkDelay: path.style.getPropertyValue('--f1-fan-delay'),
          };
        }),
      };
    });
    assert.equal(drawn.viewBox, `0 0 ${drawn.size[0]} ${drawn.size[1]}`);
    const number = String.raw`-?\d+\.\d`;
    const shape = new RegExp(`^M(${number}) (${number}) C${number} ${number}, ${number} ${number}, (${number}) (${number})$`);
    for (const [i, c] of drawn.cards.entries()) {
      assert.ok(Math.hypot(c.centre.x - c.slot.x, c.centre.y - c.slot.y) < 1, `orb ${i} is centred on its slot`);
      const m = c.d.match(shape);
      assert.ok(m, `path ${i}: ${c.d}`);
      const [sx, sy, ex, ey] = m.slice(1).map(Number);
      assert.ok(Math.abs(Math.hypot(sx - drawn.anchor.x, sy - drawn.anchor.y) - 34) < 0.2, `path ${i} starts 34 px out from the DISKS node`);
      assert.ok(Math.abs(Math.hypot(ex - c.slot.x, ey - c.slot.y) - (c.size / 2 + 3)) < 0.2, `path ${i} ends 3 px outside its orb`);
      assert.equal(c.linkClass, 'f1-disk-fan-link is-settled', 'a draw without the entrance settles the links');
      assert.equal(c.delay, `${Math.min(i, 9) * 42}ms`);
      assert.equal(c.linkDelay, c.delay);
    }

    // Opening the fan plays the entrance: neither the list nor the links are settled.
    const opened = await app.page.evaluate(async () => {
      f1CloseDiskPane();
      const drawing = f1OpenDiskPane();
      await drawing;
      return {
        list: document.getElementById('f1-home-disks').classList.contains('is-settled'),
        links: [...document.querySelectorAll('#f1-disk-fan-connectors path:not(.is-kept *)')].filter((p) => p.classList.contains('is-settled')).length,
      };
    });
    assert.deepEqual(opened, { list: false, links: 0 });
    assertClean(app);
  } finally {
    await app.close();
  }
});

// --- Relayouts -----------------------------------------------------------------------------------------

test('a resize relayouts the open fan once, for the new window, keeping the highlighted disk and the focus', async () => {
  const disks = disksNamed(shortNames(16));
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    await app.page.evaluate(() => {
      window.__layouts = 0;
      window.__resizes = 0;
      const original = window.f1LayoutDiskFan;
      window.f1LayoutDiskFan = (...args) => { window.__layouts++; return original(...args); };
      window.addEventListener('resize', () => { window.__resizes++; });
    });
    const counts = () => app.page.evaluate(() => ({ layouts: window.__layouts, resizes: window.__resizes }));
    const frames = () => app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

    // A burst of resize events in one frame lays out once.
    await app.page.evaluate(() => { for (let i = 0; i < 5; i++) window.dispatchEvent(new Event('resize')); });
    await frames();
    assert.deepEqual(await counts(), { layouts: 1, resizes: 5 });

    // The keyboard is on the sixth disk; the window shrinks to its minimum.
    // Every face is loaded first: a face that arrives later lays the fan out again.
    await app.page.evaluate(async () => {
      await Promise.all([...document.fonts].map((face) => face.load()));
      f1DiskPaneSelectIdx(5);
      f1DiskPaneItems()[5].querySelector('.f1-disk-orb-select').focus();
    });
    await app.page.setViewportSize(MINIMUM_SIZE);
    await frames();
    await settle(app);
    // The browser may report one window change as more than one resize, in
    // more than one frame; it is laid out at most once for each.
    const after = await counts();
    assert.ok(after.layouts > 1 && after.layouts - 1 <= after.resizes - 5, `${after.layouts - 1} layouts for ${after.resizes - 5} resizes`);
    const small = await shot(app);
    assert.equal(small.pageCount, 16, 'one disk per page in the smallest window');
    assert.deepEqual(small.cards.map((c) => c.id), ['disk-005'], 'the page of the highlighted disk is shown');
    assert.deepEqual(small.highlighted, ['disk-005']);
    assert.equal(await app.page.evaluate(() => document.activeElement?.closest('.f1-disk-card')?.dataset.diskId), 'disk-005', 'the focus is kept');
    assertClear(small, { ringAllowed: true });

    await app.page.setViewportSize(DEFAULT_SIZE);
    await frames();
    await settle(app);
    const large = await shot(app);
    assert.equal(large.pageCount, 1);
    assert.deepEqual(large.highlighted, ['disk-005']);
    assertClear(large);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('the side panel narrows the fan while it is open or closing; once it has gone the fan spreads again', async () => {
  const disks = disksNamed(shortNames(16));
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    const panelLeft = () => app.page.evaluate(() => innerWidth - document.getElementById('f1-panel').offsetWidth);
    await app.page.evaluate(() => f1OpenSection('t2'));
    const left = await panelLeft();
    const pages = await allPages(app);
    assert.deepEqual(pages.flatMap((p) => p.cards.map((c) => c.id)), disks.map((d) => d.id), 'every disk once, in saved order');
    assert.ok(pages.length > 1, 'fewer orbs fit beside the panel');
    for (const p of pages) {
      assertClear(p);
      for (const c of p.cards) {
        assert.ok(c.orb.x + c.orb.r <= left - 8 + SLACK, `orb ${c.idx} keeps 8 px left of the panel`);
        assert.ok(c.button.right <= left - 8 + SLACK, `DATA button ${c.idx} keeps 8 px left of the panel`);
      }
    }

    // While the panel slides out it still counts; after that the fan spreads.
    const closing = await app.page.evaluate(() => {
      f1ClosePanel();
      return { closing: document.getElementById('f1-panel').classList.contains('is-closing'), pages: f1DiskFanPages.length };
    });
    assert.deepEqual(closing, { closing: true, pages: pages.length });
    await app.page.waitForFunction(() => !document.getElementById('f1-panel').classList.contains('is-closing'));
    assert.equal(await app.page.evaluate(() => f1DiskFanPages.length), 1);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('reorder: the moved cards travel from their old centres, the others stay still', async () => {
  const disks = disksNamed(shortNames(6));
  const app = await started({ handlers: { get_disks: () => summaries(disks) } });
  try {
    const moved = await app.page.evaluate(() => {
      const before = f1CaptureDiskFanPositions();
      const list = f1HomeDisks.slice();
      [list[1], list[2]] = [list[2], list[1]];
      f1HomeDisks = list;
      f1RenderDiskFanPage({ moveFrom: before });
      // The new centre is the slot: the card itself may already be on its way.
      const fan = document.getElementById('f1-disk-fan').getBoundingClientRect();
      return f1DiskPaneItems().map((card) => {
        const was = before.get(card.dataset.diskId);
        return {
          id: card.dataset.diskId,
          reordering: card.classList.contains('is-reordering'),
          from: [parseFloat(card.style.getPropertyValue('--f1-reorder-from-x')), parseFloat(card.style.getPropertyValue('--f1-reorder-from-y'))],
          expected: [was.x - (fan.left + Number(card.dataset.slotX)), was.y - (fan.top + Number(card.dataset.slotY))],
        };
      });
    });
    assert.deepEqual(moved.map((m) => m.reordering), [false, true, true, false, false, false]);
    for (const m of moved.filter((x) => x.reordering)) {
      assert.ok(Math.hypot(m.from[0] - m.expected[0], m.from[1] - m.expected[1]) < 1, `${m.id} starts from its old centre`);
    }
    await app.page.waitForFunction(() => f1DiskPaneItems().every((c) => !c.classList.contains('is-reordering')));
    assertClean(app);
  } finally {
    await app.close();
  }
});
