// The About window's page: its skeleton and texts, the two ways to close it,
// title-bar dragging beside the close button, the future1 palettes with their
// scroll arrows, selectable guide text and the footer's version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { launchBrowser, openPage, openDiskWindow, DEFAULT_SETTINGS, assertClean } from './harness.mjs';

const PATH = '/about-window/index.html';
const SIZE = { width: 620, height: 520 };

let browser;
// Headless Chromium hides scroll bars unless asked not to; the guide's bar is
// part of its look.
let withScrollbars;
before(async () => {
  browser = await launchBrowser();
  withScrollbars = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    ignoreDefaultArgs: ['--hide-scrollbars'],
  });
});
after(async () => {
  await browser?.close();
  await withScrollbars?.close();
});

function openAbout(options = {}, on = browser) {
  return openPage(on, { path: PATH, viewport: SIZE, ...options });
}

async function withAbout(options, body, on = browser) {
  const app = await openAbout(options, on);
  try { await body(app); } finally { await app.close(); }
}

// A round trip through the native side: answers sent before it (the stored
// colour mode among them) have reached the page when it returns.
const settle = (app) => app.page.evaluate(() => window.__TOBBIN__.invoke('get_disks'));

const stored = (colorMode) => () => ({ ...DEFAULT_SETTINGS, colorMode });

test('the page skeleton: window, title bar, guide sections, options, shortcuts and footer', async () => {
  await withAbout({}, async (app) => {
    const page = await app.page.evaluate(() => {
      const all = (selector) => [...document.querySelectorAll(selector)];
      const text = (el) => el.textContent.trim().replace(/\s+/g, ' ');
      const close = document.getElementById('btn-close');
      const body = document.querySelector('.about-body');
      const head = [...document.head.children].map((el) => el.tagName + (el.httpEquiv ? ':' + el.httpEquiv : ''));
      return {
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        head,
        bodyClass: document.body.className,
        windowChildren: [...document.body.children].filter((el) => el.tagName !== 'SCRIPT').map((el) => el.className),
        scripts: all('script').map((s) => s.getAttribute('src')),
        titleBar: [...document.querySelector('.mac-window > .title-bar').children].map((el) => el.className),
        close: [close.className, close.getAttribute('aria-label'), close.textContent, close.parentElement.className],
        titleText: text(document.querySelector('.title-text')),
        spacer: document.querySelector('.win-spacer').textContent,
        body: [body.tabIndex, body.getAttribute('aria-label'), body.children.length, body.firstElementChild.className],
        hero: [text(document.querySelector('.about-hero .about-app-name')), text(document.querySelector('.about-hero .about-subtitle'))],
        intro: [document.querySelector('.about-content > .about-section').className,
          document.querySelectorAll('.intro-section > p').length],
        sections: all('.about-section-title').map(text),
        // The menu is reached by F10 here: there is no menu bar.
        creating: text(all('.about-section').find((el) => text(el.firstElementChild) === 'Creating a Disk').querySelector('p')),
        cards: all('.example-card').map((card) => [
          text(card.querySelector('.example-heading')),
          ...[...card.querySelectorAll('.example-row')].map((row) => text(row.firstElementChild)),
        ]),
        options: all('.option-list > .option-item').map((item) => text(item.firstElementChild)),
        shortcuts: all('.shortcuts-table tr').map((row) => [
          text(row.querySelector('.shortcut-key')), text(row.querySelector('.shortcut-desc'))]),
        version: all('.about-footer .about-version').map(text),
        empty: [...document.querySelectorAll('.about-section p, .example-row > :last-child, .option-item > :last-child')]
          .filter((el) => text(el) === '').length,
      };
    });
    assert.deepEqual(page, {
      lang: 'en',
      charset: 'UTF-8',
      title: 'About Tobbin',
      head: ['META', 'META:Content-Security-Policy', 'TITLE', 'LINK'],
      bodyClass: 'theme-future1',
      windowChildren: ['mac-window'],
      scripts: ['../shared/tobbin-api.js', 'renderer.js'],
      titleBar: ['win-controls', 'title-text', 'win-spacer'],
      close: ['win-btn close-btn', 'Close about window', '', 'win-controls'],
      titleText: 'About Tobbin',
      spacer: '',
      body: [0, 'About Tobbin guide', 1, 'about-content'],
      hero: ['TOBBIN', 'User Guide'],
      intro: ['about-section intro-section', 3],
      sections: ['Examples', 'Creating a Disk', 'Loading a Disk', 'Global Settings', 'Keyboard Shortcuts'],
      creating: 'Open the Disks panel and press +, or press F10, then choose File > New Disk. The new disk is added to your '
        + 'disk list. Press DATA to edit it, then click its disk circle whenever you want Tobbin to open that disk\'s apps, '
        + 'sites and files.',
      cards: [
        ['Example research disk:', 'Sites:', 'Apps:', 'Files:'],
        ['Example trip planning disk:', 'Sites:', 'Apps:', 'Files:'],
        ['Example songwriting disk:', 'Sites:', 'Apps:', 'Files:'],
      ],
      options: ['Appearance', 'Text Size', 'Keep Open', 'Eject Warning', 'Clean Sweep'],
      shortcuts: [
        ['Ctrl+N', 'New Disk'],
        ['Ctrl+,', 'Global Settings'],
        ['F2 or Ctrl+R', 'Rename selected disk'],
        ['Ctrl+D', 'Duplicate selected disk'],
        ['Delete', 'Delete selected disk'],
        ['Arrow keys, Enter, Esc', 'Navigate and activate controls in the disk window'],
      ],
      version: ['Tobbin v2.10.1'],
      empty: 0,
    });
    // The accessible names as a screen reader gets them.
    assert.equal(await app.page.getByRole('button', { name: 'Close about window' }).count(), 1);
    assert.equal(await app.page.getByRole('main', { name: 'About Tobbin guide' }).count(), 1);
    // The page calls nothing of its own: only the bridge's start.
    assert.deepEqual(app.invokes.map((i) => i.cmd).filter((cmd) => !cmd.startsWith('plugin:')),
      ['get_settings', 'window_ready']);
    assert.deepEqual(app.blocked, []);
    assertClean(app);
  });
});

