// Developer tooling, not a test: how readable the texts of the disk
// window's panels and dialogs are. Opens every panel and dialog in the dark
// and the light variant through the page test harness, measures the WCAG
// contrast ratio of each visible text against what is painted behind it
// (opacities and alphas composed; a gradient counts as the average of its
// colours), and prints the lowest ratios of each variant.
//
//   BUILD_DIR=build node scripts/contrast-report.mjs [how many per variant, default 15]
//
// The build must have made tobbin-pack-assets (the harness serves the page
// as the program ships it). Nothing is written; the exit status is 0 unless
// the page could not be opened.

/* global process, console, document */
// The page's own globals, used inside page.evaluate callbacks.
/* global f1ConfigNavItems, f1ConfigSetHighlight, f1PanelFocusables, f1PanelSelectIdx, highlightDropdown */
import { launchBrowser } from '../tests/pages/harness.mjs';
import {
  openPanels, settle, setLight, showData, showSettings, openDialog, closeDialogs, DIALOGS, measureTexts,
} from '../tests/pages/panel-views.mjs';

const LIMIT = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 15;

// The keyboard's selection on a DATA item, found as the keyboard model lists them.
const selectInData = (app, matches) => app.page.evaluate((selector) => {
  f1ConfigSetHighlight(f1ConfigNavItems().findIndex((item) => item.element.matches(selector)));
}, matches);

// Each scene: its name, how to bring it up from a fresh window, and the
// elements whose texts count.
const SCENES = [
  { name: 'DATA panel', roots: ['#f1-panel'], show: (app) => showData(app, 'disk-a') },
  {
    name: 'DATA panel, a card pointed at',
    roots: ['#f1-files-list'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await app.page.hover('#f1-files-list .f1-item-card .f1-card-meta');
    },
  },
  {
    name: 'DATA panel, an address row pointed at',
    roots: ['.f1-win-body'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await app.page.hover('.f1-url-item .f1-url-text');
    },
  },
  {
    name: 'DATA panel, keyboard on a card',
    roots: ['#f1-files-list'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await selectInData(app, '.f1-item-card');
    },
  },
  {
    name: 'DATA panel, keyboard on a button',
    roots: ['#f1-sub-sites-body .f1-toolbar', '.f1-win-header'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await selectInData(app, '#f1-add-win-btn');
    },
  },
  {
    name: 'DATA panel, keyboard on a header',
    roots: ['.f1-sub-hdr'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await selectInData(app, '.f1-sub-hdr');
    },
  },
  {
    name: 'DATA panel, files dragged over the window',
    roots: ['.f1-file-toolbar'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await app.dragDrop({ type: 'enter', position: { x: 100, y: 100 } });
      await app.page.waitForFunction(() => document.body.classList.contains('drag-over'));
    },
  },
  {
    name: 'DATA panel, add-location menu',
    roots: ['#f1-add-location-menu'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await app.page.click('#f1-add-location-btn');
    },
  },
  {
    name: 'DATA panel, a refused address',
    roots: ['.f1-win-block'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await app.page.fill('.f1-url-add-input', 'ftp://nope.test/');
      await app.page.click('.f1-url-add-btn');
    },
  },
  {
    name: 'DATA panel, a lifted address row',
    roots: ['body > .f1-url-item'],
    show: async (app) => {
      await showData(app, 'disk-a');
      const h = await app.page.locator('.f1-url-handle').first().boundingBox();
      await app.page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
      await app.page.mouse.down();
      await app.page.mouse.move(h.x + h.width / 2, h.y + 30, { steps: 3 });
      await app.page.waitForSelector('body > .f1-url-item.is-url-dragging');
    },
  },
  { name: 'DATA panel of an empty disk', roots: ['#f1-panel'], show: (app) => showData(app, 'disk-b') },
  { name: 'GLOBAL SETTINGS panel', roots: ['#f1-panel'], show: (app) => showSettings(app, { bugReport: true }) },
  {
    name: 'GLOBAL SETTINGS panel, prerelease field and keyboard on a text size',
    roots: ['#f1-sec-t2'],
    show: async (app) => {
      await showSettings(app);
      await app.page.click('#f1-prerelease-toggle');
      await app.page.evaluate(() => {
        f1PanelSelectIdx(f1PanelFocusables().findIndex((el) => el.dataset.scale === '1'));
      });
    },
  },
  ...['confirm', 'closeApps', 'closeAppsUnavailable', 'cleanSweep', 'cleanSweepEmpty', 'contextMenu', 'launchErrors']
    .map((name) => ({ name: `dialog: ${name}`, roots: [DIALOGS[name].root], show: (app) => openDialog(app, name) })),
  {
    name: 'dialog: contextMenu, the destructive item pointed at',
    roots: ['.f1-ctx'],
    show: async (app) => {
      await openDialog(app, 'contextMenu');
      await app.page.hover('.f1-ctx .f1-ctx-danger');
    },
  },
  {
    name: 'autocomplete list',
    roots: ['#app-dropdown'],
    show: async (app) => {
      await showData(app, 'disk-a');
      await openDialog(app, 'autocomplete');
      await app.page.evaluate(() => highlightDropdown(0));
    },
  },
];

async function measure(browser, light) {
  const found = [];
  for (const scene of SCENES) {
    const app = await openPanels(browser);
    try {
      await setLight(app, light);
      await scene.show(app);
      await settle(app);
      for (const t of await app.page.evaluate(measureTexts, { roots: scene.roots })) found.push({ ...t, scene: scene.name });
      await closeDialogs(app);
    } finally {
      await app.close();
    }
  }
  return found;
}

// One row per distinct text and colours; the first scene that showed it is named.
function distinct(texts) {
  const rows = new Map();
  for (const t of texts) {
    const key = [t.where, t.text, t.fg, t.bg].join('|');
    if (!rows.has(key)) rows.set(key, t);
  }
  return [...rows.values()].sort((a, b) => a.ratio - b.ratio);
}

function print(variant, texts) {
  const rows = distinct(texts);
  const below = (limit) => rows.filter((t) => t.ratio < limit).length;
  console.log(`\n${variant}: ${rows.length} distinct texts; below 4.5:1 ${below(4.5)}, below 3:1 ${below(3)}. Lowest ${Math.min(LIMIT, rows.length)}:`);
  console.log(['ratio', 'text colour', 'background', 'size', 'element', 'text', 'scene'].join(' | '));
  for (const t of rows.slice(0, LIMIT)) {
    const notes = t.notes.length ? ` (${t.notes.join('; ')})` : '';
    console.log([t.ratio.toFixed(2), t.fg, t.bg, t.size, t.where, JSON.stringify(t.text), t.scene + notes].join(' | '));
  }
}

const browser = await launchBrowser();
try {
  for (const light of [false, true]) print(light ? 'light' : 'dark', await measure(browser, light));
} finally {
  await browser.close();
}
