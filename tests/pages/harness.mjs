// The one harness of the page tests: Debian's Chromium driven by
// playwright-core, the pages served from ui/ (plus the npm files the build
// packs), and a test native side in place of the shell's. The page object is
// the very script the program injects; only its script message handler is a
// stand-in that hands every message to this process.
//
//   const browser = await launchBrowser();
//   const app = await openPage(browser, { path: '/disk-window/index.html', handlers: { ... } });
//   await app.emit('disks-changed', null);
//   app.calls('save_settings');
//   await app.close(); await browser.close();
//
// Every invoke is recorded (app.invokes). A command is answered by the test's
// handler for it, else (with native: true) by a real tobbin-invoke process on
// a temporary data folder, else by the fake defaults below. A handler returns
// the value or a promise of it; a throw or rejection rejects the page's call
// with the error's text, as the shell does.
//
// The program ships the disk window's loader joined with its modules (the
// build packs /disk-window/renderer.js with --join-loader), and so does the
// harness by default: it serves that file as the build's own packer prints it
// (tobbin-pack-assets of BUILD_DIR, or TOBBIN_PACK_ASSETS), so the rule of
// joining lives in the packer alone. openPage(browser, { joined: false })
// serves the plain loader, which fetches the modules one by one, for tests of
// the loader itself. The module files stay servable either way.
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '..', '..');
export const UI_DIR = path.join(REPO, 'ui');
export const FIXTURES_DIR = path.join(here, 'fixtures');
export const ORIGIN = 'http://tobbin.localhost';
export const ANALYTICS_ORIGIN = 'https://analytics.test';
const BUILD_DIR = path.resolve(REPO, process.env.BUILD_DIR || 'build');
export const TOBBIN_INVOKE = process.env.TOBBIN_INVOKE || path.join(BUILD_DIR, 'tobbin-invoke');
export const PACK_ASSETS = process.env.TOBBIN_PACK_ASSETS || path.join(BUILD_DIR, 'tobbin-pack-assets');
// The loaders the program's build packs joined (JOIN_LOADER in CMakeLists.txt).
export const JOINED_LOADERS = Object.freeze(['/disk-window/renderer.js']);

const CONTENT_TYPES = {
  '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.ico': 'image/x-icon', '.json': 'application/json',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf', '.txt': 'text/plain',
};

export const DEFAULT_SETTINGS = Object.freeze({
  autoUpdates: true,
  colorMode: 'system',
  currentDiskId: null,
  hideCloseAppsWarningOnEject: false,
  persistentApps: [],
  textScale: 1.0,
  theme: 'future1',
  windowSizes: { disk: { height: 700, width: 720 }, main: { height: 440, width: 540 } },
});

function defaultHandlers() {
  return {
    get_settings: () => structuredClone(DEFAULT_SETTINGS),
    save_settings: () => ({ success: true }),
    preview_settings: () => null,
    window_ready: () => null,
    log_js_error: () => null,
    get_disks: () => [],
    get_applications_list: () => [],
    get_installed_browsers: () => [],
    take_pending_disk_launch: () => null,
    get_disk_config: () => null,
    get_bug_report_info: () => ({ appVersion: '2.10.1', os: 'linux', family: 'unix', arch: 'x86_64' }),
    get_analytics_config: () => ({ apiKey: '', host: ANALYTICS_ORIGIN }),
    get_release_history: () => ({ success: true, releases: [] }),
    refresh_menu: () => null,
    open_about: () => null,
    window_minimize: () => null,
    window_maximize: () => null,
    window_fullscreen: () => null,
    window_restore: () => null,
    window_close: () => null,
  };
}

/** A promise with its resolve and reject, for answers a test holds back. */
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

/** The npm files the build packs beside ui/: asset path -> file. */
export function packedNpmFiles() {
  const manifest = path.join(REPO, 'config', 'packed-npm.json');
  const map = existsSync(manifest)
    ? JSON.parse(readFileSync(manifest, 'utf8'))
    : { '/shared/posthog.js': 'node_modules/posthog-js/dist/array.no-external.js' };
  return Object.fromEntries(Object.entries(map).map(([asset, file]) => [asset, path.join(REPO, file)]));
}

