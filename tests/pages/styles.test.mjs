// The disk window's look (styles.css): the dark and light palettes, the
// fonts, the layers, the frame's regions and the ring's room in small
// windows, the orb geometry the fan layout counts on, the state classes, the
// narrow-window rules of the status bar and reduced motion. Computed styles
// and element boxes, not images.

// The page's own globals, read inside page.evaluate callbacks.
/* global F1_NODES, F1_RADIUS, f1DiskFanLayoutRAF, showLaunchErrorDialog */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, DISK_WINDOW_SIZE, DISK_WINDOW_MINIMUM, assertClean } from './harness.mjs';

const DEFAULT_SIZE = DISK_WINDOW_SIZE;
const MINIMUM_SIZE = DISK_WINDOW_MINIMUM;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the page and waits until its start has run to the end (the last
// step is the mailbox drain), so no start-up step redraws under a test.
async function started(options = {}) {
  const app = await openDiskWindow(browser, options);
  // The start closes the side panel; once that close has finished nothing
  // of it acts on the panel's classes any more.
  await app.page.waitForFunction(() => !document.getElementById('f1-panel').classList.contains('is-closing'));
  return app;
}


const setLight = (app, on) => app.page.evaluate((on) => document.documentElement.classList.toggle('f1-light', on), on);

// Every running animation and transition of the page jumps to its end, so a
// box or colour is read where it comes to rest.
const settle = (app) => app.page.evaluate(() => {
  for (const animation of document.getAnimations()) {
    if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
  }
});

// Disk cards as the fan builds them, in the fan's list, for the orb rules.
// Each fixture: { id, name, classes, x, y, size, lines, padding, delay, fromX, fromY }.
function mountFan({ cards, settled = true, links = [], empty = false }) {
  const list = document.createElement('div');
  list.id = 'f1-home-disks';
  list.setAttribute('role', 'list');
  if (settled) list.classList.add('is-settled');
  cards.forEach((c, i) => {
    const card = document.createElement('div');
    card.className = ['f1-disk-card', ...(c.classes || [])].join(' ');
    card.id = 'card-' + c.id;
    card.setAttribute('role', 'listitem');
    const props = {
      '--f1-fan-x': (c.x ?? 0) + 'px', '--f1-fan-y': (c.y ?? 0) + 'px',
      '--f1-fan-from-x': (c.fromX ?? 0) + 'px', '--f1-fan-from-y': (c.fromY ?? 0) + 'px',
      '--f1-fan-delay': (c.delay ?? 0) + 'ms',
    };
    if (c.size) {
      props['--f1-adaptive-orb-size'] = c.size + 'px';
      props['--f1-adaptive-name-lines'] = String(c.lines);
      props['--f1-adaptive-orb-padding'] = c.padding;
    }
    for (const [k, v] of Object.entries(props)) card.style.setProperty(k, v);
    const orb = document.createElement('button');
    orb.type = 'button';
    orb.className = 'f1-disk-orb-select';
    const slot = document.createElement('span');
    slot.className = 'f1-disk-slot-number';
    slot.textContent = String(i + 1).padStart(2, '0');
    const name = document.createElement('span');
    name.className = 'f1-card-name';
    name.textContent = c.name ?? '';
    const state = document.createElement('span');
    state.className = 'f1-disk-orb-state';
    state.textContent = (c.classes || []).includes('is-selected') ? 'EDITING' : '';
    orb.append(slot, name, state);
    const load = document.createElement('button');
    load.type = 'button';
    load.className = 'f1-disk-load-btn';
    load.textContent = 'DATA';
    card.append(orb, load);
    if ((c.classes || []).includes('is-renaming')) {
      const field = document.createElement('input');
      field.className = 'f1-card-rename';
      field.value = c.name ?? '';
      card.append(field);
    }
    list.append(card);
  });
  if (empty) {
    const state = document.createElement('div');
    state.className = 'f1-disk-empty-state';
    state.id = 'empty-state';
    state.textContent = 'NO DISKS';
    list.append(state);
  }
  document.getElementById('f1-sec-home').replaceChildren(list);
  const group = document.getElementById('f1-disk-fan-connectors');
  group.replaceChildren();
  for (const link of links) {
    const p = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    p.setAttribute('class', ['f1-disk-fan-link', ...(link.classes || [])].join(' '));
    p.id = 'link-' + link.id;
    p.setAttribute('d', 'M 10 10 C 20 20, 30 30, 40 40');
    p.style.setProperty('--f1-fan-delay', (link.delay ?? 0) + 'ms');
    group.append(p);
  }
  document.getElementById('f1-disk-fan').classList.add('open');
}

// The palette: property, dark value, light value.
const PALETTE = [
  ['--f1-bg', '#05070d', '#f2f5f8'],
  ['--f1-panel', '#0b111d', '#ffffff'],
  ['--f1-panel2', 'rgba(10,16,28,0.98)', 'rgba(255,255,255,0.98)'],
  ['--f1-border', 'rgba(129,164,206,0.38)', 'rgba(37,74,116,0.34)'],
  ['--f1-border2', 'rgba(150,190,235,0.74)', 'rgba(22,87,153,0.68)'],
  ['--f1-text', '#c1d0de', '#2d4055'],
  ['--f1-text2', '#dde8f2', '#172a3e'],
  ['--f1-text3', '#f7fbff', '#061523'],
  ['--f1-accent', '#68c5ff', '#005ea8'],
  ['--f1-accent2', '#9bd9ff', '#004f91'],
  ['--f1-focus', '#ffd166', '#8a5a00'],
  ['--f1-glow', 'rgba(104,197,255,0.26)', 'rgba(23,105,192,0.18)'],
  ['--f1-silver', '#d0dce7', '#283f57'],
  ['--f1-chrome', '#f2f7fb', '#061523'],
  ['--f1-dimmer', '#121a28', '#e8eef5'],
  ['--f1-danger', '#ff7a7a', '#b00020'],
  ['--f1-node-bg', 'rgba(6,10,20,0.85)', 'rgba(244,247,251,0.82)'],
  ['--f1-node-bg-active', 'rgba(10,25,50,0.92)', 'rgba(222,235,250,0.95)'],
  ['--f1-node-bg-focus', 'rgba(8,18,38,0.9)', 'rgba(230,240,251,0.92)'],
  ['--f1-node-shadow', '0 0 8px rgba(0,0,0,0.8)', '0 0 8px rgba(40,70,120,0.12)'],
  ['--f1-disk-orb-size', '76px', '76px'],
  ['--f1-disk-highlight-duration', '0.2s', '0.2s'],
];

// What the variants paint: selector, property, dark, light. Fixed colours
// that the light variant replaces, and palette colours as elements use them.
const PAINTED = [
  ['#f1-ui', 'background-color', 'rgb(5, 7, 13)', 'rgb(242, 245, 248)'],
  ['#f1-ui', 'color', 'rgb(193, 208, 222)', 'rgb(45, 64, 85)'],
  ['#f1-drag-bar', 'background-color', 'rgba(4, 5, 10, 0.7)', 'rgba(244, 247, 251, 0.82)'],
  ['#f1-sbar', 'background-color', 'rgba(4, 5, 10, 0.9)', 'rgba(244, 247, 251, 0.9)'],
  ['#f1-disk-name', 'color', 'rgb(242, 247, 251)', 'rgb(6, 21, 35)'],
  ['#f1-hub-text', 'color', 'rgb(208, 220, 231)', 'rgb(40, 63, 87)'],
  ['#f1-hub-inner', 'background-color', 'rgba(6, 10, 20, 0.85)', 'rgba(244, 247, 251, 0.82)'],
  ['#f1-panel', 'background-color', 'rgba(10, 16, 28, 0.98)', 'rgba(255, 255, 255, 0.98)'],
  ['#f1-panel', 'box-shadow', 'rgba(0, 0, 0, 0.7) -5px 0px 30px 0px', 'rgba(40, 70, 120, 0.18) -5px 0px 30px 0px'],
  ['#f1-release-popover', 'background-color', 'rgba(4, 5, 10, 0.98)', 'rgba(255, 255, 255, 0.98)'],
  ['#f1-release-popover', 'box-shadow', 'rgba(0, 0, 0, 0.4) 0px 12px 28px 0px, rgba(58, 159, 223, 0.16) 0px 0px 18px 0px',
    'rgba(38, 50, 68, 0.18) 0px 12px 28px 0px, rgba(58, 159, 223, 0.12) 0px 0px 18px 0px'],
  ['#card-a .f1-disk-load-btn', 'background-color', 'rgb(11, 17, 29)', 'rgb(255, 255, 255)'],
  ['#card-a .f1-disk-load-btn', 'color', 'rgb(155, 217, 255)', 'rgb(6, 21, 35)'],
  ['#card-a .f1-disk-load-btn', 'border-top-color', 'rgba(129, 164, 206, 0.38)', 'rgba(0, 0, 0, 0)'],
  ['#card-a .f1-disk-orb-select', 'border-top-color', 'rgba(150, 190, 235, 0.74)', 'rgba(22, 87, 153, 0.68)'],
  // The panel controls' light overrides, on stand-ins of those controls.
  ['#fx-input', 'background-color', null, 'rgba(255, 255, 255, 0.85)'],
  ['#fx-card', 'background-color', null, 'rgba(208, 226, 247, 0.95)'],
  ['#fx-card', 'border-top-color', null, 'rgba(23, 105, 192, 0.7)'],
  ['#fx-button', 'background-color', null, 'rgba(202, 224, 246, 0.95)'],
  ['#fx-danger', 'background-color', null, 'rgba(250, 224, 224, 0.95)'],
  ['#fx-chip', 'color', null, 'rgba(23, 105, 192, 0.9)'],
  ['#fx-block', 'background-color', null, 'rgba(255, 255, 255, 0.6)'],
  ['#fx-sub .f1-sub-hdr', 'color', null, 'rgba(35, 75, 130, 0.9)'],
  ['#fx-sub .f1-sub-count', 'color', null, 'rgb(31, 74, 122)'],
];

test('every palette property takes its dark value, its light value under f1-light, and its dark value again', async () => {
  const app = await started();
  try {
    await app.page.evaluate(mountFan, { cards: [{ id: 'a', name: 'Alpha', x: 200, y: 200 }] });
    await app.page.evaluate(() => {
      const panel = document.getElementById('f1-panel-body');
      panel.insertAdjacentHTML('beforeend', `
        <input id="fx-input" class="f1-input">
        <div id="fx-card" class="f1-item-card kbd-selected"></div>
        <button id="fx-button" class="f1-btn kbd-selected"></button>
        <button id="fx-danger" class="f1-btn f1-btn-danger kbd-selected"></button>
        <button id="fx-chip" class="f1-openwith-btn f1-openwith-set"></button>
        <div id="fx-block" class="f1-win-block"></div>
        <div id="fx-sub" class="f1-sub-section"><div class="f1-sub-hdr"><span class="f1-sub-count">2</span></div></div>`);
    });
    // Read with the side panel open, as they are seen: a closed panel's
    // contents are skipped, so the palette changes while it is closed and
    // must show once it opens.
    const sidePanelOpen = (open) => app.page.evaluate((open) => document.getElementById('f1-panel').classList.toggle('open', open), open);
    const read = async () => {
      await sidePanelOpen(true);
      await settle(app);
      const result = await app.page.evaluate(({ palette, painted }) => {
        const root = getComputedStyle(document.documentElement);
        return {
          palette: palette.map(([name]) => [name, root.getPropertyValue(name).replace(/\s+/g, ' ').replace(/\s*([(),])\s*/g, '$1').trim()]),
          painted: painted.map(([selector, property]) => [selector, property, getComputedStyle(document.querySelector(selector)).getPropertyValue(property)]),
        };
      }, { palette: PALETTE, painted: PAINTED });
      await sidePanelOpen(false);
      return result;
    };
    const expect = (light) => ({
      palette: PALETTE.map(([name, dark, lightValue]) => [name, light ? lightValue : dark]),
      painted: PAINTED.map(([selector, property, dark, lightValue]) => [selector, property, light ? lightValue : dark]),
    });
    // Stand-ins of controls styled elsewhere have no dark value to compare here.
    const comparable = (got, want) => ({
      palette: got.palette,
      painted: got.painted.map((row, i) => (want.painted[i][2] === null ? [row[0], row[1], null] : row)),
    });

    await settle(app);
    const dark = await read();
    assert.deepEqual(comparable(dark, expect(false)), expect(false), 'dark');
    await setLight(app, true);
    await settle(app);
    assert.deepEqual(await read(), expect(true), 'light');
    await setLight(app, false);
    await settle(app);
    assert.deepEqual(comparable(await read(), expect(false)), expect(false), 'dark again');
    assertClean(app);
  } finally { await app.close(); }
});

test('fonts: the packed faces first, the named fallbacks, then a generic family; page text is not selectable', async () => {
  const app = await started();
  try {
    await app.page.evaluate(mountFan, { cards: [{ id: 'a', name: 'Alpha', x: 200, y: 200 }] });
    const got = await app.page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const family = (selector) => getComputedStyle(document.querySelector(selector)).fontFamily;
      const body = getComputedStyle(document.body);
      const field = document.createElement('input');
      document.getElementById('f1-panel-body').append(field);
      return {
        ui: root.getPropertyValue('--f1-font-ui').trim(),
        tech: root.getPropertyValue('--f1-font-tech').trim(),
        body: [body.fontFamily, body.fontSize, body.lineHeight, body.userSelect],
        field: getComputedStyle(field).userSelect,
        techUsers: ['.f1-disk-slot-number', '.f1-disk-orb-state', '.f1-disk-load-btn', '#f1-new-disk-btn', '#f1-disk-page-label']
          .map((s) => [s, family(s)]),
        uiUsers: ['#f1-ui', '#f1-hub-text', '#f1-sb-connection', '#f1-ph-title'].map((s) => [s, family(s)]),
      };
    });
    const UI = '"Atkinson Hyperlegible", "Lucida Grande", Verdana, Helvetica, Arial, sans-serif';
    const TECH = '"Atkinson Hyperlegible Mono", "SF Mono", Menlo, Monaco, Consolas, monospace';
    assert.equal(got.ui, UI);
    assert.equal(got.tech, TECH);
    assert.deepEqual(got.body, [UI, '13px', '18.85px', 'none']);
    assert.equal(got.field, 'text');
    for (const [selector, family] of got.techUsers) assert.equal(family, TECH, selector);
    for (const [selector, family] of got.uiUsers) assert.equal(family, UI, selector);
    assertClean(app);
  } finally { await app.close(); }
});

