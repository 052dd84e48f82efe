// The disk window's hub-and-ring shell: the ring's geometry, node states,
// the side panel's opening and closing, the fan pane, the window buttons,
// the drag-bar and status-bar texts, the backdrop loop, and the highlight
// moves the keyboard drives.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global F1_NODES, F1_RADIUS, diskId:writable, diskName:writable, f1Active:writable, f1ActiveSection:writable,
    f1BackdropParticles:writable, f1BackdropPhase:writable, f1BackdropVeilImage:writable, f1DrawBackdrop,
    f1StartBackdrop, f1StepBackdrop, f1BlurPanel, f1CanvasRAF:writable, f1CloseDiskPane, f1ClosePanel, f1DiskPaneActivateSelected,
    f1DiskPaneFocused:writable, f1DiskPaneItems, f1DiskPaneOpen, f1DiskPaneSelectIdx, f1DiskPaneSelectedIdx:writable,
    f1DiskPaneSetHighlight, f1FocusNode, f1FocusPanel, f1FocusedNode, f1OpenDiskPane, f1OpenSection,
    f1PanelFocusables, f1PanelFocused, f1PanelSelectIdx, f1PanelSelectedIdx, f1PanelSetHighlight,
    f1RefreshNodeStates, f1SetConfigEnabled, f1SetDiskName, initFuture1, loadTobbinConfig */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openDiskWindow, DISK_WINDOW_SIZE, DISK_WINDOW_MINIMUM, until, assertClean } from './harness.mjs';

const DISKS = [{ id: 'a', name: 'Alpha', openCount: 0 }, { id: 'b', name: 'Beta', openCount: 2 }];
const DEFAULT_SIZE = DISK_WINDOW_SIZE;
const MINIMUM_SIZE = DISK_WINDOW_MINIMUM;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Opens the page and waits until its start has run to the end.
const started = (options = {}) =>
  openDiskWindow(browser, { ...options, handlers: { get_disks: () => DISKS, ...options.handlers } });



// Records the calls of a page function that this module hands work to, by
// name, into window.__calls[name]; `passThrough` keeps the original running.
async function spy(app, names, passThrough = []) {
  await app.page.evaluate(({ names, passThrough }) => {
    window.__calls = window.__calls || {};
    for (const name of names) {
      const original = window[name];
      window.__calls[name] = [];
      window[name] = (...args) => {
        window.__calls[name].push(args);
        return passThrough.includes(name) && typeof original === 'function' ? original(...args) : undefined;
      };
    }
  }, { names, passThrough });
}

const calls = (app, name) => app.page.evaluate((n) => window.__calls[n], name);

