// The look of the disk window's controls, panel contents and dialogs
// (styles.css), read as computed styles and element boxes of the real
// panels and dialogs, each opened through the page's own operations on a
// test native side. A table per component, each value in the dark and the
// light variant.

// The page's own globals, used inside page.evaluate callbacks.
/* global f1ConfigNavItems, f1ConfigSetHighlight, f1PanelFocusables, f1PanelSelectIdx, f1ToggleSub, highlightDropdown */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, assertClean } from './harness.mjs';
import {
  openPanels, settle, setLight, showData, showSettings, openDialog, closeDialogs, DIALOGS, measureTexts,
} from './panel-views.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Palette colours as the page computes them: [dark, light].
const P = {
  panel: ['rgb(11, 17, 29)', 'rgb(255, 255, 255)'],
  panel2: ['rgba(10, 16, 28, 0.98)', 'rgba(255, 255, 255, 0.98)'],
  border: ['rgba(129, 164, 206, 0.38)', 'rgba(37, 74, 116, 0.34)'],
  border2: ['rgba(150, 190, 235, 0.74)', 'rgba(22, 87, 153, 0.68)'],
  text: ['rgb(193, 208, 222)', 'rgb(45, 64, 85)'],
  text2: ['rgb(221, 232, 242)', 'rgb(23, 42, 62)'],
  text3: ['rgb(247, 251, 255)', 'rgb(6, 21, 35)'],
  accent: ['rgb(104, 197, 255)', 'rgb(0, 94, 168)'],
  accent2: ['rgb(155, 217, 255)', 'rgb(0, 79, 145)'],
  focus: ['rgb(255, 209, 102)', 'rgb(138, 90, 0)'],
  glow: ['rgba(104, 197, 255, 0.26)', 'rgba(23, 105, 192, 0.18)'],
  dimmer: ['rgb(18, 26, 40)', 'rgb(232, 238, 245)'],
  danger: ['rgb(255, 122, 122)', 'rgb(176, 0, 32)'],
};
// A fixed value, the same in both variants.
const same = (value) => [value, value];

// Rows: [selector, property, [dark, light]]. A property "::pseudo name"
// reads a pseudo-element. Reads the rows in the dark variant, then in the
// light one, and leaves the page dark.
async function checkTable(app, rows, what) {
  const read = () => app.page.evaluate((list) => list.map(([selector, property]) => {
    const el = document.querySelector(selector);
    if (!el) return `no element ${selector}`;
    const [pseudo, name] = property.startsWith('::') ? property.split(' ') : [null, property];
    return getComputedStyle(el, pseudo).getPropertyValue(name);
  }), rows.map(([selector, property]) => [selector, property]));
  const table = (values) => rows.map(([selector, property], i) => `${selector} ${property}: ${values[i]}`);
  await setLight(app, false);
  const dark = await read();
  await setLight(app, true);
  const light = await read();
  await setLight(app, false);
  assert.deepEqual(table(dark), table(rows.map((r) => r[2][0])), `${what}, dark`);
  assert.deepEqual(table(light), table(rows.map((r) => r[2][1])), `${what}, light`);
}

// Two lengths in CSS pixels that are the same but for rounding.
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.25, `${what}: ${a} against ${b}`);

// Element boxes, rounded to a tenth of a pixel.
const boxes = (app, selectors) => app.page.evaluate((list) => Object.fromEntries(list.map((s) => {
  const el = document.querySelector(s);
  if (!el) return [s, null];
  const r = el.getBoundingClientRect();
  const round = (v) => Math.round(v * 10) / 10;
  return [s, { left: round(r.left), top: round(r.top), right: round(r.right), bottom: round(r.bottom), width: round(r.width), height: round(r.height) }];
})), selectors);

async function hover(app, selector) {
  await app.page.hover(selector);
  await settle(app);
}

// Moves the pointer off every control (onto the drag bar's empty middle-left).
async function unhover(app) {
  await app.page.mouse.move(60, 14);
  await settle(app);
}