// The ring as the script places it: each node moved out from the centre.
function placeRing() {
  for (const node of F1_NODES) {
    const a = (node.angle * Math.PI) / 180;
    document.getElementById('f1-node-' + node.id).style.transform =
      `translate(${Math.round(F1_RADIUS * Math.cos(a) * 100) / 100}px, ${Math.round(F1_RADIUS * Math.sin(a) * 100) / 100}px)`;
  }
}

// Every part of the ring with its box, and what the pointer meets at the
// middle of each node and of the hub.
function ringBoxes() {
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  const parts = [
    ['hub', document.getElementById('f1-hub')],
    ['svg', document.getElementById('f1-nav-svg')],
    ...[...document.querySelectorAll('.f1-node')].map((n) => [n.id, n.querySelector('.f1-node-shell')]),
    ['settings label', document.querySelector('.f1-label-outside')],
  ];
  const hits = [...document.querySelectorAll('.f1-node:not(.disabled)'), document.getElementById('f1-hub')].map((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return [el.id, Boolean(hit && el.contains(hit))];
  });
  const circle = document.getElementById('f1-nav-circle').getBoundingClientRect();
  return {
    parts: parts.map(([name, el]) => [name, box(el)]),
    hits,
    circle: { width: circle.width, cx: circle.left + circle.width / 2, cy: circle.top + circle.height / 2 },
    dragBar: box(document.getElementById('f1-drag-bar')),
    statusBar: box(document.getElementById('f1-sbar')),
  };
}

