// The reconnect screen: which pages it replaces, its retry cycle and its controls.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe } from 'node:test';
import { HERE, ROOT, it, openPage, setup, until } from './harness.mjs';

let env;
before(async () => { env = await setup(); });
after(async () => { if (env) await env.teardown(); });
beforeEach(() => env.server.reset());

// Snapshot of the screen, or null when the document does not show it.
function screen(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    if (root.getAttribute('data-reconnect') !== '1') return null;
    const $ = (id) => document.getElementById(id);
    const text = (sel) => { const el = document.querySelector(sel); return el ? el.textContent : null; };
    return {
      lang: root.getAttribute('lang'),
      title: document.title,
      downActive: window.__talvenDownActive === true,
      code: text('.t-card b'),
      reason: text('.t-card span'),
      footer: [...document.querySelectorAll('footer span')].map((s) => s.textContent),
      status: $('ts').textContent,
      countdown: $('tt').textContent,
      fill: $('tf').style.width,
      reloadLabel: $('tr').textContent,
      reloadDisabled: $('tr').disabled,
      busy: $('tbox').classList.contains('is-busy'),
    };
  }).catch(() => null); // the document may be going away under a navigation
}

async function showsWait(page, seconds) {
  await until(async () => {
    const s = await screen(page);
    return s && !s.busy && s.countdown === `${seconds}s`;
  }, `a wait of ${seconds}s`);
}

// A down page under "/app/", where the tab shell never redirects.
async function downPage(opts = {}) {
  const path = opts.path || '/app/down';
  env.server.page(path, { status: opts.status || 503, title: 'Service Unavailable', body: 'The server is busy.' });
  const tab = await openPage(env.browser, { clock: true, ...opts });
  await tab.page.goto(env.server.origin + path + (opts.suffix || ''));
  return { ...tab, path };
}

describe('which documents get the reconnect screen', () => {
  const filler = (n, tail) => 'x'.repeat(n - tail.length - 1) + ' ' + tail;
  const CASES = [
    { name: 'a 503 answer', status: 503, title: 'Please wait', body: 'Busy', code: '503', reason: 'Service unavailable' },
    { name: 'a 500 answer', status: 500, title: '', body: '', code: '500', reason: 'Internal server error' },
    { name: 'a 502 answer', status: 502, title: '', body: '', code: '502', reason: 'Bad gateway' },
    { name: 'a 504 answer', status: 504, title: '', body: '', code: '504', reason: 'Gateway timeout' },
    { name: 'a 508 answer', status: 508, title: '', body: '', code: '508', reason: 'Resource limit reached' },
    { name: 'another 5xx answer', status: 599, title: '', body: '', code: '599', reason: 'Server error' },
    // A 2xx error page shows 500, never "Error 200".
    { name: 'a 200 page titled application error in mixed case', status: 200, title: 'APPLICATION Error', body: 'Sorry', code: '500', reason: 'Internal server error' },
    { name: 'a 200 page titled service temporarily unavailable', status: 200, title: 'Service Temporarily Unavailable', body: '', code: '500', reason: 'Internal server error' },
    { name: 'a 404 page with a short bad gateway body', status: 404, title: 'Oops', body: '<p>Bad Gateway</p>', code: '404', reason: 'Server error' },
    { name: 'a 200 page with a database error body', status: 200, title: 'Blog', body: 'Error establishing a database connection', code: '500', reason: 'Internal server error' },
    { name: 'a 200 page with a gateway time-out body', status: 200, title: '', body: '<h1>504 Gateway Time-out</h1>', code: '500', reason: 'Internal server error' },
    { name: 'a body of 1499 characters naming the error', status: 200, title: 'Docs', body: filler(1499, 'internal server error'), code: '500', reason: 'Internal server error' },
    { name: 'a long page that only mentions internal server error', status: 200, title: 'Docs', body: filler(1500, 'internal server error'), code: null },
    { name: 'an ordinary 200 page', status: 200, title: 'Dashboard', body: '<p>Welcome back</p>', code: null },
    { name: 'an ordinary 404 page', status: 404, title: 'Not found', body: '<p>No such page</p>', code: null },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      env.server.page('/app/case', { status: c.status, title: c.title, body: c.body });
      const { page, close } = await openPage(env.browser, { clock: true });
      try {
        await page.goto(env.server.origin + '/app/case');
        const s = await screen(page);
        if (c.code === null) {
          assert.equal(s, null);
          assert.equal(await page.evaluate(() => window.__talvenDownActive), undefined);
          assert.equal(await page.title(), c.title);
          return;
        }
        assert.ok(s, 'reconnect screen shown');
        assert.equal(s.code, c.code);
        assert.equal(s.reason, c.reason);
        assert.deepEqual(s.footer, ['TALVEN VEZA', `Error ${c.code} \u00b7 ${c.reason}`]);
        assert.equal(s.lang, 'en');
        assert.equal(s.title, 'TALVEN VEZA');
        assert.equal(s.downActive, true);
      } finally {
        await close();
      }
    });
  }

  it('the published looksDown reads any window and document', async () => {
    const { page, close } = await openPage(env.browser, { bridge: false });
    env.server.page('/plain', { title: 'Home', body: 'ok' });
    try {
      await page.goto(env.server.origin + '/plain');
      const codes = await page.evaluate(() => {
        const doc = document.implementation.createHTMLDocument('Bad Gateway');
        const other = document.implementation.createHTMLDocument('fine');
        other.body.textContent = 'service unavailable';
        return [window.__tLooksDown(window, document), window.__tLooksDown(window, doc), window.__tLooksDown(window, other),
          window.__tLooksDown({}, doc)];
      });
      assert.deepEqual(codes, [0, 500, 500, 500]);
    } finally {
      await close();
    }
  });
});

