// The disk window's pages as the start-up benchmark runs them, made from ui/
// at build time:
//
//   node bench/bench_pages.mjs <ui folder> <output folder>
//
// writes <output>/index.html, the page with bench-probe.js loaded right after
// the bridge. The build packs it in place of ui/'s page twice: once as is,
// the loader fetching the modules one by one, and once with the loader
// joined with its modules (the packer's --join-loader, as the program ships).
/* global process, console */
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { joinedLoader } from '../tests/pages/harness.mjs';

const BRIDGE_TAG = '<script defer src="../shared/tobbin-api.js"></script>';
const PROBE_TAG = '<script defer src="../shared/bench-probe.js"></script>';
const LOADER = '/disk-window/renderer.js';

/** The page with the probe right after the bridge. */
export function probeIndex(html) {
  const at = html.indexOf(BRIDGE_TAG);
  if (at < 0 || html.indexOf(BRIDGE_TAG, at + 1) >= 0) {
    throw new Error(`the disk window page must load the bridge exactly once as ${BRIDGE_TAG}`);
  }
  const end = at + BRIDGE_TAG.length;
  return html.slice(0, end) + '\n' + PROBE_TAG + html.slice(end);
}

/**
 * The probed page, and (read when asked, from the build's packer) the loader
 * joined with its modules as the program ships it.
 */
export function benchPages(uiDir) {
  return {
    index: probeIndex(readFileSync(path.join(uiDir, 'disk-window', 'index.html'), 'utf8')),
    get joined() { return joinedLoader(LOADER, uiDir); },
  };
}

export const PROBE_FILE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'bench-probe.js');

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const [uiDir, outDir] = process.argv.slice(2);
  if (!uiDir || !outDir) {
    console.error('usage: node bench_pages.mjs <ui folder> <output folder>');
    process.exit(2);
  }
  try {
    mkdirSync(outDir, { recursive: true });
    writeFileSync(path.join(outDir, 'index.html'), benchPages(uiDir).index);
  } catch (error) {
    console.error(`bench_pages: ${error.message}`);
    process.exit(1);
  }
}