// Each node's centre relative to the hub's centre, in the ring's own pixels:
// the rendered offset divided by the scale the ring is drawn at (the style
// sheet may shrink the whole 380 px ring into a small window).
function nodeOffsets() {
  const centre = (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
  const scale = document.getElementById('f1-nav-circle').getBoundingClientRect().width / 380;
  const hub = centre(document.getElementById('f1-hub'));
  const svg = centre(document.getElementById('f1-nav-svg'));
  const out = { scale, svg: { dx: (svg.x - hub.x) / scale, dy: (svg.y - hub.y) / scale } };
  for (const node of F1_NODES) {
    const c = centre(document.getElementById('f1-node-' + node.id));
    out[node.id] = { dx: (c.x - hub.x) / scale, dy: (c.y - hub.y) / scale };
  }
  return out;
}

const EXPECTED_OFFSETS = { svg: { dx: 0, dy: 0 }, config: { dx: 0, dy: -158 }, t2: { dx: 158, dy: 0 }, t3: { dx: 0, dy: 158 }, home: { dx: -158, dy: 0 } };

// Offsets within half a rendered pixel of the expected ones count as equal,
// so that a failure shows only the misplaced ones.
function settle(got) {
  const near = (v, e) => (Math.abs(v - e) <= 0.5 / got.scale ? e : Math.round(v * 10) / 10);
  return Object.fromEntries(Object.entries(EXPECTED_OFFSETS).map(([k, e]) => [k, { dx: near(got[k].dx, e.dx), dy: near(got[k].dy, e.dy) }]));
}

test('the nodes sit on the ring at radius 158 around the hub, at the default and the minimum window size', async () => {
  const app = await started();
  try {
    const scales = [];
    for (const size of [DEFAULT_SIZE, MINIMUM_SIZE]) {
      await app.page.setViewportSize(size);
      // Nodes may glide to their places; wait until they rest there (a
      // timeout falls through to the comparison, which names the misplaced node).
      await app.page.waitForFunction(`(() => {
        const got = (${nodeOffsets})();
        const expected = ${JSON.stringify(EXPECTED_OFFSETS)};
        return Object.entries(expected).every(([k, e]) =>
          Math.abs(got[k].dx - e.dx) <= 0.5 / got.scale && Math.abs(got[k].dy - e.dy) <= 0.5 / got.scale);
      })()`, null, { timeout: 3000 }).catch(() => {});
      const got = await app.page.evaluate(`(${nodeOffsets})()`);
      scales.push(got.scale);
      assert.deepEqual(settle(got), EXPECTED_OFFSETS, `at ${size.width}x${size.height} (ring drawn at scale ${got.scale})`);
    }
    assert.equal(scales[0], 1, 'at the default size the ring is drawn at its own size: the radius is 158 screen pixels');

    const drawn = await app.page.evaluate(() => ({
      radius: F1_RADIUS,
      connectors: [...document.querySelectorAll('#f1-connectors line')].map((l) =>
        [l.id, l.getAttribute('x1'), l.getAttribute('y1'), l.getAttribute('x2'), l.getAttribute('y2'),
          l.getAttribute('stroke'), l.getAttribute('stroke-width'), l.getAttribute('stroke-dasharray')].join(' ')),
      ticks: [...document.querySelectorAll('#f1-ticks line')].map((l) =>
        [l.getAttribute('x1'), l.getAttribute('y1'), l.getAttribute('x2'), l.getAttribute('y2'), l.getAttribute('stroke'), l.getAttribute('stroke-width')].join(' ')),
    }));
    assert.equal(drawn.radius, 158);
    assert.deepEqual(drawn.connectors, [
      'f1-conn-config 190 190 190 32 rgba(50,90,160,0.2) 0.5 4 6',
      'f1-conn-t2 190 190 348 190 rgba(50,90,160,0.2) 0.5 4 6',
      'f1-conn-t3 190 190 190 348 rgba(50,90,160,0.2) 0.5 4 6',
      'f1-conn-home 190 190 32 190 rgba(50,90,160,0.2) 0.5 4 6',
    ]);
    assert.equal(drawn.ticks.length, 60, 'rebuilt on resize, not added to');
    assert.equal(drawn.ticks[0], '366 190 360 190 rgba(80,130,200,0.4) 1');
    assert.equal(drawn.ticks[15], '190 366 190 360 rgba(80,130,200,0.4) 1');
    assert.equal(drawn.ticks[1].split(' ').slice(4).join(' '), 'rgba(50,80,130,0.2) 0.5');
    const inner = drawn.ticks[1].split(' ').map(Number);
    assert.ok(Math.abs(Math.hypot(inner[2] - 190, inner[3] - 190) - 174) < 0.01, 'a minor tick reaches in to radius 174');
    assertClean(app);
  } finally { await app.close(); }
});

test('a burst of resizes lays the open fan out once, in the next frame; a closed fan is not laid out', async () => {
  const app = await started();
  try {
    await spy(app, ['f1LayoutDiskFan']);
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const burst = async () => {
      for (let i = 0; i < 5; i++) window.dispatchEvent(new Event('resize'));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return window.__calls.f1LayoutDiskFan.length;
    };
    assert.equal(await app.page.evaluate(burst), 1);
    await app.page.evaluate(() => f1CloseDiskPane());
    await app.page.evaluate(frames);
    assert.equal(await app.page.evaluate(burst), 1, 'no layout while the fan is closed');
    assertClean(app);
  } finally { await app.close(); }
});

test('DATA is disabled while no disk is selected, by click, Enter and Space; selecting a disk enables it', async () => {
  const app = await started();
  try {
    await spy(app, ['f1ClearDiskEditing', 'f1RenderConfig']);
    const states = () => app.page.evaluate(() => Object.fromEntries(F1_NODES.map((n) => {
      const el = document.getElementById('f1-node-' + n.id);
      return [n.id, [el.classList.contains('disabled'), el.getAttribute('aria-disabled'), el.tabIndex].join(' ')];
    })));
    const panel = () => app.page.evaluate(() => ({
      section: f1ActiveSection, open: document.getElementById('f1-panel').classList.contains('open'),
    }));
    const closed = { section: null, open: false };

    assert.deepEqual(await app.page.evaluate(() => [diskId, diskName]), ['', ''], 'the page starts with no disk selected');
    assert.deepEqual(await states(), { config: 'true true -1', t2: 'false false 0', t3: 'true true -1', home: 'false false 0' });
    for (const id of ['config', 't3']) {
      await app.page.evaluate((id) => document.getElementById('f1-node-' + id).click(), id);
      await app.page.focus('#f1-node-' + id);
      await app.page.keyboard.press('Enter');
      await app.page.keyboard.press('Space');
      assert.deepEqual(await panel(), closed, `${id} stays shut`);
    }

    await app.page.evaluate(() => { diskId = 'a'; diskName = 'Alpha'; f1RefreshNodeStates(); });
    assert.deepEqual(await states(), { config: 'false false 0', t2: 'false false 0', t3: 'true true -1', home: 'false false 0' });
    // The argument is not a switch: DATA follows the selection.
    await app.page.evaluate(() => f1SetConfigEnabled(false));
    assert.equal((await states()).config, 'false false 0');

    await app.page.focus('#f1-node-config');
    await app.page.keyboard.press('Enter');
    assert.deepEqual(await app.page.evaluate(() => {
      const node = document.getElementById('f1-node-config');
      return {
        section: f1ActiveSection,
        panel: document.getElementById('f1-panel').className,
        node: [node.classList.contains('active'), node.getAttribute('aria-pressed')],
        header: ['f1-ph-glyph', 'f1-ph-title', 'f1-ph-sub'].map((id) => document.getElementById(id).textContent),
        connector: ['stroke', 'stroke-width'].map((a) => document.getElementById('f1-conn-config').getAttribute(a)),
        bodies: ['config', 't2', 't3'].map((id) => document.getElementById('f1-sec-' + id).style.display),
      };
    }), {
      section: 'config', panel: 'open', node: [true, 'true'],
      header: ['⊟', 'DISK DATA · ALPHA', 'SITES · FILES · APPS'],
      connector: ['rgba(80,160,240,0.6)', '1'], bodies: ['', 'none', 'none'],
    });
    assert.equal((await calls(app, 'f1RenderConfig')).length, 1);

    // Space on the open section's node closes it, and ends the editing of the disk.
    await app.page.keyboard.press('Space');
    assert.deepEqual(await panel(), closed);
    assert.equal((await calls(app, 'f1ClearDiskEditing')).length, 1);
    assert.deepEqual(await app.page.evaluate(() => [
      document.getElementById('f1-node-config').getAttribute('aria-pressed'),
      document.getElementById('f1-conn-config').getAttribute('stroke'),
    ]), ['false', 'rgba(50,90,160,0.2)']);
    assertClean(app);
  } finally { await app.close(); }
});

// Runs a sequence of section actions with the panel's delayed close steps
// held back, then lets those steps (or a transition end) run in a given order.
async function runSequence(app, steps) {
  return app.page.evaluate(async (steps) => {
    const panel = document.getElementById('f1-panel');
    const held = [];
    const realSetTimeout = window.setTimeout;
    const state = () => ({
      section: f1ActiveSection,
      open: panel.classList.contains('open'),
      closing: panel.classList.contains('is-closing'),
    });
    const log = [];
    window.setTimeout = (fn, ms) => { held.push(fn); return realSetTimeout(() => {}, 0); };
    try {
      for (const step of steps) {
        if (step === 'close') f1ClosePanel();
        else if (step.startsWith('open ')) f1OpenSection(step.slice(5));
        else if (step.startsWith('timer ')) held[Number(step.slice(6))]();
        else if (step.startsWith('transitionend ')) {
          const [, property, where] = step.split(' ');
          const target = where === 'inner' ? document.getElementById('f1-panel-hdr') : panel;
          target.dispatchEvent(new TransitionEvent('transitionend', { propertyName: property, bubbles: true }));
        }
        log.push(state());
      }
    } finally {
      window.setTimeout = realSetTimeout;
    }
    return { log, held: held.length };
  }, steps);
}

const OPEN_T2 = { section: 't2', open: true, closing: false };
const CLOSING = { section: null, open: false, closing: true };
const CLOSED = { section: null, open: false, closing: false };

test('a section opened and closed quickly ends in the state of the last action', async () => {
  const app = await started();
  try {
    const cases = [
      {
        name: 're-opening during the close: the old close step finds the panel open and does nothing',
        steps: ['open t2', 'close', 'open t2', 'timer 0'],
        want: [OPEN_T2, CLOSING, OPEN_T2, OPEN_T2], held: 1,
      },
      {
        name: 'open, close, open, close: the first close step is stale and leaves the second close running',
        steps: ['open t2', 'close', 'open t2', 'close', 'timer 0', 'timer 1'],
        want: [OPEN_T2, CLOSING, OPEN_T2, CLOSING, CLOSING, CLOSED], held: 2,
      },
      {
        name: 'two closes in a row: only the newer one finishes',
        steps: ['open t2', 'close', 'close', 'timer 0', 'timer 1'],
        want: [OPEN_T2, CLOSING, CLOSING, CLOSING, CLOSED], held: 2,
      },
      {
        name: 'only the panel\'s own transform transition finishes the close, before the fallback time',
        steps: ['open t2', 'close', 'transitionend opacity panel', 'transitionend transform inner', 'transitionend transform panel', 'timer 0'],
        want: [OPEN_T2, CLOSING, CLOSING, CLOSING, CLOSED, CLOSED], held: 1,
      },
      {
        name: 'switching sections keeps the panel open',
        steps: ['open t2', 'open t3', 'open t2'],
        want: [OPEN_T2, { section: 't3', open: true, closing: false }, OPEN_T2], held: 0,
      },
      {
        name: 'closing a panel that is not shown has no slide to wait for',
        steps: ['close'],
        want: [CLOSED], held: 0,
      },
    ];
    for (const c of cases) {
      const got = await runSequence(app, c.steps);
      assert.deepEqual(got, { log: c.want, held: c.held }, c.name);
      // Each case starts from a closed panel.
      await app.page.evaluate(() => { if (f1ActiveSection) f1ClosePanel(); });
      await app.page.waitForFunction(() => !document.getElementById('f1-panel').classList.contains('is-closing'));
    }

    // Without any transition the close still finishes, on its fallback timer.
    await app.page.evaluate(() => {
      document.getElementById('f1-panel').style.transition = 'none';
      f1OpenSection('t2');
      f1ClosePanel();
    });
    await app.page.waitForFunction(() => !document.getElementById('f1-panel').classList.contains('is-closing'));
    assert.deepEqual(await app.page.evaluate(() => [f1ActiveSection, document.getElementById('f1-panel').className]), [null, '']);
    // An id that is no node does nothing.
    await app.page.evaluate(() => f1OpenSection('nope'));
    assert.equal(await app.page.evaluate(() => f1ActiveSection), null);
    assertClean(app);
  } finally { await app.close(); }
});

test('leaving DATA for another section or closing the fan ends the disk editing; the hub closes the panel, then the fan', async () => {
  const app = await started();
  try {
    await spy(app, ['f1ClearDiskEditing', 'f1CloseDiskMenu', 'f1RenderSettings']);
    await spy(app, ['f1RenderHome'], ['f1RenderHome']);
    const fan = () => app.page.evaluate(() => {
      const home = document.getElementById('f1-node-home');
      const fanEl = document.getElementById('f1-disk-fan');
      return {
        open: f1DiskPaneOpen, focused: f1DiskPaneFocused,
        home: [home.classList.contains('active'), home.getAttribute('aria-pressed'), home.getAttribute('aria-expanded')].join(' '),
        fan: [fanEl.classList.contains('open'), fanEl.getAttribute('aria-hidden')].join(' '),
        layer: document.getElementById('f1-ui').classList.contains('f1-disks-open'),
      };
    });
    const shown = { open: true, focused: true, home: 'true true true', fan: 'true false', layer: true };
    const hidden = { open: false, focused: false, home: 'false false false', fan: 'false true', layer: false };
    assert.deepEqual(await fan(), shown, 'the start opens the fan');

    await app.page.evaluate(() => { diskId = 'a'; diskName = 'Alpha'; f1RefreshNodeStates(); f1OpenSection('config'); f1OpenSection('t2'); });
    assert.equal((await calls(app, 'f1ClearDiskEditing')).length, 1, 'DATA left for GLOBAL SETTINGS');
    assert.equal((await calls(app, 'f1RenderSettings')).length, 1);

    // The hub: first the panel, then the fan.
    await app.page.evaluate(() => document.getElementById('f1-hub').click());
    assert.equal(await app.page.evaluate(() => f1ActiveSection), null);
    assert.deepEqual(await fan(), shown);
    await app.page.focus('#f1-hub');
    await app.page.keyboard.press('Enter');
    assert.deepEqual(await fan(), hidden);
    assert.equal((await calls(app, 'f1CloseDiskMenu')).length, 1);

    // DISKS toggles the fan; only an opening from closed animates.
    await app.page.evaluate(() => document.getElementById('f1-node-home').click());
    assert.deepEqual(await fan(), shown);
    await app.page.evaluate(() => f1OpenDiskPane({ anchor: 'kept' }));
    assert.deepEqual((await calls(app, 'f1RenderHome')).slice(-2), [[{ animate: true }], [{ anchor: 'kept', animate: false }]]);
    assert.equal(await app.page.evaluate(() => f1OpenDiskPane().then(() => 'drawn')), 'drawn', 'the render\'s promise is returned');

    // Closing the fan closes an open DATA panel, and with it the editing.
    await app.page.evaluate(() => {
      f1OpenSection('config');
      f1DiskPaneSelectedIdx = 0;
      f1CloseDiskPane();
    });
    assert.deepEqual(await fan(), hidden);
    assert.deepEqual(await app.page.evaluate(() => [f1ActiveSection, f1DiskPaneSelectedIdx]), [null, -1]);
    assert.equal((await calls(app, 'f1ClearDiskEditing')).length, 2);
    assertClean(app);
  } finally { await app.close(); }
});

test('the window buttons minimize, toggle full screen and close; a double click on the bar, not on its buttons, maximizes', async () => {
  const app = await started();
  try {
    const count = (cmd) => app.calls(cmd).length;
    for (const [button, cmd] of [['#f1-btn-minimize', 'window_minimize'], ['#f1-btn-fullscreen', 'window_fullscreen'], ['#f1-btn-close', 'window_close']]) {
      await app.page.click(button);
      await app.waitForInvoke(cmd);
      assert.equal(count(cmd), 1, cmd);
    }
    assert.equal(count('window_maximize'), 0);

    await app.page.dblclick('#f1-disk-name');
    await app.waitForInvoke('window_maximize');
    await app.page.dblclick('#f1-btn-fullscreen');
    await until(() => count('window_fullscreen') === 3, 'two more full-screen calls');
    assert.equal(count('window_maximize'), 1, 'a double click on a window button is only its clicks');

    // A rejected window command is logged, not left unhandled.
    app.handle('window_minimize', () => { throw 'window not found'; });
    await app.page.click('#f1-btn-minimize');
    await until(() => app.jsErrors.length > 0, 'the logged failure');
    assert.deepEqual(app.jsErrors, ['windowMinimize failed: window not found']);
    assert.deepEqual(app.pageErrors, []);
  } finally { await app.close(); }
});

test('drag bar, hub, status bar and title show the loaded disk\'s name, shortened only in the hub and never inside a character', async () => {
  const app = await started();
  try {
    const rocket = '🚀';
    const cases = [
      ['', { drag: 'TOBBIN', hub: '—', bar: 'NO DISK', title: 'Tobbin' }],
      [null, { drag: 'TOBBIN', hub: '—', bar: 'NO DISK', title: 'Tobbin' }],
      ['Alpha', { drag: 'Alpha', hub: 'ALPHA', bar: 'ALPHA', title: 'Alpha' }],
      ['Orbital station nine', { drag: 'Orbital station nine', hub: 'ORBITAL ST', bar: 'ORBITAL STATION NINE', title: 'Orbital station nine' }],
      // Ten characters are twenty code units here: a cut by units would keep five rockets.
      [rocket.repeat(12) + ' launch', { drag: rocket.repeat(12) + ' launch', hub: rocket.repeat(10), bar: rocket.repeat(12) + ' LAUNCH', title: rocket.repeat(12) + ' launch' }],
      ['a' + rocket.repeat(11), { drag: 'a' + rocket.repeat(11), hub: 'A' + rocket.repeat(9), bar: 'A' + rocket.repeat(11), title: 'a' + rocket.repeat(11) }],
      ['<b>Tom & "Jerry\'s"</b>', { drag: '<b>Tom & "Jerry\'s"</b>', hub: '<B>TOM & "', bar: '<B>TOM & "JERRY\'S"</B>', title: '<b>Tom & "Jerry\'s"</b>' }],
    ];
    for (const [name, want] of cases) {
      const got = await app.page.evaluate((name) => {
        f1SetDiskName(name);
        const text = (id) => document.getElementById(id).textContent;
        return {
          drag: text('f1-disk-name'), hub: text('f1-hub-sub'), bar: text('f1-sb-name'), title: document.title,
          elements: ['f1-disk-name', 'f1-hub-sub', 'f1-sb-name'].map((id) => document.getElementById(id).children.length),
        };
      }, name);
      assert.deepEqual(got, { ...want, elements: [0, 0, 0] }, JSON.stringify(name));
      assert.ok(!/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(got.hub), 'no lone surrogate');
    }
    assertClean(app);
  } finally { await app.close(); }
});

test('status bar: the selected disk\'s counts, zero without one; the connection label follows the network', async () => {
  let config = null;
  const app = await started({ handlers: { get_disk_config: () => config } });
  try {
    const counts = async (id, answer) => {
      config = answer;
      return app.page.evaluate(async (id) => {
        diskId = id;
        await loadTobbinConfig();
        return ['f1-sb-files', 'f1-sb-apps', 'f1-sb-sites'].map((i) => document.getElementById(i).textContent);
      }, id);
    };
    const full = {
      id: 'a', name: 'Alpha', createdAt: null,
      launch: {
        apps: [{ name: 'Editor', path: '/usr/bin/editor' }],
        browserWindows: [{ name: 'Work', urls: ['https://a.test', 'https://b.test'] }, { name: 'Mail', urls: ['https://c.test'] }, { name: 'Empty', urls: [] }],
        externalFiles: [{ name: 'a.txt', path: '/a.txt' }, { name: 'docs', path: '/docs', kind: 'folder' }],
      },
    };
    const cases = [
      ['a', full, ['FILES: 2', 'APPS: 1', 'SITES: 3']],
      ['', full, ['FILES: 0', 'APPS: 0', 'SITES: 0']],
      ['a', null, ['FILES: 0', 'APPS: 0', 'SITES: 0']],
      ['a', { id: 'a', launch: { apps: 'x', browserWindows: [null, { urls: null }, { urls: ['https://d.test'] }] } }, ['FILES: 0', 'APPS: 0', 'SITES: 1']],
    ];
    for (const [id, answer, want] of cases) assert.deepEqual(await counts(id, answer), want, JSON.stringify(answer)?.slice(0, 60));

    const connection = () => app.page.evaluate(() => [
      document.getElementById('f1-sb-connection').textContent, document.getElementById('f1-sbar').classList.contains('is-offline'),
    ]);
    assert.deepEqual(await connection(), ['TOBBIN ONLINE', false]);
    await app.context.setOffline(true);
    await app.page.waitForFunction(() => document.getElementById('f1-sb-connection').textContent === 'TOBBIN OFFLINE');
    assert.deepEqual(await connection(), ['TOBBIN OFFLINE', true]);
    await app.context.setOffline(false);
    await app.page.waitForFunction(() => document.getElementById('f1-sb-connection').textContent === 'TOBBIN ONLINE');
    assert.deepEqual(await connection(), ['TOBBIN ONLINE', false]);
    assertClean(app);
  } finally { await app.close(); }
});

test('the backdrop fills the window, runs one loop, and stops for good once the layer is down', async () => {
  const app = await started();
  try {
    const size = () => app.page.evaluate(() => [document.getElementById('f1-canvas').width, document.getElementById('f1-canvas').height]);
    assert.deepEqual(await size(), [720, 700]);
    assert.equal(await app.page.evaluate(() => f1Active), true);
    await app.page.setViewportSize({ width: 500, height: 400 });
    await app.page.waitForFunction(() => document.getElementById('f1-canvas').width === 500);
    assert.deepEqual(await size(), [500, 400]);

    // Counts the frames the page requests over ten frames of its own.
    const requestsOverTenFrames = () => app.page.evaluate(async () => {
      const original = window.__rafOriginal || (window.__rafOriginal = window.requestAnimationFrame.bind(window));
      let requests = 0;
      window.requestAnimationFrame = (cb) => { requests++; return original(cb); };
      await new Promise((resolve) => { let n = 0; const step = () => (++n >= 10 ? resolve() : original(step)); original(step); });
      window.requestAnimationFrame = original;
      return requests;
    });
    const running = await requestsOverTenFrames();
    assert.ok(running >= 8 && running <= 12, `one frame per frame, got ${running}`);
    // Starting the layer again replaces the loop instead of adding one.
    await app.page.evaluate(() => initFuture1());
    const again = await requestsOverTenFrames();
    assert.ok(again >= 8 && again <= 12, `still one loop, got ${again}`);

    await app.page.evaluate(() => { f1Active = false; });
    await app.page.waitForFunction(() => f1CanvasRAF === null);
    assert.equal(await requestsOverTenFrames(), 0, 'no frame is requested once stopped');
    // The backdrop's resize listener went with it.
    await app.page.setViewportSize({ width: 640, height: 480 });
    await app.page.waitForFunction(() => window.innerWidth === 640);
    assert.deepEqual(await size(), [500, 400]);
    assertClean(app);
  } finally { await app.close(); }
});

// Hands the backdrop's animation frames to the test: the running loop is
// cancelled, requestAnimationFrame queues its callbacks until __frame(time)
// runs them, and the backdrop starts again on that clock. Draws are counted
// (each one clears the canvas first).
async function backdropOnTestClock(app) {
  await app.page.evaluate(() => {
    cancelAnimationFrame(f1CanvasRAF);
    f1CanvasRAF = null;
    const queue = new Map();
    let next = 1;
    window.requestAnimationFrame = (callback) => { queue.set(next, callback); return next++; };
    window.cancelAnimationFrame = (id) => { queue.delete(id); };
    window.__pending = () => queue.size;
    window.__frame = (time) => {
      const callbacks = [...queue.values()];
      queue.clear();
      for (const callback of callbacks) callback(time);
    };
    window.__draws = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      if (this.canvas.id === 'f1-canvas') window.__draws++;
      return clear.apply(this, args);
    };
    f1StartBackdrop();
  });
}

