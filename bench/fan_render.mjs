// How long the disk window takes to draw its disk fan, in Chromium through
// the page test harness (the fake native side answers get_disks):
//
//   node bench/fan_render.mjs [--runs 15] [--counts 16,100,1000]
//
// One full render is timed from the answer of get_disks to the last orb
// placed: the page's own draw (every name measured, the pages built, the
// shown page's cards made and placed, its connectors drawn), then the same
// with the browser's style and layout of the new cards forced at the end.
// Each figure is the median (and 90th percentile) of --runs renders after
// three warm-up renders, for three kinds of names:
//   short   "Disk 1", "Disk 2", ...: every orb the smallest size;
//   long    32 wide letters each: every orb one larger size, all alike;
//   varied  1 to 32 characters of words, seeded: mixed sizes, so few pages
//           share a layout.
// Beside the times: the pages, the layouts computed per render (each page
// tries its full count, then bisects), the bounded searches run, and how the
// time splits between measuring the names and building the pages.
// At the default window size (720 x 700) and the minimum (300 x 220, where
// every page holds one disk). Not a test: no pass mark. The aim is one frame
// (16 ms) for 100 disks.
/* global process, console */
// The page's own names, used inside page.evaluate callbacks.
/* global window, document, performance, f1HomeDisks:writable, f1DiskFanPage:writable, f1DiskFanPages,
    f1RenderDiskFanPage, f1DiskPaneItems */
import { launchBrowser, openPage } from '../tests/pages/harness.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}

const RUNS = Math.max(1, Number(option('--runs', '15')) || 15);
const COUNTS = option('--counts', '16,100,1000').split(',').map(Number).filter((n) => n > 0);
const SIZES = [{ width: 720, height: 700 }, { width: 300, height: 220 }];
const WORDS = ['Work', 'Home', 'Music', 'Photos', 'Research', 'Client', 'Évora', 'Tax', 'Game', 'Project', 'العمل', 'Notes'];

// A small seeded generator, so every run draws the same names.
function seeded(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function names(kind, count) {
  const random = seeded(count);
  return Array.from({ length: count }, (_, i) => {
    if (kind === 'short') return `Disk ${i + 1}`;
    if (kind === 'long') return 'W'.repeat(31) + String(i % 10);
    const length = 1 + Math.floor(random() * 32);
    let name = '';
    while (name.length < length) name += (name ? ' ' : '') + WORDS[Math.floor(random() * WORDS.length)];
    return name.slice(0, length) + ` ${i}`;
  });
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9) };
}

const ms = (v) => v.toFixed(1).padStart(7);

// Runs in the page: times renders of the given list.
async function measure(app, disks, runs) {
  return app.page.evaluate(({ disks, runs }) => {
    const timings = { draw: [], drawAndLayout: [], names: [], pages: [] };
    const wrap = (name, into) => {
      const original = window[name];
      window[name] = function (...args) {
        const t = performance.now();
        const result = original.apply(this, args);
        if (into) into.push(performance.now() - t);
        return result;
      };
      return () => { window[name] = original; };
    };
    f1HomeDisks = disks;
    f1DiskFanPage = 0;
    for (let i = 0; i < 3; i++) f1RenderDiskFanPage({});
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      f1RenderDiskFanPage({});
      const t1 = performance.now();
      void document.getElementById('f1-home-disks').getBoundingClientRect();
      void f1DiskPaneItems().map((card) => card.getBoundingClientRect());
      const t2 = performance.now();
      timings.draw.push(t1 - t0);
      timings.drawAndLayout.push(t2 - t0);
    }
    // One more pass, instrumented, for the split and the counts.
    let geometries = 0;
    let searches = 0;
    const undo = [
      wrap('f1MeasureAdaptiveDiskProfiles', timings.names),
      wrap('f1BuildAdaptiveDiskPages', timings.pages),
    ];
    const countGeometry = window.f1AdaptiveDiskFanGeometry;
    window.f1AdaptiveDiskFanGeometry = function (...args) { geometries++; return countGeometry.apply(this, args); };
    const countSearch = window.f1DiskFanSearch;
    window.f1DiskFanSearch = function (...args) { searches++; return countSearch.apply(this, args); };
    f1RenderDiskFanPage({});
    window.f1AdaptiveDiskFanGeometry = countGeometry;
    window.f1DiskFanSearch = countSearch;
    for (const u of undo) u();
    return {
      ...timings,
      disks: f1HomeDisks.length,
      shownPage: f1DiskFanPage,
      pageCount: f1DiskFanPages.length,
      perPage: f1DiskFanPages.map((p) => p.end - p.start),
      geometries,
      searches,
      cards: f1DiskPaneItems().length,
    };
  }, { disks, runs });
}

const browser = await launchBrowser();
try {
  console.log(`disk fan render, Chromium ${browser.version()}, ${RUNS} runs each (ms: median / 90th percentile)`);
  for (const viewport of SIZES) {
    console.log(`\nwindow ${viewport.width} x ${viewport.height}`);
    console.log('names    disks |    draw  (p90) | +layout  (p90) | names  pages | pages  layouts searches | per page');
    const app = await openPage(browser, { path: '/disk-window/index.html', viewport, handlers: { get_disks: () => [] } });
    await app.waitForInvoke('take_pending_disk_launch');
    await app.page.evaluate(() => document.fonts.ready);
    for (const kind of ['short', 'long', 'varied']) {
      for (const count of COUNTS) {
        const disks = names(kind, count).map((name, i) => ({ id: `disk-${i}`, name, openCount: 0 }));
        const r = await measure(app, disks, RUNS);
        const draw = stats(r.draw);
        const full = stats(r.drawAndLayout);
        const spread = [...new Set(r.perPage)].sort((a, b) => b - a).slice(0, 4).join(',');
        console.log(`${kind.padEnd(7)} ${String(count).padStart(5)} | ${ms(draw.median)} ${ms(draw.p90)} | ${ms(full.median)} ${ms(full.p90)} | `
          + `${ms(r.names[0])} ${ms(r.pages[0])} | ${String(r.pageCount).padStart(5)} ${String(r.geometries).padStart(8)} ${String(r.searches).padStart(8)} | ${spread}`);
      }
    }
    if (app.pageErrors.length || app.jsErrors.length) console.log('page errors:', app.pageErrors, app.jsErrors);
    await app.close();
  }
} finally {
  await browser.close();
}