test('the close button and Escape, from anywhere in the page, close the window', async () => {
  await withAbout({}, async (app) => {
    const closes = () => app.calls('window_close').length;
    // [what has the focus, how it gets it]
    const places = [
      ['nothing', () => app.page.evaluate(() => document.activeElement.blur())],
      ['the scrolling body', () => app.page.locator('.about-body').focus()],
      ['the scrolling body, clicked in the guide', () => app.page.locator('.intro-section p').first().click()],
      ['the close button', () => app.page.locator('#btn-close').focus()],
    ];
    for (const [where, focus] of places) {
      await focus();
      const before = closes();
      await app.page.keyboard.press('Escape');
      await app.waitForInvoke('window_close');
      await settle(app);
      assert.equal(closes() - before, 1, `Escape with the focus on ${where}`);
    }
    const before = closes();
    const drags = app.dragStarts;
    await app.page.locator('#btn-close').click();
    await settle(app);
    assert.equal(closes() - before, 1, 'the close button');
    assert.equal(app.dragStarts, drags, 'pressing the close button starts no drag');
    // Other keys do nothing.
    await app.page.locator('.about-body').focus();
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press('q');
    await settle(app);
    assert.equal(closes() - before, 1);
    assertClean(app);
  });
});

test('dragging by the title bar moves the window; its close button and the guide do not', async () => {
  await withAbout({}, async (app) => {
    const bar = await app.page.locator('.title-bar').boundingBox();
    const title = await app.page.locator('.title-text').boundingBox();
    const close = await app.page.locator('#btn-close').boundingBox();
    // [where the primary button goes down, starts dragging]
    const cases = [
      ['the title text', title.x + title.width / 2, title.y + title.height / 2, true],
      ['the bar beside the spacer', bar.x + bar.width - 3, bar.y + bar.height / 2, true],
      ['the close button', close.x + close.width / 2, close.y + close.height / 2, false],
      ['the guide', bar.x + bar.width / 2, bar.y + bar.height + 60, false],
    ];
    for (const [where, x, y, starts] of cases) {
      const before = app.dragStarts;
      await app.page.mouse.move(x, y);
      await app.page.mouse.down();
      await app.page.mouse.up();
      await settle(app);
      assert.equal(app.dragStarts - before, starts ? 1 : 0, where);
    }
    // The press on the close button closed the window instead.
    assert.equal(app.calls('window_close').length, 1);
    assertClean(app);
  });
});

// Draws a screenshot of a page area back into the page and counts its pixels
// near each colour.
async function countColours(app, clip, colours) {
  const png = await app.page.screenshot({ clip });
  return app.page.evaluate(async ({ data, colours }) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + data;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    return colours.map(([r, g, b]) => {
      let n = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        if (Math.abs(pixels[i] - r) <= 40 && Math.abs(pixels[i + 1] - g) <= 40 && Math.abs(pixels[i + 2] - b) <= 40) n++;
      }
      return n;
    });
  }, { data: png.toString('base64'), colours });
}

