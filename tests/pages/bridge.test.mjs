// The page bridge (electronAPI, tobbinDragDrop, title-bar dragging, colour
// mode, error forwarding), window.analytics and the pages' content-security
// policies. The bridge fixture page carries the disk window's policy, its
// drag bar and the About window's title bar, and loads the shared scripts in
// the disk window's order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, deferred, DEFAULT_SETTINGS, ORIGIN, ANALYTICS_ORIGIN, UI_DIR, FIXTURES_DIR } from './harness.mjs';

const FIXTURE = '/__fixtures__/bridge.html';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// analytics.js asks for its configuration last of everything the page does at
// load, so once it has, every start-up call is in app.invokes.
function openBridge(options = {}) {
  return openPage(browser, { path: FIXTURE, waitFor: 'get_analytics_config', ...options });
}

async function withApp(options, body) {
  const app = await openBridge(options);
  try { await body(app); } finally { await app.close(); }
}

// A round trip through the native side: answers and events sent before it
// have reached the page when it returns.
function settle(app) {
  return app.page.evaluate(() => window.__TOBBIN__.invoke('get_disks'));
}

// Waits for a condition of this process's own records.
async function until(condition, timeout, describe) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(describe());
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const stored = (colorMode) => () => ({ ...structuredClone(DEFAULT_SETTINGS), colorMode });