test('controls: buttons, fields, labels, notes, counts, empty states and toolbars', async () => {
  const app = await openPanels(browser);
  try {
    await showSettings(app);
    await app.page.click('#f1-prerelease-toggle');
    await unhover(app);
    await checkTable(app, [
      ['#f1-check-updates-btn', 'font-size', same('12px')],
      ['#f1-check-updates-btn', 'font-weight', same('650')],
      ['#f1-check-updates-btn', 'letter-spacing', same('0.72px')],
      ['#f1-check-updates-btn', 'line-height', same('14.4px')],
      ['#f1-check-updates-btn', 'min-height', same('32px')],
      ['#f1-check-updates-btn', 'padding', same('7px 14px')],
      ['#f1-check-updates-btn', 'column-gap', same('5px')],
      ['#f1-check-updates-btn', 'border-top', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      ['#f1-check-updates-btn', 'border-radius', same('2px')],
      ['#f1-check-updates-btn', 'background-color', same('rgba(0, 0, 0, 0)')],
      ['#f1-check-updates-btn', 'color', P.text2],
      ['#f1-bug-report-btn', 'border-top-color', P.accent],
      ['#f1-bug-report-btn', 'color', P.accent2],
      ['#f1-bug-report-btn', 'background-color', same('rgba(58, 159, 223, 0.14)')],
      ['#f1-update-endpoint-input', 'font-size', same('13px')],
      ['#f1-update-endpoint-input', 'padding', same('7px 10px')],
      ['#f1-update-endpoint-input', 'border-radius', same('2px')],
      ['#f1-update-endpoint-input', 'background-color', ['rgba(8, 12, 24, 0.8)', 'rgba(255, 255, 255, 0.85)']],
      ['#f1-update-endpoint-input', 'color', P.text3],
      ['#f1-update-endpoint-input', '::placeholder color', P.text],
      ['#f1-update-endpoint-input', '::placeholder opacity', same('0.72')],
      ['#f1-prerelease-panel', 'column-gap', same('5px')],
      ['#f1-prerelease-panel', 'margin-bottom', same('10px')],
      ['#f1-sec-t2 .f1-section-label', 'font-size', same('12px')],
      ['#f1-sec-t2 .f1-section-label', 'font-weight', same('700')],
      ['#f1-sec-t2 .f1-section-label', 'letter-spacing', same('0.96px')],
      ['#f1-sec-t2 .f1-section-label', 'color', P.text],
      ['#f1-sec-t2 .f1-section-label', 'border-bottom', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      ['#f1-sec-t2 .f1-section-label', 'padding-bottom', same('6px')],
      ['#f1-sec-t2 .f1-section-label', 'margin-bottom', same('10px')],
      ['#f1-appearance-row + .f1-section-note', 'font-size', same('12px')],
      ['#f1-appearance-row + .f1-section-note', 'line-height', same('18px')],
      ['#f1-appearance-row + .f1-section-note', 'padding', same('6px 14px 4px')],
      ['#f1-appearance-row + .f1-section-note', 'color', P.text],
      ['#f1-check-updates-btn', 'outline-style', same('none')],
    ], 'settings controls');

    // The field takes what its button leaves of the row.
    const row = await boxes(app, ['#f1-prerelease-panel', '#f1-update-endpoint-input', '#f1-update-endpoint-save']);
    assert.equal(row['#f1-update-endpoint-input'].left, row['#f1-prerelease-panel'].left);
    assert.equal(row['#f1-update-endpoint-save'].left - row['#f1-update-endpoint-input'].right, 5);
    assert.equal(row['#f1-update-endpoint-save'].right, row['#f1-prerelease-panel'].right);

    // Hover, focus and the keyboard's focus ring.
    await hover(app, '#f1-check-updates-btn');
    await checkTable(app, [
      ['#f1-check-updates-btn', 'border-top-color', P.accent],
      ['#f1-check-updates-btn', 'color', P.accent],
      ['#f1-check-updates-btn', 'box-shadow', P.glow.map((g) => `${g} 0px 0px 10px 0px`)],
    ], 'button hovered');
    await hover(app, '#f1-bug-report-btn');
    await checkTable(app, [
      ['#f1-bug-report-btn', 'background-color', same('rgba(58, 159, 223, 0.18)')],
      ['#f1-bug-report-btn', 'color', P.accent2],
      ['#f1-bug-report-btn', 'box-shadow', P.glow.map((g) => `${g} 0px 0px 15px 0px`)],
    ], 'primary button hovered');
    await unhover(app);
    await app.page.click('#f1-update-endpoint-input');
    await settle(app);
    await checkTable(app, [
      ['#f1-update-endpoint-input', 'border-top-color', P.accent],
      ['#f1-update-endpoint-input', 'box-shadow', P.focus.map((f, i) => `${f} 0px 0px 0px 2px, ${P.glow[i]} 0px 0px 8px 0px`)],
      ['#f1-update-endpoint-input', 'outline-style', same('none')],
    ], 'field focused');
    // Tab from the field reaches its button: focus-visible draws the ring 2 px out.
    await app.page.keyboard.press('Tab');
    await settle(app);
    assert.equal(await app.page.evaluate(() => document.activeElement.id), 'f1-update-endpoint-save');
    await checkTable(app, [
      ['#f1-update-endpoint-save', 'outline', P.focus.map((f) => `${f} solid 2px`)],
      ['#f1-update-endpoint-save', 'outline-offset', same('2px')],
    ], 'button with the keyboard focus');

    // DATA: danger and small buttons, icon buttons, counts, empty states, toolbars.
    await showData(app, 'disk-a');
    await unhover(app);
    await checkTable(app, [
      ['.f1-win-delete', 'border-top-color', same('rgba(224, 80, 80, 0.5)')],
      ['.f1-win-delete', 'color', P.danger],
      ['.f1-win-delete', 'font-size', same('11px')],
      ['.f1-win-delete', 'min-height', same('28px')],
      ['.f1-win-delete', 'padding', same('5px 10px')],
      ['.f1-app-remove', 'width', same('32px')],
      ['.f1-app-remove', 'height', same('32px')],
      ['.f1-app-remove', 'padding', same('0px')],
      ['.f1-app-remove', 'font-size', same('13px')],
      ['.f1-data-intro', 'padding', same('0px 0px 14px')],
      ['#f1-sub-files-body .f1-count', 'font-size', same('12px')],
      ['#f1-sub-files-body .f1-count', 'letter-spacing', same('0.96px')],
      ['#f1-sub-files-body .f1-count', 'color', P.text],
      ['#f1-sub-sites-body .f1-sites-total', 'font-size', same('12px')],
      ['#f1-sub-sites-body .f1-toolbar', 'display', same('flex')],
      ['#f1-sub-sites-body .f1-toolbar', 'align-items', same('center')],
      ['#f1-sub-sites-body .f1-toolbar', 'column-gap', same('8px')],
      ['#f1-sub-sites-body .f1-toolbar', 'margin-bottom', same('14px')],
    ], 'DATA controls');
    // The spacer pushes the count to the toolbar's right edge.
    const bar = await boxes(app, ['#f1-sub-sites-body .f1-toolbar', '#f1-sub-sites-body .f1-sites-total']);
    assert.equal(bar['#f1-sub-sites-body .f1-sites-total'].right, bar['#f1-sub-sites-body .f1-toolbar'].right);

    await hover(app, '.f1-win-delete');
    await checkTable(app, [
      ['.f1-win-delete', 'background-color', same('rgba(224, 80, 80, 0.1)')],
      ['.f1-win-delete', 'color', P.danger],
      ['.f1-win-delete', 'box-shadow', same('rgba(224, 80, 80, 0.3) 0px 0px 10px 0px')],
    ], 'danger button hovered');

    await showData(app, 'disk-b');
    await checkTable(app, [
      ['#f1-sub-files-body .f1-empty', 'text-align', same('center')],
      ['#f1-sub-files-body .f1-empty', 'padding', same('36px 18px')],
      ['#f1-sub-files-body .f1-empty', 'font-size', same('12px')],
      ['#f1-sub-files-body .f1-empty', 'letter-spacing', same('0.96px')],
      ['#f1-sub-files-body .f1-empty', 'opacity', same('0.82')],
    ], 'empty state');
    assertClean(app);
  } finally { await app.close(); }
});

test('keyboard selection wins over hover and focus', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    // Each case: how the keyboard model finds the item, the element that is
    // pointed at (and clicked, for a field) meanwhile, and what it shows.
    const CASES = [
      {
        name: 'sub-section header', item: ['header', 'sites'], point: '#f1-sub-sites-count',
        rows: [
          ['.f1-sub-hdr[data-sub="sites"]', 'color', P.accent2],
          ['.f1-sub-hdr[data-sub="sites"]', 'background-color', same('rgba(40, 90, 160, 0.14)')],
          ['.f1-sub-hdr[data-sub="sites"]', 'outline', P.focus.map((f) => `${f} solid 2px`)],
          ['.f1-sub-hdr[data-sub="sites"]', 'outline-offset', same('-2px')],
        ],
      },
      {
        name: 'file card', item: ['card', 'files'], point: '#f1-files-list .f1-item-card .f1-card-meta',
        rows: [
          ['#f1-files-list .f1-item-card', 'border-top-color', ['rgba(80, 160, 240, 0.7)', 'rgba(23, 105, 192, 0.7)']],
          ['#f1-files-list .f1-item-card', 'background-color', ['rgba(15, 28, 55, 0.92)', 'rgba(208, 226, 247, 0.95)']],
          ['#f1-files-list .f1-item-card', 'box-shadow', ['rgba(58, 159, 223, 0.2) 0px 0px 0px 1px', 'rgba(23, 105, 192, 0.2) 0px 0px 0px 1px']],
          ['#f1-files-list .f1-item-card .f1-card-name', 'color', P.accent2],
          ['#f1-files-list .f1-item-card .f1-card-icon', 'color', P.accent2],
          ['#f1-files-list .f1-item-card .f1-file-remove', 'opacity', same('1')],
        ],
      },
      {
        name: 'address field', item: ['input', 'sites'], point: '.f1-url-add-input', click: true,
        rows: [
          ['.f1-url-add-input', 'border-top-color', ['rgba(80, 160, 240, 0.8)', 'rgba(23, 105, 192, 0.8)']],
          ['.f1-url-add-input', 'box-shadow', ['rgba(58, 159, 223, 0.25) 0px 0px 0px 1px, rgba(58, 159, 223, 0.15) 0px 0px 8px 0px',
            'rgba(23, 105, 192, 0.25) 0px 0px 0px 1px, rgba(23, 105, 192, 0.15) 0px 0px 8px 0px']],
        ],
      },
      {
        name: 'button', item: ['#f1-add-win-btn'], point: '#f1-add-win-btn',
        rows: [
          ['#f1-add-win-btn', 'border-top-color', ['rgba(80, 160, 240, 0.8)', 'rgba(23, 105, 192, 0.8)']],
          ['#f1-add-win-btn', 'background-color', ['rgba(18, 36, 72, 0.95)', 'rgba(202, 224, 246, 0.95)']],
          ['#f1-add-win-btn', 'box-shadow', ['rgba(58, 159, 223, 0.3) 0px 0px 8px 0px', 'rgba(23, 105, 192, 0.3) 0px 0px 8px 0px']],
          ['#f1-add-win-btn', 'color', P.accent2],
        ],
      },
      {
        name: 'danger button', item: ['.f1-win-delete'], point: '.f1-win-delete',
        rows: [
          ['.f1-win-delete', 'border-top-color', ['rgba(224, 80, 80, 0.8)', 'rgba(198, 40, 40, 0.8)']],
          ['.f1-win-delete', 'background-color', ['rgba(70, 15, 15, 0.95)', 'rgba(250, 224, 224, 0.95)']],
          ['.f1-win-delete', 'box-shadow', ['rgba(224, 80, 80, 0.4) 0px 0px 10px 0px', 'rgba(198, 40, 40, 0.3) 0px 0px 10px 0px']],
          ['.f1-win-delete', 'color', P.danger],
        ],
      },
      {
        name: 'address remove button', item: ['.f1-url-remove'], point: '#f1-sub-apps-body .f1-toolbar',
        rows: [
          ['.f1-url-remove', 'opacity', same('1')],
          ['.f1-url-remove', 'box-shadow', same('rgba(224, 80, 80, 0.4) 0px 0px 8px 0px')],
          ['.f1-url-item', 'background-color', same('rgba(224, 80, 80, 0.08)')],
        ],
      },
      {
        // The APPS cards' actions are in the keyboard's list.
        name: 'APPS remove button', item: ['.f1-app-remove'], point: '#f1-sub-apps-body .f1-section-note',
        rows: [
          ['#f1-apps-list .f1-item-card', 'border-top-color', ['rgba(80, 160, 240, 0.7)', 'rgba(23, 105, 192, 0.7)']],
          ['.f1-app-remove', 'opacity', same('1')],
          ['.f1-app-remove', 'background-color', ['rgba(70, 15, 15, 0.95)', 'rgba(250, 224, 224, 0.95)']],
        ],
      },
    ];
    for (const c of CASES) {
      const found = await app.page.evaluate(([kind, sub]) => {
        const items = f1ConfigNavItems();
        const at = items.findIndex((item) => {
          const el = item.element;
          if (kind === 'header') return item.type === 'header' && item.sub === sub;
          if (kind === 'card') return item.sub === sub && el.classList.contains('f1-item-card');
          if (kind === 'input') return item.sub === sub && el.tagName === 'INPUT';
          return el.matches(kind);
        });
        f1ConfigSetHighlight(at);
        return at;
      }, c.item);
      assert.ok(found >= 0, `${c.name}: in the keyboard's list of DATA`);
      await app.page.locator(c.point).first().scrollIntoViewIfNeeded();
      if (c.click) await app.page.click(c.point); else await app.page.hover(c.point);
      await settle(app);
      await checkTable(app, c.rows, c.name);
      await app.page.evaluate(() => f1ConfigSetHighlight(-1));
      await app.page.evaluate(() => document.activeElement?.blur());
    }
    assertClean(app);
  } finally { await app.close(); }
});