it('the screen carries its texts, ids, roles and the embedded logo', async () => {
  const { page, close } = await downPage();
  try {
    const got = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      return {
        ids: ['tbox', 'ts', 'tt', 'tf', 'tr', 'th'].every((id) => document.getElementById(id)),
        charset: document.characterSet,
        viewport: q('meta[name="viewport"]').content,
        brand: q('.t-brand').textContent,
        lite: q('.t-lite').textContent,
        pill: q('.t-pill').textContent,
        line: q('.t-eyebrow').textContent,
        heading: q('h1').textContent,
        emphasis: q('h1 .t-grad').textContent,
        lead: q('.t-lead').textContent,
        buttons: [q('#tr').textContent, q('#th').textContent],
        icons: [...document.querySelectorAll('#tr svg, #th svg')].map((s) => s.getAttribute('viewBox')),
        mainRole: q('main').getAttribute('role'),
        live: q('main').getAttribute('aria-live'),
        artHidden: q('.t-art').getAttribute('aria-hidden'),
        logos: [...document.querySelectorAll('img')].map((i) => [i.src, i.naturalWidth, i.naturalHeight]),
        logoWidth: q('.t-brand img').getBoundingClientRect().width,
        rings: document.querySelectorAll('.t-ring').length,
        dots: document.querySelectorAll('.t-d').length,
      };
    });
    assert.equal(got.ids, true);
    assert.equal(got.charset, 'UTF-8');
    assert.equal(got.viewport, 'width=device-width,initial-scale=1');
    assert.equal(got.brand, 'TALVEN VEZA');
    assert.equal(got.lite.trim(), 'VEZA');
    assert.equal(got.pill, 'Server unavailable');
    assert.equal(got.line, 'Connection interrupted');
    assert.equal(got.heading, 'We\u2019ll be right back');
    assert.equal(got.emphasis, 'right back');
    assert.equal(got.lead, 'TALVEN VEZA can\u2019t reach the server at the moment. This usually clears up within a minute, and we\u2019ll reconnect you automatically as soon as it\u2019s back.');
    assert.deepEqual(got.buttons, ['Reload now', 'Go to dashboard']);
    assert.deepEqual(got.icons, ['0 0 24 24', '0 0 24 24']);
    assert.equal(got.mainRole, 'alert');
    assert.equal(got.live, 'polite');
    assert.equal(got.artHidden, 'true');
    assert.equal(got.rings, 3);
    assert.equal(got.dots, 3);
    assert.equal(got.logoWidth, 34);
    const png = readFileSync(join(ROOT, 'icons/reconnect-logo.png'));
    const uri = 'data:image/png;base64,' + png.toString('base64');
    assert.equal(got.logos.length, 2);
    for (const [src, w, h] of got.logos) {
      assert.equal(src, uri, 'the logo is icons/reconnect-logo.png');
      assert.deepEqual([w, h], [132, 149]);
    }
  } finally {
    await close();
  }
});