test('the ring is whole between the bars, at full size by default and shrunk to fit at the minimum window size', async () => {
  const app = await started();
  try {
    // The ring alone: the fan, which lies over it, is closed.
    await app.page.evaluate(() => document.getElementById('f1-disk-fan').classList.remove('open'));
    const sizes = [
      [DEFAULT_SIZE, 380],
      [{ width: 1300, height: 900 }, 380],
      [{ width: 520, height: 436 }, 380],
      [{ width: 400, height: 300 }, 244],
      [MINIMUM_SIZE, 164],
    ];
    for (const [size, ringWidth] of sizes) {
      const at = `${size.width}x${size.height}`;
      await app.page.setViewportSize(size);
      await app.page.evaluate(placeRing);
      await settle(app);
      const got = await app.page.evaluate(ringBoxes);
      assert.equal(got.dragBar.bottom, 28, at);
      assert.equal(got.statusBar.top, size.height - 28, at);
      assert.ok(Math.abs(got.circle.width - ringWidth) < 0.5, `${at}: ring ${got.circle.width} px wide, expected ${ringWidth}`);
      assert.ok(Math.abs(got.circle.cx - size.width / 2) < 0.5 && Math.abs(got.circle.cy - size.height / 2) < 0.5, `${at}: ring centred`);
      for (const [name, b] of got.parts) {
        const inside = b.left >= -0.5 && b.right <= size.width + 0.5 && b.top >= got.dragBar.bottom - 0.5 && b.bottom <= got.statusBar.top + 0.5;
        assert.ok(inside, `${at}: ${name} ${JSON.stringify(b)} lies outside the room between the bars`);
      }
      assert.deepEqual(got.hits, got.hits.map(([id]) => [id, true]), `${at}: the pointer reaches every node and the hub`);
    }
    assertClean(app);
  } finally { await app.close(); }
});