// The page goes out of sight, or back, as when its window is minimized,
// covered or on another desktop.
const setHidden = (app, hidden) => app.page.evaluate((hidden) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test('the backdrop stops while the page is hidden and, seen again, goes on from where it stood with one loop', async () => {
  const app = await started();
  try {
    await backdropOnTestClock(app);
    const state = () => app.page.evaluate(() => ({
      pending: window.__pending(), raf: f1CanvasRAF !== null, phase: f1BackdropPhase, draws: window.__draws,
      first: { ...f1BackdropParticles[0] },
      // The endless CSS animations stand still with it.
      pulse: getComputedStyle(document.getElementById('f1-hub-ring')).animationPlayState,
    }));
    const frames = (times) => app.page.evaluate((times) => { for (const t of times) window.__frame(t); }, times);
    const frameMs = 1000 / 60;

    // One second of a 60 Hz display: twenty draws, the particles as far on as
    // sixty steps of one frame each.
    let before = await state();
    await frames(Array.from({ length: 61 }, (_, i) => 1000 + i * frameMs));
    let after = await state();
    assert.equal(after.draws - before.draws, 21);
    assert.ok(Math.abs(after.phase - before.phase - 0.005 * 61) < 1e-9, `phase went ${after.phase - before.phase}`);
    const moved = Math.hypot(after.first.x - before.first.x, after.first.y - before.first.y);
    const speed = Math.hypot(before.first.vx, before.first.vy);
    if (moved < 50) assert.ok(Math.abs(moved - 61 * speed) < 1e-6, `moved ${moved}, not ${61 * speed}`);
    assert.equal(after.pending, 1);

    // Hidden: the request is withdrawn and nothing moves, however long.
    await setHidden(app, true);
    before = await state();
    assert.deepEqual([before.pending, before.raf, before.pulse], [0, false, 'paused']);
    await frames([3000, 9000]);
    await setHidden(app, true);
    assert.deepEqual(await state(), before);

    // Seen again (told twice): one request, and the first step is one frame's
    // worth, not the hidden stretch.
    await setHidden(app, false);
    await setHidden(app, false);
    after = await state();
    assert.deepEqual([after.pending, after.raf, after.pulse], [1, true, 'running']);
    await frames([20000]);
    after = await state();
    assert.equal(after.draws - before.draws, 1);
    assert.ok(Math.abs(after.phase - before.phase - 0.005) < 1e-9, `phase went ${after.phase - before.phase}`);
    assert.equal(after.pending, 1);

    // A stall while seen (a long task) moves it on a few frames at most.
    before = after;
    await frames([25000]);
    after = await state();
    assert.ok(Math.abs(after.phase - before.phase - 0.005 * 6) < 1e-9, `phase went ${after.phase - before.phase}`);

    // Hidden once the layer is down, the loop and its listeners are gone for good.
    await app.page.evaluate(() => { f1Active = false; });
    await setHidden(app, true);
    await setHidden(app, false);
    assert.equal((await state()).pending, 0);
    assertClean(app);
  } finally { await app.close(); }
});

test('keys first: a key press holds the backdrop still for a moment, then it goes on from where it stood', async () => {
  const app = await started();
  try {
    await backdropOnTestClock(app);
    const got = await app.page.evaluate(() => {
      const draws = [];
      const frame = (time) => { const before = window.__draws; window.__frame(time); draws.push(window.__draws - before); };
      const start = performance.now();
      frame(start);
      const key = new KeyboardEvent('keydown', { key: 'Shift', bubbles: true });
      document.body.dispatchEvent(key);
      const phase = f1BackdropPhase;
      for (const after of [50, 100, 200, 240]) frame(key.timeStamp + after);
      const held = f1BackdropPhase - phase;
      frame(key.timeStamp + 260);
      return { draws, held, moved: f1BackdropPhase - phase };
    });
    assert.deepEqual(got.draws, [1, 0, 0, 0, 0, 1]);
    assert.equal(got.held, 0);
    assert.ok(Math.abs(got.moved - 0.005) < 1e-9, `phase went ${got.moved}`);
  } finally { await app.close(); }
});

test('the endless animations move on the backdrop\'s steps: held between them, still while a key holds it or the page is hidden', async () => {
  const app = await started();
  try {
    await app.page.evaluate(() => f1OpenDiskPane());
    await app.page.waitForSelector('#f1-home-disks .f1-disk-card');
    await backdropOnTestClock(app);
    const frameMs = 1000 / 60;
    const frames = (times) => app.page.evaluate((times) => { for (const t of times) window.__frame(t); }, times);
    // Each endless animation by its name, pseudo-element and element: play state and time.
    const endless = () => app.page.evaluate(() => Object.fromEntries(document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations === Infinity)
      .map((a) => [`${a.animationName}${a.effect.pseudoElement || ''}@${a.effect.target.id || a.effect.target.classList[0]}`,
        { state: a.playState, time: a.currentTime }])));
    // How far each went, to the thousandth of a millisecond: one figure when all went as far.
    const advance = (from, to) => {
      const went = new Set(Object.keys(from).map((k) => Math.round((to[k].time - from[k].time) * 1000) / 1000));
      return went.size === 1 ? [...went][0] : [...went];
    };

    await frames([1000]);
    let before = await endless();
    assert.deepEqual(Object.keys(before).sort(), ['f1Blink@f1-sdot', 'f1HubPulse@f1-hub-ring', 'f1NodeRing::after@f1-node-shell']);
    assert.ok(Object.values(before).every((a) => a.state === 'paused'), JSON.stringify(before));
    // One second of frames: the animations are one second on, in steps. No
    // step asks an effect it has seen for its timing again (each answer is
    // a new object for the collector).
    await app.page.evaluate(() => {
      const own = AnimationEffect.prototype.getTiming;
      window.__timingAsked = 0;
      AnimationEffect.prototype.getTiming = function () { window.__timingAsked++; return own.call(this); };
      window.__timingRestore = () => { AnimationEffect.prototype.getTiming = own; return window.__timingAsked; };
    });
    await frames(Array.from({ length: 60 }, (_, i) => 1000 + (i + 1) * frameMs));
    assert.equal(await app.page.evaluate(() => window.__timingRestore()), 0);
    let after = await endless();
    assert.equal(advance(before, after), 1000);

    // A key holds them with the backdrop; afterwards they go on.
    const held = await app.page.evaluate(() => {
      const key = new KeyboardEvent('keydown', { key: 'Shift', bubbles: true });
      document.body.dispatchEvent(key);
      return key.timeStamp;
    });
    before = after;
    await frames([held + 50, held + 100, held + 200, held + 240]);
    after = await endless();
    assert.equal(advance(before, after), 0);
    await frames([held + 260]);
    assert.equal(advance(after, await endless()), 16.667);

    // Hidden: nothing moves, however long.
    await setHidden(app, true);
    before = await endless();
    await frames([held + 5000, held + 9000]);
    assert.equal(advance(before, await endless()), 0);
    await setHidden(app, false);

    // The drop target's dashed ring turns at its own pace, through the steps.
    await app.page.evaluate(() => document.querySelector('#f1-home-disks .f1-disk-card').classList.add('is-drop-target'));
    await frames([held + 10000, held + 10050, held + 10100]);
    const rings = await app.page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations === Infinity && a.effect.target.closest('.is-drop-target'))
      .map((a) => [a.animationName, a.playState]));
    assert.deepEqual(rings, [['f1NodeRing', 'running']]);
  } finally { await app.close(); }
});

