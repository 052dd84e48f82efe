// The page scripts are classic scripts sharing one global scope per window,
// so a name that one script declares at its top level is a global of every
// other script of that window. Those names are gathered here, once, from the
// scripts themselves: a misspelt or missing global is then an error.
import js from '@eslint/js';
import globals from 'globals';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

function scriptsUnder(folder) {
  let found = [];
  let entries;
  try { entries = readdirSync(folder, { withFileTypes: true }); } catch { return found; }
  for (const entry of entries) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found = found.concat(scriptsUnder(full));
    else if (entry.name.endsWith('.js')) found.push(full);
  }
  return found;
}

// Top-level declarations (at the start of a line) and properties put on the
// global object by the shared scripts.
function declaredNames(file) {
  const text = readFileSync(file, 'utf8');
  const names = new Set();
  const patterns = [
    /^(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)/gm,
    /^(?:var|let|const|class)\s+([A-Za-z_$][\w$]*)/gm,
    /^\s*window\.([A-Za-z_$][\w$]*)\s*=/gm,
  ];
  for (const pattern of patterns) for (const m of text.matchAll(pattern)) names.add(m[1]);
  // `let a = 1, b = 2;` and `var a, b;` at the top level.
  for (const m of text.matchAll(/^(?:var|let|const)\s+([^;=]*(?:=[^,;]*)?(?:,\s*[A-Za-z_$][\w$]*[^,;]*)+);/gm)) {
    for (const part of m[1].split(',')) {
      const name = part.trim().match(/^([A-Za-z_$][\w$]*)/);
      if (name) names.add(name[1]);
    }
  }
  return names;
}

// Globals of the page client loaded before the shared scripts.
const CLIENT_GLOBALS = { posthog: 'readonly' };

// Each script sees the names of the other scripts that run beside it: the
// shared scripts see each other's, a window's scripts see the shared ones and
// their own window's.
function scopeConfigs(ownFolders, visibleFolders) {
  const own = ownFolders.flatMap(scriptsUnder);
  const visible = new Map(visibleFolders.flatMap(scriptsUnder).map((f) => [f, declaredNames(f)]));
  return own.map((file) => {
    const mine = visible.get(file) || declaredNames(file);
    const names = {};
    for (const [other, declared] of visible) {
      if (other === file) continue;
      for (const name of declared) if (!mine.has(name)) names[name] = 'writable';
    }
    return { files: [file], languageOptions: { globals: { ...names, ...CLIENT_GLOBALS } } };
  });
}

const configs = [
  ...scopeConfigs(['ui/shared'], ['ui/shared']),
  ...scopeConfigs(['ui/disk-window'], ['ui/shared', 'ui/disk-window']),
  ...scopeConfigs(['ui/about-window'], ['ui/shared', 'ui/about-window']),
];

export default [
  { ignores: ['node_modules/**', 'build*/**'] },
  js.configs.recommended,
  {
    files: ['ui/**/*.js', 'src/**/*.js', 'tests/e2e/ui/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: {
      // A top-level name is meant for the other scripts of its window.
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
      'no-implicit-globals': 'off',
    },
  },
  ...configs,
  { files: ['tests/e2e/ui/e2e/module.js'], languageOptions: { sourceType: 'module' } },
  {
    files: ['tests/pages/**/*.mjs', 'eslint.config.mjs'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      // Callbacks handed to page.evaluate run in the page.
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] },
  },
];
