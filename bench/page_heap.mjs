// The disk window page's JavaScript heap after its start, in Chromium through
// the page test harness (WebKitGTK shows no heap to the page; the start-up
// benchmark gives the web process's memory instead):
//
//   node bench/page_heap.mjs [--runs N]
//
// For each run, a fresh page is opened with the harness's fake native side
// and the probe of bench-probe.js; once the start has ended (the page's
// first takePendingDiskLaunch) the heap is read through the DevTools
// protocol (Runtime.getHeapUsage), before and after a full collection. The
// modules loaded one by one (ui/ as it is) and joined into renderer.js, and
// a blank page for scale, in turn; medians are printed.
/* global process, console, structuredClone */
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, UI_DIR } from '../tests/pages/harness.mjs';
import { benchPages, PROBE_FILE } from './bench_pages.mjs';

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Math.max(1, parseInt(process.argv[runsArg + 1], 10) || 1) : 10;

const pages = benchPages(UI_DIR);
const probe = readFileSync(PROBE_FILE, 'utf8');
const DISKS = Array.from({ length: 8 }, (_, i) => ({ id: `disk-${i}`, name: `Disk ${i}`, openCount: 0 }));
const VARIANTS = {
  'one by one': { '/disk-window/index.html': pages.index, '/shared/bench-probe.js': probe },
  joined: { '/disk-window/index.html': pages.index, '/shared/bench-probe.js': probe, '/disk-window/renderer.js': pages.joined },
};

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const mb = (bytes) => (bytes / (1024 * 1024)).toFixed(2);

async function heapOf(app) {
  const cdp = await app.context.newCDPSession(app.page);
  const before = await cdp.send('Runtime.getHeapUsage');
  await cdp.send('HeapProfiler.collectGarbage');
  const after = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return { used: before.usedSize, total: before.totalSize, usedAfterGc: after.usedSize };
}

async function measure(browser, assets) {
  // The plain loader unless the variant brings its joined one.
  const app = await openPage(browser, {
    path: '/disk-window/index.html',
    assets,
    joined: false,
    handlers: { get_disks: () => structuredClone(DISKS) },
  });
  try {
    await app.waitForInvoke('take_pending_disk_launch');
    const report = app.jsErrors.map((m) => m.match(/^e2e (.*)$/)).filter(Boolean).map((m) => JSON.parse(m[1]))
      .find((r) => r.kind === 'init-done');
    if (!report) throw new Error(`no init-done report; page errors: ${JSON.stringify([...app.pageErrors, ...app.jsErrors])}`);
    if (app.pageErrors.length) throw new Error(`page errors: ${app.pageErrors.join('; ')}`);
    return { pageMs: report.pageMs, ...await heapOf(app) };
  } finally {
    await app.close();
  }
}

async function blank(browser) {
  const app = await openPage(browser, { path: '/__fixtures__/blank.html', waitFor: null });
  try {
    return { pageMs: NaN, ...await heapOf(app) };
  } finally {
    await app.close();
  }
}

const browser = await launchBrowser();
try {
  const results = { ...Object.fromEntries(Object.keys(VARIANTS).map((k) => [k, []])), 'blank page': [] };
  await measure(browser, VARIANTS['one by one']); // warm-up
  for (let i = 0; i < runs; i++) {
    for (const [name, assets] of Object.entries(VARIANTS)) results[name].push(await measure(browser, assets));
    results['blank page'].push(await blank(browser));
  }
  console.log(`Disk window page in Chromium (${path.basename(process.env.CHROMIUM || '/usr/bin/chromium')}), ` +
    `medians of ${runs} runs; heap in MiB`);
  console.log(`  ${'page'.padEnd(12)} ${'start ms'.padStart(9)} ${'JS heap used'.padStart(13)} ${'heap total'.padStart(11)} ${'used after GC'.padStart(14)}`);
  for (const [name, list] of Object.entries(results)) {
    const pageMs = median(list.map((r) => r.pageMs));
    console.log(`  ${name.padEnd(12)} ${(Number.isNaN(pageMs) ? '-' : pageMs.toFixed(1)).padStart(9)} ` +
      `${mb(median(list.map((r) => r.used))).padStart(13)} ${mb(median(list.map((r) => r.total))).padStart(11)} ` +
      `${mb(median(list.map((r) => r.usedAfterGc))).padStart(14)}`);
  }
  console.log('  start ms: the page\'s clock at the end of its start (from the start of navigation).');
} finally {
  await browser.close();
}
