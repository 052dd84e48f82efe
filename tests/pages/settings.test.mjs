// The GLOBAL SETTINGS panel: text-size snapping, each control saving only its
// own key into the real store, keep-open applications through the picker,
// failed saves told in the panel, the update texts with RESTART, and the
// prerelease feed and bug reports against loopback servers.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global electronAPI, f1OpenSection, f1SnapTextScale, cachedSettings, f1PrereleaseName, f1PrereleaseManifestUrl, F1_PRERELEASE_MANIFEST_PREFIX */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, openDiskWindow, until, assertClean, recordAnalytics, analyticsEvents } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const storeOf = (app) => JSON.parse(readFileSync(path.join(app.tobbinDir, 'settings.json'), 'utf8'));

// A window with the settings panel open and usage events recorded.
async function settingsPanel(options = {}) {
  const app = await openDiskWindow(browser, options);
  await recordAnalytics(app);
  await app.page.evaluate(() => f1OpenSection('t2'));
  await app.page.waitForSelector('#f1-sec-t2 #f1-eject-warning-toggle');
  return app;
}

const events = analyticsEvents;

test('f1SnapTextScale takes the nearest preset, the smaller on a tie, 1 for non-numbers', async () => {
  const app = await openDiskWindow(browser);
  const cases = [
    [1.3, 1.25], [1.125, 1], [1.375, 1.25], [undefined, 1], [null, 1], ['abc', 1], ['1.5', 1.5],
    [7, 1.5], [-3, 1], [Infinity, 1], [NaN, 1], [1.25, 1.25], [true, 1],
  ];
  const got = await app.page.evaluate((values) => values.map((v) => f1SnapTextScale(v)), cases.map(([v]) => v));
  assert.deepEqual(got, cases.map(([, want]) => want));
  await app.close();
});

test('each control saves only its own key, into the store, with its event', async () => {
  const store = { colorMode: 'system', textScale: 1, autoUpdates: true, persistentApps: [] };
  const app = await settingsPanel({ native: true, store });
  const controls = [
    { click: '.f1-appearance-btn[data-mode="dark"]', key: 'colorMode', value: 'dark', setting: 'color_mode', event: 'dark' },
    { click: '.f1-textsize-card[data-scale="1.5"]', key: 'textScale', value: 1.5, setting: 'text_scale', event: 1.5 },
    { click: '#f1-auto-updates-toggle', key: 'autoUpdates', value: false, setting: 'auto_updates', event: false },
    { click: '#f1-eject-warning-toggle', key: 'hideCloseAppsWarningOnEject', value: true, setting: 'eject_warnings', event: false },
  ];
  for (const c of controls) {
    const before = app.calls('save_settings').length;
    await app.page.click(`#f1-sec-t2 ${c.click}`);
    await until(() => app.calls('save_settings').length === before + 1, `save of ${c.key}`);
    assert.deepEqual(app.calls('save_settings')[before], { partial: { [c.key]: c.value } });
    await until(() => storeOf(app)[c.key] === c.value, `${c.key} stored`);
    const last = (await events(app)).at(-1);
    assert.deepEqual(last, { event: 'settings changed', properties: { setting: c.setting, value: c.event } });
    assert.equal(await app.page.evaluate((key) => cachedSettings[key], c.key), c.value);
  }
  const stored = storeOf(app);
  assert.deepEqual(stored.persistentApps, []);
  // The selection moved in place.
  assert.equal(await app.page.getAttribute('.f1-appearance-btn[data-mode="dark"]', 'aria-pressed'), 'true');
  assert.equal(await app.page.getAttribute('.f1-appearance-btn[data-mode="system"]', 'aria-pressed'), 'false');
  assert.equal(await app.page.getAttribute('.f1-textsize-card[data-scale="1.5"]', 'aria-pressed'), 'true');
  assert.equal(await app.page.textContent('#f1-auto-updates-toggle'), 'OFF');
  assert.equal(await app.page.textContent('#f1-settings-status'), '');
  assertClean(app);
  await app.close();
});