test('every electronAPI method sends its command with exactly its keys', async () => {
  // [method, arguments, command, arguments sent]; {} is what the page object
  // sends for a call without an argument object.
  const cases = [
    ['getDisks', [], 'get_disks', {}],
    ['createDisk', ['Work'], 'create_disk', { diskName: 'Work', id: null }],
    ['createDisk', ['Work', 'disk-1'], 'create_disk', { diskName: 'Work', id: 'disk-1' }],
    ['duplicateDisk', [{ diskId: 'd1', name: 'ignored' }], 'duplicate_disk', { diskId: 'd1' }],
    ['renameDisk', [{ diskId: 'd1', newName: 'Home' }], 'rename_disk', { diskId: 'd1', newName: 'Home' }],
    ['deleteDisk', [{ diskId: 'd1' }], 'delete_disk', { diskId: 'd1' }],
    ['reorderDisks', [['b', 'a']], 'reorder_disks', { diskIds: ['b', 'a'] }],
    ['launchDisk', [{ diskId: 'd1' }], 'launch_disk', { diskId: 'd1', skipCloseApps: null }],
    ['launchDisk', [{ diskId: 'd1', skipCloseApps: true }], 'launch_disk', { diskId: 'd1', skipCloseApps: true }],
    ['launchDisk', [{ diskId: 'd1', skipCloseApps: false }], 'launch_disk', { diskId: 'd1', skipCloseApps: false }],
    ['closeAllApps', [], 'close_all_apps', {}],
    ['getAppsThatWouldClose', [], 'get_apps_that_would_close', {}],
    ['cleanSweep', [], 'clean_sweep', { dateLabel: null, source: null }],
    ['cleanSweep', ['2024-05-01', 'desktop'], 'clean_sweep', { dateLabel: '2024-05-01', source: 'desktop' }],
    ['previewCleanSweep', [], 'preview_clean_sweep', { dateLabel: null, source: null }],
    ['previewCleanSweep', [undefined, 'downloads'], 'preview_clean_sweep', { dateLabel: null, source: 'downloads' }],
    ['openFile', ['/home/u/a b.txt'], 'open_file', { filePath: '/home/u/a b.txt' }],
    ['addExternalFilesToDisk', [{ diskId: 'd1', files: [{ name: 'a', path: '/a' }], x: 1 }],
      'add_external_files_to_disk', { diskId: 'd1', files: [{ name: 'a', path: '/a' }] }],
    ['pickExternalLocation', ['folder'], 'pick_external_location', { kind: 'folder' }],
    ['getSettings', [], 'get_settings', {}],
    ['saveSettings', [{ textScale: 1.25 }], 'save_settings', { partial: { textScale: 1.25 } }],
    ['previewSettings', [{ colorMode: 'light' }], 'preview_settings', { partial: { colorMode: 'light' } }],
    ['openAbout', [], 'open_about', {}],
    ['refreshMenu', [], 'refresh_menu', {}],
    ['takePendingDiskLaunch', [], 'take_pending_disk_launch', {}],
    ['getDiskConfig', ['d1'], 'get_disk_config', { diskId: 'd1' }],
    ['saveDiskConfig', ['d1', { urls: [] }], 'save_disk_config', { diskId: 'd1', config: { urls: [] } }],
    ['getApplicationsList', [], 'get_applications_list', {}],
    ['pickApplication', [], 'pick_application', {}],
    ['getInstalledBrowsers', [], 'get_installed_browsers', {}],
    ['windowMinimize', [], 'window_minimize', {}],
    ['windowClose', [], 'window_close', {}],
    ['windowMaximize', [], 'window_maximize', {}],
    ['windowFullscreen', [], 'window_fullscreen', {}],
    ['windowRestore', [], 'window_restore', {}],
    ['getAppInfo', [], 'get_bug_report_info', {}],
    ['getBugReportInfo', [], 'get_bug_report_info', {}],
    ['getReleaseHistory', [], 'get_release_history', {}],
    ['getReleaseNotes', [], 'get_release_notes', { version: null }],
    ['getReleaseNotes', ['2.10.1'], 'get_release_notes', { version: '2.10.1' }],
    ['submitBugReport', [{ description: 'x' }], 'submit_bug_report', { report: { description: 'x' } }],
    ['checkForUpdates', [], 'check_for_updates', {}],
    ['checkPrereleaseFeed', ['https://example.test/feed'], 'check_prerelease_feed', { url: 'https://example.test/feed' }],
    ['restartApp', [], 'restart_app', {}],
  ];
  const listeners = ['onDisksChanged', 'onDiskRenamed', 'onLaunchErrors', 'onSettingsChanged', 'onMenuAction', 'onUpdateStatus'];
  await withApp({}, async (app) => {
    const names = await app.page.evaluate(() => Object.keys(window.electronAPI).sort());
    const expected = [...new Set(cases.map((c) => c[0])), ...listeners, 'getFilePath', 'platform'].sort();
    assert.deepEqual(names, expected);
    for (const [method, args, cmd, sent] of cases) {
      const before = app.invokes.length;
      const outcome = await app.page.evaluate(([m, a]) => {
        const result = window.electronAPI[m](...a);
        return result instanceof Promise ? result.then(() => 'resolved', (e) => 'rejected: ' + e) : 'not a promise';
      }, [method, args]);
      assert.notEqual(outcome, 'not a promise', method);
      assert.deepEqual(app.invokes.slice(before).map(({ cmd: c, args: a }) => ({ cmd: c, args: a })),
        [{ cmd, args: sent }], `${method}(${JSON.stringify(args)})`);
    }
    // The answer and the rejection reach the caller unchanged.
    app.handle('rename_disk', () => ({ success: false, reason: 'duplicate' }));
    app.handle('delete_disk', () => { throw 'Disk not found'; });
    assert.deepEqual(await app.page.evaluate(() => window.electronAPI.renameDisk({ diskId: 'a', newName: 'b' })),
      { success: false, reason: 'duplicate' });
    assert.equal(await app.page.evaluate(() => window.electronAPI.deleteDisk({ diskId: 'a' }).catch((e) => 'rejected: ' + e)),
      'rejected: Disk not found');
    const before = app.invokes.length;
    assert.equal(await app.page.evaluate(() => window.electronAPI.getFilePath()), null);
    await settle(app);
    assert.deepEqual(app.invokes.slice(before).map((i) => i.cmd), ['get_disks']);
  });
});