test('DATA sub-sections: header, count badge (blank when empty), arrow, hover and the hidden body', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    // FILES collapsed, SITES expanded.
    await app.page.evaluate(() => f1ToggleSub('files'));
    await unhover(app);
    const FILES = '.f1-sub-hdr[data-sub="files"]';
    const SITES = '.f1-sub-hdr[data-sub="sites"]';
    await checkTable(app, [
      ['.f1-sub-section', 'border-bottom', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      [SITES, 'display', same('flex')],
      [SITES, 'column-gap', same('8px')],
      [SITES, 'padding', same('11px 14px')],
      [SITES, 'font-size', same('12px')],
      [SITES, 'letter-spacing', same('0.96px')],
      [SITES, 'color', P.accent2],
      [FILES, 'color', [P.text2[0], 'rgba(35, 75, 130, 0.9)']],
      [`${SITES} .f1-sub-glyph`, 'font-size', same('14px')],
      [`${SITES} .f1-sub-title`, 'font-weight', same('700')],
      ['#f1-sub-sites-count', 'font-size', same('11px')],
      ['#f1-sub-sites-count', 'color', [P.text2[0], 'rgb(31, 74, 122)']],
      ['#f1-sub-sites-count', 'background-color', ['rgba(40, 70, 120, 0.3)', 'rgba(40, 90, 150, 0.14)']],
      ['#f1-sub-sites-count', 'padding', same('1px 5px')],
      ['#f1-sub-sites-count', 'border-radius', same('2px')],
      ['#f1-sub-sites-count', 'min-width', same('14px')],
      ['#f1-sub-sites-count', 'text-align', same('center')],
      [`${SITES} .f1-sub-arrow`, 'font-size', same('11px')],
      [`${SITES} .f1-sub-arrow`, 'color', P.accent2],
      [`${SITES} .f1-sub-arrow`, 'transform', same('matrix(0, 1, -1, 0, 0, 0)')],
      [`${FILES} .f1-sub-arrow`, 'color', [P.text[0], 'rgba(40, 80, 140, 0.6)']],
      [`${FILES} .f1-sub-arrow`, 'transform', same('none')],
      ['#f1-sub-sites-body', 'display', same('block')],
      ['#f1-sub-files-body', 'display', same('none')],
    ], 'headers');
    // The arrow sits at the far right of its header.
    const arrow = await boxes(app, [FILES, `${FILES} .f1-sub-arrow`]);
    near(arrow[`${FILES} .f1-sub-arrow`].right, arrow[FILES].right - 14, 'arrow 14 px from the right');

    await hover(app, FILES);
    await checkTable(app, [
      [FILES, 'color', [P.text3[0], 'rgb(20, 52, 106)']],
      [FILES, 'background-color', ['rgba(60, 100, 160, 0.07)', 'rgba(60, 100, 160, 0.1)']],
    ], 'collapsed header hovered');
    await unhover(app);

    // A disk with nothing in it: blank badges as tall and at least as wide as a count.
    const filled = (await boxes(app, ['#f1-sub-sites-count']))['#f1-sub-sites-count'];
    await showData(app, 'disk-b');
    const blank = await app.page.evaluate(() => ['sites', 'files', 'apps'].map((id) => {
      const el = document.getElementById(`f1-sub-${id}-count`);
      const r = el.getBoundingClientRect();
      return { text: el.textContent, shown: el.checkVisibility(), width: r.width, height: r.height, fill: getComputedStyle(el).backgroundColor };
    }));
    for (const badge of blank) {
      assert.deepEqual(badge, { text: '', shown: true, width: 14, height: filled.height, fill: 'rgba(40, 70, 120, 0.3)' });
    }
    assert.equal(filled.height, 17);
    assertClean(app);
  } finally { await app.close(); }
});

