// Call-page pop-ups, close to tray, the "/app" tab shell, the taskbar badge and window
// attention, and what the script leaves visible to pages.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe } from 'node:test';
import { ATTENTION, it, openPage, pageScript, setup, until } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { if (env) await env.teardown(); });
beforeEach(() => env.server.reset());

const blur = (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
const setTitle = (page, t) => page.evaluate((t) => { document.title = t; }, t);

// A page under "/app/" (never redirected) with the given title and body.
async function appPage(opts = {}) {
  const path = opts.path || '/app/chat';
  env.server.page(path, { title: opts.title || '', body: opts.body || '' });
  const tab = await openPage(env.browser, { clock: true, ...opts });
  await tab.page.goto(env.server.origin + path);
  return tab;
}

describe('window.open for call pages', () => {
  // "noopener" makes Chromium open the pop-up and still hand back null, as a web view that
  // refuses it does.
  const CASES = [
    { url: '/meet/abc', stub: true },
    { url: '/chat/huddle?id=7', stub: true },
    { url: '/go?next=/meet/1', stub: true },
    { url: '/chat/other', stub: false },
    { url: '/MEET/abc', stub: false },
    { url: undefined, stub: false },
  ];
  for (const c of CASES) {
    it(`refused ${c.url === undefined ? 'call without a URL' : c.url}`, async () => {
      const { page, close } = await appPage({ bridge: false, script: true });
      try {
        const got = await page.evaluate((url) => {
          const w = window.open(url, '_blank', 'noopener');
          if (w === null) return null;
          const shape = { closed: w.closed, fns: ['focus', 'blur', 'close', 'postMessage'].map((k) => typeof w[k]) };
          w.focus(); w.blur(); w.postMessage('x', '*');
          shape.closeResult = w.close();
          shape.closedAfter = w.closed;
          shape.fresh = w !== window.open(url, '_blank', 'noopener');
          return shape;
        }, c.url);
        if (!c.stub) assert.equal(got, null);
        else assert.deepEqual(got, { closed: false, fns: ['function', 'function', 'function', 'function'], closeResult: undefined, closedAfter: false, fresh: true });
      } finally {
        await close();
      }
    });
  }

  it('an opened window is handed back and every argument reaches the native call', async () => {
    const spy = () => {
      window.__openArgs = [];
      window.open = function (...args) { window.__openArgs.push(args); return args[1] === 'real' ? window : null; };
    };
    const { page, close } = await appPage({ before: [spy] });
    try {
      const got = await page.evaluate(() => {
        const real = window.open('/meet/1', 'real', 'width=400');
        const stub = window.open('/meet/2', 'tl-huddle', 'width=800,height=600');
        return { real: real === window, stub: stub !== null && stub !== window, args: window.__openArgs, shim: window.__talvenOpenShim };
      });
      assert.deepEqual(got, { real: true, stub: true, args: [['/meet/1', 'real', 'width=400'], ['/meet/2', 'tl-huddle', 'width=800,height=600']], shim: true });
      // A second run of the script in the same window leaves the first wrapper alone.
      await page.evaluate(pageScript(env.server.origin));
      const calls = await page.evaluate(() => { window.__openArgs.length = 0; window.open('/x'); return window.__openArgs.length; });
      assert.equal(calls, 1);
    } finally {
      await close();
    }
  });
});

describe('window.close', () => {
  const spy = () => {
    window.__nativeClose = 0;
    window.close = function () { window.__nativeClose++; };
  };
  const CASES = [
    { name: 'goes to the tray through talven_close_window', plan: {}, native: 0, bridged: 1 },
    { name: 'closes natively when the command is refused', plan: { talven_close_window: 'reject' }, native: 1, bridged: 1 },
    { name: 'closes natively when the bridge throws', plan: { talven_close_window: 'throw' }, native: 1, bridged: 1 },
    { name: 'closes natively without the bridge', bridge: false, native: 1, bridged: 0 },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      const { page, calls, close } = await appPage({ before: [spy], plan: c.plan, bridge: c.bridge });
      try {
        await page.evaluate(() => window.close());
        await page.evaluate(() => Promise.resolve()); // let a rejection settle
        assert.equal(await page.evaluate(() => window.__nativeClose), c.native);
        if (c.bridge !== false) {
          const sent = await calls('talven_close_window');
          assert.equal(sent.length, c.bridged);
          assert.equal(sent[0].argc, 1, 'no argument object');
        }
      } finally {
        await close();
      }
    });
  }

  it('a refused close really closes a script-opened window', async () => {
    const { page, context, close } = await appPage({ plan: { talven_close_window: 'reject' } });
    try {
      env.server.page('/app/popup', { title: 'Popup', body: 'p' });
      const [popup] = await Promise.all([context.waitForEvent('page'), page.evaluate(() => { window.open('/app/popup', 'p'); })]);
      await popup.waitForLoadState();
      await Promise.all([popup.waitForEvent('close'), popup.evaluate(() => window.close())]);
      assert.equal(popup.isClosed(), true);
    } finally {
      await close();
    }
  });
});