test('the particles wrap round the edges whichever way they move and however far a step takes them', async () => {
  const app = await started({ viewport: { width: 400, height: 300 } });
  try {
    const cases = [
      // x, y, vx, vy, frames -> x, y
      [0.05, 0.05, -0.09, -0.09, 3, 399.78, 299.78],
      [399.9, 299.9, 0.09, 0.09, 3, 0.17, 0.17],
      [200, 150, 0.09, -0.09, 6, 200.54, 149.46],
      [0, 0, 0, 0, 6, 0, 0],
    ];
    const got = await app.page.evaluate((cases) => {
      const saved = [f1BackdropParticles, f1BackdropPhase];
      const out = cases.map(([x, y, vx, vy, frames]) => {
        f1BackdropParticles = [{ x, y, vx, vy, r: 1, o: 0.5 }];
        f1StepBackdrop(frames, 400, 300);
        return [f1BackdropParticles[0].x, f1BackdropParticles[0].y];
      });
      [f1BackdropParticles, f1BackdropPhase] = saved;
      return out;
    }, cases);
    got.forEach(([x, y], i) => {
      assert.ok(Math.abs(x - cases[i][5]) < 1e-9 && Math.abs(y - cases[i][6]) < 1e-9, `case ${i}: ${x}, ${y}`);
    });
  } finally { await app.close(); }
});