test('listener methods hand each handler its part of the event and resolve with an unsubscribe function', async () => {
  await withApp({}, async (app) => {
    const kinds = await app.page.evaluate(async () => {
      window.got = [];
      const api = window.electronAPI;
      const subs = await Promise.all([
        api.onDisksChanged((e) => window.got.push(['disks-changed', e.event, e.payload])),
        api.onDiskRenamed((p) => window.got.push(['disk-renamed', p])),
        api.onLaunchErrors((errors) => window.got.push(['launch-errors', errors])),
        api.onSettingsChanged((s) => window.got.push(['settings-changed', s])),
        api.onMenuAction((action, id) => window.got.push(['menu-action', action, id])),
        api.onUpdateStatus((s) => window.got.push(['update-status', s])),
      ]);
      return subs.map((s) => typeof s);
    });
    assert.deepEqual(kinds, Array(6).fill('function'));
    await app.emit('disks-changed', null);
    await app.emit('disk-renamed', { diskId: 'd1', newName: 'Home' });
    await app.emit('launch-errors', { diskId: 'd1', errors: ['a — missing'] });
    await app.emit('settings-changed', { textScale: 1.5 });
    await app.emit('menu-action', { action: 'load-disk', id: 'd2' });
    await app.emit('update-status', { state: 'ready' });
    assert.deepEqual(await app.page.evaluate(() => window.got), [
      ['disks-changed', 'disks-changed', null],
      ['disk-renamed', { diskId: 'd1', newName: 'Home' }],
      ['launch-errors', ['a — missing']],
      ['settings-changed', { textScale: 1.5 }],
      ['menu-action', 'load-disk', 'd2'],
      ['update-status', { state: 'ready' }],
    ]);
  });
});

test('platform is darwin only where the browser platform names a Mac', async () => {
  for (const [platform, expected] of [[null, 'win32'], ['MacIntel', 'darwin'], ['Linux x86_64', 'win32']]) {
    const initScript = platform === null ? undefined
      : `Object.defineProperty(Navigator.prototype, 'platform', { get: () => ${JSON.stringify(platform)} });`;
    await withApp({ initScript }, async (app) => {
      assert.equal(await app.page.evaluate(() => window.electronAPI.platform), expected, String(platform));
    });
  }
});

test('drops reach the callbacks in CSS pixels, in registration order, with the paths unchanged', async () => {
  await withApp({ deviceScaleFactor: 1.5 }, async (app) => {
    await app.page.evaluate(() => {
      window.got = [];
      const d = window.tobbinDragDrop;
      d.onEnter((p) => window.got.push(['enter', p]));
      d.onOver((p) => window.got.push(['over', p]));
      d.onLeave((...a) => window.got.push(['leave', a.length]));
      d.onDrop(() => { throw new Error('first drop callback fails'); });
      d.onDrop((p) => window.got.push(['drop', p]));
    });
    const paths = ['/home/u/a b.txt', '/tmp/ünï €'];
    await app.dragDrop({ type: 'enter', position: { x: 300, y: 150 }, paths });
    await app.dragDrop({ type: 'over', position: { x: 3, y: 4.5 } });
    await app.dragDrop({ type: 'leave' });
    await app.dragDrop({ type: 'cancelled', position: { x: 1, y: 1 } });
    await app.dragDrop({ type: 'drop', position: { x: 300, y: 150 }, paths });
    assert.deepEqual(await app.page.evaluate(() => window.got), [
      ['enter', { x: 200, y: 100 }],
      ['over', { x: 2, y: 3 }],
      ['leave', 0],
      ['drop', { paths, x: 200, y: 100 }],
    ]);
    // The failing callback did not stop the next one; its error is logged.
    await app.waitForInvoke('log_js_error', (a) => a.message.includes('first drop callback fails'));
  });
});

