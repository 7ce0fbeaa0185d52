// Cost of the page script on a busy chat page, run by hand: `node perf.mjs [rounds]`.
//
// The page changes its title and appends a message 50 times a second for 30 virtual
// seconds, beside three same-origin frames that change at a lower rate. Each round
// measures the renderer's ScriptDuration (CDP Performance metrics, thread time) once
// without and once with the page script; the report gives the medians, the extra script
// time in percent of the page's own, per update, and as a share of all main-thread work.
// Virtual time comes from Playwright's clock, so every round runs the same 1,500 updates.
// The figures are noisy on a busy machine: use several rounds.

import { openPage, launch } from './harness.mjs';
import { startServer } from './server.mjs';

const ROUNDS = Number(process.argv[2] || 5);
const SECONDS = 30;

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

async function measure(browser, server, withScript) {
  const { page, context, close } = await openPage(browser, { clock: true, script: withScript });
  try {
    await page.goto(server.origin + '/app/chat');
    await page.waitForFunction(() => [...document.querySelectorAll('iframe')].every((f) => f.contentDocument && f.contentDocument.readyState === 'complete'));
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const before = await read();
    await page.clock.runFor(SECONDS * 1000);
    const after = await read();
    const messages = await page.evaluate(() => n);
    return { script: after.ScriptDuration - before.ScriptDuration, task: after.TaskDuration - before.TaskDuration, messages };
  } finally {
    await close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch();
const server = await startServer();
server.page('/app/chat', { title: 'Chat', body: CHAT });
server.page('/app/frame', { title: 'Inbox', body: FRAME });
try {
  await measure(browser, server, true); // warm-up
  const runs = { without: [], with: [] };
  for (let r = 0; r < ROUNDS; r++) {
    for (const [key, flag] of r % 2 ? [['with', true], ['without', false]] : [['without', false], ['with', true]]) {
      const m = await measure(browser, server, flag);
      if (m.messages !== SECONDS * 50) throw new Error(`expected ${SECONDS * 50} messages, saw ${m.messages}`);
      runs[key].push(m);
    }
  }
  const ms = (x) => (x * 1000).toFixed(1) + ' ms';
  const base = median(runs.without.map((m) => m.script));
  const hooked = median(runs.with.map((m) => m.script));
  console.log(`${ROUNDS} rounds of ${SECONDS} virtual seconds, ${SECONDS * 50} messages each`);
  console.log(`script time without the page script: ${ms(base)} (runs: ${runs.without.map((m) => ms(m.script)).join(', ')})`);
  console.log(`script time with the page script:    ${ms(hooked)} (runs: ${runs.with.map((m) => ms(m.script)).join(', ')})`);
  const task = median(runs.without.map((m) => m.task));
  console.log(`main-thread task time without:       ${ms(task)}`);
  console.log(`extra script time: ${((hooked / base - 1) * 100).toFixed(1)} % of the page's own script time, ` +
    `${((hooked - base) * 1e6 / (SECONDS * 50)).toFixed(1)} \u00b5s per update, ${((hooked - base) / task * 100).toFixed(2)} % of main-thread work`);
} finally {
  await browser.close();
  await server.close();
}