// The largest difference of any channel of any pixel between two
// screenshots, decoded in the page.
const worstDifference = (app, a, b) => app.page.evaluate(async (pngs) => {
  const pixels = await Promise.all(pngs.map(async (png) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + png;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    return ctx.getImageData(0, 0, image.width, image.height).data;
  }));
  if (pixels[0].length !== pixels[1].length) return Infinity;
  let worst = 0;
  for (let i = 0; i < pixels[0].length; i++) worst = Math.max(worst, Math.abs(pixels[0][i] - pixels[1][i]));
  return worst;
}, [a.toString('base64'), b.toString('base64')]);

test('the canvas lays the scan lines and the vignette over the backdrop as the old full-window layers did, in the dark palette only', async () => {
  const app = await started();
  try {
    // Still, and nothing in the window but the backdrop's rings.
    await app.page.evaluate(() => {
      f1Active = false;
      cancelAnimationFrame(f1CanvasRAF);
      f1CanvasRAF = null;
      f1BackdropParticles = [];
      for (const id of ['f1-app', 'f1-disk-fan', 'f1-drag-bar', 'f1-panel', 'f1-sbar']) document.getElementById(id).style.display = 'none';
      const canvas = document.getElementById('f1-canvas');
      f1DrawBackdrop(canvas.getContext('2d'), canvas.width, canvas.height);
    });
    const drawn = await app.page.screenshot();

    // The same rings under the two layers as the style sheet drew them.
    await app.page.evaluate(() => {
      const canvas = document.getElementById('f1-canvas');
      const veil = f1BackdropVeilImage;
      f1BackdropVeilImage = () => null;
      f1DrawBackdrop(canvas.getContext('2d'), canvas.width, canvas.height);
      f1BackdropVeilImage = veil;
      const layer = (z, background) => {
        const el = document.createElement('div');
        Object.assign(el.style, { position: 'absolute', inset: '0', zIndex: z, background, pointerEvents: 'none' });
        canvas.after(el);
      };
      layer('3', 'radial-gradient(ellipse at center, transparent 48%, rgba(2,3,8,0.58) 100%)');
      layer('2', 'repeating-linear-gradient(to bottom, transparent 0, transparent 3px, rgba(0,0,0,0.035) 3px, rgba(0,0,0,0.035) 5px)');
    });
    const layered = await app.page.screenshot();
    const worst = await worstDifference(app, drawn, layered);
    assert.ok(worst <= 2, `a pixel differs by ${worst}`);

    // The canvas itself: dark bands on rows 3 and 4 of every 5, the corners
    // darkest; in the light palette nothing but the rings, and back again.
    const alphas = () => app.page.evaluate(() => {
      const canvas = document.getElementById('f1-canvas');
      const ctx = canvas.getContext('2d');
      f1DrawBackdrop(ctx, canvas.width, canvas.height);
      const at = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
      const mid = canvas.width / 2;
      return { clear: at(mid, 352), band: [at(mid, 353), at(mid, 354)], corner: at(0, 0) };
    });
    const dark = await alphas();
    assert.equal(dark.clear, 0);
    assert.deepEqual(dark.band, [9, 9]);
    assert.ok(dark.corner >= 145 && dark.corner <= 155, `corner ${dark.corner}`);
    await app.page.evaluate(() => document.documentElement.classList.add('f1-light'));
    assert.deepEqual(await alphas(), { clear: 0, band: [0, 0], corner: 0 });
    await app.page.evaluate(() => document.documentElement.classList.remove('f1-light'));
    assert.deepEqual(await alphas(), dark);
  } finally { await app.close(); }
});