it('the first wait counts 10s down to 1s with the fill at 10% to 100%, then probes', async () => {
  env.server.probe.hold();
  const { page, close } = await downPage();
  try {
    for (let left = 10; left >= 1; left--) {
      const s = await screen(page);
      assert.equal(s.status, 'Retrying automatically');
      assert.equal(s.countdown, `${left}s`);
      assert.equal(s.fill, `${(11 - left) * 10}%`);
      assert.equal(env.server.probe.count, 0);
      const probed = left === 1 ? env.server.probe.next() : null;
      await page.clock.runFor(1000);
      if (probed) await probed;
    }
    const s = await screen(page);
    assert.equal(s.busy, true);
    assert.equal(s.status, 'Checking the server\u2026');
    assert.equal(s.countdown, '');
    assert.equal(s.reloadLabel, 'Connecting\u2026');
    assert.equal(s.reloadDisabled, true);
    assert.equal(await page.evaluate(() => document.querySelector('#tr').classList.contains('is-busy')), true);
  } finally {
    await close();
  }
});

it('failed probes stretch the waits to 20 s, 30 s and then 60 s each', async () => {
  env.server.probe.hold();
  const { page, close } = await downPage();
  try {
    for (const wait of [10, 20, 30, 60, 60, 60]) {
      await showsWait(page, wait);
      const before = env.server.probe.count;
      await page.clock.runFor(wait * 1000 - 1);
      assert.equal(env.server.probe.count, before, `no probe before ${wait}s are up`);
      const probed = env.server.probe.next();
      const now = await page.evaluate(() => Date.now() + 1);
      await page.clock.runFor(1);
      const p = await probed;
      assert.equal(p.url, `/?_tp=${now}`);
      p.respond(503);
    }
    await showsWait(page, 60);
    assert.equal(env.server.hits('/app/down'), 1, 'never reloaded');
  } finally {
    await close();
  }
});

describe('the outcome of an automatic probe', () => {
  const CASES = [
    { name: 'answer 200 reloads', act: (p) => p.respond(200), reload: true },
    { name: 'answer 404 reloads', act: (p) => p.respond(404), reload: true },
    { name: 'answer 499 reloads', act: (p) => p.respond(499), reload: true },
    { name: 'answer 500 waits again', act: (p) => p.respond(500), reload: false },
    { name: 'answer 503 waits again', act: (p) => p.respond(503), reload: false },
    { name: 'a dropped connection waits again', act: (p) => p.drop(), reload: false },
  ];
  for (const c of CASES) {
    it(c.name, async () => {
      env.server.probe.hold();
      const { page, close, path } = await downPage();
      try {
        const probed = env.server.probe.next();
        await page.clock.runFor(10000);
        c.act(await probed);
        if (c.reload) {
          await until(() => env.server.hits(path) === 2, 'the reload');
          await showsWait(page, 10);
        } else {
          await showsWait(page, 20);
          assert.equal(env.server.hits(path), 1);
        }
      } finally {
        await close();
      }
    });
  }

  it('no answer within 8000 ms counts as a failure', async () => {
    env.server.probe.hold();
    const { page, close, path } = await downPage();
    try {
      const probed = env.server.probe.next();
      await page.clock.runFor(10000);
      const p = await probed;
      await page.clock.runFor(7999);
      assert.equal((await screen(page)).busy, true);
      await page.clock.runFor(1);
      await showsWait(page, 20);
      p.respond(200); // too late: the page no longer listens
      await page.clock.runFor(1000);
      assert.equal((await screen(page)).countdown, '19s');
      assert.equal(env.server.hits(path), 1);
    } finally {
      await close();
    }
  });
});

it('"Reload now" reloads after a failed probe; a click while a probe runs does nothing', async () => {
  env.server.probe.hold();
  const { page, close, path } = await downPage();
  try {
    // An automatic probe is running: clicks and keys are ignored.
    const auto = env.server.probe.next();
    await page.clock.runFor(10000);
    const first = await auto;
    await page.click('#tr', { force: true });
    await page.keyboard.press('F5');
    assert.equal(env.server.probe.count, 1, 'no second probe while one runs');
    first.respond(503);
    await showsWait(page, 20);
    assert.equal(env.server.hits(path), 1, 'the failed automatic probe did not reload');

    // A manual check reloads even though its probe fails.
    const manual = env.server.probe.next();
    await page.click('#tr');
    const second = await manual;
    const s = await screen(page);
    assert.equal(s.busy, true);
    assert.equal(s.reloadLabel, 'Connecting\u2026');
    second.respond(503);
    await until(() => env.server.hits(path) === 2, 'the reload');
    await showsWait(page, 10);
  } finally {
    await close();
  }
});