test('frame regions: the bars, the ring layer, the fan and the side panel take their places', async () => {
  const app = await started();
  try {
    for (const size of [DEFAULT_SIZE, { width: 1300, height: 800 }, { width: 500, height: 400 }, MINIMUM_SIZE]) {
      const at = `${size.width}x${size.height}`;
      await app.page.setViewportSize(size);
      const read = () => app.page.evaluate(() => {
        const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
        const panel = document.getElementById('f1-panel');
        const style = getComputedStyle(panel);
        return {
          ui: box('f1-ui'), dragBar: box('f1-drag-bar'), app: box('f1-app'), fan: box('f1-disk-fan'), statusBar: box('f1-sbar'),
          panel: box('f1-panel'),
          panelState: [style.opacity, style.pointerEvents, style.visibility],
          winButtons: [...document.querySelectorAll('#f1-win-btns button')].map((b) => { const r = b.getBoundingClientRect(); return [r.width, r.height, r.right]; }),
        };
      });
      await app.page.evaluate(() => document.getElementById('f1-panel').classList.remove('open', 'is-closing'));
      await settle(app);
      const closed = await read();
      const { width: w, height: h } = size;
      const panelWidth = Math.min(440, w - 150);
      assert.deepEqual(closed.ui, [0, 0, w, h], at);
      assert.deepEqual(closed.dragBar, [0, 0, w, 28], at);
      assert.deepEqual(closed.app, [0, 28, w, h - 56], at);
      assert.deepEqual(closed.fan, [0, 28, w, h - 56], at);
      assert.deepEqual(closed.statusBar, [0, h - 28, w, 28], at);
      assert.deepEqual(closed.panel, [w, 28, panelWidth, h - 56], `${at}: closed, the panel waits its own width to the right`);
      assert.deepEqual(closed.panelState, ['0', 'none', 'hidden'], at);
      assert.deepEqual(closed.winButtons, [[22, 22, w - 12 - 56], [22, 22, w - 12 - 28], [22, 22, w - 12]], `${at}: window buttons 6 px apart, 12 px in`);

      await app.page.evaluate(() => document.getElementById('f1-panel').classList.add('open'));
      await settle(app);
      const open = await read();
      assert.deepEqual(open.panel, [w - panelWidth, 28, panelWidth, h - 56], `${at}: open`);
      assert.deepEqual(open.panelState, ['1', 'auto', 'visible'], at);

      // Closing: the panel slides out visibly and stops taking the pointer at once.
      await app.page.evaluate(() => { const p = document.getElementById('f1-panel'); p.classList.remove('open'); p.classList.add('is-closing'); });
      await settle(app);
      const closing = await read();
      assert.deepEqual(closing.panelState, ['0', 'none', 'visible'], `${at}: closing`);
    }
    assertClean(app);
  } finally { await app.close(); }
});