test('side panel keyboard list: its order per section, wrapping, one highlight on the whole page', async () => {
  const app = await started();
  try {
    await app.page.evaluate(() => {
      // DATA, in an order other than the list's.
      document.getElementById('f1-sub-sites-body').innerHTML =
        '<div class="f1-toolbar"><button id="f1-add-win-btn">NEW WINDOW</button></div>' +
        '<div class="f1-url-add-row"><input class="f1-input" id="u1"><button>+ URL</button></div>' +
        '<div class="f1-url-add-row"><input class="f1-input" id="u2"></div>';
      document.getElementById('f1-sub-files-body').innerHTML =
        '<div class="f1-item-card" id="file1"><button class="f1-openwith-input" id="ow1">OPEN WITH</button></div>' +
        '<div class="f1-item-card" id="file2"></div>';
      document.getElementById('f1-sub-apps-body').innerHTML =
        '<input id="f1-app-ac-input">' +
        '<div id="f1-apps-list"><div class="f1-item-card" id="app1"><button class="f1-btn-danger" id="rm1">✕</button></div>' +
        '<div class="f1-item-card" id="app2"><button class="f1-btn-danger" id="rm2">✕</button></div></div>';
      // GLOBAL SETTINGS, the bug report button first in the page.
      document.getElementById('f1-sec-t2').innerHTML =
        '<button id="f1-bug-report-btn">SHARE</button>' +
        '<div id="f1-appearance-row"><button class="f1-appearance-btn" id="m1"></button><button class="f1-appearance-btn" id="m2"></button></div>' +
        '<div id="f1-textsize-row"><button class="f1-textsize-card" id="s1"></button><button class="f1-textsize-card" id="s2"></button></div>' +
        '<input id="f1-pa-ac-input">' +
        '<div id="f1-pa-list"><div class="f1-item-card" id="pa1"></div><div class="f1-item-card" id="pa2"></div></div>';
      document.getElementById('f1-sec-t3').innerHTML = '<div class="f1-item-card" id="t3a"></div>';
      document.getElementById('f1-sec-home').innerHTML = '<div id="f1-home-disks"><div class="f1-disk-card kbd-selected" id="card"></div></div>';
    });
    const list = (section) => app.page.evaluate((s) => { f1ActiveSection = s; return f1PanelFocusables().map((el) => el.id); }, section);
    assert.deepEqual(await list('config'), ['f1-app-ac-input', 'rm1', 'rm2', 'f1-add-win-btn', 'u1', 'u2', 'ow1', 'file1', 'file2']);
    assert.deepEqual(await list('t2'), ['m1', 'm2', 's1', 's2', 'f1-pa-ac-input', 'pa1', 'pa2', 'f1-bug-report-btn']);
    assert.deepEqual(await list('t3'), ['t3a']);
    assert.deepEqual(await list(null), []);

    const select = (section, i) => app.page.evaluate(({ section, i }) => {
      f1ActiveSection = section;
      f1PanelSelectIdx(i);
      return [f1PanelSelectedIdx, [...document.querySelectorAll('.kbd-selected')].map((el) => el.id)];
    }, { section, i });
    // The file's open-with control marks its card too; the disk card loses its mark.
    assert.deepEqual(await select('config', 6), [6, ['file1', 'ow1']]);
    assert.deepEqual(await select('config', -1), [8, ['file2']]);
    assert.deepEqual(await select('config', 9), [0, ['f1-app-ac-input']]);
    assert.deepEqual(await select('config', 11), [2, ['app2', 'rm2']]);
    assert.deepEqual(await select('t2', -9), [7, ['f1-bug-report-btn']]);
    assert.deepEqual(await select(null, 0), [7, ['f1-bug-report-btn']], 'no list, no move');

    const focus = () => app.page.evaluate(() => {
      f1FocusPanel();
      return [f1PanelFocused, f1PanelSelectedIdx, document.getElementById('f1-panel').classList.contains('panel-focused'),
        [...document.querySelectorAll('.kbd-selected')].map((el) => el.id)];
    });
    await app.page.evaluate(() => { f1ActiveSection = 't2'; f1BlurPanel(); });
    assert.deepEqual(await app.page.evaluate(() => [f1PanelFocused, f1PanelSelectedIdx, document.querySelectorAll('.kbd-selected').length]), [false, -1, 0]);
    assert.deepEqual(await focus(), [true, 0, true, ['m1']], 'the first item when none is highlighted');
    await app.page.evaluate(() => f1PanelSelectIdx(3));
    assert.deepEqual(await focus(), [true, 3, true, ['s2']], 'a highlight stays');
    await app.page.evaluate(() => f1PanelSetHighlight(null));
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('.kbd-selected').length), 0);

    await app.page.evaluate(() => f1FocusNode('t2'));
    await app.page.evaluate(() => f1FocusNode('home'));
    assert.deepEqual(await app.page.evaluate(() => [f1FocusedNode, [...document.querySelectorAll('.f1-node.focused')].map((el) => el.id)]),
      ['home', ['f1-node-home']]);
    assertClean(app);
  } finally { await app.close(); }
});