test('the warning switch with its key missing shows ON, and one click hides the warning', async () => {
  const app = await settingsPanel({ native: true, store: { colorMode: 'system' } });
  const toggle = '#f1-eject-warning-toggle';
  assert.equal(await app.page.textContent(toggle), 'ON');
  assert.equal(await app.page.getAttribute(toggle, 'aria-checked'), 'true');
  await app.page.click(toggle);
  await until(() => storeOf(app).hideCloseAppsWarningOnEject === true, 'warning hidden in the store');
  assert.equal(await app.page.textContent(toggle), 'OFF');
  assert.equal(await app.page.getAttribute(toggle, 'aria-checked'), 'false');
  assert.deepEqual((await events(app)).at(-1).properties, { setting: 'eject_warnings', value: false });
  await app.page.click(toggle);
  await until(() => storeOf(app).hideCloseAppsWarningOnEject === false, 'warning shown again');
  assert.equal(await app.page.textContent(toggle), 'ON');
  assertClean(app);
  await app.close();
});

test('keep-open applications: picked ones are added once, listed names are not added again, removal saves', async () => {
  const existing = [{ name: 'Mail', path: '/apps/mail' }, 'Notes'];
  const app = await settingsPanel({ native: true, store: { persistentApps: existing } });
  const names = () => app.page.$$eval('#f1-pa-list .f1-card-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(await names(), ['Mail', 'Notes']);

  for (const picked of [{ name: 'Mail', path: '/elsewhere/mail' }, { name: 'Notes', path: '/apps/notes' }, null]) {
    app.handle('pick_application', () => picked);
    const asked = app.calls('pick_application').length;
    await app.page.click('#f1-pa-add-btn');
    await until(() => app.calls('pick_application').length === asked + 1, 'the picker');
  }

  const hostile = { name: '<img src=x onerror="window.__pwned=1">', path: '/apps/x' };
  app.handle('pick_application', () => hostile);
  await app.page.click('#f1-pa-add-btn');
  await until(() => storeOf(app).persistentApps?.length === 3, 'the new entry stored');
  assert.deepEqual(storeOf(app).persistentApps, [...existing, hostile]);
  // The picks before it, each handled before the next click, saved nothing.
  assert.deepEqual(app.calls('save_settings'), [{ partial: { persistentApps: [...existing, hostile] } }]);
  assert.deepEqual(await events(app), [{ event: 'persistent app added', properties: { app_name: hostile.name } }]);
  assert.deepEqual(await names(), ['Mail', 'Notes', hostile.name]);
  assert.equal(await app.page.evaluate(() => window.__pwned), undefined);

  await app.page.click('#f1-pa-list .f1-item-card:nth-child(2) .f1-pa-remove');
  await until(() => storeOf(app).persistentApps?.length === 2, 'the entry removed');
  assert.deepEqual(storeOf(app).persistentApps, [existing[0], hostile]);
  assert.deepEqual(await names(), ['Mail', hostile.name]);
  assert.equal((await events(app)).length, 1);
  assertClean(app);
  await app.close();
});

test('a keep-open card still removes its application after the page\'s copy of the settings was replaced', async () => {
  const apps = [{ name: 'Mail', path: '/apps/mail' }, { name: 'Notes', path: '/apps/notes' }];
  const app = await settingsPanel({ native: true, store: { persistentApps: apps } });
  try {
    // Any save brings "settings-changed", whose settings replace the page's copy.
    await app.page.evaluate(() => { cachedSettings.replaced = false; });
    await app.page.click('.f1-appearance-btn[data-mode="dark"]');
    await app.page.waitForFunction(() => cachedSettings.replaced === undefined);
    await app.page.click('#f1-pa-list .f1-item-card:nth-child(1) .f1-pa-remove');
    await until(() => storeOf(app).persistentApps?.length === 1, 'Mail removed from the store');
    assert.deepEqual(storeOf(app).persistentApps, [apps[1]]);
    assert.deepEqual(await app.page.$$eval('#f1-pa-list .f1-card-name', (els) => els.map((e) => e.textContent)), ['Notes']);
    assertClean(app);
  } finally {
    await app.close();
  }
});

test('a save the native side refuses or fails is told in the panel until that key saves', async () => {
  let answer = () => ({ success: false, error: 'disk full' });
  const app = await settingsPanel({ handlers: { save_settings: () => answer() } });
  const note = '#f1-settings-status';
  const cases = [
    { answer: () => ({ success: false, error: 'disk full' }), text: 'Not saved: disk full' },
    { answer: () => ({ success: false }), text: 'Not saved: unknown error' },
    { answer: () => { throw new Error('store locked'); }, text: 'Not saved: store locked' },
    { answer: () => ({ success: false, error: 'disk full' }), text: 'Not saved: disk full' },
  ];
  for (const c of cases) {
    answer = c.answer;
    await app.page.click('.f1-appearance-btn[data-mode="light"]');
    await app.page.waitForFunction(([sel, text]) => document.querySelector(sel).textContent === text, [note, c.text])
      .catch(async (error) => { throw new Error(`${error.message}; note: ${await app.page.textContent(note)}`); });
  }
  // Another key saving does not hide the failure; the same key saving does.
  answer = () => ({ success: true });
  await app.page.click('#f1-auto-updates-toggle');
  await app.waitForInvoke('save_settings', (args) => 'autoUpdates' in args.partial);
  // Its answer is handled before the page's next message comes back.
  await app.page.evaluate(() => electronAPI.getSettings());
  assert.notEqual(await app.page.textContent(note), '');
  await app.page.click('.f1-appearance-btn[data-mode="dark"]');
  await app.page.waitForFunction((sel) => document.querySelector(sel).textContent === '', note);
  assertClean(app);
  await app.close();
});

test('update-status texts go to the panel note and the status-bar notice; RESTART failures are told', async () => {
  const app = await settingsPanel({ handlers: { restart_app: () => ({ success: false, error: 'installer busy' }) } });
  const cases = [
    [{ status: 'checking' }, 'Checking for updates...', false],
    [{ status: 'up-to-date' }, 'Tobbin is up to date.', false],
    [{ status: 'downloading', downloaded: 512, contentLength: 1024 }, 'Downloading update 50%...', false],
    [{ status: 'downloading', contentLength: null }, 'Downloading update...', false],
    [{ status: 'downloading', contentLength: 100 }, 'Downloading update 0%...', false],
    [{ status: 'downloading', downloaded: 500, contentLength: 100 }, 'Downloading update 100%...', false],
    [{ status: 'installing' }, 'Installing update...', false],
    [{ status: 'error', error: '<b>offline</b>' }, 'Update check failed: <b>offline</b>', false],
    [{ status: 'error' }, 'Update check failed: unknown error', false],
    [{ status: 'strange' }, '', false],
    [{ status: 'ready', version: '2.11.0' }, 'Update ready. Restart when ready.', 'UPDATE 2.11.0 READY'],
    [{ status: 'ready' }, 'Update ready. Restart when ready.', 'UPDATE READY'],
  ];
  for (const [status, text, notice] of cases) {
    await app.emit('update-status', status);
    await app.page.waitForFunction((want) => document.getElementById('f1-update-note').textContent === want, text);
    const bar = await app.page.evaluate(() => ({
      hidden: document.getElementById('f1-sb-update').hidden,
      text: document.getElementById('f1-sb-update-text').textContent,
    }));
    assert.deepEqual(bar, notice ? { hidden: false, text: notice } : { hidden: true, text: '' }, JSON.stringify(status));
  }
  // A panel built later shows the last status.
  await app.page.evaluate(() => f1OpenSection('t2'));
  assert.equal(await app.page.textContent('#f1-update-note'), 'Update ready. Restart when ready.');

  await app.page.click('#f1-sb-update-restart');
  await app.page.waitForFunction(() => document.getElementById('f1-update-note').textContent === 'Restart failed: installer busy');
  assert.equal(await app.page.isDisabled('#f1-sb-update-restart'), false);
  assertClean(app);
  await app.close();
});

test('prerelease names are read from typed names and manifest addresses', async () => {
  const app = await openDiskWindow(browser);
  const P = await app.page.evaluate(() => F1_PRERELEASE_MANIFEST_PREFIX);
  assert.match(P, /^https:\/\/github\.com\/[^/]+\/[^/]+\/releases\/download\/$/);
  const cases = [
    ['  v2.9.0-beta.1 ', '2.9.0-beta.1', `${P}v2.9.0-beta.1/latest.json`],
    [`${P}v2.9.0-beta.1/latest.json`, '2.9.0-beta.1', `${P}v2.9.0-beta.1/latest.json`],
    [`${P}v2.9.0%2Bbuild%201/latest.json`, '2.9.0+build 1', `${P}v2.9.0%2Bbuild%201/latest.json`],
    [`${P}%E0%A4%A/latest.json`, `${P}%E0%A4%A/latest.json`, `${P}v${encodeURIComponent(`${P}%E0%A4%A/latest.json`)}/latest.json`],
    ['vnext', 'vnext', `${P}vvnext/latest.json`],
    ['vv2', 'vv2', `${P}vvv2/latest.json`],
    ['', '', ''], [null, '', ''], ['   ', '', ''],
  ];
  const got = await app.page.evaluate((inputs) => inputs.map((t) => [f1PrereleaseName(t), f1PrereleaseManifestUrl(t)]), cases.map(([t]) => t));
  assert.deepEqual(got, cases.map(([, name, url]) => [name, url]));
  await app.close();
});

test('prerelease SAVE validates, saves the manifest address and checks; a failed feed saves nothing; empty restores stable', async () => {
  let feed = () => ({ success: true, feed: {} });
  const app = await settingsPanel({
    native: true,
    store: { updateEndpoint: '' },
    handlers: {
      check_prerelease_feed: () => feed(),
      check_for_updates: () => ({ success: false, error: 'offline' }),
    },
  });
  const P = await app.page.evaluate(() => F1_PRERELEASE_MANIFEST_PREFIX);
  const url = `${P}v2.9.0-beta.1/latest.json`;
  assert.equal(await app.page.isVisible('#f1-prerelease-panel'), false);
  await app.page.click('#f1-prerelease-toggle');
  assert.equal(await app.page.isVisible('#f1-prerelease-panel'), true);
  const save = async (typed) => {
    await app.page.fill('#f1-update-endpoint-input', typed);
    const checks = app.calls('check_for_updates').length;
    const validations = app.calls('check_prerelease_feed').length;
    await app.page.click('#f1-update-endpoint-save');
    await app.page.waitForFunction(() => document.getElementById('f1-update-endpoint-save').textContent === 'SAVE' &&
      !document.getElementById('f1-update-endpoint-save').disabled);
    return { checked: app.calls('check_for_updates').length - checks, validated: app.calls('check_prerelease_feed').slice(validations) };
  };
  const note = () => app.page.textContent('#f1-update-note');

  for (const typed of ['v2.9.0-beta.1', url]) {
    const { checked, validated } = await save(typed);
    assert.deepEqual(validated, [{ url }]);
    assert.equal(checked, 1);
    assert.equal(storeOf(app).updateEndpoint, url);
    assert.equal(await app.page.inputValue('#f1-update-endpoint-input'), '2.9.0-beta.1');
    assert.equal(await note(), 'Update check failed: offline');
  }
  assert.deepEqual((await events(app)).at(-1), { event: 'settings changed', properties: { setting: 'prerelease_version', value: '2.9.0-beta.1' } });

  for (const [answer, text] of [
    [() => ({ success: false, error: 'feed is not JSON' }), 'Prerelease validation failed: feed is not JSON'],
    [() => { throw new Error('HTTP 404'); }, 'Prerelease validation failed: HTTP 404'],
    [() => ({}), 'Prerelease validation failed: unknown error'],
  ]) {
    feed = answer;
    const saves = app.calls('save_settings').length;
    const { checked } = await save('3.0.0-rc.1');
    assert.equal(await note(), text);
    assert.equal(checked, 0);
    assert.equal(app.calls('save_settings').length, saves);
    assert.equal(storeOf(app).updateEndpoint, url);
  }

  app.handle('check_for_updates', () => ({ success: true }));
  const { checked, validated } = await save('  ');
  assert.deepEqual(validated, []);
  assert.equal(checked, 1);
  assert.equal(storeOf(app).updateEndpoint, '');
  assert.equal(await note(), 'Stable update feed restored. Checking for updates...');
  assert.deepEqual((await events(app)).at(-1).properties, { setting: 'prerelease_version', value: '' });

  app.handle('save_settings', () => ({ success: false, error: 'read-only store' }));
  await save('');
  assert.equal(await note(), 'Failed to save prerelease version: read-only store');
  assertClean(app);
  await app.close();
});

test('CHECK NOW shows the check and its failure, then is ready again', async () => {
  const app = await settingsPanel({ handlers: { check_for_updates: () => { throw new Error('no network'); } } });
  await app.page.click('#f1-check-updates-btn');
  await app.page.waitForFunction(() => document.getElementById('f1-check-updates-btn').textContent === 'CHECK NOW');
  assert.equal(await app.page.textContent('#f1-update-note'), 'Update check failed: no network');
  assert.equal(await app.page.isDisabled('#f1-check-updates-btn'), false);
  assertClean(app);
  await app.close();
});

test('bug report: the box with its template, a second one replacing it, CANCEL, and SUBMIT with its answer', async () => {
  let submitted = () => ({ success: true });
  const app = await settingsPanel({
    handlers: {
      get_bug_report_info: () => ({ appVersion: '2.10.1', os: 'linux', arch: '', family: 'unix', debug: true }),
      submit_bug_report: () => submitted(),
    },
  });
  await app.page.evaluate(() => { window.analytics.getDistinctId = () => 'user-7'; });
  const share = async () => {
    await app.page.click('#f1-bug-report-btn');
    await app.page.waitForFunction(() => document.getElementById('f1-bug-report-btn').textContent === 'SHARE BUG REPORT' &&
      document.getElementById('f1-bug-report-text'));
  };
  await share();
  const { ua, platform } = await app.page.evaluate(() => ({ ua: navigator.userAgent, platform: navigator.platform }));
  const template = await app.page.inputValue('#f1-bug-report-text');
  assert.equal(template, ['What happened?', '', '', 'What did you expect?', '', '', 'Steps to reproduce', '', '', 'Diagnostics',
    'App version: 2.10.1', 'OS: linux', 'Arch: unknown', 'Runtime family: unix', 'Debug build: yes',
    `Platform: ${platform}`, `User agent: ${ua}`, 'Disk id: none'].join('\n'));
  assert.deepEqual(await app.page.evaluate(() => {
    const t = document.getElementById('f1-bug-report-text');
    return [document.activeElement === t, t.selectionStart, t.selectionEnd];
  }), [true, 'What happened?'.length, 'What happened?'.length]);
  assert.deepEqual((await events(app)).at(-1), { event: 'bug report started', properties: { disk_id: null } });

  await app.page.fill('#f1-bug-report-text', 'typed');
  await share();
  assert.equal(await app.page.$$eval('#f1-bug-report-box', (els) => els.length), 1);
  assert.equal(await app.page.inputValue('#f1-bug-report-text'), template);

  await app.page.click('#f1-bug-report-box button:has-text("CANCEL")');
  await app.page.waitForFunction(() => !document.getElementById('f1-bug-report-box'));
  assert.equal(app.calls('submit_bug_report').length, 0);

  for (const [answer, note, closes] of [
    [() => ({ success: true }), 'Bug report submitted.', true],
    [() => { throw new Error('server said no'); }, 'Bug report could not be submitted: server said no', false],
  ]) {
    submitted = answer;
    await share();
    await app.page.fill('#f1-bug-report-text', '  <b>crash</b>  \n');
    await app.page.click('#f1-bug-report-box button:has-text("SUBMIT")');
    await app.page.waitForFunction((want) => document.getElementById('f1-bug-report-note').textContent === want, note);
    if (closes) await app.page.waitForFunction(() => !document.getElementById('f1-bug-report-box'));
    else assert.equal(await app.page.inputValue('#f1-bug-report-text'), '  <b>crash</b>  \n');
  }
  const [report] = app.calls('submit_bug_report').map((args) => args.report);
  assert.match(report.submittedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual({ ...report, submittedAt: undefined }, {
    body: '<b>crash</b>', appVersion: '2.10.1', os: 'linux', arch: 'unknown', family: 'unix', debug: true,
    platform, userAgent: ua, diskId: null, diskName: null, distinctId: 'user-7', submittedAt: undefined,
  });
  assertClean(app);
  await app.close();
});

test('a bug report that could not be sent: its note comes into view in the panel at the window\'s default size', async () => {
  const app = await settingsPanel({
    handlers: { submit_bug_report: () => { throw new Error('server said no'); } },
  });
  await app.page.click('#f1-bug-report-btn');
  await app.page.waitForSelector('#f1-bug-report-text');
  await app.page.click('#f1-bug-report-box button:has-text("SUBMIT")');
  const note = 'Bug report could not be submitted: server said no';
  await app.page.waitForFunction((want) => document.getElementById('f1-bug-report-note').textContent === want, note);
  const seen = await app.page.evaluate(() => {
    const view = document.getElementById('f1-panel-body').getBoundingClientRect();
    const r = document.getElementById('f1-bug-report-note').getBoundingClientRect();
    // The scroller moves by whole pixels; the note's edge may fall between two.
    const inside = r.height > 0 && r.top >= view.top - 1 && r.bottom <= view.bottom + 1 && view.bottom <= window.innerHeight;
    return { inside, r, view };
  });
  assert.ok(seen.inside, JSON.stringify(seen));
  assertClean(app);
  await app.close();
});

test('keep-open on macOS: the name field adds the matching installed application once', async () => {
  const MAC = `Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });`;
  const mail = { name: 'Mail', path: '/Applications/Mail.app' };
  const app = await settingsPanel({ native: true, store: { persistentApps: [] }, initScript: MAC, handlers: { get_applications_list: () => [mail] } });
  assert.equal(await app.page.$('#f1-pa-add-btn'), null);
  for (let i = 0; i < 2; i++) {
    await app.page.fill('#f1-pa-ac-input', 'Mail');
    await app.page.click('#f1-pa-ac-add');
    // The field empties once the choice was committed (or found listed).
    await app.page.waitForFunction(() => document.getElementById('f1-pa-ac-input').value === '');
    await until(() => storeOf(app).persistentApps?.length === 1, 'Mail stored');
  }
  await app.page.waitForSelector('#f1-pa-list .f1-card-name');
  assert.deepEqual(storeOf(app).persistentApps, [mail]);
  assert.equal(app.calls('save_settings').length, 1);
  assert.deepEqual(await events(app), [{ event: 'persistent app added', properties: { app_name: 'Mail' } }]);
  assertClean(app);
  await app.close();
});

// --- The native side against loopback servers ---------------------------------------

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const closeServer = (server) => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); });
const bodyOf = (req) => new Promise((resolve) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
});