test('title-bar dragging: primary button on the bar, never its controls or another button', async () => {
  // [selector, button, position in the element or null, starts dragging]
  const cases = [
    ['#f1-disk-name', 'left', null, true],
    ['#f1-drag-bar', 'left', { x: 200, y: 20 }, true],
    ['#f1-disk-name', 'right', null, false],
    ['#f1-disk-name', 'middle', null, false],
    ['#f1-btn-minimize', 'left', null, false],
    ['#close-glyph', 'left', null, false],
    ['#f1-win-btns', 'left', { x: 2, y: 2 }, false],
    ['#about-title', 'left', null, true],
    ['#title-input', 'left', null, false],
    ['#title-select', 'left', null, false],
    ['#about-close', 'left', null, false],
    ['#outside', 'left', null, false],
  ];
  await withApp({}, async (app) => {
    for (const [selector, button, position, starts] of cases) {
      const before = app.dragStarts;
      await app.page.locator(selector).click({ button, ...(position ? { position } : {}) });
      await app.page.keyboard.press('Escape'); // closes an opened select
      await settle(app);
      assert.equal(app.dragStarts - before, starts ? 1 : 0, `${button} on ${selector}`);
    }
    assert.deepEqual(app.jsErrors, []);
    app.failDragging = 'the window cannot be moved';
    await app.page.locator('#f1-disk-name').click();
    await app.waitForInvoke('log_js_error');
    assert.deepEqual(app.jsErrors, ['startDragging failed: the window cannot be moved']);
  });
});

test('colour mode follows the stored mode and the settings events', async () => {
  const isLight = (app) => app.page.evaluate(() => document.documentElement.classList.contains('f1-light'));
  await withApp({ colorScheme: 'dark', handlers: { get_settings: stored('light') } }, async (app) => {
    await settle(app);
    assert.equal(await isLight(app), true, 'stored light');
    // [payload, light afterwards]
    const steps = [
      [{ textScale: 1.25 }, true], // no colorMode key: unchanged
      [null, true],
      [{ colorMode: 'dark' }, false],
      [{ colorMode: 'light' }, true],
      [{ colorMode: null }, false], // system, and the system prefers dark
      [{ colorMode: 'light' }, true],
      [{ colorMode: 'sepia' }, false],
    ];
    for (const [payload, light] of steps) {
      await app.emit('settings-changed', payload);
      assert.equal(await isLight(app), light, JSON.stringify(payload));
    }
    assert.deepEqual(app.calls('save_settings'), []);
  });
  await withApp({ colorScheme: 'light', handlers: { get_settings: () => { throw 'store unreadable'; } } }, async (app) => {
    await settle(app);
    assert.equal(await isLight(app), true, 'system mode after a failed read, system light');
    assert.deepEqual(app.jsErrors, [], 'the failed read is not reported');
  });
});

test('a system colour change while the mode is light or dark returns to system and stores it', async () => {
  // [stored mode, system before, system after, light afterwards, saves]
  const cases = [
    ['dark', 'dark', 'light', true, true],
    ['light', 'light', 'dark', false, true],
    ['system', 'dark', 'light', true, false],
    ['system', 'light', 'dark', false, false],
  ];
  for (const [mode, from, to, light, saves] of cases) {
    const label = `${mode}: ${from} -> ${to}`;
    await withApp({ colorScheme: from, handlers: { get_settings: stored(mode) } }, async (app) => {
      await settle(app);
      await app.page.emulateMedia({ colorScheme: to });
      await app.page.waitForFunction((l) => document.documentElement.classList.contains('f1-light') === l, light);
      await settle(app);
      assert.deepEqual(app.calls('save_settings'), saves ? [{ partial: { colorMode: 'system' } }] : [], label);
      // Back again: the mode is system now, so nothing more is stored.
      await app.page.emulateMedia({ colorScheme: from });
      await app.page.waitForFunction((l) => document.documentElement.classList.contains('f1-light') === l, !light);
      await settle(app);
      assert.equal(app.calls('save_settings').length, saves ? 1 : 0, label);
    });
  }
  // A failed save changes nothing on the page and is not reported.
  await withApp({ colorScheme: 'dark', handlers: { get_settings: stored('dark'), save_settings: () => { throw 'disk full'; } } },
    async (app) => {
      await settle(app);
      await app.page.emulateMedia({ colorScheme: 'light' });
      await app.page.waitForFunction(() => document.documentElement.classList.contains('f1-light'));
      await settle(app);
      assert.deepEqual(app.jsErrors, []);
    });
});

