// Test server that stands in for the VEZA server: pages with chosen status codes,
// titles and bodies, same-origin frames, generated media, a probe endpoint whose
// answers the caller controls, arbitrary files, over HTTP or HTTPS.
//
// Library use (Node):
//   import { startServer } from './server.mjs';
//   const srv = await startServer({ https: false, host: '127.0.0.1', port: 0, root: undefined });
//   srv.origin                       e.g. "http://127.0.0.1:40123"
//   srv.cert                         HTTPS only: path of the PEM certificate (self-signed for
//                                    localhost and 127.0.0.1, made with openssl at start)
//   srv.page(path, def)              serve `path` (without query) as a page; def is
//                                    { status=200, title='', body='', head='', headers={} }
//                                    or a function (req, res, url) that answers itself
//   srv.file(path, data, type)       serve fixed bytes under `path`
//   srv.hits(path)                   number of requests seen for `path` (query ignored)
//   srv.requests                     every request seen: { method, path, url, at }
//   srv.probe.answer(status)         answer every later probe at once with `status`
//   srv.probe.hold()                 keep later probes open until the test answers them
//   srv.probe.next()                 promise of the next probe (or one already waiting):
//                                    { url, respond(status), drop() }
//   srv.probe.count                  number of probes seen
//   srv.reset()                      forget pages, files, hits and probe settings
//   await srv.close()
//
// Built-in routes:
//   /?_tp=<ms>                       the reconnect screen's probe (controlled as above;
//                                    by default answered 200)
//   /page?status=&title=&body=       a page built from query parameters; `frames` is a
//                                    comma-separated list of frame URLs to embed
//   /media/silence.wav?s=<seconds>   a mono 8 kHz WAV of silence of that length
//   /media/short.wav, /media/long.wav  5 s and 30 s of silence
//   /__ctl/page?path=&status=&title=&body=   define a page (for callers in other processes)
//   /__ctl/probe?status=             answer later probes with `status`; `hold=1` holds them,
//                                    `release=<status>` answers every held probe
//   /__ctl/log                       JSON of the requests seen
//   /__ctl/reset                     as srv.reset()
//   anything else                    the file under `root` when given, else 404
//
// Command line (for native tests that need a stand-in server):
//   node server.mjs [--port N] [--host H] [--https] [--root DIR]
// prints one JSON line {"origin": ..., "cert": ...} and serves until killed.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.png': 'image/png', '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml', '.wav': 'audio/wav', '.txt': 'text/plain; charset=utf-8', '.exe': 'application/octet-stream',
  '.minisig': 'text/plain; charset=utf-8',
};

export function silenceWav(seconds, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + samples);
  buf.write('RIFF', 0, 'latin1');
  buf.writeUInt32LE(36 + samples, 4);
  buf.write('WAVEfmt ', 8, 'latin1');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20); // PCM
  buf.writeUInt16LE(1, 22); // mono
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate, 28);
  buf.writeUInt16LE(1, 32);
  buf.writeUInt16LE(8, 34); // unsigned 8-bit: silence is 128
  buf.write('data', 36, 'latin1');
  buf.writeUInt32LE(samples, 40);
  buf.fill(128, 44);
  return buf;
}

export function pageHtml({ title = '', body = '', head = '' } = {}) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;
}

function makeCert(dir) {
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'],
  { stdio: 'ignore' });
  return { key, cert };
}

