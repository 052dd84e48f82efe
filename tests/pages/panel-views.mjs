// The disk window's panels and dialogs, opened through the page's own
// operations on a test native side, and a measure of how readable their
// texts are (WCAG contrast against what is painted behind them). Shared by
// the panel style tests and scripts/contrast-report.mjs.

// The page's own globals, used inside page.evaluate callbacks.
/* global f1HomeDisks, f1SelectDiskForEditing, f1OpenSection, f1ShowDiskMenu, f1DiskCardById, f1Confirm,
   f1CloseAppsWarning, f1CleanSweepWarning, renderDropdown, filterMacApps, closeDropdown, diskId, tobbinConfig, f1ActiveSection */
import { openDiskWindow } from './harness.mjs';

export const DISKS = [
  { id: 'disk-a', name: 'WORK', openCount: 0 },
  { id: 'disk-b', name: 'BLANK', openCount: 0 },
];

// WORK has something in every DATA list; BLANK has nothing.
export const CONFIGS = {
  'disk-a': {
    id: 'disk-a', name: 'WORK', createdAt: '2026-01-01T00:00:00.000Z',
    launch: {
      apps: [{ name: 'Mail', path: '/usr/bin/mail' }, { name: 'A calculator with a name so very long that no card of the panel could ever hold it on one line', path: '/usr/bin/calc' }],
      externalFiles: [
        { name: 'notes.txt', path: '/home/u/notes.txt', kind: 'file' },
        { name: 'Projects', path: '/home/u/Projects', kind: 'folder', openWith: '/usr/bin/editor', openWithName: 'Editor' },
      ],
      browserWindows: [
        { name: 'Research', urls: ['https://one.test/', 'https://two.test/a/very/long/path/that/goes/on/and/on/and/on/well/past/the/edge/of/the/panel', 'https://three.test/'] },
        { name: 'Mail', urls: ['https://mail.test/'] },
      ],
    },
  },
  'disk-b': {
    id: 'disk-b', name: 'BLANK', createdAt: '2026-01-01T00:00:00.000Z',
    launch: { apps: [], externalFiles: [], browserWindows: [] },
  },
};

export const INSTALLED_APPS = [
  { name: 'Axis', path: '/usr/bin/axis' },
  { name: 'Axe', path: '/usr/bin/axe' },
  { name: 'Maxima with a name far too long for the field it completes', path: '/usr/bin/maxima' },
];

export const SWEEP_ITEMS = [
  { name: 'report.pdf', path: '/home/u/Desktop/report.pdf', kind: 'file' },
  { name: 'Holiday pictures', path: '/home/u/Desktop/Holiday pictures', kind: 'folder' },
  { path: '/home/u/Desktop/untitled' },
];

export const SETTINGS = {
  autoUpdates: true, colorMode: 'system', currentDiskId: null, hideCloseAppsWarningOnEject: false,
  persistentApps: [{ name: 'Terminal', path: '/usr/bin/terminal' }], textScale: 1.25, theme: 'future1',
  windowSizes: { disk: { height: 700, width: 720 }, main: { height: 440, width: 540 } },
};

/** The disk window with the disks above, started to the end and its side panel closed. */
export async function openPanels(browser, options = {}) {
  const app = await openDiskWindow(browser, {
    ...options,
    handlers: {
      get_disks: () => structuredClone(DISKS),
      get_disk_config: ({ diskId: id }) => structuredClone(CONFIGS[id] ?? null),
      save_disk_config: () => ({ success: true }),
      get_settings: () => structuredClone(SETTINGS),
      get_applications_list: () => structuredClone(INSTALLED_APPS),
      ...options.handlers,
    },
  });
  await app.page.waitForFunction(() => !document.getElementById('f1-panel').classList.contains('is-closing'));
  return app;
}

/** Every running animation and transition jumps to its end, so what is read is where it comes to rest. */
export const settle = (app) => app.page.evaluate(() => {
  for (const animation of document.getAnimations()) {
    if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
  }
});

/** The light variant on or off, as the bridge switches it. */
export async function setLight(app, on) {
  await app.page.evaluate((light) => document.documentElement.classList.toggle('f1-light', light), on);
  await settle(app);
}