test('FILES: toolbar, add-location menu, drop zone, item cards and open-with chips', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    await unhover(app);
    const NOTES = '#f1-files-list .f1-item-card:nth-child(1)';
    const PROJECTS = '#f1-files-list .f1-item-card:nth-child(2)';
    await checkTable(app, [
      ['.f1-file-toolbar', 'align-items', same('stretch')],
      ['.f1-file-toolbar .f1-toolbar-spacer', 'display', same('none')],
      ['#f1-add-location-btn', 'font-size', same('11px')],
      ['#f1-file-dropzone', 'min-height', same('34px')],
      ['#f1-file-dropzone', 'border-top', ['1px dashed rgba(150, 190, 235, 0.74)', '1px dashed rgba(22, 87, 153, 0.68)']],
      ['#f1-file-dropzone', 'border-radius', same('2px')],
      ['#f1-file-dropzone', 'padding', same('6px 10px')],
      ['#f1-file-dropzone', 'color', P.text],
      ['#f1-file-dropzone', 'background-color', same('rgba(58, 159, 223, 0.05)')],
      ['#f1-file-dropzone', 'font-size', same('12px')],
      ['#f1-file-dropzone', 'font-weight', same('650')],
      ['#f1-file-dropzone', 'text-align', same('center')],
      ['#f1-file-dropzone', 'overflow-wrap', same('anywhere')],
      ['#f1-files-list', 'flex-direction', same('column')],
      ['#f1-files-list', 'row-gap', same('5px')],
      [NOTES, 'background-color', ['rgba(10, 15, 28, 0.6)', 'rgba(255, 255, 255, 0.6)']],
      [NOTES, 'border-top', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      [NOTES, 'border-radius', same('2px')],
      [NOTES, 'padding', same('9px 10px')],
      [NOTES, 'column-gap', same('9px')],
      [`${NOTES} .f1-card-icon`, 'font-size', same('16px')],
      [`${NOTES} .f1-card-icon`, 'color', P.accent],
      [`${NOTES} .f1-card-icon`, 'width', same('18px')],
      [`${NOTES} .f1-card-name`, 'font-size', same('13px')],
      [`${NOTES} .f1-card-name`, 'color', P.text3],
      [`${NOTES} .f1-card-name`, 'text-overflow', same('ellipsis')],
      [`${NOTES} .f1-card-meta`, 'font-size', same('12px')],
      [`${NOTES} .f1-card-meta`, 'color', P.text],
      [`${NOTES} .f1-card-meta`, 'margin-top', same('2px')],
      [`${NOTES} .f1-file-remove`, 'opacity', same('0')],
      [`${NOTES} .f1-openwith-btn`, 'font-size', same('11px')],
      [`${NOTES} .f1-openwith-btn`, 'padding', same('3px 6px')],
      [`${NOTES} .f1-openwith-btn`, 'background-color', same('rgba(0, 0, 0, 0)')],
      [`${NOTES} .f1-openwith-btn`, 'border-top-color', ['rgba(104, 197, 255, 0.5)', 'rgba(23, 105, 192, 0.4)']],
      [`${NOTES} .f1-openwith-btn`, 'color', [P.accent2[0], 'rgba(23, 105, 192, 0.85)']],
      [`${PROJECTS} .f1-openwith-btn`, 'border-top-color', ['rgba(104, 197, 255, 0.7)', 'rgba(23, 105, 192, 0.5)']],
    ], 'FILES');

    const g = await boxes(app, ['.f1-file-toolbar', '.f1-add-location', '#f1-add-location-btn', '#f1-file-dropzone',
      `${NOTES} .f1-card-info`, `${NOTES} .f1-card-meta`, `${NOTES} .f1-openwith-btn`]);
    assert.equal(g['.f1-add-location'].width, 104, 'the add control is 104 px wide');
    assert.deepEqual([g['#f1-add-location-btn'].width, g['#f1-add-location-btn'].height], [104, g['.f1-file-toolbar'].height], 'its button fills it');
    assert.equal(g['#f1-file-dropzone'].height, g['.f1-file-toolbar'].height, 'the drop zone is as tall as the toolbar');
    near(g[`${NOTES} .f1-openwith-btn`].top, g[`${NOTES} .f1-card-meta`].bottom + 4, 'the chip 4 px under the path');
    near(g[`${NOTES} .f1-openwith-btn`].left, g[`${NOTES} .f1-card-info`].left, 'the chip under the name and path');

    // Hovering a card shows its actions; hovering a chip lights it.
    await hover(app, `${NOTES} .f1-card-meta`);
    await checkTable(app, [
      [NOTES, 'border-top-color', ['rgba(60, 100, 160, 0.6)', 'rgba(40, 90, 150, 0.5)']],
      [NOTES, 'background-color', ['rgba(12, 18, 35, 0.8)', 'rgba(255, 255, 255, 0.92)']],
      [`${NOTES} .f1-file-remove`, 'opacity', same('1')],
    ], 'card hovered');
    await hover(app, `${PROJECTS} .f1-openwith-btn`);
    await checkTable(app, [
      [`${PROJECTS} .f1-openwith-btn`, 'border-top-color', [P.accent2[0], 'rgb(23, 105, 192)']],
      [`${PROJECTS} .f1-openwith-btn`, 'color', [P.text3[0], 'rgb(23, 105, 192)']],
    ], 'chip hovered');

    // The add-location menu: 4 px under its button, above the cards and taking their clicks.
    await app.page.click('#f1-add-location-btn');
    await app.page.waitForFunction(() => !document.getElementById('f1-add-location-menu').hidden);
    await unhover(app);
    const MENU = '#f1-add-location-menu';
    const FIRST = `${MENU} .f1-location-menu-item:nth-child(1)`;
    const SECOND = `${MENU} .f1-location-menu-item:nth-child(2)`;
    await checkTable(app, [
      [MENU, 'z-index', same('10001')],
      [MENU, 'padding', same('4px')],
      [MENU, 'background-color', P.panel2],
      [MENU, 'border-top', ['1px solid rgba(150, 190, 235, 0.74)', '1px solid rgba(22, 87, 153, 0.68)']],
      [MENU, 'box-shadow', same('rgba(0, 0, 0, 0.7) 0px 6px 22px 0px')],
      [FIRST, 'background-color', same('rgba(58, 159, 223, 0.14)')],
      [FIRST, 'color', P.text3],
      [SECOND, 'padding', same('7px 10px')],
      [SECOND, 'font-size', same('12px')],
      [SECOND, 'font-weight', same('650')],
      [SECOND, 'letter-spacing', same('0.72px')],
      [SECOND, 'text-align', same('left')],
      [SECOND, 'color', P.text2],
      [SECOND, 'background-color', same('rgba(0, 0, 0, 0)')],
    ], 'add-location menu');
    const m = await app.page.evaluate(() => {
      const button = document.getElementById('f1-add-location-btn').getBoundingClientRect();
      const menu = document.getElementById('f1-add-location-menu');
      const r = menu.getBoundingClientRect();
      const item = menu.querySelector('[data-kind="file"]').getBoundingClientRect();
      const hit = document.elementFromPoint(item.left + item.width / 2, item.top + item.height / 2);
      return { gap: Math.round(r.top - button.bottom), left: Math.round(r.left - button.left), width: r.width, takesClick: hit?.dataset.kind === 'file' };
    });
    assert.deepEqual(m, { gap: 4, left: 0, width: m.width, takesClick: true });
    assert.ok(m.width >= 142, `menu ${m.width} px wide`);
    await app.page.click('#f1-add-location-btn');
    await app.page.waitForFunction(() => document.getElementById('f1-add-location-menu').hidden);

    // Files dragged over the window light the drop zone.
    await app.dragDrop({ type: 'enter', position: { x: 100, y: 100 } });
    await app.page.waitForFunction(() => document.body.classList.contains('drag-over'));
    await settle(app);
    await checkTable(app, [
      ['#f1-file-dropzone', 'border-top-color', P.accent2],
      ['#f1-file-dropzone', 'background-color', same('rgba(58, 159, 223, 0.16)')],
      ['#f1-file-dropzone', 'color', P.accent2],
      ['#f1-file-dropzone', 'box-shadow', P.glow.map((g) => `rgba(90, 184, 248, 0.22) 0px 0px 0px 1px inset, ${g} 0px 0px 14px 0px`)],
    ], 'drop zone under a drag');
    await app.dragDrop({ type: 'leave' });
    await app.page.waitForFunction(() => !document.body.classList.contains('drag-over'));

    // A name longer than its card is cut with an ellipsis on one line.
    const cut = await app.page.evaluate(() => {
      const name = [...document.querySelectorAll('#f1-apps-list .f1-card-name')].find((n) => n.textContent.startsWith('A calculator'));
      return { cut: name.scrollWidth > name.clientWidth, lines: Math.round(name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight)) };
    });
    assert.deepEqual(cut, { cut: true, lines: 1 });
    assertClean(app);
  } finally { await app.close(); }
});