describe('keys that run a manual check', () => {
  for (const key of ['F5', 'Control+r', 'Control+R', 'Control+Shift+R', 'Meta+r']) {
    it(key, async () => {
      env.server.probe.answer(503);
      const { page, close, path } = await downPage();
      try {
        await page.evaluate(() => {
          window.__prevented = [];
          addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
        });
        const probed = env.server.probe.next();
        await page.keyboard.press(key);
        await probed;
        await until(() => env.server.hits(path) === 2, 'the reload');
        await showsWait(page, 10);
        assert.equal(env.server.probe.count, 1);
      } finally {
        await close();
      }
    });
  }

  it('the default action of the key is suppressed and other keys do nothing', async () => {
    env.server.probe.hold();
    const { page, close } = await downPage();
    try {
      const got = await page.evaluate(() => {
        const fire = (init) => {
          const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
          document.body.dispatchEvent(e);
          return e.defaultPrevented;
        };
        return [fire({ key: 'r' }), fire({ key: 'F4' }), fire({ key: 's', ctrlKey: true }), fire({ key: 'F5' })];
      });
      assert.deepEqual(got, [false, false, false, true]);
      await env.server.probe.next();
      assert.equal(env.server.probe.count, 1);
    } finally {
      await close();
    }
  });
});

it('the "online" event runs an automatic check', async () => {
  env.server.probe.hold();
  const { page, close, path } = await downPage();
  try {
    await page.clock.runFor(3000);
    const probed = env.server.probe.next();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    (await probed).respond(503);
    await showsWait(page, 20);
    assert.equal(env.server.hits(path), 1);
  } finally {
    await close();
  }
});

it('"Go to dashboard" opens the dashboard of the same origin', async () => {
  env.server.page('/employee-dashboard', { title: 'Dashboard', body: 'hi' });
  const { page, close } = await downPage({ bridge: false });
  try {
    await Promise.all([page.waitForURL(env.server.origin + '/employee-dashboard'), page.click('#th')]);
    assert.equal(await page.title(), 'Dashboard');
  } finally {
    await close();
  }
});

it('a down page whose address has a fragment still reloads', async () => {
  env.server.probe.answer(503);
  const { page, close, path } = await downPage({ suffix: '?tab=2#inbox' });
  try {
    await page.click('#tr');
    await until(() => env.server.hits(path) === 2, 'the reload');
    await showsWait(page, 10);
    assert.equal(page.url(), env.server.origin + path + '?tab=2#inbox');
  } finally {
    await close();
  }
});

it('a same-origin frame with an error page gets its own screen, the top page stays', async () => {
  env.server.page('/app/frame-down', { status: 502, title: 'Bad Gateway', body: 'nginx' });
  env.server.page('/app', { title: 'Tabs', body: '<h1>Tabs</h1><iframe id="f" src="/app/frame-down" style="width:900px;height:600px"></iframe>' });
  env.server.probe.hold();
  const { page, close } = await openPage(env.browser, { clock: true });
  try {
    await page.goto(env.server.origin + '/app');
    await page.clock.runFor(2000);
    const frame = page.frame({ url: /frame-down/ });
    await until(() => frame.evaluate(() => document.documentElement.getAttribute('data-reconnect')).catch(() => null), 'the frame screen');
    assert.equal(await frame.evaluate(() => document.querySelector('footer span:last-child').textContent), 'Error 502 \u00b7 Bad gateway');
    assert.equal(await page.title(), 'Tabs');
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-reconnect')), false);
    assert.equal(await page.evaluate(() => window.__talvenDownActive), undefined);
    // Its probe and reload act on the frame.
    const probed = env.server.probe.next();
    await frame.click('#tr');
    (await probed).respond(503);
    await until(() => env.server.hits('/app/frame-down') === 2, 'the frame reload');
    await until(() => frame.evaluate(() => document.getElementById('tt').textContent === '10s').catch(() => false), 'the new frame screen');
    assert.equal(env.server.hits('/app'), 1);
  } finally {
    await close();
  }
});