/** The page object script as the shell injects it for `label`. */
export function pageObjectScript(label, token = 'harness-token') {
  const source = readFileSync(path.join(REPO, 'src', 'shell', 'gtk', 'page-object.js'), 'utf8');
  const filled = source.replace('"@TOKEN@"', () => JSON.stringify(token)).replace('"@LABEL@"', () => JSON.stringify(label));
  if (filled.includes('"@TOKEN@"') || filled.includes('"@LABEL@"')) throw new Error('page object placeholders');
  return filled;
}

// The message handler stand-in, for the top frame only, as the shell injects it.
const STAND_IN = `(() => {
  if (window !== window.top) return;
  const post = (text) => window.__tobbinHarnessPost(text);
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { tobbin: { postMessage: post } } } });
})();`;

function labelFor(assetPath) {
  if (assetPath.startsWith('/about-window/')) return 'about-window';
  return 'disk-window';
}

const joinedCache = new Map();

/** A loader of JOINED_LOADERS as the build packs it: joined with its modules. */
export function joinedLoader(assetPath, uiDir = UI_DIR) {
  if (!JOINED_LOADERS.includes(assetPath)) throw new Error(`${assetPath} is not a joined loader`);
  const key = `${uiDir}\0${assetPath}`;
  if (!joinedCache.has(key)) {
    let text;
    try {
      text = execFileSync(PACK_ASSETS, ['--join-loader', assetPath, '--print', assetPath, uiDir],
        { stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 * 1024 * 1024 });
    } catch (error) {
      const detail = error.code === 'ENOENT'
        ? `${PACK_ASSETS} is missing: build the program first (BUILD_DIR=${BUILD_DIR})`
        : String(error.stderr || error.message).trim();
      throw new Error(`cannot join ${assetPath}: ${detail}`, { cause: error });
    }
    joinedCache.set(key, text);
  }
  return joinedCache.get(key);
}

/**
 * The bytes and type served for an asset path, or null. With `joined` (the
 * default) a loader of JOINED_LOADERS is served joined, as the program has it.
 */
export function readAsset(assetPath, overrides = {}, { joined = true } = {}) {
  let body = null;
  if (Object.hasOwn(overrides, assetPath)) body = Buffer.from(overrides[assetPath]);
  else if (joined && JOINED_LOADERS.includes(assetPath)) body = joinedLoader(assetPath);
  else if (assetPath.startsWith('/__fixtures__/')) {
    const file = path.join(FIXTURES_DIR, assetPath.slice('/__fixtures__/'.length));
    if (file.startsWith(FIXTURES_DIR + path.sep) && existsSync(file)) body = readFileSync(file);
  } else {
    const npm = packedNpmFiles();
    const file = npm[assetPath] || path.join(UI_DIR, assetPath);
    if ((npm[assetPath] || file.startsWith(UI_DIR + path.sep)) && existsSync(file)) body = readFileSync(file);
  }
  if (body === null) return null;
  const type = CONTENT_TYPES[path.extname(assetPath)] || 'application/octet-stream';
  if (type === 'text/html') body = Buffer.from(body.toString('utf8').replaceAll('@TOBBIN_ANALYTICS_ORIGIN@', ANALYTICS_ORIGIN));
  return { body, type };
}

// The native side as tobbin-invoke runs it: one call at a time, each answered
// by the events it sent and then its result or error.
class NativeDriver {
  constructor(store, { args = [], env = {} } = {}) {
    this.args = args;
    this.env = env;
    this.dir = mkdtempSync(path.join(tmpdir(), 'tobbin-pages-'));
    this.dataDir = path.join(this.dir, 'data');
    this.home = path.join(this.dir, 'home');
    this.queue = Promise.resolve();
    this.waiting = null;
    this.stderr = '';
    this.store = store;
  }

