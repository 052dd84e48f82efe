// The GLOBAL SETTINGS panel: text-size snapping, each control saving only its
// own key into the real store, keep-open applications through the picker,
// failed saves told in the panel, and the update texts with RESTART.

// The page's own globals, read and set inside page.evaluate callbacks.
/* global f1OpenSection, f1SnapTextScale, cachedSettings, f1PrereleaseName, f1PrereleaseManifestUrl, F1_PRERELEASE_MANIFEST_PREFIX */
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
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
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  }
  assert.equal(app.calls('save_settings').length, 0);
  assert.deepEqual(await events(app), []);

  const hostile = { name: '<img src=x onerror="window.__pwned=1">', path: '/apps/x' };
  app.handle('pick_application', () => hostile);
  await app.page.click('#f1-pa-add-btn');
  await until(() => storeOf(app).persistentApps?.length === 3, 'the new entry stored');
  assert.deepEqual(storeOf(app).persistentApps, [...existing, hostile]);
  assert.deepEqual(app.calls('save_settings').at(-1), { partial: { persistentApps: [...existing, hostile] } });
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
  await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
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
  }), [true, 0, 0]);
  assert.deepEqual((await events(app)).at(-1), { event: 'bug report started', properties: { disk_id: null } });

  await app.page.fill('#f1-bug-report-text', 'typed');
  await share();
  assert.equal(await app.page.$$eval('#f1-bug-report-box', (els) => els.length), 1);
  assert.equal(await app.page.inputValue('#f1-bug-report-text'), template);

  await app.page.click('#f1-bug-report-box button:has-text("CANCEL")');
  await app.page.waitForFunction(() => !document.getElementById('f1-bug-report-box'));
  assert.equal(app.calls('submit_bug_report').length, 0);

  for (const [answer, note] of [
    [() => ({ success: true }), 'Bug report submitted.'],
    [() => { throw new Error('server said no'); }, 'Bug report could not be submitted: server said no'],
  ]) {
    submitted = answer;
    await share();
    await app.page.fill('#f1-bug-report-text', '  <b>crash</b>  \n');
    await app.page.click('#f1-bug-report-box button:has-text("SUBMIT")');
    await app.page.waitForFunction((want) => document.getElementById('f1-bug-report-note').textContent === want, note);
    await app.page.waitForFunction(() => !document.getElementById('f1-bug-report-box'));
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