/** The DATA panel of a disk, selected for editing as a click on its DATA button does. */
export async function showData(app, id = 'disk-a') {
  await app.page.evaluate((disk) => f1SelectDiskForEditing(f1HomeDisks.find((d) => d.id === disk)), id);
  await app.page.waitForFunction((disk) => diskId === disk && tobbinConfig !== null &&
    document.getElementById('f1-panel').classList.contains('open'), id);
  await settle(app);
}

/** The GLOBAL SETTINGS panel, with the bug report box open when asked. */
export async function showSettings(app, { bugReport = false } = {}) {
  await app.page.evaluate(() => f1OpenSection('t2'));
  await app.page.waitForFunction(() => f1ActiveSection === 't2' && document.getElementById('f1-panel').classList.contains('open') &&
    document.getElementById('f1-textsize-row') !== null);
  if (bugReport) {
    await app.page.click('#f1-bug-report-btn');
    await app.page.waitForSelector('#f1-bug-report-box');
  }
  await settle(app);
}

// The dialogs, each opened by the page operation that owns it and left
// waiting for its answer. Each resolves once the dialog is in the page.
export const DIALOGS = {
  confirm: {
    root: '.f1-confirm-overlay',
    open: (app) => app.page.evaluate(() => {
      f1Confirm('Delete "WORK"? Its disk data will be removed. Files referenced by absolute path are not affected.');
    }),
  },
  closeApps: {
    root: '.f1-close-warning-overlay',
    open: (app, names = ['Mail', 'Editor', 'A music player whose name is far too long to fit on one line of the list']) =>
      app.page.evaluate((list) => { f1CloseAppsWarning(list, { available: true }); }, names),
  },
  closeAppsUnavailable: {
    root: '.f1-close-warning-overlay',
    open: (app) => app.page.evaluate(() => { f1CloseAppsWarning([], { available: false }); }),
  },
  cleanSweep: {
    root: '.f1-clean-sweep-overlay',
    open: (app, items = SWEEP_ITEMS) => app.page.evaluate((list) => { f1CleanSweepWarning(list, 'desktop', '2026-03-07'); }, items),
  },
  cleanSweepEmpty: {
    root: '.f1-clean-sweep-overlay',
    open: (app) => app.page.evaluate(() => { f1CleanSweepWarning([], 'desktop', '2026-03-07'); }),
  },
  contextMenu: {
    root: '.f1-ctx',
    open: (app) => app.page.evaluate(() => {
      const disk = f1HomeDisks[0];
      const card = f1DiskCardById(disk.id);
      const orb = card.querySelector('.f1-disk-orb-select').getBoundingClientRect();
      f1ShowDiskMenu(orb.left + orb.width / 2, orb.top + orb.height / 2, disk, card);
    }),
  },
  launchErrors: {
    root: '#launch-error-overlay',
    open: (app, errors = ['Editor: not found', 'https://mail.test/ could not be opened', '/home/u/missing.txt: no such file']) =>
      app.emit('launch-errors', { diskId: 'disk-a', errors }),
  },
  autocomplete: {
    root: '#app-dropdown',
    // The completion list of the first address field of SITES; the DATA panel must be open.
    open: (app) => app.page.evaluate(() => {
      const field = document.querySelector('.f1-url-add-input');
      renderDropdown(filterMacApps('ax'), field, () => {});
    }),
  },
};

/** Opens a dialog and waits until it is in the page. */
export async function openDialog(app, name, ...args) {
  const dialog = DIALOGS[name];
  await dialog.open(app, ...args);
  await app.page.waitForFunction((root) => {
    const el = document.querySelector(root);
    return el !== null && el.checkVisibility();
  }, dialog.root);
  await settle(app);
}

/**
 * Takes away every dialog, menu and list the views above put up: Escape
 * answers the themed dialogs and closes the menu as a user would, so their
 * key handling goes with them.
 */
export async function closeDialogs(app) {
  for (let i = 0; i < 5 && await app.page.locator('.f1-confirm-overlay, .f1-ctx').count() > 0; i++) {
    await app.page.keyboard.press('Escape');
  }
  await app.page.evaluate(() => {
    document.getElementById('launch-error-overlay')?.remove();
    closeDropdown();
  });
}