describe('the /app tab shell', () => {
  const tabbed = () => {
    const real = window.matchMedia.bind(window);
    window.matchMedia = (q) => (q === '(display-mode: tabbed)' ? { matches: true, media: q } : real(q));
  };
  const brokenMedia = () => { window.matchMedia = () => { throw new Error('no media queries'); }; };
  const CASES = [
    { from: '/employee-dashboard?x=1#y', to: '/app?u=%2Femployee-dashboard%3Fx%3D1%23y' },
    { from: '/chat/42', to: '/app?u=%2Fchat%2F42' },
    { from: '/appendix', to: '/app?u=%2Fappendix' },
    { from: '/profile', to: '/app?u=%2Fprofile', before: [brokenMedia] },
    { from: '/app' },
    { from: '/app/' },
    { from: '/app/chat?c=1' },
    { from: '/login' },
    { from: '/forgot-password' },
    { from: '/signin' },
    { from: '/logout' },
    { from: '/register?ref=mail' },
    { from: '/loginhelp' },
    { from: '/employee-dashboard', status: 503, note: 'a page that looks down' },
    { from: '/employee-dashboard', before: [tabbed], note: 'tabbed display mode' },
    { from: '/employee-dashboard', bridge: false, note: 'no bridge' },
  ];
  for (const c of CASES) {
    const name = `${c.from}${c.note ? ` (${c.note})` : ''} ${c.to ? 'moves to ' + c.to : 'stays'}`;
    it(name, async () => {
      const path = new URL(c.from, 'http://x').pathname;
      env.server.page(path, { status: c.status || 200, title: 'Page', body: 'page' });
      env.server.page('/app', { title: 'Shell', body: 'shell' });
      const { page, close } = await openPage(env.browser, { clock: true, before: c.before, bridge: c.bridge });
      try {
        if (c.to) {
          await page.goto(env.server.origin + c.from, { waitUntil: 'commit' });
          await page.waitForURL(env.server.origin + c.to);
          assert.equal(await page.title(), 'Shell');
        } else {
          await page.goto(env.server.origin + c.from);
          assert.equal(page.url(), env.server.origin + c.from);
          assert.equal(env.server.hits('/app'), path === '/app' ? 1 : 0);
        }
      } finally {
        await close();
      }
    });
  }
});

