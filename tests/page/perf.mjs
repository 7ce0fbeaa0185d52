// Cost of the page script on a busy chat page, run by hand: `node perf.mjs [rounds]`.
//
// The page changes its title and appends a message 50 times a second for 30 virtual
// seconds, beside three same-origin frames that change at a lower rate. Each round
// measures three kinds, in a rotating order: without the page script, with it, and with
// only an observer that watches the title and the body as the page script does but does
// nothing (what any watcher of every change costs). Each kind is loaded twice and the
// renderer's ScriptDuration (CDP Performance metrics, thread time) read around:
// - the load itself, in real time: the one-time start (evaluating the script and its
//   start work). Not under the fake clock, which would add its own set-up to every frame
//   window the script touches;
// - the 30 virtual seconds of updates, under Playwright's clock, so every load runs the
//   same 1,500 updates (checked, in the frames too).
// The report gives medians of each round's differences to the loads without the script:
// per update, in percent of the page's own script time, and as a share of all main-thread
// work. The page's own script time includes the fake clock's timer machinery.
// As in the shell the script runs only in the top frame: init scripts reach every frame,
// so the frames get the text as a string that only the top frame evaluates.
// The figures are noisy on a busy machine: use several rounds.

import { launch, openPage, pageScript } from './harness.mjs';
import { startServer } from './server.mjs';

const ROUNDS = Number(process.argv[2] || 5);
const SECONDS = 30;
const UPDATES = SECONDS * 50;
const FRAME_UPDATES = SECONDS * 5;

const CHAT = `
<style>body{font:14px sans-serif;margin:0;display:grid;grid-template-columns:1fr 320px}
#list{height:100vh;overflow:auto;padding:8px}.msg{padding:6px 10px;margin:4px 0;border-radius:8px;background:#eef}
iframe{width:300px;height:30vh;border:1px solid #ccc}</style>
<div id="list"></div>
<aside><iframe src="/app/frame?1"></iframe><iframe src="/app/frame?2"></iframe><iframe src="/app/frame?3"></iframe></aside>
<script>
  var n = 0, list = document.getElementById('list');
  setInterval(function () {
    n++;
    document.title = '(' + Math.floor(n / 250) + ') Chat \\u00b7 ' + n + ' messages';
    var m = document.createElement('div');
    m.className = 'msg';
    m.innerHTML = '<b>Anna</b> <span>Message number ' + n + ' about the quarterly plan</span>';
    list.appendChild(m);
    if (list.childElementCount > 400) list.firstElementChild.remove();
    list.scrollTop = list.scrollHeight;
  }, 20);
</script>`;

const FRAME = `
<div id="feed"></div>
<script>
  var k = 0, feed = document.getElementById('feed');
  setInterval(function () {
    k++;
    document.title = '(2) Inbox \\u00b7 ' + k;
    var p = document.createElement('p');
    p.textContent = 'Update ' + k;
    feed.appendChild(p);
    if (feed.childElementCount > 100) feed.firstElementChild.remove();
  }, 200);
</script>`;

// Watches what the page script watches, from the same moment, and does nothing else.
const OBSERVER_ONLY = `if (window === window.top) document.addEventListener('DOMContentLoaded', function () {
  var o = new MutationObserver(function () {});
  var t = document.getElementsByTagName('title')[0];
  if (t) o.observe(t, { childList: true, characterData: true, subtree: true });
  o.observe(document.body, { subtree: true, childList: true, characterData: true });
});`;

// The server's pages are VEZA's to the page script.
const kindsFor = (server) => ({
  without: { script: false },
  with: { scriptSource: `if (window === window.top) (0, eval)(${JSON.stringify(pageScript(server.origin))});` },
  observer: { script: false, before: [OBSERVER_ONLY] },
});

const loaded = (page) => page.waitForFunction(() => [...document.querySelectorAll('iframe')].every((f) => f.contentDocument && f.contentDocument.readyState === 'complete'));

async function metrics(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
}

// Script time of loading the page, from a same-origin blank page (one renderer throughout).
async function measureStart(browser, server, kind) {
  const { page, context, close } = await openPage(browser, kindsFor(server)[kind]);
  try {
    await page.goto(server.origin + '/app/blank');
    const read = await metrics(context, page);
    const before = await read();
    await page.goto(server.origin + '/app/chat');
    await loaded(page);
    const after = await read();
    if (after.ScriptDuration < before.ScriptDuration) throw new Error('the metrics were reset during the load');
    return after.ScriptDuration - before.ScriptDuration;
  } finally {
    await close();
  }
}

async function measureUpdates(browser, server, kind) {
  const { page, context, close } = await openPage(browser, { clock: true, ...kindsFor(server)[kind] });
  try {
    await page.goto(server.origin + '/app/chat');
    await loaded(page);
    const read = await metrics(context, page);
    const before = await read();
    await page.clock.runFor(SECONDS * 1000);
    const after = await read();
    const counts = await page.evaluate(() => [n, ...Array.from({ length: frames.length }, (_, i) => frames[i].k)]);
    if (counts.join() !== [UPDATES, FRAME_UPDATES, FRAME_UPDATES, FRAME_UPDATES].join()) {
      throw new Error(`expected ${UPDATES} updates and ${FRAME_UPDATES} in each frame, saw ${counts.join(', ')}`);
    }
    return { script: after.ScriptDuration - before.ScriptDuration, task: after.TaskDuration - before.TaskDuration };
  } finally {
    await close();
  }
}

async function measure(browser, server, kind) {
  return { start: await measureStart(browser, server, kind), ...(await measureUpdates(browser, server, kind)) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch();
const server = await startServer();
server.page('/app/blank', { title: 'Blank', body: '' });
server.page('/app/chat', { title: 'Chat', body: CHAT });
server.page('/app/frame', { title: 'Inbox', body: FRAME });
try {
  await measure(browser, server, 'with'); // warm-up
  const kinds = Object.keys(kindsFor(server));
  const runs = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let r = 0; r < ROUNDS; r++) {
    for (let i = 0; i < kinds.length; i++) {
      const kind = kinds[(i + r) % kinds.length];
      runs[kind].push(await measure(browser, server, kind));
    }
  }
  const ms = (x) => (x * 1000).toFixed(1) + ' ms';
  const us = (x) => (x * 1e6).toFixed(1) + ' \u00b5s';
  const base = runs.without;
  console.log(`${ROUNDS} rounds of ${SECONDS} virtual seconds, ${UPDATES} updates each`);
  for (const kind of kinds) {
    console.log(`script time ${kind.padEnd(8)} ${ms(median(runs[kind].map((m) => m.script))).padStart(9)} (runs: ${runs[kind].map((m) => ms(m.script)).join(', ')})`);
  }
  const task = median(base.map((m) => m.task));
  console.log(`main-thread task time without: ${ms(task)}`);
  for (const kind of ['with', 'observer']) {
    const diff = median(runs[kind].map((m, r) => m.script - base[r].script));
    const ratio = median(runs[kind].map((m, r) => m.script / base[r].script - 1));
    const start = median(runs[kind].map((m, r) => m.start - base[r].start));
    console.log(`${kind === 'with' ? 'page script' : 'observer only'}: extra script time ${(ratio * 100).toFixed(1)} % of the page's own, ` +
      `${us(diff / UPDATES)} per update, ${(diff / task * 100).toFixed(2)} % of main-thread work; one-time start ${ms(start)}`);
  }
} finally {
  await browser.close();
  await server.close();
}
