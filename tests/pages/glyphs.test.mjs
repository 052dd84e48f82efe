// Every character beyond ASCII that the pages use must draw as a glyph on a
// fresh machine, not as a box. Chromium here sees only the fonts such a
// machine has (Debian's fonts-dejavu-core and fonts-noto-core, which setup
// installs) plus the faces the program packs, whatever else this machine
// has installed: the browser gets a font configuration of its own.
//
// A character is missing when its drawing on a canvas, in a font stack of
// the page, is the very drawing of code points that no font has (a missing
// glyph is drawn as the first font's .notdef), or nothing at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, UI_DIR } from './harness.mjs';

const FRESH_FONT_PACKAGES = ['fonts-dejavu-core', 'fonts-noto-core'];
// Code points no font has: private use of plane 16 and unassigned ones.
const NO_FONT_HAS = ['\u{10FFFD}', '\u0378', '\u2B74'];
// In Symbola and colour emoji fonts but in no font of a fresh machine: the
// check must find it missing, or it is not looking at a fresh machine.
const ONLY_ELSEWHERE = '\u{1F680}';
// Drawn without a glyph of their own: spaces, controls, format characters
// and combining marks.
const NOT_A_GLYPH = /^[\p{Z}\p{Cc}\p{Cf}\p{M}]$/u;

const codePoint = (ch) => 'U+' + ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');

function filesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    return entry.isDirectory() ? filesUnder(full) : [full];
  });
}

// An escape counts only when its backslash is not itself escaped.
const escaped = (text, index) => {
  let n = 0;
  while (index - n - 1 >= 0 && text[index - n - 1] === '\\') n++;
  return n % 2 === 1;
};

/**
 * The characters beyond ASCII in one page file: literal ones, escapes of
 * JavaScript (\uXXXX with surrogate pairs, \u{...}, \xNN) and CSS (\XXXXXX),
 * and numeric character references. Named references are returned apart,
 * for the page to decode. Comments are not told apart: covering a glyph
 * that only a comment uses costs nothing.
 */