test('uncaught errors and unhandled rejections reach the native log, one call each', async () => {
  await withApp({}, async (app) => {
    await app.page.evaluate(() => {
      const script = document.createElement('script');
      script.src = '/__fixtures__/throws.js';
      document.head.appendChild(script);
    });
    await app.waitForInvoke('log_js_error');
    assert.deepEqual(app.jsErrors, [`Uncaught Error: boom from a script (${ORIGIN}/__fixtures__/throws.js:3)`]);

    // [reason, message]
    const cases = [
      ['error', 'unhandled rejection: Error: nope'],
      ['text', 'unhandled rejection: plain words'],
      ['undefined', 'unhandled rejection: undefined'],
      ['object', 'unhandled rejection: [object Object]'],
      ['bare object', 'unhandled rejection: [object Object]'],
    ];
    for (const [kind, message] of cases) {
      const before = app.jsErrors.length;
      await app.page.evaluate((k) => {
        const reasons = {
          error: () => new Error('nope'),
          text: () => 'plain words',
          undefined: () => undefined,
          object: () => ({ code: 1 }),
          'bare object': () => Object.create(null),
        };
        Promise.reject(reasons[k]());
      }, kind);
      await app.waitForInvoke('log_js_error', (a) => a.message === message);
      await settle(app);
      assert.deepEqual(app.jsErrors.slice(before), [message], kind);
    }
  });
});

test('a failing error log does not feed itself', async () => {
  await withApp({ handlers: { log_js_error: () => { throw 'window is gone'; } } }, async (app) => {
    await app.page.evaluate(() => { Promise.reject(new Error('once')); });
    await app.waitForInvoke('log_js_error');
    for (let i = 0; i < 5; i++) await settle(app);
    assert.deepEqual(app.jsErrors, ['unhandled rejection: Error: once']);
  });
});

// A stand-in for the page client, served as /shared/posthog.js: it records
// every call. window.failInit makes init throw.
const FAKE_CLIENT = `
window.clientCalls = [];
window.posthog = {
  init(key, options) {
    window.clientCalls.push(['init', key, options]);
    if (window.failInit) throw new Error('init failed');
  },
  opt_in_capturing() { window.clientCalls.push(['opt_in_capturing']); },
  capture(event, properties) { window.clientCalls.push(['capture', event, properties]); },
  identify(id, properties) { window.clientCalls.push(['identify', id, properties]); },
  get_distinct_id() { return 'distinct-1'; },
  captureException(error) {
    window.clientCalls.push(['captureException', error instanceof Error ? 'Error: ' + error.message : error]);
  },
};`;
const KEY = 'phc_' + 'k'.repeat(44);
const INIT_OPTIONS = {
  api_host: ANALYTICS_ORIGIN,
  person_profiles: 'identified_only',
  autocapture: false,
  capture_pageview: false,
  persistence: 'localStorage',
  disable_external_dependency_loading: true,
  disable_session_recording: true,
  opt_out_capturing_by_default: false,
};

function captureSome(app) {
  return app.page.evaluate(() => {
    window.analytics.capture('disk created', { disk_id: 'd1' });
    window.analytics.identify('person-1', { plan: 'free' });
    window.analytics.capture('disk loaded', { disk_id: 'd1', app_count: 2 });
    return window.analytics.getDistinctId();
  });
}

