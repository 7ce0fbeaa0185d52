// The stand-in server itself: HTTPS with its test certificate, files, and the control
// routes that tests in other processes use.

import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { HERE } from './harness.mjs';
import { startServer } from './server.mjs';

// `url` may carry a raw path that a URL parser would normalise.
function get(url, ca) {
  const m = /^https:\/\/([^:/]+):(\d+)(.*)$/.exec(url);
  return new Promise((resolve, reject) => {
    https.get({ host: m[1], port: Number(m[2]), path: m[3], ca }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

test('HTTPS with the generated certificate, pages, files under root and probes', async () => {
  const root = mkdtempSync(join(tmpdir(), 'talven-root-'));
  writeFileSync(join(root, 'setup.exe'), Buffer.from([1, 2, 3]));
  const srv = await startServer({ https: true, root });
  try {
    const ca = readFileSync(srv.cert);
    assert.match(srv.origin, /^https:\/\/127\.0\.0\.1:\d+$/);
    srv.page('/employee-dashboard', { status: 503, title: 'Down', body: 'x' });
    const page = await get(srv.origin + '/employee-dashboard', ca);
    assert.equal(page.status, 503);
    assert.match(page.body.toString(), /<title>Down<\/title>/);
    const file = await get(srv.origin + '/setup.exe', ca);
    assert.deepEqual([file.status, [...file.body]], [200, [1, 2, 3]]);
    assert.equal((await get(srv.origin + '/%2E%2E%2Fetc%2Fpasswd', ca)).status, 404, 'nothing outside root');
    srv.probe.answer(502);
    assert.equal((await get(srv.origin + '/?_tp=1', ca)).status, 502);
    const wav = await get(srv.origin + '/media/short.wav', ca);
    assert.equal(wav.body.length, 44 + 5 * 8000);
    assert.equal(srv.hits('/employee-dashboard'), 1);
    assert.ok(execFileSync('openssl', ['x509', '-in', srv.cert, '-noout', '-text']).toString().includes('IP Address:127.0.0.1'));
  } finally {
    await srv.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('the command line prints its origin and obeys the control routes', async () => {
  const child = spawn(process.execPath, [join(HERE, 'server.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const line = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(String(d))));
    const { origin } = JSON.parse(line);
    await fetch(origin + '/__ctl/page?path=/x&status=500&title=Broken');
    assert.equal((await fetch(origin + '/x')).status, 500);
    await fetch(origin + '/__ctl/probe?hold=1');
    const held = fetch(origin + '/?_tp=5');
    for (;;) {
      const seen = await (await fetch(origin + '/__ctl/log')).json();
      if (seen.some((r) => r.url === '/?_tp=5')) break;
    }
    await fetch(origin + '/__ctl/probe?release=404');
    assert.equal((await held).status, 404);
    const log = await (await fetch(origin + '/__ctl/log')).json();
    assert.deepEqual(log.filter((r) => !r.path.startsWith('/__ctl/')).map((r) => r.url), ['/x', '/?_tp=5']);
  } finally {
    child.kill();
  }
});

test('a server that cannot listen leaves no certificate folder behind', async () => {
  // A temporary folder of its own: other servers may be making theirs meanwhile.
  const tmp = mkdtempSync(join(tmpdir(), 'talven-tmp-'));
  const saved = process.env.TMPDIR;
  process.env.TMPDIR = tmp;
  const busy = await startServer({ https: true });
  try {
    const before = readdirSync(tmp);
    await assert.rejects(startServer({ https: true, port: busy.port }), { code: 'EADDRINUSE' });
    assert.deepEqual(readdirSync(tmp), before);
  } finally {
    await busy.close();
    if (saved === undefined) delete process.env.TMPDIR; else process.env.TMPDIR = saved;
    rmSync(tmp, { recursive: true, force: true });
  }
});
