// Main also shows other sites' pages (a link the user follows): the page script adapts
// only documents of the VEZA origin. Another site's page is not moved into the tab shell,
// keeps its own content when it looks like an error page, and feeds nothing to the
// taskbar; the call-page stub and close to the tray act as in every document.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe } from 'node:test';
import { ATTENTION, it, openPage, setup } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { if (env) await env.teardown(); });
beforeEach(() => env.server.reset());

// The test server's pages as another site's: the VEZA origin differs by host, port or scheme.
const ELSEWHERE = [
  { by: 'host', veza: () => env.server.origin.replace('127.0.0.1', 'localhost') },
  { by: 'port', veza: () => 'http://127.0.0.1:1' },
  { by: 'scheme', veza: () => env.server.origin.replace('http:', 'https:') },
];

function adapted(page) {
  return page.evaluate(() => ({
    reconnect: document.documentElement.hasAttribute('data-reconnect'),
    downActive: window.__talvenDownActive === true,
    notificationHooked: !!(window.Notification && window.Notification.__tHook),
    mediaHooked: !!HTMLMediaElement.prototype.__tHook,
    windowHooked: window.__tHooked === 1,
  }));
}
const NOTHING = { reconnect: false, downActive: false, notificationHooked: false, mediaHooked: false, windowHooked: false };

for (const site of ELSEWHERE) {
  describe(`a page of another site (by ${site.by})`, () => {
    it('stays where it is and feeds no badge or attention', async () => {
      env.server.page('/wiki/Page', { title: '(3) Wiki', body: '<p>Article</p>' });
      const { page, calls, close } = await openPage(env.browser, { clock: true, veza: site.veza() });
      try {
        const url = env.server.origin + '/wiki/Page?x=1#top';
        await page.goto(url);
        await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
        await page.evaluate(() => { document.title = '(4) Wiki'; });
        await page.clock.runFor(4000);
        assert.equal(page.url(), url);
        assert.equal(env.server.hits('/app'), 0);
        assert.deepEqual(await calls('talven_set_badge'), []);
        assert.deepEqual(await calls(ATTENTION), []);
        assert.deepEqual(await adapted(page), NOTHING);
      } finally {
        await close();
      }
    });

    // Error-page titles and bodies, a server error status, and the same in a frame of its own.
    const DOWN = [
      { name: 'titled as a server error', status: 200, title: '502 Bad Gateway', body: '<p id="own">Our own words</p>' },
      { name: 'answered 503', status: 503, title: 'Maintenance', body: '<p id="own">Back at noon</p>' },
      { name: 'with an error body', status: 200, title: 'Status', body: '<p id="own">Service temporarily unavailable</p>' },
    ];
    for (const d of DOWN) {
      it(`${d.name} keeps its own content`, async () => {
        env.server.page('/status', { status: d.status, title: d.title, body: d.body });
        const { page, close } = await openPage(env.browser, { clock: true, veza: site.veza() });
        try {
          await page.goto(env.server.origin + '/status');
          await page.clock.runFor(2000);
          assert.equal(await page.title(), d.title);
          assert.equal(await page.locator('#own').count(), 1);
          assert.equal(await page.locator('#tbox').count(), 0);
          assert.deepEqual(await adapted(page), NOTHING);
        } finally {
          await close();
        }
      });
    }

    it('a frame of its own with an error page keeps its content', async () => {
      env.server.page('/down', { status: 503, title: 'Service Unavailable', body: '<p id="own">Busy</p>' });
      env.server.page('/wiki/Page', { title: 'Wiki', body: '<iframe src="/down"></iframe>' });
      const { page, close } = await openPage(env.browser, { clock: true, veza: site.veza() });
      try {
        await page.goto(env.server.origin + '/wiki/Page');
        await page.clock.runFor(4000); // two frame scans
        const frame = page.frames().find((f) => f.url().endsWith('/down'));
        assert.ok(frame, 'the frame loaded');
        assert.equal(await frame.locator('#own').count(), 1);
        assert.equal(await frame.evaluate(() => document.documentElement.hasAttribute('data-reconnect')), false);
      } finally {
        await close();
      }
    });
  });
}

it('in another site\'s page the call-page stub and close to the tray still act', async () => {
  env.server.page('/wiki/Page', { title: 'Wiki', body: 'x' });
  const spy = () => {
    window.__nativeClose = 0;
    window.close = function () { window.__nativeClose++; };
  };
  const { page, calls, close } = await openPage(env.browser, { before: [spy], veza: 'http://127.0.0.1:1' });
  try {
    await page.goto(env.server.origin + '/wiki/Page');
    const got = await page.evaluate(() => {
      const stub = window.open('/meet/1', '_blank', 'noopener');
      window.close();
      return { shim: window.__talvenOpenShim, stub: stub !== null && stub.closed === false, tools: [typeof window.__tDown, typeof window.__tLooksDown] };
    });
    assert.deepEqual(got, { shim: true, stub: true, tools: ['function', 'function'] });
    assert.equal((await calls('talven_close_window')).length, 1);
    assert.equal(await page.evaluate(() => window.__nativeClose), 0);
  } finally {
    await close();
  }
});

// The user follows a link from VEZA to another site and one back: the other site's page
// stays as it is, VEZA's moves into the tab shell again.
it('following links between VEZA and another site adapts only VEZA\'s pages', async () => {
  const other = env.server.origin.replace('127.0.0.1', 'localhost');
  env.server.page('/app/chat', { title: '(2) Chat', body: `<a id="out" href="${other}/wiki/Page">wiki</a>` });
  env.server.page('/wiki/Page', { title: '(9) Wiki', body: `<a id="back" href="${env.server.origin}/chat/42">chat</a>` });
  env.server.page('/app', { title: 'Shell', body: 'shell' });
  const { page, calls, close } = await openPage(env.browser, { clock: true });
  try {
    await page.goto(env.server.origin + '/app/chat');
    await Promise.all([page.waitForURL(other + '/wiki/Page'), page.click('#out')]);
    await page.clock.runFor(2000);
    assert.equal(page.url(), other + '/wiki/Page');
    assert.deepEqual(await adapted(page), NOTHING);
    assert.deepEqual(await calls('talven_set_badge'), []);
    await Promise.all([page.waitForURL(env.server.origin + '/app?u=%2Fchat%2F42'), page.click('#back')]);
    assert.equal(await page.title(), 'Shell');
    assert.deepEqual((await calls('talven_set_badge')).map((c) => c.args.count), [0]);
  } finally {
    await close();
  }
});