test('stacking: the page layers lie above the main layer in their order, and only orbs take the pointer in the fan', async () => {
  const app = await started();
  try {
    const layers = await app.page.evaluate(() => Object.fromEntries(
      ['f1-ui', 'f1-canvas', 'f1-app', 'f1-disk-fan', 'f1-drag-bar', 'f1-panel', 'f1-sbar', 'f1-hub']
        .map((id) => [id, getComputedStyle(document.getElementById(id)).zIndex])));
    assert.deepEqual(layers, {
      'f1-ui': '9000', 'f1-canvas': '1', 'f1-app': '10',
      'f1-disk-fan': '14', 'f1-drag-bar': '20', 'f1-panel': '50', 'f1-sbar': '60', 'f1-hub': '20',
    });
    const ignoring = await app.page.evaluate(() => ['f1-canvas', 'f1-disk-fan', 'f1-disk-fan-svg']
      .map((id) => getComputedStyle(document.getElementById(id)).pointerEvents));
    assert.deepEqual(ignoring, ['none', 'none', 'none']);

    // Every page layer over the hub at once; taken away from the top, each
    // next one must be what the pointer meets there, the hub last.
    const order = await app.page.evaluate(() => {
      const hub = document.getElementById('f1-hub').getBoundingClientRect();
      const x = hub.left + hub.width / 2;
      const y = hub.top + hub.height / 2;
      const over = (el) => Object.assign(el.style, { left: `${x - 40}px`, top: `${y - 20}px`, width: '80px', height: '40px' });
      const dropdown = document.getElementById('app-dropdown');
      dropdown.classList.add('open');
      over(dropdown);
      const menu = document.createElement('div');
      menu.className = 'f1-ctx';
      menu.id = 'fx-menu';
      over(menu);
      const confirm = document.createElement('div');
      confirm.className = 'f1-confirm-overlay';
      confirm.id = 'fx-confirm';
      const row = document.createElement('div');
      row.className = 'f1-url-item is-url-dragging';
      row.id = 'fx-row';
      over(row);
      document.body.append(row, menu, confirm);
      showLaunchErrorDialog(['Editor — not found']);
      document.body.append(row); // a lifted row is moved to the end of the body, after any dialog
      const zOf = (el) => getComputedStyle(el).zIndex;
      // The lifted row lets the pointer through to the rows beneath it; here
      // it takes the pointer, so the point shows what is painted on top.
      const seen = [['fx-row pointer', getComputedStyle(row).pointerEvents]];
      row.style.pointerEvents = 'auto';
      for (const el of [row, document.getElementById('launch-error-overlay'), confirm, menu, dropdown]) {
        const hit = document.elementFromPoint(x, y);
        seen.push([el.id, zOf(el), Boolean(hit && el.contains(hit))]);
        if (el === dropdown) el.classList.remove('open'); else el.remove();
      }
      const hit = document.elementFromPoint(x, y);
      seen.push(['f1-hub', zOf(document.getElementById('f1-hub')), Boolean(hit && document.getElementById('f1-hub').contains(hit))]);
      return seen;
    });
    assert.deepEqual(order, [
      ['fx-row pointer', 'none'],
      ['fx-row', '10020', true],
      ['launch-error-overlay', '10002', true],
      ['fx-confirm', '10002', true],
      ['fx-menu', '10001', true],
      ['app-dropdown', '10000', true],
      ['f1-hub', '20', true],
    ]);

    // Inside the fan: an orb at 2, lifted to 6 when hovered or keyboard-selected, 40 while dragged;
    // its DATA button at 3 and its rename field at 8.
    await app.page.evaluate(mountFan, {
      cards: [
        { id: 'a', name: 'Alpha', x: 90, y: 90 },
        { id: 'b', name: 'Beta', x: 90, y: 250, classes: ['kbd-selected'] },
        { id: 'c', name: 'Gamma', x: 90, y: 410, classes: ['is-dragging', 'kbd-selected'] },
        { id: 'd', name: 'Delta', x: 250, y: 90, classes: ['is-renaming'] },
        { id: 'e', name: 'Epsilon', x: 250, y: 560 },
      ],
    });
    await settle(app);
    await app.page.mouse.move(250 + 0, 560 + 28);
    const fan = await app.page.evaluate(() => {
      const z = (s) => getComputedStyle(document.querySelector(s)).zIndex;
      const card = document.getElementById('card-a').getBoundingClientRect();
      const hit = document.elementFromPoint(card.left + card.width / 2, card.top + card.height / 2);
      // The fan covers the ring; the pointer still reaches a node beside the orbs.
      const node = document.querySelector('#f1-node-t2 .f1-node-shell').getBoundingClientRect();
      const nodeHit = document.elementFromPoint(node.left + node.width / 2, node.top + node.height / 2);
      return {
        z: [z('#card-a'), z('#card-b'), z('#card-c'), z('#card-e'), z('#card-a .f1-disk-load-btn'), z('#card-d .f1-card-rename')],
        orbTakesPointer: Boolean(hit && hit.closest('.f1-disk-orb-select')),
        nodeTakesPointer: Boolean(nodeHit && nodeHit.closest('#f1-node-t2')),
      };
    });
    assert.deepEqual(fan, { z: ['2', '6', '40', '6', '3', '8'], orbTakesPointer: true, nodeTakesPointer: true });
    assertClean(app);
  } finally { await app.close(); }
});

test('orb cards: centred on their slot at each profile size, the DATA button where the fan layout counts on it, names clipped at the profile\'s lines', async () => {
  const app = await started();
  try {
    const PROFILES = [[76, 2, '15px 9px 18px'], [104, 3, '18px 12px 20px'], [132, 5, '18px 14px 20px'], [160, 7, '18px 16px 20px']];
    // Longer than even the largest orb's seven lines.
    const LONG = 'An extraordinarily long disk name that wraps over very many lines indeed, '.repeat(4).trim();
    const cards = PROFILES.flatMap(([size, lines, padding], i) => [
      { id: `short${size}`, name: 'Alpha', x: 100 + i * 170, y: 120, size, lines, padding },
      { id: `long${size}`, name: LONG, x: 100 + i * 170, y: 400, size, lines, padding },
    ]);
    await app.page.setViewportSize({ width: 1300, height: 800 });
    // The resize lays the fan out again in a later frame; the cards mounted
    // here must come after that.
    await app.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await app.page.waitForFunction(() => f1DiskFanLayoutRAF === null);
    await app.page.evaluate(mountFan, { cards });
    await settle(app);
    const got = await app.page.evaluate((ids) => {
      const fan = document.getElementById('f1-disk-fan').getBoundingClientRect();
      return ids.map((id) => {
        const card = document.getElementById('card-' + id);
        const r = card.getBoundingClientRect();
        const orb = card.querySelector('.f1-disk-orb-select').getBoundingClientRect();
        const load = card.querySelector('.f1-disk-load-btn').getBoundingClientRect();
        const name = card.querySelector('.f1-card-name');
        const cx = r.left + r.width / 2 - fan.left;
        const cy = r.top + r.height / 2 - fan.top;
        return {
          id,
          centre: [cx, cy],
          size: [r.width, r.height, orb.width, orb.height],
          // The DATA button relative to the orb's centre: left, right, top, bottom.
          load: [load.left - fan.left - cx, load.right - fan.left - cx, load.top - fan.top - cy, load.bottom - fan.top - cy],
          clipped: name.scrollHeight > name.clientHeight + 1 || name.scrollWidth > name.clientWidth + 1,
          lines: Math.round(name.clientHeight / parseFloat(getComputedStyle(name).lineHeight)),
        };
      });
    }, cards.map((c) => c.id));
    for (const c of cards) {
      const g = got.find((x) => x.id === c.id);
      const s = c.size;
      assert.deepEqual(g.centre, [c.x, c.y], `${c.id}: centred on its slot`);
      assert.deepEqual(g.size, [s, s, s, s], `${c.id}: size`);
      assert.deepEqual(g.load, [-23, 23, s / 2 - 10, s / 2 + 18], `${c.id}: DATA button rectangle`);
      if (c.name === LONG) {
        assert.equal(g.clipped, true, `${c.id}: a name longer than ${c.lines} lines is clipped`);
        assert.equal(g.lines, c.lines, `${c.id}: shows ${c.lines} lines`);
      } else {
        assert.equal(g.clipped, false, `${c.id}: a short name is not clipped`);
      }
    }

    // The probe lies off screen and unseen; a renaming card shows only its field.
    await app.page.evaluate(mountFan, {
      cards: [
        { id: 'probe', name: LONG, classes: ['f1-disk-size-probe'], size: 76, lines: 2, padding: '15px 9px 18px' },
        { id: 'rename', name: 'Delta', x: 300, y: 200, classes: ['is-renaming'] },
      ],
      settled: false,
    });
    await settle(app);
    const hidden = await app.page.evaluate(() => {
      const probe = document.getElementById('card-probe');
      const p = getComputedStyle(probe);
      const card = document.getElementById('card-rename');
      const c = card.getBoundingClientRect();
      const f = card.querySelector('.f1-card-rename').getBoundingClientRect();
      const name = probe.querySelector('.f1-card-name');
      return {
        probe: [probe.getBoundingClientRect().right < 0, p.visibility, p.animationName, name.scrollHeight > name.clientHeight + 1],
        face: [getComputedStyle(card.querySelector('.f1-disk-orb-select')).visibility, getComputedStyle(card.querySelector('.f1-disk-load-btn')).visibility],
        field: [f.width, Math.round(f.left + f.width / 2 - (c.left + c.width / 2)) + 0, Math.round(f.top + f.height / 2 - (c.top + c.height / 2)) + 0, getComputedStyle(card.querySelector('.f1-card-rename')).visibility],
      };
    });
    assert.deepEqual(hidden, {
      probe: [true, 'hidden', 'none', true],
      face: ['hidden', 'hidden'],
      field: [132, 0, 0, 'visible'],
    });
    assertClean(app);
  } finally { await app.close(); }
});