export async function startServer({ https: secure = false, host = '127.0.0.1', port = 0, root } = {}) {
  const pages = new Map();
  const files = new Map();
  const requests = [];
  const media = new Map([['/media/short.wav', silenceWav(5)], ['/media/long.wav', silenceWav(30)]]);
  const probe = {
    status: 200,
    holding: false,
    waiting: [], // probes held open, oldest first
    takers: [], // next() calls waiting for a probe
    count: 0,
    answer(status) { this.status = status; this.holding = false; },
    hold() { this.holding = true; },
    next() {
      const ready = this.waiting.shift();
      if (ready) return Promise.resolve(ready);
      return new Promise((res) => this.takers.push(res));
    },
  };

  function respondProbe(req, res, url) {
    probe.count++;
    const held = {
      url,
      respond(status) {
        if (res.writableEnded || res.destroyed) return;
        res.writeHead(status, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
        res.end(String(status));
      },
      drop() { res.destroy(); },
    };
    if (!probe.holding) {
      held.respond(probe.status);
      const taker = probe.takers.shift();
      if (taker) taker(held);
      return;
    }
    const taker = probe.takers.shift();
    if (taker) taker(held);
    else probe.waiting.push(held);
  }

  function sendPage(res, def) {
    const headers = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store', ...(def.headers || {}) };
    res.writeHead(def.status || 200, headers);
    res.end(pageHtml(def));
  }

  function control(res, url) {
    const q = url.searchParams;
    const name = url.pathname.slice('/__ctl/'.length);
    if (name === 'page') {
      pages.set(q.get('path'), { status: Number(q.get('status') || 200), title: q.get('title') || '', body: q.get('body') || '', head: q.get('head') || '' });
    } else if (name === 'probe') {
      if (q.has('status')) probe.answer(Number(q.get('status')));
      if (q.get('hold') === '1') probe.hold();
      if (q.has('release')) {
        const status = Number(q.get('release'));
        probe.holding = false;
        for (const held of probe.waiting.splice(0)) held.respond(status);
      }
    } else if (name === 'log') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(requests));
      return;
    } else if (name === 'reset') {
      api.reset();
    } else {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(204).end();
  }

  function handle(req, res) {
    // One request per connection: a browser resends a request whose reused connection
    // was dropped, which would hide a dropped probe.
    res.shouldKeepAlive = false;
    const url = new URL(req.url, 'http://x');
    requests.push({ method: req.method, path: url.pathname, url: req.url, at: Date.now() });
    if (url.pathname.startsWith('/__ctl/')) return control(res, url);
    if (url.pathname === '/' && url.searchParams.has('_tp')) return respondProbe(req, res, req.url);
    const page = pages.get(url.pathname);
    if (typeof page === 'function') return page(req, res, url);
    if (page) return sendPage(res, page);
    const fixed = files.get(url.pathname);
    if (fixed) {
      res.writeHead(200, { 'content-type': fixed.type, 'content-length': fixed.data.length });
      return res.end(fixed.data);
    }
    if (url.pathname === '/page') {
      const q = url.searchParams;
      const frames = (q.get('frames') || '').split(',').filter(Boolean)
        .map((src) => `<iframe src="${src.replace(/"/g, '&quot;')}"></iframe>`).join('');
      return sendPage(res, { status: Number(q.get('status') || 200), title: q.get('title') || '', body: (q.get('body') || '') + frames });
    }
    if (url.pathname === '/media/silence.wav' || media.has(url.pathname)) {
      const data = media.get(url.pathname) || silenceWav(Number(url.searchParams.get('s') || 1));
      res.writeHead(200, { 'content-type': 'audio/wav', 'content-length': data.length, 'accept-ranges': 'none' });
      return res.end(data);
    }
    if (root) {
      const base = resolve(root);
      const target = normalize(join(base, decodeURIComponent(url.pathname)));
      if (target === base || target.startsWith(base + sep)) {
        try {
          if (statSync(target).isFile()) {
            const data = readFileSync(target);
            res.writeHead(200, { 'content-type': TYPES[extname(target).toLowerCase()] || 'application/octet-stream', 'content-length': data.length });
            return res.end(data);
          }
        } catch {}
      }
    }
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  }

  let certDir = null;
  let server;
  let cert = null;
  if (secure) {
    certDir = mkdtempSync(join(tmpdir(), 'talven-cert-'));
    const made = makeCert(certDir);
    cert = made.cert;
    server = https.createServer({ key: readFileSync(made.key), cert: readFileSync(made.cert) }, handle);
  } else {
    server = http.createServer(handle);
  }
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  try {
    await new Promise((res, rej) => { server.once('error', rej); server.listen(port, host, res); });
  } catch (e) {
    // A busy port: the certificate's folder goes with the server that never was.
    if (certDir) rmSync(certDir, { recursive: true, force: true });
    throw e;
  }

  const api = {
    origin: `${secure ? 'https' : 'http'}://${host}:${server.address().port}`,
    port: server.address().port,
    cert,
    requests,
    probe,
    page(path, def) { pages.set(path, def); return api; },
    file(path, data, type = 'application/octet-stream') { files.set(path, { data: Buffer.from(data), type }); return api; },
    hits(path) { return requests.filter((r) => r.path === path).length; },
    reset() {
      pages.clear();
      files.clear();
      requests.length = 0;
      for (const held of probe.waiting.splice(0)) held.drop();
      probe.takers.length = 0;
      probe.status = 200;
      probe.holding = false;
      probe.count = 0;
    },
    async close() {
      for (const held of probe.waiting.splice(0)) held.drop();
      for (const s of sockets) s.destroy();
      await new Promise((res) => server.close(res));
      if (certDir) rmSync(certDir, { recursive: true, force: true });
    },
  };
  return api;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
  const srv = await startServer({
    https: args.includes('--https'),
    host: opt('--host') || '127.0.0.1',
    port: Number(opt('--port') || 0),
    root: opt('--root'),
  });
  process.stdout.write(JSON.stringify({ origin: srv.origin, cert: srv.cert }) + '\n');
  const stop = () => srv.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