describe('layout', () => {
  const OUT = join(HERE, 'out');
  const WIDTHS = [
    { width: 1280, heading: '52px', stacked: false, narrow: false },
    { width: 1000, heading: '44px', stacked: false, narrow: false },
    { width: 800, heading: '44px', stacked: true, narrow: false },
    { width: 400, heading: '44px', stacked: true, narrow: true },
  ];
  for (const w of WIDTHS) {
    it(`${w.width} px wide`, async () => {
      mkdirSync(OUT, { recursive: true });
      const { page, close } = await downPage({ viewport: { width: w.width, height: 800 } });
      try {
        await page.clock.runFor(3000);
        const got = await page.evaluate(() => {
          for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
          const r = (s) => document.querySelector(s).getBoundingClientRect();
          const shown = (s) => getComputedStyle(document.querySelector(s)).display !== 'none';
          const cs = getComputedStyle(document.body);
          return {
            heading: getComputedStyle(document.querySelector('h1')).fontSize,
            font: cs.fontFamily,
            colours: [cs.color, cs.backgroundColor],
            top: [r('.t-top').height, getComputedStyle(document.querySelector('.t-top'), '::after').height],
            artAbove: r('.t-art').bottom <= r('.t-copy').top,
            artWidth: r('.t-art').width,
            side: r('.t-art').left >= r('.t-copy').right,
            gap: getComputedStyle(document.querySelector('.t-wrap')).columnGap,
            columns: getComputedStyle(document.querySelector('.t-wrap')).gridTemplateColumns.split(' ').map(parseFloat),
            wrap: r('.t-wrap').width,
            lite: shown('.t-lite'),
            card: shown('.t-card'),
            buttons: [r('#tr').width, r('#th').width, r('.t-actions').width],
            overflow: document.documentElement.scrollWidth > innerWidth,
          };
        });
        await page.screenshot({ path: join(OUT, `reconnect-${w.width}.png`), fullPage: true });
        assert.equal(got.heading, w.heading);
        assert.match(got.font, /^"?CircularStd"?, "Segoe UI", /);
        assert.deepEqual(got.colours, ['rgb(31, 31, 31)', 'rgb(247, 247, 247)']);
        assert.deepEqual(got.top, [64, '3px']);
        assert.equal(got.overflow, false, 'no sideways scrolling');
        if (w.stacked) {
          assert.equal(got.artAbove, true, 'picture first');
          assert.ok(got.artWidth <= 300);
        } else {
          assert.equal(got.side, true, 'two columns');
          assert.equal(got.gap, '72px');
          assert.ok(Math.abs(got.columns[0] / got.columns[1] - 1.1 / 0.9) < 0.01, 'columns 1.1 : 0.9');
          assert.ok(got.wrap <= 1180);
        }
        assert.equal(got.lite, !w.narrow);
        assert.equal(got.card, !w.narrow);
        if (w.narrow) {
          assert.equal(got.buttons[0], got.buttons[2]);
          assert.equal(got.buttons[1], got.buttons[2]);
        } else {
          assert.ok(got.buttons[0] < got.buttons[2]);
        }
      } finally {
        await close();
      }
    });
  }

  it('busy look', async () => {
    mkdirSync(OUT, { recursive: true });
    env.server.probe.hold();
    const { page, close } = await downPage();
    try {
      const probed = env.server.probe.next();
      await page.clock.runFor(10000);
      await probed;
      const got = await page.evaluate(() => ({
        spin: getComputedStyle(document.querySelector('#tr svg')).animationName,
        slide: getComputedStyle(document.querySelector('.t-track'), '::after').animationName,
        fill: getComputedStyle(document.querySelector('#tf')).opacity,
      }));
      assert.deepEqual(got, { spin: 't-spin', slide: 't-slide', fill: '0' });
      await page.screenshot({ path: join(OUT, 'reconnect-busy.png') });
    } finally {
      await close();
    }
  });

  it('reduced motion switches animations and transitions off', async () => {
    const moving = await Promise.all(['no-preference', 'reduce'].map(async (reducedMotion) => {
      const { page, close } = await downPage({ reducedMotion });
      try {
        return await page.evaluate(() => [
          getComputedStyle(document.querySelector('.t-dot')).animationName,
          getComputedStyle(document.querySelector('.t-pulse')).animationName,
          getComputedStyle(document.querySelector('#tf')).transitionDuration,
        ]);
      } finally {
        await close();
      }
    }));
    assert.deepEqual(moving, [['t-blink', 't-pulse', '1s'], ['none', 'none', '0s']]);
  });
});