test('state classes of the frame: fan controls in place of the totals, fan and panel states, node states, offline, the release pop-over', async () => {
  const app = await started({ viewport: { width: 1300, height: 800 } });
  try {
    const read = () => app.page.evaluate(() => {
      const cs = (s, pseudo) => getComputedStyle(document.querySelector(s), pseudo);
      const shown = (s) => document.querySelector(s).checkVisibility();
      const popover = document.getElementById('f1-release-popover');
      const label = document.getElementById('f1-sb-version').getBoundingClientRect();
      const pop = popover.getBoundingClientRect();
      return {
        bar: [shown('#f1-disk-fan-controls'), shown('#f1-sb-files'), shown('#f1-sb-apps'), shown('#f1-sb-sites'), cs('#f1-sbar').columnGap],
        fan: [cs('#f1-disk-fan').opacity, cs('#f1-disk-fan').visibility],
        nodes: Object.fromEntries(['config', 't2', 't3', 'home'].map((id) => {
          const node = cs('#f1-node-' + id);
          const shell = cs(`#f1-node-${id} .f1-node-shell`);
          const ring = cs(`#f1-node-${id} .f1-node-shell`, '::after');
          return [id, [node.opacity, node.pointerEvents, shell.borderTopColor, cs(`#f1-node-${id} .f1-glyph`).color, ring.animationName, ring.animationDuration]];
        })),
        dot: [cs('.f1-sdot').backgroundColor, cs('.f1-sdot').animationName, cs('.f1-sdot').animationDuration, cs('#f1-sb-connection').color],
        panelTitle: cs('#f1-ph-title').color,
        popover: [cs('#f1-release-popover').visibility, cs('#f1-release-popover').opacity, pop.width > 0, Math.round(label.top - pop.bottom), Math.round(pop.left - label.left)],
        label: [cs('#f1-sb-version').color, cs('#f1-sb-version').cursor],
      };
    });
    const set = (changes) => app.page.evaluate((changes) => {
      for (const [selector, cls, on] of changes) document.querySelector(selector).classList.toggle(cls, on);
    }, changes);

    await set([['#f1-ui', 'f1-disks-open', false], ['#f1-disk-fan', 'open', false], ['#f1-node-home', 'active', false],
      ['#f1-node-config', 'disabled', true], ['#f1-node-t2', 'focused', false]]);
    await app.page.mouse.move(5, 400);
    await settle(app);
    const before = await read();
    assert.deepEqual(before.bar, [false, true, true, true, '18px']);
    assert.deepEqual(before.fan, ['0', 'hidden']);
    assert.deepEqual(before.nodes.config.slice(0, 2), ['0.2', 'none'], 'disabled DATA');
    assert.deepEqual(before.nodes.t3.slice(0, 2), ['0.2', 'none'], 'the placeholder is always disabled');
    assert.deepEqual(before.nodes.home, ['1', 'auto', 'rgba(129, 164, 206, 0.38)', 'rgb(208, 220, 231)', 'none', '0s']);
    assert.deepEqual(before.dot, ['rgb(104, 197, 255)', 'f1Blink', '2s', 'rgb(193, 208, 222)']);
    assert.deepEqual(before.popover.slice(0, 3), ['hidden', '0', true], 'closed, the pop-over is laid out but unseen');
    assert.equal(before.panelTitle, 'rgb(242, 247, 251)');

    await set([['#f1-ui', 'f1-disks-open', true], ['#f1-disk-fan', 'open', true], ['#f1-node-home', 'active', true],
      ['#f1-node-config', 'disabled', false], ['#f1-node-t2', 'focused', true], ['#f1-sbar', 'is-offline', true],
      ['#f1-panel', 'panel-focused', true]]);
    await app.page.locator('#f1-sb-version').click();
    await settle(app);
    const after = await read();
    assert.deepEqual(after.bar, [true, false, false, false, '9px']);
    assert.deepEqual(after.fan, ['1', 'visible']);
    assert.deepEqual(after.nodes.config.slice(0, 2), ['1', 'auto']);
    assert.deepEqual(after.nodes.home, ['1', 'auto', 'rgb(155, 217, 255)', 'rgb(155, 217, 255)', 'f1NodeRing', '2s'], 'active DISKS with its turning ring');
    assert.deepEqual(after.nodes.t2.slice(2, 5), ['rgba(90, 184, 248, 0.5)', 'rgb(155, 217, 255)', 'none'], 'keyboard focus on GLOBAL SETTINGS');
    assert.deepEqual(after.dot, ['rgb(255, 90, 82)', 'f1Blink', '2s', 'rgb(255, 138, 130)']);
    assert.equal(after.panelTitle, 'rgb(155, 217, 255)');
    assert.deepEqual(after.popover, ['visible', '1', true, 8, 0], 'open: 8 px above the label, left-aligned with it');
    assert.deepEqual(after.label, ['rgb(104, 197, 255)', 'pointer']);
    assertClean(app);
  } finally { await app.close(); }
});