// A stand-in for one HTTPS host on loopback: the native side reaches it
// through an HTTP proxy (https_proxy) that tunnels only to that host, which
// answers with a certificate made for this run and trusted through the
// network record's caFile. So the addresses the page builds are fetched
// exactly as built, and nothing leaves the machine.
async function fakeHttpsHost(host, routes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tobbin-fake-host-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', `/CN=${host}`, '-addext', `subjectAltName=DNS:${host}`],
  { stdio: 'ignore' });
  const requests = [];
  const site = createHttpsServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const route = routes[req.url];
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      return res.end('Not Found');
    }
    res.writeHead(200, { 'Content-Type': route.type || 'application/json' });
    return res.end(typeof route.body === 'string' ? route.body : JSON.stringify(route.body));
  });
  const tunnels = [];
  const proxy = createServer((req, res) => { res.writeHead(405); res.end(); });
  proxy.on('connect', (req, socket, head) => {
    tunnels.push(req.url);
    if (req.url !== `${host}:443`) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length) socket.unshift(head);
    site.emit('connection', socket);
  });
  const port = await listen(proxy);
  const config = path.join(dir, 'net.json');
  const network = (record) => writeFileSync(config, JSON.stringify({ caFile: cert, ...record }));
  return {
    requests,
    tunnels,
    nativeOptions: (record = {}) => {
      network(record);
      return { nativeArgs: ['--config', config], nativeEnv: { https_proxy: `http://127.0.0.1:${port}` } };
    },
    close: async () => {
      await closeServer(proxy);
      await closeServer(site);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The texts the update note takes, in order, from now on.
const recordUpdateNote = (app) => app.page.evaluate(() => {
  window.__notes = [];
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) window.__notes.push(n.textContent);
  }).observe(document.getElementById('f1-update-note'), { childList: true });
});
const takeUpdateNotes = (app) => app.page.evaluate(() => window.__notes.splice(0));