test('analytics hold events until the client starts, then send them in order', async () => {
  const config = deferred();
  await withApp({ assets: { '/shared/posthog.js': FAKE_CLIENT }, handlers: { get_analytics_config: () => config.promise } },
    async (app) => {
      assert.equal(await captureSome(app), '');
      assert.deepEqual(await app.page.evaluate(() => window.clientCalls), []);
      config.resolve({ apiKey: KEY, host: ANALYTICS_ORIGIN });
      await app.page.waitForFunction(() => window.clientCalls.length >= 5);
      assert.deepEqual(await app.page.evaluate(() => window.clientCalls), [
        ['init', KEY, INIT_OPTIONS],
        ['opt_in_capturing'],
        ['capture', 'disk created', { disk_id: 'd1' }],
        ['identify', 'person-1', { plan: 'free' }],
        ['capture', 'disk loaded', { disk_id: 'd1', app_count: 2 }],
      ]);
      // Live: straight through to the client.
      const live = await app.page.evaluate(() => {
        window.clientCalls.length = 0;
        window.analytics.capture('disk deleted', { disk_id: 'd2' });
        return [window.analytics.getDistinctId(), window.clientCalls];
      });
      assert.deepEqual(live, ['distinct-1', [['capture', 'disk deleted', { disk_id: 'd2' }]]]);
      // Page errors are captured as exceptions, besides the native log.
      await app.page.evaluate(() => {
        window.clientCalls.length = 0;
        Promise.reject(new Error('lost'));
        Promise.reject();
      });
      await app.page.waitForFunction(() => window.clientCalls.length >= 2);
      assert.deepEqual(await app.page.evaluate(() => window.clientCalls), [
        ['captureException', 'Error: lost'],
        ['captureException', 'Error: unhandledrejection'],
      ]);
      await app.waitForInvoke('log_js_error', (a) => a.message === 'unhandled rejection: undefined');
    });
});

test('analytics without a key, or without a client, keep queueing and send nothing', async () => {
  // [label, served client, configuration]
  const cases = [
    ['empty key', FAKE_CLIENT, { apiKey: '', host: ANALYTICS_ORIGIN }],
    ['no key', FAKE_CLIENT, { host: ANALYTICS_ORIGIN }],
    ['no configuration', FAKE_CLIENT, null],
    ['no client', 'window.clientCalls = [];', { apiKey: KEY, host: ANALYTICS_ORIGIN }],
  ];
  for (const [label, client, answer] of cases) {
    await withApp({ assets: { '/shared/posthog.js': client }, handlers: { get_analytics_config: () => answer } }, async (app) => {
      await app.page.evaluate(() => { window.queueing = window.analytics; });
      await settle(app);
      assert.equal(await captureSome(app), '', label);
      assert.deepEqual(await app.page.evaluate(() => [window.analytics === window.queueing, window.clientCalls]),
        [true, []], label);
      assert.deepEqual(app.blocked, [], label);
    });
  }
});

test('analytics fall silent when the configuration or the client fails', async () => {
  // [label, configuration handler, init throws]
  const cases = [
    ['configuration rejected', () => { throw 'no config'; }, false],
    ['init throws', () => ({ apiKey: KEY, host: ANALYTICS_ORIGIN }), true],
  ];
  for (const [label, handler, failInit] of cases) {
    const config = deferred();
    await withApp({
      assets: { '/shared/posthog.js': FAKE_CLIENT },
      handlers: { get_analytics_config: () => config.promise },
      initScript: failInit ? 'window.failInit = true;' : undefined,
    }, async (app) => {
      await app.page.evaluate(() => {
        window.queueing = window.analytics;
        window.analytics.capture('disk created', { disk_id: 'd1' });
      });
      try { config.resolve(handler()); } catch (error) { config.reject(error); }
      await app.page.waitForFunction(() => window.analytics !== window.queueing);
      assert.equal(await captureSome(app), '', label);
      const calls = await app.page.evaluate(() => window.clientCalls);
      assert.deepEqual(calls.filter((c) => c[0] !== 'init'), [], label);
      await app.page.evaluate(() => { Promise.reject(new Error('after the failure')); });
      await app.waitForInvoke('log_js_error');
      await settle(app);
      assert.deepEqual((await app.page.evaluate(() => window.clientCalls)).filter((c) => c[0] !== 'init'), [], label);
      assert.deepEqual(app.jsErrors, ['unhandled rejection: Error: after the failure'], label);
    });
  }
});