test('fan highlight: cards of the page wrap both ways, focus only when asked, and the highlighted disk loads', async () => {
  const app = await started();
  try {
    await spy(app, ['f1HomeActivateDisk']);
    await app.page.evaluate(() => {
      document.getElementById('f1-sec-home').innerHTML = '<div id="f1-home-disks" role="list">' + [16, 17, 18].map((i) =>
        `<div class="f1-disk-card" role="listitem" id="c${i}" data-disk-idx="${i}"><button type="button" class="f1-disk-orb-select" id="o${i}"></button></div>`).join('') + '</div>';
    });
    const select = (i) => app.page.evaluate((i) => {
      f1DiskPaneFocused = false;
      f1DiskPaneSelectIdx(i);
      return [f1DiskPaneFocused, f1DiskPaneSelectedIdx, [...document.querySelectorAll('.kbd-selected')].map((el) => el.id)];
    }, i);
    assert.deepEqual(await app.page.evaluate(() => f1DiskPaneItems().map((el) => el.id)), ['c16', 'c17', 'c18']);
    assert.deepEqual(await select(-1), [true, 2, ['c18']]);
    assert.deepEqual(await select(3), [true, 0, ['c16']]);
    assert.deepEqual(await select(-4), [true, 2, ['c18']]);

    const focused = (options) => app.page.evaluate((options) => {
      document.activeElement?.blur();
      f1DiskPaneSetHighlight(document.getElementById('c17'), options);
      return [document.activeElement.id, [...document.querySelectorAll('.kbd-selected')].map((el) => el.id)];
    }, options);
    assert.deepEqual(await focused({ focus: 'yes' }), ['', ['c17']]);
    assert.deepEqual(await focused({ focus: true }), ['o17', ['c17']]);

    await app.page.evaluate(() => { f1DiskPaneSelectedIdx = 1; f1DiskPaneActivateSelected(); });
    await app.page.evaluate(() => { f1DiskPaneSelectedIdx = -1; f1DiskPaneActivateSelected(); });
    assert.deepEqual(await calls(app, 'f1HomeActivateDisk'), [[17], [16]], 'the list position, the first card when none is highlighted');
    assert.deepEqual(await app.page.evaluate(() => [f1DiskPaneSelectedIdx, document.querySelector('.kbd-selected').id]), [0, 'c16']);

    // No cards: nothing to highlight or load.
    await app.page.evaluate(() => { document.getElementById('f1-home-disks').replaceChildren(); });
    assert.deepEqual(await select(1), [true, -1, []]);
    await app.page.evaluate(() => f1DiskPaneActivateSelected());
    assert.equal((await calls(app, 'f1HomeActivateDisk')).length, 2);
    assertClean(app);
  } finally { await app.close(); }
});