test('prerelease SAVE against a feed on loopback: the address as built is fetched, saved and checked; failures store nothing', async () => {
  // The address the page builds for a typed name, read from the page itself.
  const probe = await openDiskWindow(browser);
  const P = await probe.page.evaluate(() => F1_PRERELEASE_MANIFEST_PREFIX);
  await probe.close();
  const prefix = new URL(P);
  const tagPath = `${prefix.pathname}v2.9.0-beta.1/latest.json`;
  const url = `${P}v2.9.0-beta.1/latest.json`;
  // The stable feed of this run, on the same host.
  const stablePath = `${prefix.pathname.replace(/download\/$/, '')}latest/download/latest.json`;
  const host = await fakeHttpsHost(prefix.hostname, {
    [tagPath]: { body: { version: '2.9.0-beta.1', notes: 'beta', platforms: { 'linux-x86_64': { url: `${P}v2.9.0-beta.1/tobbin.tar.gz`, signature: 'x' } } } },
    [stablePath]: { body: { version: '2.10.1', platforms: {} } },
    [`${prefix.pathname}v3.0.0-rc.2/latest.json`]: { body: '<html>release notes</html>', type: 'text/html' },
  });
  let app;
  try {
    app = await settingsPanel({
      native: true,
      store: { autoUpdates: false, updateEndpoint: '' },
      ...host.nativeOptions({ updateEndpoint: `https://${prefix.hostname}${stablePath}` }),
    });
    await recordUpdateNote(app);
    await app.page.click('#f1-prerelease-toggle');
    const save = async (typed) => {
      await app.page.fill('#f1-update-endpoint-input', typed);
      host.requests.length = 0;
      const saves = app.calls('save_settings').length;
      await app.page.click('#f1-update-endpoint-save');
      await app.page.waitForFunction(() => document.getElementById('f1-update-endpoint-save').textContent === 'SAVE' &&
        !document.getElementById('f1-update-endpoint-save').disabled);
      return { requests: host.requests.splice(0), saves: app.calls('save_settings').slice(saves), notes: await takeUpdateNotes(app) };
    };
    const saved = {
      requests: [`GET ${tagPath}`, `GET ${tagPath}`],
      saves: [{ partial: { updateEndpoint: url } }],
      notes: ['Validating prerelease 2.9.0-beta.1...', 'Prerelease 2.9.0-beta.1 saved. Checking for the update...',
        'Checking for updates...', 'Tobbin is up to date.'],
    };

    // The tag form: validated at the built address, saved, then the check reads the new feed.
    assert.deepEqual(await save('v2.9.0-beta.1'), saved);
    assert.equal(storeOf(app).updateEndpoint, url);
    assert.equal(await app.page.inputValue('#f1-update-endpoint-input'), '2.9.0-beta.1');
    assert.deepEqual((await events(app)).at(-1), { event: 'settings changed', properties: { setting: 'prerelease_version', value: '2.9.0-beta.1' } });

    // Feeds that fail validation: nothing saved, no check, the store as it was.
    for (const [typed, path, text] of [
      ['3.0.0-rc.1', `${prefix.pathname}v3.0.0-rc.1/latest.json`, /^Prerelease validation failed: HTTP 404 Not Found$/],
      ['v3.0.0-rc.2', `${prefix.pathname}v3.0.0-rc.2/latest.json`, /^Prerelease validation failed: invalid JSON: ./],
    ]) {
      const got = await save(typed);
      assert.deepEqual(got.requests, [`GET ${path}`]);
      assert.deepEqual(got.saves, []);
      assert.equal(got.notes.length, 2, JSON.stringify(got.notes));
      assert.match(got.notes[1], text);
      assert.equal(storeOf(app).updateEndpoint, url);
    }

    // An empty field: the stable feed again, no validation, and a check of the stable feed.
    assert.deepEqual(await save(''), {
      requests: [`GET ${stablePath}`],
      saves: [{ partial: { updateEndpoint: '' } }],
      notes: ['Stable update feed restored. Checking for updates...', 'Checking for updates...', 'Tobbin is up to date.'],
    });
    assert.equal(storeOf(app).updateEndpoint, '');
    assert.deepEqual((await events(app)).at(-1).properties, { setting: 'prerelease_version', value: '' });

    // The whole manifest address typed: the same address, the same result.
    assert.deepEqual(await save(`  ${url} `), saved);
    assert.equal(storeOf(app).updateEndpoint, url);
    assert.equal(await app.page.inputValue('#f1-update-endpoint-input'), '2.9.0-beta.1');
    assert.deepEqual([...new Set(host.tunnels)], [`${prefix.hostname}:443`]);
    assertClean(app);
  } finally {
    await app?.close();
    await host.close();
  }
});