// What the status bar shows at a window width, with the fan open or closed.
function expectedBar(width, fanOpen) {
  const narrow = width <= 640;
  return {
    hint: fanOpen && width > 1200,
    version: width > 860,
    name: !narrow && !(fanOpen && width <= 760),
    connection: !narrow && !(fanOpen && width <= 680),
    dot: !narrow && !(fanOpen && width <= 680),
    totals: !fanOpen && !narrow,
    action: fanOpen && width > 680,
    spacer: !(fanOpen && width <= 680),
    controls: fanOpen,
    gap: narrow ? '8px' : fanOpen ? '9px' : '18px',
    padding: width <= 760 ? '9px' : '18px',
    centred: fanOpen && width <= 680,
    controlsGap: width <= 860 ? '3px' : '5px',
    actionMax: width <= 860 ? '84px' : '160px',
    glyphOnly: fanOpen && width <= 400,
  };
}

test('narrow windows: the status bar sheds items at 1200, 860, 760, 680, 640 and 400 px and what is left fits', async () => {
  const app = await started({ viewport: { width: 1300, height: 600 } });
  try {
    // Long texts where the bar has them, so the fit is tried.
    await app.page.evaluate(() => {
      document.getElementById('f1-sb-name').textContent = 'A VERY LONG LOADED DISK NAME THAT GOES ON';
      document.getElementById('f1-action-status').textContent = 'Could not save disk order';
    });
    const WIDTHS = [1300, 1201, 1200, 861, 860, 761, 760, 681, 680, 641, 640, 401, 400, 300];
    for (const fanOpen of [false, true]) {
      await app.page.evaluate((on) => document.getElementById('f1-ui').classList.toggle('f1-disks-open', on), fanOpen);
      for (const width of WIDTHS) {
        await app.page.setViewportSize({ width, height: 600 });
        const got = await app.page.evaluate(() => {
          const shown = (s) => document.querySelector(s).checkVisibility();
          const cs = (s, pseudo) => getComputedStyle(document.querySelector(s), pseudo);
          const bar = document.getElementById('f1-sbar');
          const buttons = ['#f1-new-disk-btn', '#f1-close-all-btn', '#f1-clean-sweep-btn'].map((s) => {
            const b = document.querySelector(s);
            const r = b.getBoundingClientRect();
            const words = document.createRange();
            words.selectNodeContents(b);
            return { box: [r.width, r.height], wordsWidth: words.getBoundingClientRect().width, glyph: cs(s, '::before').content, glyphSize: cs(s, '::before').fontSize, colour: cs(s).color };
          });
          const barBox = bar.getBoundingClientRect();
          const visible = [...bar.querySelectorAll('*')].filter((el) => el.checkVisibility() && !el.closest('#f1-release-popover'));
          const overflow = visible.filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width > 0 && (r.left < barBox.left - 0.5 || r.right > barBox.right + 0.5);
          }).map((el) => el.id || el.className);
          return {
            actual: {
              hint: shown('#f1-disk-order-hint'),
              version: shown('#f1-sb-version'),
              name: shown('#f1-sb-name'),
              connection: shown('#f1-sb-connection'),
              dot: shown('.f1-sdot'),
              totals: shown('#f1-sb-files') && shown('#f1-sb-apps') && shown('#f1-sb-sites'),
              action: shown('#f1-action-status'),
              spacer: shown('.f1-sb-spacer'),
              controls: shown('#f1-disk-fan-controls'),
              gap: cs('#f1-sbar').columnGap,
              padding: cs('#f1-sbar').paddingLeft,
              centred: cs('#f1-sbar').justifyContent === 'center',
              controlsGap: cs('#f1-disk-fan-controls').columnGap,
              actionMax: cs('#f1-action-status').maxWidth,
              glyphOnly: buttons.every((b) => b.box[0] === 24 && b.box[1] === 24 && b.wordsWidth === 0),
            },
            buttons,
            overflow,
          };
        });
        const at = `${width} px, fan ${fanOpen ? 'open' : 'closed'}`;
        assert.deepEqual(got.actual, expectedBar(width, fanOpen), at);
        assert.deepEqual(got.overflow, [], `${at}: items outside the bar`);
        if (fanOpen && width <= 400) {
          // The glyph's alternative text, where given, is empty.
          assert.deepEqual(got.buttons.map((b) => [b.glyph.replace(/\s*\/\s*""$/, ''), b.glyphSize, b.colour]),
            [['"+"', '11px', 'rgb(221, 232, 242)'], ['"\u23cf"', '11px', 'rgb(221, 232, 242)'], ['"\u2726"', '11px', 'rgb(221, 232, 242)']], at);
        } else if (fanOpen) {
          assert.ok(got.buttons.every((b) => b.box[1] === 20 && b.glyph === 'none' && b.wordsWidth > 0), `${at}: pill buttons with their words`);
        }
      }
    }
    // The buttons keep their own words as their names when only the glyph shows.
    const names = await app.page.locator('#f1-disk-fan-controls').ariaSnapshot();
    for (const name of ['+ NEW', '⏏ EJECT', '✦ SWEEP']) assert.ok(names.includes(`button "${name}"`), `${name} in ${names}`);
    assertClean(app);
  } finally { await app.close(); }
});

