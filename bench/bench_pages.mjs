// The disk window's pages as the start-up benchmark runs them, made from ui/
// at build time:
//
//   node bench/bench_pages.mjs <ui folder> <output folder>
//
// writes <output>/index.html, the page with bench-probe.js loaded right after
// the bridge, and <output>/renderer-joined.js, the page's loader with its
// module list emptied followed by the modules themselves, in the loader's
// order: one script in place of one request and one script per module.
/* global process, console */
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const BRIDGE_TAG = '<script src="../shared/tobbin-api.js"></script>';
const PROBE_TAG = '<script src="../shared/bench-probe.js"></script>';
const MODULE_LIST = /(\bMODULES\s*=\s*\[)([^\]]*)(\])/;

/** The page with the probe right after the bridge. */
export function probeIndex(html) {
  const at = html.indexOf(BRIDGE_TAG);
  if (at < 0 || html.indexOf(BRIDGE_TAG, at + 1) >= 0) {
    throw new Error(`the disk window page must load the bridge exactly once as ${BRIDGE_TAG}`);
  }
  const end = at + BRIDGE_TAG.length;
  return html.slice(0, end) + '\n' + PROBE_TAG + html.slice(end);
}

/** The module paths the loader lists, in its order. */
export function loaderModules(renderer) {
  const list = renderer.match(MODULE_LIST);
  if (!list) throw new Error('renderer.js has no MODULES = [...] list');
  const modules = [...list[2].matchAll(/"([^"]+)"|'([^']+)'/g)].map((m) => m[1] ?? m[2]);
  if (modules.length === 0) throw new Error('renderer.js lists no modules');
  return modules;
}

/**
 * The loader with nothing left to load, then every module in its order.
 * `readModule(path)` gives a module's source by the path the loader uses.
 */
export function joinedRenderer(renderer, readModule) {
  const modules = loaderModules(renderer);
  const parts = [renderer.replace(MODULE_LIST, '$1$3')];
  for (const module of modules) {
    const source = readModule(module);
    // A directive would only hold for the whole file at its very top.
    if (/^\s*(['"])use strict\1/.test(source)) throw new Error(`${module} starts with "use strict"`);
    parts.push(`// ${module}\n${source}`);
  }
  return parts.join('\n;\n');
}

/** Both files from a ui folder. */
export function benchPages(uiDir) {
  const diskDir = path.join(uiDir, 'disk-window');
  return {
    index: probeIndex(readFileSync(path.join(diskDir, 'index.html'), 'utf8')),
    joined: joinedRenderer(readFileSync(path.join(diskDir, 'renderer.js'), 'utf8'),
      (module) => readFileSync(path.join(diskDir, module), 'utf8')),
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
    const pages = benchPages(uiDir);
    mkdirSync(outDir, { recursive: true });
    writeFileSync(path.join(outDir, 'index.html'), pages.index);
    writeFileSync(path.join(outDir, 'renderer-joined.js'), pages.joined);
  } catch (error) {
    console.error(`bench_pages: ${error.message}`);
    process.exit(1);
  }
}