/**
 * Runs in the page: every visible text under the given roots, with the
 * colour it is drawn in and the colour behind it, both composed with the
 * opacities and alphas on the way down to the window's background, and
 * their WCAG contrast ratio. What lies behind an element is read from its
 * ancestors (plus the main layer under the page-level layers); a gradient
 * counts as the average of its colours and is named in the notes. Text
 * shadows are not counted. Elements that are fully transparent in this
 * state (actions shown only on hover) are left out.
 */
export function measureTexts({ roots }) {
  const parse = (text) => {
    const m = /rgba?\(([^)]*)\)/.exec(text || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + bottom[k] * bottom.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const average = (colours) => {
    const n = colours.length;
    const sum = colours.reduce((s, c) => ({ r: s.r + c.r * c.a, g: s.g + c.g * c.a, b: s.b + c.b * c.a, a: s.a + c.a }), { r: 0, g: 0, b: 0, a: 0 });
    return sum.a === 0 ? { r: 0, g: 0, b: 0, a: 0 } : { r: sum.r / sum.a, g: sum.g / sum.a, b: sum.b / sum.a, a: sum.a / n };
  };
  const luminance = (c) => {
    const lin = (v) => { const s = v / 255; return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  const describe = (el) => {
    const own = el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      [...el.classList].filter((c) => c !== 'kbd-selected').slice(0, 2).map((c) => '.' + c).join('');
    if (el.id) return own;
    let up = el.parentElement;
    while (up && !up.id) up = up.parentElement;
    return (up ? '#' + up.id + ' ' : '') + own;
  };
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= parseFloat(getComputedStyle(e).opacity);
    return o;
  };
  const ui = document.getElementById('f1-ui');
  const backdrop = (el, notes) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    // The window's canvas, white until something paints it.
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    const paint = (e) => {
      const cs = getComputedStyle(e);
      let bg = parse(cs.backgroundColor) || { r: 0, g: 0, b: 0, a: 0 };
      if (cs.backgroundImage && cs.backgroundImage !== 'none') {
        const stops = [...cs.backgroundImage.matchAll(/rgba?\([^)]*\)/g)].map((m) => parse(m[0]));
        if (stops.length > 0) {
          bg = over(average(stops), bg);
          notes.push('gradient averaged (' + describe(e) + ')');
        } else {
          notes.push('image not counted (' + describe(e) + ')');
        }
      }
      colour = over({ ...bg, a: bg.a * opacity(e) }, colour);
    };
    for (const e of chain) {
      paint(e);
      // Page-level layers lie over the main layer, which is no ancestor of theirs.
      if (e === document.body && ui && !ui.contains(el) && getComputedStyle(ui).display !== 'none') paint(ui);
    }
    return colour;
  };
  const texts = [];
  const seen = new Set();
  for (const rootSelector of roots) {
    for (const root of document.querySelectorAll(rootSelector)) {
      for (const el of [root, ...root.querySelectorAll('*')]) {
        if (seen.has(el)) continue;
        seen.add(el);
        if (!el.checkVisibility({ visibilityProperty: true })) continue;
        const rect = el.getBoundingClientRect();
        if (rect.width === 0 || rect.height === 0) continue;
        const field = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA';
        let text;
        let colourText = getComputedStyle(el).color;
        let alpha = 1;
        if (field) {
          if (el.value) {
            text = el.value;
          } else if (el.placeholder) {
            text = el.placeholder;
            const ph = getComputedStyle(el, '::placeholder');
            colourText = ph.color;
            alpha = parseFloat(ph.opacity);
          }
        } else {
          text = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('');
        }
        text = (text || '').replace(/\s+/g, ' ').trim();
        if (text === '') continue;
        const o = opacity(el);
        if (o < 0.05) continue;
        const notes = [];
        const bg = backdrop(el, notes);
        const own = parse(colourText);
        const fg = over({ ...own, a: own.a * alpha * o }, bg);
        const [light, dark] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
        const cs = getComputedStyle(el);
        texts.push({
          where: describe(el),
          text: text.length > 40 ? text.slice(0, 39) + '…' : text,
          fg: hex(fg),
          bg: hex(bg),
          ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100,
          size: cs.fontSize + (parseInt(cs.fontWeight, 10) >= 700 ? ' bold' : ''),
          notes: [...new Set(notes)],
        });
      }
    }
  }
  return texts;
}