// The real client drops events from automated browsers; this page looks like
// a person's.
const HUMAN_BROWSER = `
Object.defineProperty(Navigator.prototype, 'webdriver', { get: () => false });
Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });
Object.defineProperty(Navigator.prototype, 'userAgent', {
  get: () => 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
});
window.violations = [];
document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.blockedURI + ' ' + e.violatedDirective));`;

test('the real client with a key talks only to the analytics origin and loads no script', async () => {
  const config = deferred();
  await withApp({ initScript: HUMAN_BROWSER, handlers: { get_analytics_config: () => config.promise } }, async (app) => {
    await captureSome(app);
    config.resolve({ apiKey: KEY, host: ANALYTICS_ORIGIN });
    await app.page.waitForFunction(() => window.analytics.getDistinctId() !== '');
    const started = await app.page.evaluate(() => {
      const c = window.posthog.config;
      return [c.api_host, c.persistence, c.autocapture, c.capture_pageview, c.disable_external_dependency_loading,
        c.disable_session_recording, window.posthog.has_opted_in_capturing()];
    });
    assert.deepEqual(started, [ANALYTICS_ORIGIN, 'localStorage', false, false, true, true, true]);
    await app.page.evaluate(() => window.analytics.capture('disk renamed', { disk_id: 'd1' }));
    // Events leave in batches; wait for one to be attempted.
    const capturing = () => app.blocked.some((url) => new URL(url).pathname.startsWith('/e/'));
    await until(capturing, 15000, () => `no event batch was sent; requests: ${app.blocked.join(', ')}`);
    for (const url of app.blocked) assert.equal(new URL(url).origin, ANALYTICS_ORIGIN, url);
    const page = await app.page.evaluate(() => [[...document.scripts].map((s) => s.src), window.violations]);
    assert.deepEqual(page, [[`${ORIGIN}/shared/posthog.js`, `${ORIGIN}/shared/tobbin-api.js`, `${ORIGIN}/shared/analytics.js`], []]);
  });
});

// Fetches `url` from the page: 'sent' when the request was made (the harness
// then aborts it), else the directive that refused it.
function fetchFrom(app, url) {
  return app.page.evaluate((u) => new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve('refused by ' + e.violatedDirective), { once: true });
    fetch(u).then(() => resolve('answered'), () => {});
  }), url);
}

const CSP_META = /<meta http-equiv="Content-Security-Policy" content="[^"]*">/;

test('the disk window policy allows the analytics origin; the About window policy refuses it', async () => {
  const fixtureMeta = readFileSync(path.join(FIXTURES_DIR, 'bridge.html'), 'utf8').match(CSP_META)[0];
  const diskPage = readFileSync(path.join(UI_DIR, 'disk-window', 'index.html'), 'utf8');
  const pages = [FIXTURE];
  // The real disk window page, once it carries its policy, must carry this one.
  if (CSP_META.test(diskPage)) {
    assert.equal(diskPage.match(CSP_META)[0], fixtureMeta);
    pages.push('/disk-window/index.html');
  }
  for (const page of pages) {
    const app = await openPage(browser, { path: page });
    try {
      const analytics = `${ANALYTICS_ORIGIN}/x`;
      const sent = app.page.evaluate((u) => fetch(u).then(() => 'answered', () => 'failed'), analytics);
      assert.equal(await sent, 'failed', page);
      assert.ok(app.blocked.includes(analytics), `${page}: the request reached the network layer`);
      assert.equal(await fetchFrom(app, 'https://elsewhere.test/x'), 'refused by connect-src', page);
      assert.ok(!app.blocked.includes('https://elsewhere.test/x'), page);
    } finally { await app.close(); }
  }

  const about = await openPage(browser, { path: '/about-window/index.html' });
  try {
    assert.equal(await fetchFrom(about, `${ANALYTICS_ORIGIN}/x`), 'refused by connect-src');
    assert.deepEqual(about.blocked, []);
    assert.equal(about.label, 'about-window');
    assert.equal(await about.page.evaluate(() => typeof window.electronAPI.getSettings), 'function');
    assert.deepEqual([about.pageErrors, about.jsErrors], [[], []]);
  } finally { await about.close(); }
});