// The motion of the page, read from computed styles after a fan with every
// kind of orb and link has been put in place.
async function motion(app) {
  await app.page.evaluate(mountFan, {
    settled: false,
    empty: true,
    cards: [
      { id: 'plain', name: 'Alpha', x: 100, y: 100, delay: 126, fromX: 40, fromY: 20 },
      { id: 'selected', name: 'Beta', x: 250, y: 100, classes: ['is-selected'] },
      { id: 'target', name: 'Gamma', x: 100, y: 300, classes: ['is-drop-target'] },
    ],
    links: [{ id: 'plain', delay: 126 }],
  });
  return app.page.evaluate(() => {
    document.getElementById('f1-node-home').classList.add('active');
    const box = document.createElement('div');
    box.className = 'f1-bug-report-box';
    box.id = 'fx-bug';
    document.getElementById('f1-panel-body').append(box);
    const cs = (s, pseudo) => getComputedStyle(document.querySelector(s), pseudo);
    const anim = (s, pseudo) => { const c = cs(s, pseudo); return [c.animationName, c.animationDuration, c.animationDelay]; };
    const seconds = (text) => text.split(',').map((t) => parseFloat(t) * (t.trim().endsWith('ms') ? 0.001 : 1));
    return {
      highlight: getComputedStyle(document.documentElement).getPropertyValue('--f1-disk-highlight-duration').trim(),
      orbEntry: anim('#card-plain'),
      emptyEntry: anim('#empty-state'),
      linkEntry: anim('#link-plain'),
      fanFade: seconds(cs('#f1-disk-fan').transitionDuration),
      orbHighlight: seconds(cs('#card-plain .f1-disk-orb-select').transitionDuration),
      linkHighlight: seconds(cs('#link-plain').transitionDuration),
      selectedRing: anim('#card-selected .f1-disk-orb-select', '::after'),
      targetRing: anim('#card-target .f1-disk-orb-select', '::after'),
      hub: anim('#f1-hub-ring'),
      activeNode: anim('#f1-node-home .f1-node-shell', '::after'),
      dot: anim('.f1-sdot'),
      panel: seconds(cs('#f1-panel').transitionDuration).slice(0, 2),
      bugBox: anim('#fx-bug'),
    };
  });
}

const KEPT = {
  hub: ['f1HubPulse', '3s', '0s'],
  activeNode: ['f1NodeRing', '2s', '0s'],
  dot: ['f1Blink', '2s', '0s'],
  panel: [0.45, 0.45],
  bugBox: ['f1-bug-report-in', '0.18s', '0s'],
};

test('animations run with their timings; reduced motion makes entries and highlights instant and stops the orbs\' rings, and keeps the rest', async () => {
  const full = await started();
  try {
    const got = await motion(full);
    assert.deepEqual(got, {
      highlight: '0.2s',
      orbEntry: ['f1DiskFanIn', '0.46s', '0.126s'],
      emptyEntry: ['f1DiskFanIn', '0.46s', '0s'],
      linkEntry: ['f1FanLinkIn', '0.4s', '0.126s'],
      fanFade: [0.28, 0.28],
      orbHighlight: [0.2, 0.2, 0.2, 0.2],
      linkHighlight: [0.2, 0.2, 0.2],
      selectedRing: ['f1NodeRing', '3s', '0s'],
      targetRing: ['f1NodeRing', '2s', '0s'],
      ...KEPT,
    });
    assertClean(full);
  } finally { await full.close(); }

  const reduced = await started({ reducedMotion: 'reduce' });
  try {
    const got = await motion(reduced);
    const instant = (values) => values.every((v) => v > 0 && v <= 0.000001 + 1e-12);
    const entry = (a) => [a[0], instant([parseFloat(a[1])]), a[2]];
    assert.equal(got.highlight, '0.001ms');
    assert.deepEqual(entry(got.orbEntry), ['f1DiskFanIn', true, '0s'], 'orbs appear at once, without delay');
    assert.deepEqual(entry(got.emptyEntry), ['f1DiskFanIn', true, '0s']);
    assert.deepEqual(entry(got.linkEntry), ['f1FanLinkIn', true, '0s']);
    assert.ok(instant(got.fanFade), `fan fade ${got.fanFade}`);
    assert.ok(instant(got.orbHighlight), `orb highlight ${got.orbHighlight}`);
    assert.ok(instant(got.linkHighlight), `link highlight ${got.linkHighlight}`);
    assert.equal(got.selectedRing[0], 'none', 'the selected orb\'s ring stands still');
    assert.equal(got.targetRing[0], 'none', 'the drop target\'s ring stands still');
    assert.deepEqual({ hub: got.hub, activeNode: got.activeNode, dot: got.dot, panel: got.panel, bugBox: got.bugBox }, KEPT);
    assertClean(reduced);
  } finally { await reduced.close(); }
});
