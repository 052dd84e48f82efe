// The harness itself: what every page test leans on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, deferred } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const invoke = (app, cmd, args) => app.page.evaluate(
  ([c, a]) => window.__TOBBIN__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: e })), [cmd, args]);

test('answers in order: events before the result of the call that sent them', async () => {
  const app = await openPage(browser, { path: '/__fixtures__/blank.html', waitFor: null });
  try {
    await app.page.evaluate(() => {
      window.seen = [];
      return window.__TOBBIN__.event.listen('ping', (e) => window.seen.push(['event', e.payload]));
    });
    const held = deferred();
    app.handle('slow', async () => { await app.emit('ping', 1); return held.promise; });
    const call = app.page.evaluate(() => window.__TOBBIN__.invoke('slow', { a: 1 }).then((v) => { window.seen.push(['result', v]); }));
    await app.waitForInvoke('slow');
    held.resolve('done');
    await call;
    assert.deepEqual(await app.page.evaluate(() => window.seen), [['event', 1], ['result', 'done']]);
    assert.deepEqual(app.calls('slow'), [{ a: 1 }]);
    assert.deepEqual(await invoke(app, 'no_such_command', {}), { err: 'Command no_such_command not found' });
    app.handle('fails', () => { throw 'plain text'; });
    assert.deepEqual(await invoke(app, 'fails', {}), { err: 'plain text' });
  } finally { await app.close(); }
});

test('native mode runs the real commands on a temporary store', async () => {
  const app = await openPage(browser, { path: '/__fixtures__/blank.html', waitFor: null, native: true });
  try {
    await app.page.evaluate(() => new Promise((resolve) => {
      window.changes = 0;
      window.__TOBBIN__.event.listen('disks-changed', () => { window.changes++; }).then(resolve);
    }));
    const created = await invoke(app, 'create_disk', { diskName: 'Work', id: null });
    assert.equal(created.ok.success, true);
    const disks = await invoke(app, 'get_disks', {});
    assert.deepEqual(disks.ok.map((d) => d.name), ['Work']);
    assert.equal(await app.page.evaluate(() => window.changes), 1);
    const missing = await invoke(app, 'get_disk_config', { diskId: 5 });
    assert.match(missing.err, /invalid type: integer `5`, expected a string/);
  } finally { await app.close(); }
});

test('requests leaving the page origin are blocked and recorded', async () => {
  const app = await openPage(browser, { path: '/__fixtures__/blank.html', waitFor: null });
  try {
    const result = await app.page.evaluate(() => fetch('https://analytics.test/e').then(() => 'sent', () => 'failed'));
    assert.equal(result, 'failed');
    assert.deepEqual(app.blocked, ['https://analytics.test/e']);
  } finally { await app.close(); }
});