test('the dark and light palettes follow the stored and system colour mode, scroll arrows included', async () => {
  const DARK = {
    light: false,
    title: 'rgb(0, 212, 232)',
    window: 'rgb(3, 14, 24)',
    body: 'rgb(2, 12, 22)',
    name: 'rgb(0, 212, 232)',
    nameSpacing: '10px',
    paragraph: 'rgb(125, 232, 240)',
    key: ['rgb(0, 212, 232)', 'rgb(4, 24, 40)'],
    version: 'rgba(0, 212, 232, 0.333)',
  };
  const LIGHT = {
    light: true,
    title: 'rgb(20, 52, 106)',
    window: 'rgb(242, 245, 248)',
    body: 'rgb(255, 255, 255)',
    name: 'rgb(13, 79, 150)',
    nameSpacing: '10px',
    paragraph: 'rgb(45, 64, 85)',
    key: ['rgb(13, 79, 150)', 'rgb(238, 244, 250)'],
    version: 'rgba(45, 64, 85, 0.58)',
  };
  const CYAN = [0, 212, 232];
  const BLACK = [0, 0, 0];
  // The dark step button's own ground is near black, so only the light one
  // can show that the other palette's arrow is absent.
  // [stored colour mode, system preference, palette, arrow colour, a colour the button lacks]
  const cases = [
    ['dark', 'light', DARK, CYAN, null],
    ['system', 'dark', DARK, CYAN, null],
    ['light', 'dark', LIGHT, BLACK, CYAN],
    ['system', 'light', LIGHT, BLACK, CYAN],
  ];
  for (const [mode, system, palette, arrow, other] of cases) {
    const label = `stored ${mode}, system ${system}`;
    await withAbout({ colorScheme: system, handlers: { get_settings: stored(mode) } }, async (app) => {
      await settle(app);
      const seen = await app.page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          light: document.documentElement.classList.contains('f1-light'),
          title: style('.title-text').color,
          window: style('.mac-window').backgroundColor,
          body: style('.about-body').backgroundColor,
          name: style('.about-app-name').color,
          nameSpacing: style('.about-app-name').letterSpacing,
          paragraph: style('.intro-section p').color,
          key: [style('.shortcut-key').color, style('.shortcut-key').backgroundColor],
          version: style('.about-version').color,
        };
      });
      assert.deepEqual(seen, palette, label);

      // The scroll bar's top step button, at the body's top right, shows its
      // arrow in the palette's colour and never the other one.
      const box = await app.page.locator('.about-body').boundingBox();
      const scrolls = await app.page.evaluate(() => {
        const body = document.querySelector('.about-body');
        return [body.scrollHeight > body.clientHeight, body.offsetWidth - body.clientWidth];
      });
      assert.deepEqual(scrolls, [true, 16 + 2 * 2], `${label}: the guide scrolls, behind a 16px bar inside the border`);
      const button = { x: box.x + box.width - 2 - 16, y: box.y, width: 16, height: 16 };
      const [mine, theirs] = await countColours(app, button, [arrow, other || arrow]);
      assert.ok(mine >= 6, `${label}: ${mine} arrow pixels in the up button`);
      if (other) assert.equal(theirs, 0, `${label}: the other palette's arrow`);
      const down = { ...button, y: box.y + box.height - 16 };
      const [downMine] = await countColours(app, down, [arrow]);
      assert.ok(downMine >= 6, `${label}: ${downMine} arrow pixels in the down button`);
      assertClean(app);
    }, withScrollbars);
  }
});

test('the guide text can be selected and copied, the title bar cannot', async () => {
  await withAbout({}, async (app) => {
    const userSelect = await app.page.evaluate(() => Object.fromEntries(
      ['.title-bar', '.title-text', '.about-content', '.intro-section p', '.shortcut-key', '.about-version']
        .map((selector) => [selector, getComputedStyle(document.querySelector(selector)).userSelect])));
    assert.deepEqual(userSelect, {
      '.title-bar': 'none', '.title-text': 'none', '.about-content': 'text',
      '.intro-section p': 'text', '.shortcut-key': 'text', '.about-version': 'text',
    });
    // Selecting everything selects the guide alone.
    await app.page.locator('.intro-section p').first().click();
    await app.page.keyboard.press('Control+A');
    const selected = await app.page.evaluate(() => window.getSelection().toString());
    assert.match(selected, /Tobbin saves a work setup as a disk\./);
    assert.match(selected, /Tobbin v2\.10\.1/);
    assert.doesNotMatch(selected, /About Tobbin/);
    assertClean(app);
  });
});

test('the footer shows the version that the disk window\'s status bar shows', async () => {
  const disk = await openDiskWindow(browser, { native: true });
  try {
    const about = await openAbout({ native: true });
    try {
      const version = await disk.page.evaluate(() => document.getElementById('f1-sb-version').dataset.version);
      assert.match(version, /^\d+\.\d+\.\d+/);
      const shown = await disk.page.evaluate(() => document.getElementById('f1-sb-version').firstChild.nodeValue);
      assert.equal(shown, `v${version}`);
      const footer = await about.page.evaluate(() => document.querySelector('.about-version').textContent);
      assert.equal(footer, `Tobbin v${version}`);
      assertClean(about);
    } finally { await about.close(); }
    assertClean(disk);
  } finally { await disk.close(); }
});