test('SITES: window blocks, address rows, the error line, in-place fields and the lifted row', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    await unhover(app);
    const BLOCK = '.f1-win-block';
    const ROW = `${BLOCK} .f1-url-item:nth-child(1)`;
    const LONG = `${BLOCK} .f1-url-item:nth-child(2)`;
    await checkTable(app, [
      [BLOCK, 'background-color', ['rgba(8, 14, 28, 0.8)', 'rgba(255, 255, 255, 0.6)']],
      [BLOCK, 'border-top', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      [BLOCK, 'margin-bottom', same('10px')],
      [`${BLOCK} .f1-win-header`, 'padding', same('9px 12px')],
      [`${BLOCK} .f1-win-header`, 'column-gap', same('8px')],
      [`${BLOCK} .f1-win-header`, 'cursor', same('pointer')],
      [`${BLOCK} .f1-win-dot`, 'width', same('5px')],
      [`${BLOCK} .f1-win-dot`, 'background-color', P.accent2],
      [`${BLOCK} .f1-win-name`, 'font-size', same('13px')],
      [`${BLOCK} .f1-win-name`, 'color', P.text3],
      [`${BLOCK} .f1-win-name`, 'cursor', same('text')],
      [`${BLOCK} .f1-win-count`, 'font-size', same('12px')],
      [`${BLOCK} .f1-win-count`, 'color', P.text],
      [`${BLOCK} .f1-win-body`, 'padding', same('8px 10px')],
      [ROW, 'column-gap', same('6px')],
      [ROW, 'padding', same('4px 6px')],
      [ROW, 'background-color', same('rgba(0, 0, 0, 0)')],
      [`${ROW} .f1-url-handle`, 'width', same('18px')],
      [`${ROW} .f1-url-handle`, 'height', same('18px')],
      [`${ROW} .f1-url-handle`, 'color', P.text],
      [`${ROW} .f1-url-handle`, 'opacity', same('0.72')],
      [`${ROW} .f1-url-handle`, 'cursor', same('grab')],
      [`${ROW} .f1-url-text`, 'font-size', same('12px')],
      [`${ROW} .f1-url-text`, 'color', P.text2],
      [`${ROW} .f1-url-text`, 'cursor', same('text')],
      [`${ROW} .f1-url-remove`, 'font-size', same('12px')],
      [`${ROW} .f1-url-remove`, 'color', P.danger],
      [`${ROW} .f1-url-remove`, 'opacity', same('0')],
      [`${BLOCK} .f1-url-add-row`, 'column-gap', same('5px')],
      [`${BLOCK} .f1-url-add-row`, 'margin-top', same('6px')],
      [`${BLOCK} .f1-url-add-input`, 'font-size', same('12px')],
      [`${BLOCK} .f1-url-add-input`, 'padding', same('6px 8px')],
      [`${BLOCK} .f1-url-error`, 'display', same('none')],
    ], 'SITES');
    const long = await app.page.evaluate((s) => { const t = document.querySelector(s); return t.scrollWidth > t.clientWidth; }, `${LONG} .f1-url-text`);
    assert.equal(long, true, 'a long address is cut with an ellipsis');

    await hover(app, `${ROW} .f1-url-text`);
    await checkTable(app, [
      [ROW, 'background-color', same('rgba(58, 159, 223, 0.07)')],
      [`${ROW} .f1-url-remove`, 'opacity', same('1')],
    ], 'address row hovered');
    await hover(app, `${ROW} .f1-url-handle`);
    await checkTable(app, [
      [`${ROW} .f1-url-handle`, 'color', P.accent2],
      [`${ROW} .f1-url-handle`, 'opacity', same('1')],
    ], 'handle hovered');
    await hover(app, `${BLOCK} .f1-win-count`);
    await checkTable(app, [[`${BLOCK} .f1-win-header`, 'background-color', same('rgba(58, 159, 223, 0.05)')]], 'window header hovered');

    // A refused address shows the error line, 3 px above the add row.
    await app.page.fill(`${BLOCK} .f1-url-add-input`, 'ftp://nope.test/');
    await app.page.click(`${BLOCK} .f1-url-add-btn`);
    await app.page.waitForFunction(() => !document.querySelector('.f1-win-block .f1-url-error').hidden);
    await checkTable(app, [
      [`${BLOCK} .f1-url-error`, 'font-size', same('12px')],
      [`${BLOCK} .f1-url-error`, 'color', P.danger],
    ], 'error line');
    const err = await boxes(app, [`${BLOCK} .f1-url-error`, `${BLOCK} .f1-url-add-row`]);
    near(err[`${BLOCK} .f1-url-add-row`].top - err[`${BLOCK} .f1-url-error`].bottom, 3, 'error line above the add row');

    // The rename field: an underline in the name's place.
    await app.page.click(`${BLOCK} .f1-win-name`);
    await app.page.waitForSelector('.f1-win-name-input');
    await settle(app);
    await checkTable(app, [
      ['.f1-win-name-input', 'font-size', same('13px')],
      ['.f1-win-name-input', 'border-top-width', same('0px')],
      ['.f1-win-name-input', 'border-bottom', P.accent.map((a) => `1px solid ${a}`)],
      ['.f1-win-name-input', 'color', P.text3],
      ['.f1-win-name-input', 'background-color', ['rgba(0, 0, 0, 0)', 'rgba(255, 255, 255, 0.85)']],
    ], 'rename field');
    await app.page.keyboard.press('Enter');
    await app.page.waitForSelector('.f1-win-name-input', { state: 'detached' });

    // Lifting a row: it floats above everything, over a dashed placeholder.
    const handle = await boxes(app, [`${ROW} .f1-url-handle`]);
    const h = handle[`${ROW} .f1-url-handle`];
    await app.page.mouse.move(h.left + 9, h.top + 9);
    await app.page.mouse.down();
    await app.page.mouse.move(h.left + 9, h.top + 30, { steps: 3 });
    await app.page.waitForSelector('body > .f1-url-item.is-url-dragging');
    await settle(app);
    const LIFTED = 'body > .f1-url-item.is-url-dragging';
    await checkTable(app, [
      [LIFTED, 'position', same('fixed')],
      [LIFTED, 'z-index', same('10020')],
      [LIFTED, 'background-color', same('rgba(15, 28, 55, 0.96)')],
      [LIFTED, 'border-top-color', P.accent2],
      [LIFTED, 'box-shadow', P.glow.map((g) => `rgba(0, 0, 0, 0.34) 0px 10px 24px 0px, ${g} 0px 0px 14px 0px`)],
      [LIFTED, 'pointer-events', same('none')],
      [LIFTED, 'transition-duration', same('0s')],
      // On its dark fill the row keeps light text in both variants.
      [`${LIFTED} .f1-url-text`, 'color', same(P.text2[0])],
      ['.f1-url-placeholder', 'border-top', same('1px dashed rgba(104, 197, 255, 0.38)')],
      ['.f1-url-placeholder', 'background-color', same('rgba(58, 159, 223, 0.06)')],
      ['.f1-url-placeholder', 'border-radius', same('2px')],
    ], 'lifted address row');
    await app.page.mouse.up();
    await app.page.waitForSelector('.f1-url-item.is-url-dragging', { state: 'detached' });
    assertClean(app);
  } finally { await app.close(); }
});