describe('taskbar badge', () => {
  const TITLES = [
    { title: '(3) Chat', count: 3 },
    { title: '(12+) Inbox', count: 12 },
    { title: '(007) Mail', count: 7 },
    { title: 'Chat (3)', count: 0 },
    { title: '( 3) Chat', count: 0 },
    { title: '(3 +) Chat', count: 0 },
    { title: '(3+ Chat', count: 0 },
    { title: '(3++) Chat', count: 0 },
    { title: '() Chat', count: 0 },
    { title: '(12345678901234567890) Chat', count: 12345678901234567000 },
    { title: '', count: 0 },
  ];
  for (const t of TITLES) {
    it(`title ${JSON.stringify(t.title)} counts ${t.count}`, async () => {
      const { calls, close } = await appPage({ title: t.title });
      try {
        assert.deepEqual((await calls('talven_set_badge')).map((c) => c.args), [{ count: t.count }]);
      } finally {
        await close();
      }
    });
  }

  it('the largest count over the page and its same-origin frames; other origins do not count', async () => {
    const other = env.server.origin.replace('127.0.0.1', 'localhost');
    env.server.page('/app/inbox', { title: '(12+) Inbox', body: 'inbox' });
    env.server.page('/app/foreign', { title: '(99) Foreign', body: 'x' });
    const { page, calls, close } = await appPage({
      title: '(3) Chat',
      body: `<iframe src="/app/inbox"></iframe><iframe src="${other}/app/foreign"></iframe>`,
    });
    try {
      await page.clock.runFor(2000);
      const sent = (await calls('talven_set_badge')).map((c) => c.args.count);
      assert.equal(sent.at(-1), 12);
      assert.deepEqual(sent, [...new Set(sent)], 'a count is sent once');
      assert.equal(env.server.hits('/app/foreign'), 1, 'the foreign frame loaded');
    } finally {
      await close();
    }
  });

  describe('a change of the page counts its frames as they are at that moment', () => {
    // Between two 2-second scans the frames are read again at every change of the page: a
    // frame's new title, new document or removal shows at the next change.
    const other = () => env.server.origin.replace('127.0.0.1', 'localhost');
    const inFrame = (page) => page.frame({ url: /\/app\/(inbox|more)$/ });
    const navigate = (url) => (page) => inFrame(page).evaluate((u) => { location.href = u; }, url);
    const CASES = [
      // At the page's start the frame still shows its first, empty document.
      { name: 'a frame that loads after the page started', slow: true, act: async () => {}, count: 12 },
      { name: 'a frame that changes its title', act: (page) => inFrame(page).evaluate(() => { document.title = '(15) Inbox'; }), count: 15 },
      { name: 'a frame that moves to another page', act: navigate('/app/more'), loaded: /\/app\/more$/, count: 20, then: 21 },
      // Its leaving page changes the page while the old document is still the frame's one.
      {
        name: 'a frame whose page changes the page as it leaves',
        body: '<script>addEventListener("pagehide", () => parent.document.body.append("bye"));</script>',
        act: navigate('/app/more'), loaded: /\/app\/more$/, count: 20,
      },
      { name: 'a frame that moves to another origin', act: (page) => navigate(other() + '/app/foreign')(page), loaded: /localhost.*\/app\/foreign$/, count: 3 },
      { name: 'a removed frame', act: (page) => page.evaluate(() => document.getElementById('f').remove()), count: 3 },
    ];
    for (const c of CASES) {
      it(c.name, async () => {
        const inbox = { title: '(12+) Inbox', body: c.body || 'inbox' };
        env.server.page('/app/inbox', c.slow ? (req, res) => setTimeout(() => {
          res.writeHead(200, { 'content-type': 'text/html' });
          res.end('<!doctype html><title>(12+) Inbox</title>inbox');
        }, 300) : inbox);
        env.server.page('/app/more', { title: '(20) More', body: 'more' });
        env.server.page('/app/foreign', { title: '(99) Foreign', body: 'x' });
        const { page, calls, close } = await appPage({ title: '(3) Chat', body: '<iframe id="f" src="/app/inbox"></iframe>' });
        const last = async () => (await calls('talven_set_badge')).at(-1).args.count;
        const change = () => page.evaluate(() => document.body.append('new message'));
        try {
          await until(() => inFrame(page)?.evaluate(() => document.readyState === 'complete'), 'the frame');
          if (!c.slow) {
            await page.clock.runFor(2000); // a scan in between
            assert.equal(await last(), 12);
          }
          await c.act(page);
          if (c.loaded) {
            await until(() => page.frames().find((f) => c.loaded.test(f.url()))?.evaluate(() => document.readyState === 'complete').catch(() => false), 'the new frame document');
          }
          await change();
          assert.equal(await last(), c.count);
          if (c.then) {
            // The new document is followed in turn after the next scan.
            await page.clock.runFor(2000);
            await inFrame(page).evaluate((n) => { document.title = `(${n}) More`; }, c.then);
            await change();
            assert.equal(await last(), c.then);
          }
        } finally {
          await close();
        }
      });
    }
  });

  it('a count is sent only when it changes', async () => {
    const { page, calls, close } = await appPage({ title: '(3) Chat' });
    try {
      await setTitle(page, '(3) Chat - Anna');
      await page.evaluate(() => document.body.append('new message'));
      await page.clock.runFor(4000);
      await setTitle(page, '(4) Chat');
      await setTitle(page, 'Chat');
      await page.clock.runFor(2000);
      assert.deepEqual((await calls('talven_set_badge')).map((c) => c.args.count), [3, 4, 0]);
    } finally {
      await close();
    }
  });

  it('a refused badge call is swallowed', async () => {
    const { page, calls, close } = await appPage({ title: '(3) Chat', plan: { talven_set_badge: 'reject' } });
    try {
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      await setTitle(page, '(5) Chat');
      await page.evaluate(() => Promise.resolve());
      assert.deepEqual((await calls('talven_set_badge')).map((c) => c.args.count), [3, 5]);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

describe('window attention', () => {
  it('a rise of the count while unfocused asks once; a second rise 1 s later does not', async () => {
    const { page, calls, close } = await appPage({ title: '(2) Chat' });
    try {
      await blur(page);
      await setTitle(page, '(3) Chat');
      assert.deepEqual((await calls(ATTENTION)).map((c) => c.args), [{ label: 'main', value: { type: 'Critical' } }]);
      await page.clock.runFor(1000);
      await setTitle(page, '(4) Chat');
      assert.equal((await calls(ATTENTION)).length, 1);
      await page.clock.runFor(500);
      await setTitle(page, '(5) Chat');
      assert.equal((await calls(ATTENTION)).length, 2, 'asks again after 1500 ms');
      assert.deepEqual(await calls('talven_notify'), []);
    } finally {
      await close();
    }
  });

  it('no attention while focused, for a falling count, or after focus or visibility returns', async () => {
    const { page, calls, close } = await appPage({ title: '(2) Chat' });
    try {
      await setTitle(page, '(3) Chat');
      await blur(page);
      await setTitle(page, '(1) Chat');
      await setTitle(page, '(1) Chat.');
      await page.evaluate(() => window.dispatchEvent(new FocusEvent('focus')));
      await setTitle(page, '(9) Chat');
      await blur(page);
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange'))); // shown again
      await setTitle(page, '(10) Chat');
      assert.deepEqual(await calls(ATTENTION), []);
    } finally {
      await close();
    }
  });

  describe('focus', () => {
    const FORM = () => `<p id="text">Messages</p><input id="a"><input id="b"><iframe id="same" src="/app/form"></iframe>` +
      `<iframe id="far" src="${env.server.origin.replace('127.0.0.1', 'localhost')}/app/form"></iframe>`;
    async function formPage(opts = {}) {
      env.server.page('/app/form', { title: 'Form', body: '<input id="c">' });
      const tab = await appPage({ title: '(1) Chat', body: FORM(), ...opts });
      await until(() => tab.page.frames().length === 3 && Promise.all(tab.page.frames().map((f) => f.evaluate(() => document.readyState === 'complete'))).then((r) => r.every(Boolean)), 'the frames');
      return tab;
    }
    const intoFrame = (id) => (page) => page.frameLocator('#' + id).locator('#c').focus();

    // The window's capture listener also hears the blur of each element focus leaves, and the
    // window's own blur when focus enters a frame; neither means the window lost focus.
    const MOVES = [
      { name: 'from one input to another', move: (page) => page.focus('#b'), active: 'b' },
      { name: 'from an input to the page\'s text', move: (page) => page.click('#text'), active: 'BODY' },
      { name: 'away from an input that is removed', move: (page) => page.evaluate(() => document.getElementById('a').remove()), active: 'BODY' },
      { name: 'into a same-origin frame', move: intoFrame('same'), active: 'same' },
      { name: 'into a frame of another origin', move: intoFrame('far'), active: 'far' },
    ];
    for (const m of MOVES) {
      it(`focus moving ${m.name} in a window in front asks for nothing`, async () => {
        const { page, calls, close } = await formPage();
        try {
          await page.focus('#a');
          await m.move(page);
          assert.deepEqual(await page.evaluate(() => [document.hasFocus(), document.activeElement.id || document.activeElement.nodeName]), [true, m.active]);
          await setTitle(page, '(2) Chat');
          await page.clock.runFor(1500);
          await setTitle(page, '(3) Chat');
          assert.deepEqual(await calls(ATTENTION), []);
        } finally {
          await close();
        }
      });
    }

    // A real loss of focus, with focus resting in the page or inside one of its frames (from
    // where no event reaches the top window).
    const FROM = [
      { name: 'an input of the page', focus: (page) => page.focus('#a') },
      { name: 'a same-origin frame', focus: intoFrame('same') },
      { name: 'a frame of another origin', focus: intoFrame('far') },
    ];
    for (const f of FROM) {
      it(`a window that loses focus from ${f.name} asks once per rise`, async () => {
        const { page, context, calls, close } = await formPage();
        try {
          const cdp = await context.newCDPSession(page);
          await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
          await page.bringToFront();
          await until(() => page.evaluate(() => document.hasFocus()), 'the window in front');
          await f.focus(page);
          const front = await context.newPage();
          await front.bringToFront();
          await until(() => page.evaluate(() => !document.hasFocus()), 'the window losing focus');
          await setTitle(page, '(2) Chat');
          assert.equal((await calls(ATTENTION)).length, 1);
          await page.clock.runFor(1500);
          await setTitle(page, '(3) Chat');
          assert.equal((await calls(ATTENTION)).length, 2);
        } finally {
          await close();
        }
      });
    }
  });

  it('the label comes from the bridge, or is main when the bridge has none', async () => {
    for (const [label, expected] of [['main-test', 'main-test'], [null, 'main'], ['', 'main']]) {
      const { page, calls, close } = await appPage({ title: '(1) Chat', label });
      try {
        await blur(page);
        await setTitle(page, '(2) Chat');
        assert.deepEqual((await calls(ATTENTION)).map((c) => c.args.label), [expected]);
      } finally {
        await close();
      }
    }
  });

  it('a page notification holds attention back for 2500 ms', async () => {
    const { page, calls, close } = await appPage({ title: '(2) Chat' });
    try {
      await blur(page);
      await page.evaluate(() => { new Notification('Anna', { body: 'hi' }); });
      await setTitle(page, '(3) Chat');
      await page.clock.runFor(2499);
      await setTitle(page, '(4) Chat');
      assert.deepEqual(await calls(ATTENTION), []);
      await page.clock.runFor(1);
      await setTitle(page, '(5) Chat');
      assert.equal((await calls(ATTENTION)).length, 1);
    } finally {
      await close();
    }
  });

  it('the Notification wrapper builds real notifications and keeps permission handling', async () => {
    const { page, close } = await appPage({ title: 'Chat' });
    try {
      const got = await page.evaluate(async () => {
        const n = new Notification('Anna', { body: 'hi', tag: 't1' });
        return {
          shape: [n.title, n.body, n.tag, n instanceof Notification],
          flagged: Notification.__tHook,
          permission: Notification.permission,
          asked: typeof (await Notification.requestPermission()),
        };
      });
      assert.deepEqual(got, { shape: ['Anna', 'hi', 't1', true], flagged: 1, permission: 'default', asked: 'string' });
    } finally {
      await close();
    }
  });

  describe('sounds played while unfocused', () => {
    const CASES = [
      { name: 'a 5 s sound asks for attention', src: '/media/short.wav', asks: 1 },
      { name: 'a 30 s sound does not', src: '/media/long.wav', asks: 0 },
      { name: 'a sound of 7.9 s asks', src: '/media/silence.wav?s=7.9', asks: 1 },
      { name: 'a sound of 8 s does not', src: '/media/silence.wav?s=8', asks: 0 },
      { name: 'media without a known duration asks', src: null, asks: 1 },
    ];
    for (const c of CASES) {
      it(c.name, async () => {
        const { page, calls, close } = await appPage({ title: 'Chat' });
        try {
          await blur(page);
          const result = await page.evaluate(async (src) => {
            const a = document.createElement(src && src.includes('long') ? 'video' : 'audio');
            if (src) {
              a.src = src;
              await new Promise((r) => a.addEventListener('loadedmetadata', r, { once: true }));
            }
            const p = a.play();
            p.catch(() => {});
            return { promise: p instanceof Promise, duration: a.duration };
          }, c.src);
          assert.equal(result.promise, true);
          assert.equal((await calls(ATTENTION)).length, c.asks, `duration ${result.duration}`);
        } finally {
          await close();
        }
      });
    }

    it('a short sound in a same-origin frame asks for attention', async () => {
      env.server.page('/app/frame', { title: 'Frame', body: 'f' });
      const { page, calls, close } = await appPage({ title: 'Chat', body: '<iframe src="/app/frame"></iframe>' });
      try {
        await blur(page);
        const frame = page.frame({ url: /\/app\/frame$/ });
        await until(() => frame.evaluate(() => window.__tHooked === 1), 'the frame hooks');
        await frame.evaluate(async () => {
          const a = new Audio('/media/short.wav');
          await new Promise((r) => a.addEventListener('loadedmetadata', r, { once: true }));
          a.play().catch(() => {});
        });
        assert.equal((await calls(ATTENTION)).length, 1);
      } finally {
        await close();
      }
    });
  });

  describe('when the attention request fails', () => {
    for (const mode of ['reject', 'throw', 'none']) {
      it(`(${mode}) talven_notify stands in, at most once per 2500 ms`, async () => {
        const { page, calls, close } = await appPage({ title: '(1) Chat', plan: { [ATTENTION]: mode } });
        try {
          await blur(page);
          await setTitle(page, '(2) Chat'); // t = 0: attention fails, notify
          await page.evaluate(() => Promise.resolve());
          await page.clock.runFor(1600);
          await setTitle(page, '(3) Chat'); // t = 1600: attention fails, notify held back
          await page.evaluate(() => Promise.resolve());
          await page.clock.runFor(1600);
          await setTitle(page, '(4) Chat'); // t = 3200: attention fails, notify
          await page.evaluate(() => Promise.resolve());
          assert.equal((await calls(ATTENTION)).length, 3);
          assert.deepEqual((await calls('talven_notify')).map((c) => c.args), [
            { title: 'TALVEN VEZA', body: 'You have a new message.' },
            { title: 'TALVEN VEZA', body: 'You have a new message.' },
          ]);
        } finally {
          await close();
        }
      });
    }
  });
});

describe('frames', () => {
  it('frames added later are hooked within 2 s, and again after they navigate', async () => {
    env.server.page('/app/a', { title: 'A', body: 'a' });
    env.server.page('/app/b', { title: 'B', body: 'b' });
    const { page, close } = await appPage({ title: 'Chat' });
    try {
      await page.evaluate(() => {
        const f = document.createElement('iframe');
        f.id = 'late';
        f.src = '/app/a';
        document.body.append(f);
      });
      const frame = () => page.frame({ url: /\/app\/[ab]$/ });
      await until(() => frame(), 'the frame');
      await until(() => frame().evaluate(() => document.readyState === 'complete'), 'the frame load');
      await page.clock.runFor(2000);
      assert.equal(await frame().evaluate(() => [window.__tHooked, Notification.__tHook, HTMLMediaElement.prototype.__tHook].join()), '1,1,1');
      assert.equal(await page.evaluate(() => document.getElementById('late').__tWatch), 1);
      await frame().evaluate(() => { location.href = '/app/b'; });
      // The load listener hooks the new document without waiting for the timer.
      await until(() => page.frame({ url: /\/app\/b$/ })?.evaluate(() => window.__tHooked === 1).catch(() => false), 'the new frame document hooked');
    } finally {
      await close();
    }
  });
});

describe('without a usable bridge', () => {
  const CASES = [
    { name: 'no __SHELL_IPC__', bridge: false },
    { name: '__SHELL_IPC__ without invoke', bridge: false, before: [() => { window.__SHELL_IPC__ = { invoke: 'nope' }; }] },
  ];
  for (const c of CASES) {
    it(`${c.name}: parts 1 to 3 run, the tab shell and taskbar bridge do not`, async () => {
      env.server.page('/employee-dashboard', { title: '(4) Chat', body: '<iframe src="/app/f"></iframe>' });
      env.server.page('/app/f', { title: 'f', body: 'f' });
      const { page, close } = await openPage(env.browser, { clock: true, bridge: c.bridge, before: c.before });
      try {
        await page.goto(env.server.origin + '/employee-dashboard');
        await page.clock.runFor(4000);
        const got = await page.evaluate(() => ({
          url: location.pathname,
          parts: [window.__talvenOpenShim, typeof window.__tDown, typeof window.__tLooksDown],
          hooks: [window.__tHooked, Notification.__tHook, HTMLMediaElement.prototype.__tHook, document.querySelector('iframe').__tWatch],
        }));
        assert.deepEqual(got, { url: '/employee-dashboard', parts: [true, 'function', 'function'], hooks: [undefined, undefined, undefined, undefined] });
      } finally {
        await close();
      }
    });
  }
});

it('only the known names reach the page', async () => {
  env.server.page('/app/f', { title: 'f', body: 'f' });
  env.server.page('/app/page', { title: '(1) Chat', body: '<iframe src="/app/f"></iframe><audio src="/media/short.wav"></audio>' });
  env.server.page('/app/down', { status: 503, title: 'x', body: 'x' });
  const names = async (script, path) => {
    const { page, close } = await openPage(env.browser, { script });
    try {
      await page.goto(env.server.origin + path);
      await until(() => page.evaluate(() => !document.querySelector('iframe') || window.frames[0].__tHooked === 1 || !window.__tDown), 'the frame scan');
      return await page.evaluate(() => ({
        top: Object.getOwnPropertyNames(window),
        frame: window.frames[0] ? Object.getOwnPropertyNames(window.frames[0]) : [],
        media: Object.getOwnPropertyNames(HTMLMediaElement.prototype),
      }));
    } finally {
      await close();
    }
  };
  const extra = (a, b) => b.filter((n) => !a.includes(n)).sort();
  for (const path of ['/app/page', '/app/down']) {
    const bare = await names(false, path);
    const hooked = await names(true, path);
    const allowed = ['__tDown', '__tHooked', '__tLooksDown', '__talvenDownActive', '__talvenOpenShim'];
    const top = extra(bare.top, hooked.top);
    assert.deepEqual(top.filter((n) => !allowed.includes(n)), [], `unexpected globals on ${path}`);
    assert.ok(top.includes('__tDown') && top.includes('__tLooksDown') && top.includes('__talvenOpenShim'));
    assert.equal(top.includes('__talvenDownActive'), path === '/app/down');
    if (path === '/app/page') {
      assert.deepEqual(extra(bare.frame, hooked.frame), ['__tHooked']);
      assert.deepEqual(extra(bare.media, hooked.media), ['__tHook']);
    }
  }
});