function charactersOf(text, kind) {
  const units = [];
  const add = (cp) => { if (cp > 0x7f && cp <= 0x10ffff) units.push(String.fromCodePoint(cp)); };
  for (const ch of text) add(ch.codePointAt(0));
  if (kind === 'js') {
    let pending = null; // a high surrogate and where its escape ended
    for (const m of text.matchAll(/\\(?:u\{([0-9a-fA-F]{1,6})\}|u([0-9a-fA-F]{4})|x([0-9a-fA-F]{2}))/g)) {
      if (escaped(text, m.index)) continue;
      const cp = parseInt(m[1] ?? m[2] ?? m[3], 16);
      if (pending && m[2] && m.index === pending.end && cp >= 0xdc00 && cp <= 0xdfff) {
        add(0x10000 + ((pending.cp - 0xd800) << 10) + (cp - 0xdc00));
        pending = null;
      } else if (m[2] && cp >= 0xd800 && cp <= 0xdbff) {
        pending = { cp, end: m.index + m[0].length };
      } else if (!(cp >= 0xd800 && cp <= 0xdfff)) {
        pending = null;
        add(cp);
      }
    }
  }
  if (kind === 'css' || kind === 'html') {
    for (const m of text.matchAll(/\\([0-9a-fA-F]{1,6})/g)) if (!escaped(text, m.index)) add(parseInt(m[1], 16));
  }
  for (const m of text.matchAll(/&#(?:[xX]([0-9a-fA-F]+)|([0-9]+));/g)) add(m[1] ? parseInt(m[1], 16) : parseInt(m[2], 10));
  const named = [...text.matchAll(/&([A-Za-z][A-Za-z0-9]*);/g)].map((m) => m[0]);
  return { characters: new Set(units), named: new Set(named) };
}

/** Every character of ui/**\/*.{html,js,css}: character -> the files using it. */
function pageCharacters() {
  const found = new Map();
  const named = new Map();
  for (const file of filesUnder(UI_DIR)) {
    const kind = path.extname(file).slice(1);
    if (!['html', 'js', 'css'].includes(kind)) continue;
    const rel = path.relative(UI_DIR, file);
    const result = charactersOf(readFileSync(file, 'utf8'), kind);
    for (const ch of result.characters) found.set(ch, [...(found.get(ch) || []), rel]);
    for (const ref of result.named) named.set(ref, [...(named.get(ref) || []), rel]);
  }
  return { found, named };
}

// A font configuration with the system's rules but only the fonts of a
// fresh machine: links to the font files of the packages, in a folder of ours.
function freshFontConfig(dir) {
  let files;
  try {
    files = execFileSync('dpkg-query', ['-L', ...FRESH_FONT_PACKAGES], { encoding: 'utf8' })
      .split('\n').filter((f) => /\.(ttf|otf|ttc)$/i.test(f));
  } catch (error) {
    throw new Error(`${FRESH_FONT_PACKAGES.join(' and ')} must be installed (scripts/setup): ${error.message}`, { cause: error });
  }
  const fonts = path.join(dir, 'fonts');
  mkdirSync(fonts);
  files.forEach((file, i) => symlinkSync(file, path.join(fonts, `${i}-${path.basename(file)}`)));
  // The system's rules, less those that bring in more fonts (the user's
  // folders, local.conf).
  const confd = '/etc/fonts/conf.d';
  let rules = [];
  try { rules = readdirSync(confd).filter((f) => f.endsWith('.conf')).sort(); } catch { /* no rules: defaults */ }
  rules = rules.filter((f) => !/<dir|<include/.test(readFileSync(path.join(confd, f), 'utf8')));
  const xml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  writeFileSync(path.join(dir, 'fonts.conf'), [
    '<?xml version="1.0"?>',
    '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">',
    '<fontconfig>',
    `  <dir>${xml(fonts)}</dir>`,
    `  <cachedir>${xml(path.join(dir, 'cache'))}</cachedir>`,
    ...rules.map((f) => `  <include ignore_missing="yes">${xml(path.join(confd, f))}</include>`),
    '</fontconfig>', '',
  ].join('\n'));
  return path.join(dir, 'fonts.conf');
}

// In the page: loads every face the stacks need for `text`, then tells for
// each character, stack and weight whether it drew as a glyph.
async function measure({ stacks, characters, weights, noFontHas, text }) {
  // A face that fails to load is the other test's failure; here the
  // fallback fonts must still draw every character.
  for (const stack of stacks) {
    for (const weight of weights) await document.fonts.load(`${weight} 48px ${stack}`, text).catch(() => {});
  }
  await document.fonts.ready;
  const canvas = document.createElement('canvas');
  canvas.width = 192;
  canvas.height = 96;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch, font) => {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = font;
    ctx.fillStyle = '#000';
    ctx.fillText(ch, 24, 66);
    const alpha = ctx.getImageData(0, 0, canvas.width, canvas.height).data.filter((_, i) => i % 4 === 3);
    return { blank: alpha.every((a) => a === 0), key: `${ctx.measureText(ch).width}:${alpha.join(',')}` };
  };
  const results = [];
  for (const stack of stacks) {
    for (const weight of weights) {
      const font = `${weight} 48px ${stack}`;
      const tofu = new Set(noFontHas.map((ch) => draw(ch, font).key));
      for (const ch of characters) {
        const drawn = draw(ch, font);
        results.push({ ch, stack, weight, glyph: !drawn.blank && !tofu.has(drawn.key) });
      }
    }
  }
  return results;
}

// One line per missing character: where the pages use it, and the stacks
// and weights it is missing in.
function listing(results, found) {
  const byCharacter = new Map();
  for (const r of results.filter((r) => !r.glyph)) {
    byCharacter.set(r.ch, [...(byCharacter.get(r.ch) || []), `${r.weight} ${r.stack}`]);
  }
  return [...byCharacter].map(([ch, where]) =>
    `${codePoint(ch)} ${ch} (in ${(found?.get(ch) || ['the check']).join(', ')}) with font ${where.join(' | ')}`);
}

let browser;
let fontDir;
before(async () => {
  fontDir = mkdtempSync(path.join(tmpdir(), 'tobbin-glyphs-'));
  // Read by fontconfig in the browser launched next.
  process.env.FONTCONFIG_FILE = freshFontConfig(fontDir);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  if (fontDir) rmSync(fontDir, { recursive: true, force: true });
});

test('the pages\' characters are gathered from text, escapes and references', () => {
  const cases = [
    ['html', '<b>⛶</b> &#x2715; &#10022; &rsaquo; &amp;', ['⛶', '✕', '✦'], ['&rsaquo;', '&amp;']],
    ['js', 'a = "\\u26A0" + "\\u{1F4BE}" + "\\uD83D\\uDE80" + "\\xB7" + "—";', ['⚠', '💾', '🚀', '·', '—'], []],
    ['js', 'a = "\\\\u2295" + "\\\\\\u2297";', ['⊗'], []],
    ['js', 'a = "\\uD83D" + "\\uDE80";', [], []],
    ['css', '.x::after { content: "\\25B6"; } .y::before { content: "\\\\2295"; }', ['▶'], []],
  ];
  for (const [kind, text, characters, named] of cases) {
    const result = charactersOf(text, kind);
    assert.deepEqual([...result.characters].sort(), [...characters].sort(), `${kind}: ${text}`);
    assert.deepEqual([...result.named].sort(), [...named].sort(), `${kind}: ${text}`);
  }
});

test('the packed Atkinson Hyperlegible faces load and draw the disk window\'s text', async () => {
  const app = await openPage(browser, { path: '/disk-window/index.html' });
  try {
    await app.waitForInvoke('take_pending_disk_launch');
    const state = await app.page.evaluate(async () => {
      const root = getComputedStyle(document.documentElement);
      const stacks = [root.getPropertyValue('--f1-font-ui').trim(), root.getPropertyValue('--f1-font-tech').trim()];
      const sample = 'Tobbin DISK 0123 Ññ Łł';
      const loadErrors = [];
      for (const stack of stacks) {
        for (const weight of [400, 700]) {
          await document.fonts.load(`${weight} 13px ${stack}`, sample).catch((e) => loadErrors.push(`${weight} ${stack}: ${e}`));
        }
      }
      await document.fonts.ready;
      // The page's text drawn with each stack, and with the stack less its first family.
      const canvas = document.createElement('canvas');
      canvas.width = 400;
      canvas.height = 40;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const draw = (font) => {
        ctx.clearRect(0, 0, 400, 40);
        ctx.font = font;
        ctx.fillText(sample, 4, 28);
        return ctx.getImageData(0, 0, 400, 40).data.join(',');
      };
      const withoutFirst = (stack) => stack.slice(stack.indexOf(',') + 1);
      return {
        stacks,
        loadErrors,
        check: document.fonts.check('13px "Atkinson Hyperlegible"'),
        checkMono: document.fonts.check('13px "Atkinson Hyperlegible Mono"'),
        faces: [...document.fonts].map((f) => ({ family: f.family.replace(/^["']|["']$/g, ''), weight: f.weight, status: f.status })),
        drawsOwn: stacks.map((stack) => draw(`24px ${stack}`) !== draw(`24px ${withoutFirst(stack)}`)),
      };
    });
    assert.match(state.stacks[0], /^"?Atkinson Hyperlegible"?,/, '--f1-font-ui starts with the packed face');
    assert.match(state.stacks[1], /^"?Atkinson Hyperlegible Mono"?,/, '--f1-font-tech starts with the packed face');
    assert.ok(state.check, 'document.fonts.check(\'13px "Atkinson Hyperlegible"\')');
    assert.ok(state.checkMono, 'document.fonts.check(\'13px "Atkinson Hyperlegible Mono"\')');
    assert.deepEqual(state.faces.filter((f) => f.status === 'error'), [], `faces that failed to load: ${state.loadErrors}`);
    for (const family of ['Atkinson Hyperlegible', 'Atkinson Hyperlegible Mono']) {
      for (const weight of ['400', '700']) {
        assert.ok(state.faces.some((f) => f.family === family && f.weight === weight && f.status === 'loaded'),
          `${family} ${weight} loaded: ${JSON.stringify(state.faces)}`);
      }
    }
    assert.deepEqual(state.drawsOwn, [true, true], 'text drawn with each stack differs from its fallback fonts');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('the disk window fetches the faces of its first view ahead of its style sheet, each face once', async () => {
  const app = await openPage(browser, { path: '/disk-window/index.html' });
  try {
    await app.waitForInvoke('take_pending_disk_launch');
    const state = await app.page.evaluate(async () => {
      await document.fonts.ready;
      const sources = [];
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (!(rule instanceof CSSFontFaceRule)) continue;
          const url = /url\(["']?([^"')]+)["']?\)/.exec(rule.style.getPropertyValue('src'));
          if (url) sources.push(new URL(url[1], sheet.href).href);
        }
      }
      const preloads = [...document.querySelectorAll('link[rel="preload"]')].map((link) => ({
        href: link.href, as: link.getAttribute('as'), crossorigin: link.crossOrigin,
      }));
      const fetched = performance.getEntriesByType('resource').map((entry) => entry.name).filter((name) => /\.woff2$/.test(name));
      const used = [...document.fonts].filter((face) => face.status === 'loaded').length;
      return { sources, preloads, fetched, used };
    });
    assert.equal(state.preloads.length, 4, JSON.stringify(state.preloads));
    for (const link of state.preloads) {
      // Fonts are fetched in CORS mode: a preload made otherwise is not used, and the face is fetched again.
      assert.deepEqual([link.as, link.crossorigin], ['font', 'anonymous'], link.href);
      assert.ok(state.sources.includes(link.href), `${link.href} is the source of a face: ${JSON.stringify(state.sources)}`);
      assert.match(link.href, /-latin-(400|700)-normal\.woff2$/, 'the faces of the first view\'s text');
    }
    const counts = {};
    for (const name of state.fetched) counts[name] = (counts[name] || 0) + 1;
    assert.deepEqual(Object.entries(counts).filter(([, n]) => n > 1), [], `faces fetched twice: ${JSON.stringify(state.fetched)}`);
    for (const link of state.preloads) assert.ok(counts[link.href] === 1, `${link.href} fetched: ${JSON.stringify(state.fetched)}`);
    assert.ok(state.used >= 4, 'the preloaded faces are in use');
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test('every character beyond ASCII in the pages draws as a glyph with the fonts of a fresh machine', async (t) => {
  const { found, named } = pageCharacters();
  const disk = await openPage(browser, { path: '/disk-window/index.html' });
  const about = await openPage(browser, { path: '/about-window/index.html' });
  try {
    await disk.waitForInvoke('take_pending_disk_launch');
    // Named references, decoded as the page's parser does.
    const decoded = await disk.page.evaluate((refs) => refs.map((ref) => {
      const area = document.createElement('textarea');
      area.innerHTML = ref;
      return area.value;
    }), [...named.keys()]);
    [...named.entries()].forEach(([ref, files], i) => {
      for (const ch of decoded[i]) if (ch.codePointAt(0) > 0x7f) found.set(ch, [...(found.get(ch) || []), ...files.map((f) => `${f} (${ref})`)]);
    });

    const all = [...found.keys()].sort((a, b) => a.codePointAt(0) - b.codePointAt(0));
    const skipped = all.filter((ch) => NOT_A_GLYPH.test(ch));
    const characters = all.filter((ch) => !NOT_A_GLYPH.test(ch));
    assert.ok(characters.length > 0, 'no characters beyond ASCII found under ui/');
    if (skipped.length) t.diagnostic(`no glyph needed (spaces, controls, marks): ${skipped.map(codePoint).join(' ')}`);

    const diskStacks = await disk.page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body).fontFamily;
      return [root.getPropertyValue('--f1-font-ui').trim() || body, root.getPropertyValue('--f1-font-tech').trim() || body];
    });
    const aboutStacks = await about.page.evaluate(() => [getComputedStyle(document.body).fontFamily]);
    const text = characters.join('') + ONLY_ELSEWHERE;
    const job = (stacks, chars) => ({ stacks, characters: chars, weights: [400, 700], noFontHas: NO_FONT_HAS, text });

    // The check itself: a plain letter is a glyph, a character only other
    // machines' fonts have is not.
    const control = await disk.page.evaluate(measure, job(diskStacks, ['A', ONLY_ELSEWHERE]));
    assert.deepEqual(control.filter((r) => r.ch === 'A' && !r.glyph), [], 'a plain letter counts as a glyph');
    assert.deepEqual(control.filter((r) => r.ch === ONLY_ELSEWHERE && r.glyph), [],
      `${codePoint(ONLY_ELSEWHERE)} is in no font of a fresh machine, yet it drew as a glyph: the browser sees other fonts`);

    const results = [
      ...await disk.page.evaluate(measure, job(diskStacks, characters)),
      ...await about.page.evaluate(measure, job(aboutStacks, characters)),
    ];
    t.diagnostic(`${characters.length} characters: ${characters.join(' ')}`);
    const missing = listing(results, found);
    assert.equal(missing.length, 0, `drawn as a box, not a glyph:\n  ${missing.join('\n  ')}`);
  } finally {
    await disk.close();
    await about.close();
  }
});