test('GLOBAL SETTINGS: text-size cards and the bug report box', async () => {
  const app = await openPanels(browser);
  try {
    await showSettings(app);
    await unhover(app);
    const CARD = (n) => `#f1-textsize-row .f1-textsize-card:nth-child(${n})`;
    await checkTable(app, [
      ['#f1-textsize-row', 'column-gap', same('10px')],
      ['#f1-textsize-row', 'align-items', same('flex-end')],
      [CARD(1), 'background-color', P.dimmer],
      [CARD(1), 'border-top', ['1px solid rgba(129, 164, 206, 0.38)', '1px solid rgba(37, 74, 116, 0.34)']],
      [CARD(1), 'color', P.text2],
      [CARD(1), 'padding', same('10px 4px')],
      [CARD(1), 'row-gap', same('6px')],
      [CARD(1), 'border-radius', same('2px')],
      [`${CARD(1)} .f1-textsize-sample`, 'font-weight', same('700')],
      [`${CARD(1)} .f1-textsize-sample`, 'color', P.accent2],
      [`${CARD(1)} .f1-textsize-label`, 'font-size', same('12px')],
      [`${CARD(1)} .f1-textsize-label`, 'letter-spacing', same('0.6px')],
      // The chosen card (1.25, MEDIUM) keeps its dark fill, and light text on it, in both variants.
      [CARD(2), 'border-top-color', same('rgba(80, 160, 240, 0.7)')],
      [CARD(2), 'background-color', same('rgba(15, 28, 55, 0.92)')],
      [CARD(2), 'box-shadow', same('rgba(58, 159, 223, 0.2) 0px 0px 0px 1px')],
      [CARD(2), 'color', same(P.accent2[0])],
      [`${CARD(2)} .f1-textsize-sample`, 'color', same(P.accent2[0])],
    ], 'text-size cards');
    const cards = await app.page.evaluate(() => [...document.querySelectorAll('.f1-textsize-card')].map((c) => {
      const r = c.getBoundingClientRect();
      return { width: Math.round(r.width * 10) / 10, height: r.height, bottom: r.bottom, sample: getComputedStyle(c.firstElementChild).fontSize };
    }));
    assert.deepEqual(cards.map((c) => c.sample), ['16px', '24px', '32px']);
    assert.ok(cards.every((c) => c.bottom === cards[0].bottom), 'the cards stand on one line');
    assert.ok(cards[0].height < cards[1].height && cards[1].height < cards[2].height, 'they grow with their letters');
    assert.ok(cards.every((c) => Math.abs(c.width - cards[0].width) < 0.5), 'each an equal share of the row');

    await hover(app, CARD(3));
    await checkTable(app, [[CARD(3), 'border-top-color', P.border2]], 'text-size card hovered');
    await unhover(app);
    // The keyboard's selection gives a card the chosen look.
    await app.page.evaluate(() => {
      f1PanelSelectIdx(f1PanelFocusables().findIndex((el) => el.dataset.scale === '1'));
    });
    await settle(app);
    await checkTable(app, [
      [CARD(1), 'background-color', same('rgba(15, 28, 55, 0.92)')],
      [CARD(1), 'color', same(P.accent2[0])],
    ], 'text-size card keyboard-selected');

    // The bug report box.
    await app.page.click('#f1-bug-report-btn');
    await app.page.waitForSelector('#f1-bug-report-box');
    await settle(app);
    const BOX = '#f1-bug-report-box';
    await checkTable(app, [
      [BOX, 'margin-top', same('-4px')],
      [BOX, 'margin-bottom', same('8px')],
      [BOX, 'padding', same('12px')],
      [BOX, 'border-top', ['1px solid rgba(150, 190, 235, 0.74)', '1px solid rgba(22, 87, 153, 0.68)']],
      [BOX, 'background-color', P.panel2],
      [BOX, 'box-shadow', same('rgba(0, 0, 0, 0.45) 0px 10px 28px 0px')],
      [BOX, 'animation-name', same('f1-bug-report-in')],
      [`${BOX} .f1-section-label`, 'font-size', same('12px')],
      [`${BOX} .f1-section-label`, 'font-weight', same('700')],
      [`${BOX} .f1-section-label`, 'letter-spacing', same('0.96px')],
      [`${BOX} .f1-section-label`, 'color', P.text3],
      [`${BOX} .f1-section-label`, 'margin-bottom', same('8px')],
      [`${BOX} .f1-section-label`, 'border-bottom-width', same('0px')],
      ['#f1-bug-report-text', 'min-height', same('190px')],
      ['#f1-bug-report-text', 'max-height', same('260px')],
      ['#f1-bug-report-text', 'resize', same('vertical')],
      ['#f1-bug-report-text', 'line-height', same('17.4px')],
      ['#f1-bug-report-text', 'user-select', same('text')],
      [`${BOX} .f1-toolbar`, 'justify-content', same('flex-end')],
      [`${BOX} .f1-toolbar`, 'column-gap', same('8px')],
      [`${BOX} .f1-toolbar`, 'margin-top', same('10px')],
    ], 'bug report box');
    const text = (await boxes(app, ['#f1-bug-report-text']))['#f1-bug-report-text'];
    assert.ok(text.height >= 190 && text.height <= 260, `text area ${text.height} px high`);
    // CANCEL plays the closing animation; the panel removes the box after it.
    const closing = await app.page.evaluate(() => {
      const box = document.getElementById('f1-bug-report-box');
      box.querySelector('.f1-toolbar .f1-btn:not(.f1-btn-primary)').click();
      return getComputedStyle(box).animationName;
    });
    assert.equal(closing, 'f1-bug-report-out');
    await app.page.waitForSelector(BOX, { state: 'detached' });
    assertClean(app);
  } finally { await app.close(); }
});

// Each dialog: the layer of its root and whether the pointer at its middle
// reaches it rather than the main layer beneath.
const LAYERS = [
  ['confirm', '.f1-confirm', '10002'],
  ['closeApps', '.f1-close-warning', '10002'],
  ['cleanSweep', '.f1-clean-sweep-warning', '10002'],
  ['launchErrors', '.error-dialog', '10002'],
  ['contextMenu', '.f1-ctx', '10001'],
  ['autocomplete', '#app-dropdown', '10000'],
];

test('every dialog, menu and list lies above the main layer and takes the clicks', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    const got = [];
    for (const [name, box] of LAYERS) {
      await openDialog(app, name);
      got.push([name, ...await app.page.evaluate(([rootSelector, boxSelector]) => {
        const root = document.querySelector(rootSelector);
        const el = document.querySelector(boxSelector);
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 12));
        return [getComputedStyle(root).zIndex, Boolean(hit && el.contains(hit)), Boolean(hit && hit.closest('#f1-ui'))];
      }, [DIALOGS[name].root, box])]);
      await closeDialogs(app);
    }
    assert.deepEqual(got, LAYERS.map(([name, , z]) => [name, z, true, false]));
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.getElementById('f1-ui')).zIndex), '9000');
    assertClean(app);
  } finally { await app.close(); }
});