  start() {
    mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    mkdirSync(this.home, { recursive: true });
    if (this.store !== undefined) writeFileSync(path.join(this.dataDir, 'settings.json'), JSON.stringify(this.store, null, 2));
    this.child = spawn(TOBBIN_INVOKE, this.args, {
      env: {
        ...this.env,
        PATH: process.env.PATH, HOME: this.home, TOBBIN_DIR: this.dataDir, XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.on('error', (e) => { this.failure = e; this.waiting?.reject(String(e)); });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  onLine(line) {
    if (!this.waiting) return;
    let message;
    try { message = JSON.parse(line); } catch { return; }
    if ('event' in message) this.waiting.onEvent(message.event, message.payload);
    else if ('result' in message) this.waiting.resolve(message.result);
    else if ('error' in message) this.waiting.reject(message.error);
  }

  call(command, args, label, onEvent) {
    const run = () => new Promise((resolve, reject) => {
      if (this.failure) return reject(String(this.failure));
      this.waiting = { resolve, reject, onEvent };
      this.child.stdin.write(JSON.stringify({ command, args: args ?? {}, window: label }) + '\n');
    }).finally(() => { this.waiting = null; });
    const result = this.queue.then(run, run);
    this.queue = result.catch(() => {});
    return result;
  }

  async close() {
    if (this.child && this.child.exitCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}

class PageApp {
  constructor(options) {
    this.options = options;
    this.label = options.label || labelFor(options.path);
    this.handlers = { ...defaultHandlers(), ...(options.handlers || {}) };
    this.invokes = [];
    this.jsErrors = [];
    this.pageErrors = [];
    this.consoleLines = [];
    this.blocked = [];
    this.dragStarts = 0;
    this.failDragging = null;
    this.listeners = new Map(); // listen id -> event name
    this.nextListenId = 1;
    this.nonce = null;
    this.overridden = new Set(Object.keys(options.handlers || {}));
    this.outbox = Promise.resolve();
    this.waiters = [];
  }

  /** Every call's arguments of one command, in order. */
  calls(cmd) { return this.invokes.filter((i) => i.cmd === cmd).map((i) => i.args); }

  /** Answers `cmd` with `fn` from now on, in native mode too. */
  handle(cmd, fn) {
    this.handlers[cmd] = fn;
    this.overridden.add(cmd);
  }

  /** Resolves with the arguments of the first call of `cmd` that matches, past or future. */
  waitForInvoke(cmd, predicate = () => true, { timeout = 10000 } = {}) {
    const found = this.invokes.find((i) => i.cmd === cmd && predicate(i.args));
    if (found) return Promise.resolve(found.args);
    return new Promise((resolve, reject) => {
      const waiter = { cmd, predicate, resolve };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no ${cmd} call within ${timeout} ms; calls: ${this.invokes.map((i) => i.cmd).join(', ')}`));
      }, timeout);
      waiter.resolve = (args) => { clearTimeout(timer); resolve(args); };
      this.waiters.push(waiter);
    });
  }

  // Replies and events leave in the order they were made, as through the
  // shell's one main-thread queue.
  deliver(message) {
    const nonce = this.nonce;
    this.outbox = this.outbox.then(() => this.page.evaluate((m) => {
      if (window.__TOBBIN_RECEIVE__) window.__TOBBIN_RECEIVE__(m);
    }, { ...message, nonce }).catch(() => {}));
    return this.outbox;
  }

  /** Sends a native event to the page, when the page listens to it. */
  emit(event, payload = null) {
    if (![...this.listeners.values()].includes(event)) return this.outbox;
    return this.deliver({ kind: 'event', event, payload });
  }

  /** A drag-and-drop event of the window, in physical pixels. */
  dragDrop(payload) { return this.emit('tobbin://drag-drop', payload); }

  async onMessage(text) {
    let message;
    try { message = JSON.parse(text); } catch { return; }
    if (message.token !== 'harness-token') return;
    this.nonce = message.nonce;
    const { id, cmd } = message;
    const args = message.args;
    const reply = (ok, value) => this.deliver({ kind: 'reply', id, ok, value: value === undefined ? null : value });
    if (cmd.startsWith('plugin:')) return this.builtin(cmd, args, reply);
    this.invokes.push({ cmd, args, label: this.label });
    if (cmd === 'log_js_error' && args && typeof args.message === 'string') this.jsErrors.push(args.message);
    for (const w of this.waiters.filter((w) => w.cmd === cmd && w.predicate(args))) {
      this.waiters = this.waiters.filter((x) => x !== w);
      w.resolve(args);
    }
    let answer;
    try {
      if (!this.native || this.overridden.has(cmd)) {
        const handler = this.handlers[cmd];
        if (!handler) throw `Command ${cmd} not found`;
        answer = await handler(args, { label: this.label, app: this });
      } else {
        answer = await this.native.call(cmd, args, this.label, (event, payload) => { this.emit(event, payload); });
      }
    } catch (error) {
      return reply(false, error instanceof Error ? error.message : String(error));
    }
    return reply(true, answer);
  }

  builtin(cmd, args, reply) {
    switch (cmd) {
      case 'plugin:event|listen': {
        const listenId = this.nextListenId++;
        this.listeners.set(listenId, String(args.event));
        return reply(true, listenId);
      }
      case 'plugin:event|unlisten':
        this.listeners.delete(args.eventId);
        return reply(true, null);
      case 'plugin:window|start_dragging':
        this.dragStarts++;
        return this.failDragging === null ? reply(true, null) : reply(false, this.failDragging);
      case 'plugin:window|internal_toggle_maximize':
        return reply(true, null);
      default:
        return reply(false, `${cmd} is not supported by this shell`);
    }
  }

  async close() {
    await this.context?.close().catch(() => {});
    await this.native?.close();
  }
}

/**
 * Opens a page of ours in a fresh browser context. Resolves once the page
 * has invoked `waitFor` (default "window_ready"; null: right after loading).
 */
export async function openPage(browser, options) {
  const joined = options.joined !== false;
  // A loader that cannot be joined fails the opening, not a request.
  for (const loader of joined ? JOINED_LOADERS : []) {
    if (options.path.startsWith(path.posix.dirname(loader) + '/')) joinedLoader(loader);
  }
  const app = new PageApp(options);
  if (options.native) {
    app.native = new NativeDriver(options.store, { args: options.nativeArgs, env: options.nativeEnv });
    app.native.start();
    app.tobbinDir = app.native.dataDir;
  }
  app.context = await browser.newContext({
    viewport: options.viewport || { width: 720, height: 700 },
    deviceScaleFactor: options.deviceScaleFactor || 1,
    colorScheme: options.colorScheme || 'dark',
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  await app.context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      app.blocked.push(url.href);
      return route.abort('blockedbyclient');
    }
    let asset;
    try {
      asset = readAsset(decodeURIComponent(url.pathname), options.assets, { joined });
    } catch (error) {
      return route.fulfill({ status: 500, contentType: 'text/plain', body: String(error.message) });
    }
    if (!asset) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'Not Found' });
    return route.fulfill({ status: 200, contentType: asset.type, body: asset.body });
  });
  await app.context.exposeBinding('__tobbinHarnessPost', (source, text) => {
    if (source.frame === source.page.mainFrame()) app.onMessage(text);
  });
  await app.context.addInitScript({ content: STAND_IN });
  await app.context.addInitScript({ content: pageObjectScript(app.label) });
  if (options.initScript) await app.context.addInitScript({ content: options.initScript });
  app.page = await app.context.newPage();
  app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
  app.page.on('console', (message) => app.consoleLines.push(`${message.type()}: ${message.text()}`));
  const waitFor = options.waitFor === undefined ? 'window_ready' : options.waitFor;
  const ready = waitFor ? app.waitForInvoke(waitFor) : null;
  await app.page.goto(ORIGIN + options.path);
  if (ready) await ready;
  return app;
}

/** The disk window's default size and its minimum inner size. */
export const DISK_WINDOW_SIZE = Object.freeze({ width: 720, height: 700 });
export const DISK_WINDOW_MINIMUM = Object.freeze({ width: 300, height: 220 });

/**
 * Opens the disk window and resolves once its start has run to the end (its
 * last step takes the pending disk launch), so no start-up step acts under a
 * test. Options as for openPage; the path defaults to the disk window's page.
 */
export async function openDiskWindow(browser, options = {}) {
  const app = await openPage(browser, { path: '/disk-window/index.html', ...options });
  await app.waitForInvoke('take_pending_disk_launch');
  /* global f1DiskLaunchReady -- the page's own start flag */
  await app.page.waitForFunction(() => typeof f1DiskLaunchReady !== 'undefined' && f1DiskLaunchReady === true);
  return app;
}

/** Polls a condition of this process (recorded invokes, files) until it holds. */
export async function until(condition, what, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** The page raised no error and logged none. */
export function assertClean(app) {
  if (app.pageErrors.length || app.jsErrors.length) {
    throw new Error(`page errors: ${JSON.stringify(app.pageErrors)}; logged: ${JSON.stringify(app.jsErrors)}`);
  }
}

/**
 * Records the usage events the page captures from now on (still passed on
 * to the page's own analytics object); `analyticsEvents(app)` reads them.
 */
export function recordAnalytics(app) {
  return app.page.evaluate(() => {
    window.__events = [];
    const capture = window.analytics.capture;
    window.analytics.capture = (event, properties) => {
      window.__events.push({ event, properties });
      capture(event, properties);
    };
  });
}
export const analyticsEvents = (app) => app.page.evaluate(() => window.__events);