test('a bug report goes to the analytics host with the page\'s distinct id and the typed message', async () => {
  const posts = [];
  let status = 200;
  const server = createServer(async (req, res) => {
    posts.push({ method: req.method, path: req.url, type: req.headers['content-type'], body: await bodyOf(req) });
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end('{}');
  });
  const port = await listen(server);
  const dir = mkdtempSync(path.join(tmpdir(), 'tobbin-analytics-'));
  const config = path.join(dir, 'net.json');
  const key = `phc_${'k'.repeat(44)}`;
  writeFileSync(config, JSON.stringify({ analyticsHost: `http://127.0.0.1:${port}//`, analyticsKey: key }));
  let app;
  try {
    app = await openDiskWindow(browser, { native: true, store: { autoUpdates: false }, nativeArgs: ['--config', config] });
    // The page's analytics starts with the key the native side gives it, and so has a distinct id.
    await app.page.waitForFunction(() => window.analytics.getDistinctId() !== '');
    const distinctId = await app.page.evaluate(() => window.analytics.getDistinctId());
    await app.page.evaluate(() => f1OpenSection('t2'));
    const submit = async (message) => {
      await app.page.click('#f1-bug-report-btn');
      await app.page.waitForSelector('#f1-bug-report-text');
      await app.page.fill('#f1-bug-report-text', message);
      const sent = posts.length;
      await app.page.click('#f1-bug-report-box button:has-text("SUBMIT")');
      await app.page.waitForFunction(() => /^Bug report (submitted|could not)/.test(document.getElementById('f1-bug-report-note').textContent));
      // Sent, the box closes; refused, it stays with the text for another try.
      await app.page.waitForFunction(() => !document.getElementById('f1-bug-report-box') ||
        /could not/.test(document.getElementById('f1-bug-report-note').textContent));
      return { note: await app.page.textContent('#f1-bug-report-note'), posts: posts.slice(sent) };
    };

    const { note, posts: [post, ...more] } = await submit('  The fan froze after PageDown.\n');
    assert.equal(note, 'Bug report submitted.');
    assert.deepEqual(more, []);
    assert.deepEqual({ method: post.method, path: post.path, type: post.type }, { method: 'POST', path: '/i/v0/e/', type: 'application/json' });
    const event = JSON.parse(post.body);
    assert.deepEqual(Object.keys(event), ['$process_person_profile', 'distinct_id', 'event', 'properties', 'token']);
    assert.deepEqual({ ...event, properties: undefined }, {
      $process_person_profile: false, distinct_id: distinctId, event: 'bug_report_submitted', properties: undefined, token: key,
    });
    const info = await app.native.call('get_bug_report_info', {}, 'disk-window', () => {});
    const { submittedAt, userAgent, platform, ...properties } = event.properties;
    assert.match(submittedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(typeof userAgent, 'string');
    assert.equal(typeof platform, 'string');
    assert.deepEqual(properties, {
      body: 'The fan froze after PageDown.', appVersion: info.appVersion, os: info.os, arch: info.arch, family: info.family,
      debug: info.debug, diskId: null, diskName: null,
    });

    // An empty text is sent as it is; a refusal of the host is told.
    status = 503;
    const refused = await submit('');
    assert.equal(refused.note, 'Bug report could not be submitted: PostHog returned 503 Service Unavailable');
    assert.equal(refused.posts.length, 1);
    assert.equal(JSON.parse(refused.posts[0].body).properties.body, '');
    assertClean(app);
  } finally {
    await app?.close();
    await closeServer(server);
    rmSync(dir, { recursive: true, force: true });
  }
});