test('the themed dialog, the close-apps dialog and the Clean Sweep dialog', async () => {
  const app = await openPanels(browser, { viewport: { width: 720, height: 700 } });
  try {
    await openDialog(app, 'confirm');
    await checkTable(app, [
      ['.f1-confirm-overlay', 'background-color', same('rgba(2, 3, 8, 0.6)')],
      ['.f1-confirm', 'padding', same('20px')],
      ['.f1-confirm', 'background-color', P.panel],
      ['.f1-confirm', 'border-top', ['1px solid rgba(150, 190, 235, 0.74)', '1px solid rgba(22, 87, 153, 0.68)']],
      ['.f1-confirm', 'box-shadow', same('rgba(0, 0, 0, 0.8) 0px 10px 40px 0px')],
      ['.f1-confirm-msg', 'font-size', same('13px')],
      ['.f1-confirm-msg', 'line-height', same('19.5px')],
      ['.f1-confirm-msg', 'letter-spacing', same('0.52px')],
      ['.f1-confirm-msg', 'color', P.text2],
      ['.f1-confirm-msg', 'margin-bottom', same('18px')],
      ['.f1-confirm-actions', 'justify-content', same('flex-end')],
      ['.f1-confirm-actions', 'column-gap', same('10px')],
    ], 'delete confirmation');
    const c = await boxes(app, ['.f1-confirm']);
    assert.ok(c['.f1-confirm'].width >= 280 && c['.f1-confirm'].width <= 360, `dialog ${c['.f1-confirm'].width} px wide`);
    assert.equal(Math.round(c['.f1-confirm'].left + c['.f1-confirm'].width / 2), 360, 'centred');
    await closeDialogs(app);

    await openDialog(app, 'closeApps');
    const LIST = '.f1-close-warning-list';
    const ROW2 = `${LIST} .f1-close-warning-app:nth-child(2)`;
    await checkTable(app, [
      ['#f1-close-warning-title', 'font-size', same('14px')],
      ['#f1-close-warning-title', 'font-weight', same('700')],
      ['#f1-close-warning-title', 'letter-spacing', same('1.12px')],
      ['#f1-close-warning-title', 'color', P.text3],
      ['#f1-close-warning-title', 'margin-bottom', same('8px')],
      ['.f1-close-warning-copy', 'margin-bottom', same('12px')],
      [LIST, 'overflow-y', same('auto')],
      [LIST, 'padding', same('6px')],
      [LIST, 'margin-bottom', same('12px')],
      [LIST, 'background-color', same('rgba(8, 14, 28, 0.72)')],
      [ROW2, 'min-height', same('24px')],
      [ROW2, 'padding', same('5px 7px')],
      [ROW2, 'font-size', same('13px')],
      // On the list's dark fill the names stay light in both variants.
      [ROW2, 'color', same(P.text2[0])],
      [ROW2, 'border-top', same('1px solid rgba(58, 159, 223, 0.12)')],
      [ROW2, 'text-overflow', same('ellipsis')],
      [ROW2, 'white-space', same('nowrap')],
      ['.f1-close-warning-actions', 'display', same('grid')],
      ['.f1-close-warning-actions [data-action="cancel"]', 'min-height', same('28px')],
      ['.f1-close-warning-actions [data-action="cancel"]', 'white-space', same('normal')],
      ['.f1-close-warning-actions [data-action="cancel"]', 'text-align', same('center')],
      ['.f1-close-warning-actions [data-action="close"]', 'min-height', same('36px')],
    ], 'close-apps dialog');
    const sizes = [[720, 700, 420, 210], [400, 400, 372, 136]];
    for (const [width, height, dialogWidth, listMax] of sizes) {
      await app.page.setViewportSize({ width, height });
      const got = await app.page.evaluate(() => {
        const d = document.querySelector('.f1-close-warning').getBoundingClientRect();
        const list = document.querySelector('.f1-close-warning-list');
        const [cancel, confirm] = [...document.querySelectorAll('.f1-close-warning-actions .f1-btn')].map((b) => b.getBoundingClientRect());
        const actions = document.querySelector('.f1-close-warning-actions').getBoundingClientRect();
        return { width: d.width, listMax: getComputedStyle(list).maxHeight, columns: [cancel.width, confirm.width], spread: [cancel.left - actions.left, actions.right - confirm.right], confirmHeight: confirm.height };
      });
      assert.equal(got.width, dialogWidth, `${width}x${height}: dialog width`);
      assert.equal(got.listMax, `${listMax}px`, `${width}x${height}: list height at most`);
      assert.equal(got.columns[0], got.columns[1], 'two equal columns');
      assert.deepEqual(got.spread, [0, 0], 'the buttons fill their cells');
      assert.ok(got.confirmHeight >= 36);
    }
    await app.page.setViewportSize({ width: 720, height: 700 });
    // A long list scrolls inside its maximum.
    await closeDialogs(app);
    await openDialog(app, 'closeApps', Array.from({ length: 30 }, (_, i) => `App ${i + 1}`));
    const scroll = await app.page.evaluate(() => { const l = document.querySelector('.f1-close-warning-list'); return [l.getBoundingClientRect().height, l.scrollHeight > l.clientHeight]; });
    assert.deepEqual(scroll, [210, true]);
    await closeDialogs(app);

    await openDialog(app, 'cleanSweep');
    await unhover(app);
    const SWEEP = '.f1-clean-sweep-list';
    const ITEM = `${SWEEP} .f1-clean-sweep-item:nth-child(2)`;
    await checkTable(app, [
      ['.f1-clean-sweep-source', 'color', P.accent],
      ['.f1-clean-sweep-source', 'text-shadow', same('rgba(89, 208, 255, 0.82) 0px 0px 6px, rgba(75, 198, 149, 0.38) 0px 0px 16px')],
      [ITEM, 'min-height', same('34px')],
      [ITEM, 'padding', same('6px 7px')],
      [ITEM, 'border-top', same('1px solid rgba(58, 159, 223, 0.12)')],
      [`${ITEM} .f1-clean-sweep-item-name`, 'font-size', same('13px')],
      [`${ITEM} .f1-clean-sweep-item-name`, 'color', same(P.text2[0])],
      [`${ITEM} .f1-clean-sweep-item-name`, 'text-overflow', same('ellipsis')],
      [`${ITEM} .f1-clean-sweep-item-meta`, 'font-size', same('10px')],
      [`${ITEM} .f1-clean-sweep-item-meta`, 'letter-spacing', same('0.8px')],
      [`${ITEM} .f1-clean-sweep-item-meta`, 'text-transform', same('uppercase')],
      [`${ITEM} .f1-clean-sweep-item-meta`, 'color', same(P.text[0])],
    ], 'Clean Sweep dialog');
    // The kind line is readable in both variants (4.5:1 for small text).
    for (const light of [false, true]) {
      await setLight(app, light);
      const ratios = await app.page.evaluate(measureTexts, { roots: ['.f1-clean-sweep-item-meta', '.f1-clean-sweep-item-name'] });
      assert.equal(ratios.length, 6);
      for (const t of ratios) assert.ok(t.ratio >= 4.5, `${light ? 'light' : 'dark'}: ${t.where} "${t.text}" ${t.fg} on ${t.bg} is ${t.ratio}:1`);
    }
    await setLight(app, false);
    await hover(app, '.f1-clean-sweep-source');
    await checkTable(app, [
      ['.f1-clean-sweep-source', 'color', P.text],
      ['.f1-clean-sweep-source', 'outline', same('rgba(89, 208, 255, 0.72) solid 1px')],
      ['.f1-clean-sweep-source', 'outline-offset', same('3px')],
      ['.f1-clean-sweep-source', 'text-shadow', same('rgba(89, 208, 255, 0.95) 0px 0px 8px, rgba(75, 198, 149, 0.58) 0px 0px 20px')],
    ], 'Clean Sweep source hovered');
    for (const [width, height, dialogWidth, listHeight] of [[720, 700, 460, 260], [720, 500, 460, 190], [400, 400, 372, 180]]) {
      await app.page.setViewportSize({ width, height });
      const got = await boxes(app, ['.f1-clean-sweep-warning', SWEEP]);
      assert.deepEqual([got['.f1-clean-sweep-warning'].width, got[SWEEP].height], [dialogWidth, listHeight], `${width}x${height}`);
    }
    await app.page.setViewportSize({ width: 720, height: 700 });
    await closeDialogs(app);

    // Nothing to move: the empty text stands in the middle of the list.
    await openDialog(app, 'cleanSweepEmpty');
    const empty = await boxes(app, [SWEEP, '.f1-clean-sweep-empty']);
    const above = empty['.f1-clean-sweep-empty'].top - empty[SWEEP].top;
    const below = empty[SWEEP].bottom - empty['.f1-clean-sweep-empty'].bottom;
    assert.ok(Math.abs(above - below) <= 1, `empty text ${above} px from the top, ${below} px from the bottom`);
    await checkTable(app, [
      ['.f1-clean-sweep-empty', 'font-size', same('13px')],
      ['.f1-clean-sweep-empty', 'color', same(P.text2[0])],
    ], 'Clean Sweep empty list');
    assertClean(app);
  } finally { await app.close(); }
});

test('the disk context menu', async () => {
  const app = await openPanels(browser);
  try {
    await openDialog(app, 'contextMenu');
    await unhover(app);
    const ITEM = (n) => `.f1-ctx .f1-ctx-item:nth-child(${n})`;
    await checkTable(app, [
      ['.f1-ctx', 'min-width', same('130px')],
      ['.f1-ctx', 'padding', same('4px')],
      ['.f1-ctx', 'background-color', P.panel2],
      ['.f1-ctx', 'border-top', ['1px solid rgba(150, 190, 235, 0.74)', '1px solid rgba(22, 87, 153, 0.68)']],
      ['.f1-ctx', 'box-shadow', same('rgba(0, 0, 0, 0.7) 0px 6px 22px 0px')],
      ['.f1-ctx', 'font-size', same('13px')],
      // RENAME has the focus.
      [ITEM(1), 'background-color', same('rgba(58, 159, 223, 0.14)')],
      [ITEM(1), 'color', P.text3],
      [ITEM(2), 'padding', same('6px 10px')],
      [ITEM(2), 'text-align', same('left')],
      [ITEM(2), 'white-space', same('nowrap')],
      [ITEM(2), 'color', P.text2],
      [ITEM(2), 'font-size', same('13px')],
      // MOVE EARLIER is off for the first disk.
      [ITEM(3), 'opacity', same('0.35')],
      [ITEM(3), 'pointer-events', same('none')],
      [ITEM(5), 'color', P.danger],
    ], 'context menu');
    await hover(app, ITEM(5));
    await checkTable(app, [
      [ITEM(5), 'background-color', same('rgba(224, 80, 80, 0.12)')],
      [ITEM(5), 'color', P.danger],
    ], 'destructive item hovered');
    assertClean(app);
  } finally { await app.close(); }
});

test('the launch-error dialog: above the main layer, the same grey dialog in both variants, closed by OK and by its backdrop', async () => {
  const app = await openPanels(browser);
  try {
    await openDialog(app, 'launchErrors');
    await unhover(app);
    await checkTable(app, [
      ['#launch-error-overlay', 'position', same('fixed')],
      ['#launch-error-overlay', 'z-index', same('10002')],
      ['#launch-error-overlay', 'background-color', same('rgba(0, 0, 0, 0.35)')],
      ['.error-dialog', 'background-color', same('rgb(192, 192, 192)')],
      ['.error-dialog', 'border-top', same('2px solid rgb(0, 0, 0)')],
      ['.error-dialog', 'box-shadow', same('rgb(255, 255, 255) 1px 1px 0px 0px inset, rgb(128, 128, 128) -1px -1px 0px 0px inset, rgb(0, 0, 0) 4px 4px 0px 0px')],
      ['.error-dialog-titlebar', 'background-image', same('linear-gradient(90deg, rgb(0, 0, 128), rgb(0, 0, 170))')],
      ['.error-dialog-titlebar', 'color', same('rgb(255, 255, 255)')],
      ['.error-dialog-titlebar', 'font-size', same('11px')],
      ['.error-dialog-titlebar', 'font-weight', same('700')],
      ['.error-dialog-titlebar', 'letter-spacing', same('0.3px')],
      ['.error-dialog-titlebar', 'text-align', same('center')],
      ['.error-dialog-titlebar', 'padding', same('3px 8px')],
      ['.error-dialog-body', 'padding', same('12px 12px 8px')],
      ['.error-dialog-body', 'column-gap', same('10px')],
      ['.error-dialog-icon', 'font-size', same('20px')],
      ['.error-dialog-message', 'font-size', same('13px')],
      ['.error-dialog-message', 'margin-bottom', same('6px')],
      ['.error-dialog-list', 'background-color', same('rgb(255, 255, 255)')],
      ['.error-dialog-list', 'font-size', same('12px')],
      ['.error-dialog-list', 'padding', same('4px 6px')],
      ['.error-dialog-list', 'max-height', same('80px')],
      ['.error-dialog-list', 'overflow-y', same('auto')],
      ['.error-dialog-list', 'box-shadow', same('rgb(128, 128, 128) 1px 1px 0px 0px inset, rgb(223, 223, 223) -1px -1px 0px 0px inset, rgb(64, 64, 64) 2px 2px 0px 0px inset, rgb(255, 255, 255) -2px -2px 0px 0px inset')],
      ['.error-dialog-list li:nth-child(2)', 'padding', same('2px')],
      ['.error-dialog-list li:nth-child(2)', 'border-top', same('1px solid rgb(232, 232, 232)')],
      ['.error-dialog-footer', 'padding', same('6px 8px')],
      ['.error-dialog-footer', 'text-align', same('right')],
      ['.error-dialog-footer', 'border-top', same('1px solid rgb(128, 128, 128)')],
      ['.error-dialog-ok', 'min-height', same('32px')],
      ['.error-dialog-ok', 'padding', same('0px 20px')],
      ['.error-dialog-ok', 'font-size', same('12px')],
      ['.error-dialog-ok', 'font-weight', same('700')],
      ['.error-dialog-ok', 'background-color', same('rgb(192, 192, 192)')],
      ['.error-dialog-ok', 'border-top', same('1px solid rgb(0, 0, 0)')],
      ['.error-dialog-ok', 'box-shadow', same('rgb(255, 255, 255) 1px 1px 0px 0px inset, rgb(128, 128, 128) -1px -1px 0px 0px inset')],
    ], 'launch-error dialog');
    const g = await app.page.evaluate(() => {
      const overlay = document.getElementById('launch-error-overlay').getBoundingClientRect();
      const dialog = document.querySelector('.error-dialog').getBoundingClientRect();
      // Beside the dialog the backdrop, not the main layer under it, takes the pointer.
      const hit = document.elementFromPoint(8, 350);
      return { overlay: [overlay.left, overlay.top, overlay.width, overlay.height], dialogWidth: dialog.width, backdropHit: hit?.id };
    });
    assert.deepEqual(g.overlay, [0, 0, 720, 700]);
    assert.ok(g.dialogWidth >= 260 && g.dialogWidth <= 360, `dialog ${g.dialogWidth} px wide`);
    assert.equal(g.backdropHit, 'launch-error-overlay');

    // Pressed, OK's bevel turns in; released, OK closes the dialog.
    const ok = (await boxes(app, ['.error-dialog-ok']))['.error-dialog-ok'];
    await app.page.mouse.move(ok.left + ok.width / 2, ok.top + ok.height / 2);
    await app.page.mouse.down();
    assert.equal(await app.page.evaluate(() => getComputedStyle(document.querySelector('.error-dialog-ok')).boxShadow),
      'rgb(128, 128, 128) 1px 1px 0px 0px inset, rgb(255, 255, 255) -1px -1px 0px 0px inset');
    await app.page.mouse.up();
    await app.page.waitForSelector('#launch-error-overlay', { state: 'detached' });

    // A click inside the dialog keeps it; a click on the dim backdrop closes it.
    await openDialog(app, 'launchErrors');
    await app.page.click('.error-dialog-message');
    assert.equal(await app.page.locator('#launch-error-overlay').count(), 1);
    await app.page.mouse.click(8, 350);
    await app.page.waitForSelector('#launch-error-overlay', { state: 'detached' });
    assertClean(app);
  } finally { await app.close(); }
});

test('the autocomplete list: a plain desktop list under its field in both variants', async () => {
  const app = await openPanels(browser);
  try {
    await showData(app, 'disk-a');
    await openDialog(app, 'autocomplete');
    await unhover(app);
    const ITEM = (n) => `#app-dropdown .autocomplete-item:nth-child(${n})`;
    await checkTable(app, [
      ['#app-dropdown', 'background-color', same('rgb(255, 255, 255)')],
      ['#app-dropdown', 'border-left', same('1px solid rgb(0, 0, 0)')],
      ['#app-dropdown', 'border-top-width', same('0px')],
      ['#app-dropdown', 'box-shadow', same('rgb(255, 255, 255) 1px 0px 0px 0px inset, rgb(128, 128, 128) -1px -1px 0px 0px inset, rgb(128, 128, 128) 2px 2px 0px 0px')],
      [ITEM(1), 'min-height', same('28px')],
      [ITEM(1), 'padding', same('0px 6px')],
      [ITEM(1), 'font-size', same('13px')],
      [ITEM(1), 'color', same('rgb(0, 0, 0)')],
      [ITEM(1), 'white-space', same('nowrap')],
      [ITEM(1), 'text-overflow', same('ellipsis')],
      [ITEM(1), 'cursor', same('pointer')],
    ], 'autocomplete list');
    const g = await app.page.evaluate(() => {
      const field = document.querySelector('.f1-url-add-input').getBoundingClientRect();
      const list = document.getElementById('app-dropdown').getBoundingClientRect();
      const long = [...document.querySelectorAll('.autocomplete-item')].find((i) => i.textContent.startsWith('Maxima'));
      return { top: list.top - field.bottom, left: list.left - field.left, width: list.width - field.width, cut: long.scrollWidth > long.clientWidth };
    });
    assert.deepEqual(g, { top: 0, left: 0, width: 0, cut: true });
    await hover(app, ITEM(2));
    await checkTable(app, [
      [ITEM(2), 'background-color', same('rgb(0, 0, 128)')],
      [ITEM(2), 'color', same('rgb(255, 255, 255)')],
    ], 'item pointed at');
    await unhover(app);
    await app.page.evaluate(() => highlightDropdown(0));
    await checkTable(app, [
      [ITEM(1), 'background-color', same('rgb(0, 0, 128)')],
      [ITEM(1), 'color', same('rgb(255, 255, 255)')],
    ], 'highlighted item');
    assertClean(app);
  } finally { await app.close(); }
});
