// Shared fixtures of the page tests: Debian's Chromium through playwright-core, the
// test server, and a main-window page set up as the shell sets it up: a command bridge
// installed before the page script, both only in the top frame.

import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const HERE = dirname(fileURLToPath(import.meta.url));
export const ROOT = join(HERE, '../..');
const SOURCE = readFileSync(join(ROOT, 'src/scripts/main-page.js'), 'utf8');

// The page script as the shell hands it over, with `origin` written in as the VEZA origin.
export function pageScript(origin) {
  return SOURCE.replaceAll('"@VEZA_ORIGIN@"', JSON.stringify(origin));
}

// The VEZA origin of the pages the tests open: the test server's, once setup() started it.
let vezaOrigin = null;

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Without a runtime folder of its own, Chromium's audio client leaves a
// "pulse-*" folder in the temporary folder; this one goes with the browser.
export async function launch() {
  const runtime = mkdtempSync(join(tmpdir(), 'veza-chromium-runtime-'));
  chmodSync(runtime, 0o700);
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  try {
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, env });
    browser.on('disconnected', () => rmSync(runtime, { recursive: true, force: true }));
    return browser;
  } catch (e) {
    rmSync(runtime, { recursive: true, force: true });
    throw e;
  }
}

// The recording bridge. `plan` maps a command to how its call ends: "resolve" (default),
// "reject", "throw" (invoke throws at once), "none" (invoke returns no promise) or
// "hang" (never settles). Calls are kept in window.__ipcLog of the top document.
function installBridge({ plan, label, hasLabel }) {
  if (window !== window.top) return;
  const log = [];
  Object.defineProperty(window, '__ipcLog', { value: log });
  Object.defineProperty(window, '__ipcPlan', { value: plan });
  const metadata = hasLabel ? { currentWindow: { label } } : {};
  window.__SHELL_IPC__ = {
    metadata,
    invoke(cmd, args) {
      log.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)), argc: arguments.length, at: Date.now() });
      const mode = plan[cmd] || 'resolve';
      if (mode === 'throw') throw new Error('bridge down');
      if (mode === 'none') return undefined;
      if (mode === 'reject') return Promise.reject(new Error('refused'));
      if (mode === 'hang') return new Promise(() => {});
      return Promise.resolve(null);
    },
  };
}

function keepEntries() {
  const real = performance;
  Object.defineProperty(window, '__realPerformance', { value: real });
}
function restoreEntries() {
  const real = window.__realPerformance;
  if (real && performance !== real) performance.getEntriesByType = real.getEntriesByType.bind(real);
}

const topOnly = (script) => `if (window === window.top) {\n${script}\n}`;

// Opens a fresh context and page. Options:
//   bridge: false to leave __SHELL_IPC__ out; plan and label as for installBridge
//   before: init scripts (functions or source) that run before the bridge and the page script
//   script: false to leave the page script out
//   scriptSource: the init script text to use in place of the page script
//   veza: the VEZA origin the page script is given (default: the test server's)
//   clock: true to install Playwright's fake clock before the first navigation
//   viewport, reducedMotion: passed to the context
export async function openPage(browser, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1280, height: 800 },
    reducedMotion: opts.reducedMotion || 'no-preference',
  });
  // The fake clock swaps window.performance for an object without navigation entries;
  // keep the real entries reachable so that response statuses still read as in the shell.
  if (opts.clock) await context.addInitScript(keepEntries);
  for (const before of opts.before || []) await context.addInitScript(before);
  if (opts.bridge !== false) {
    await context.addInitScript(installBridge, {
      plan: opts.plan || {},
      label: opts.label === undefined ? 'main' : opts.label,
      hasLabel: opts.label !== null,
    });
  }
  if (opts.script !== false) {
    await context.addInitScript({ content: opts.scriptSource || topOnly(pageScript(opts.veza || vezaOrigin)) });
  }
  const page = await context.newPage();
  if (opts.clock) {
    // Paused: virtual time moves only through runFor / fastForward. The clock runs
    // in real time until the pause, and every later document replays both steps:
    // the pause lies an hour on, so that a slow or busy machine never passes it first.
    await page.clock.install({ time: new Date('2026-03-02T09:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-02T10:00:00Z'));
    await context.addInitScript(restoreEntries);
  }
  const calls = async (cmd) => {
    const log = await page.evaluate(() => window.__ipcLog || []);
    return cmd ? log.filter((c) => c.cmd === cmd) : log;
  };
  return { context, page, calls, close: () => context.close() };
}

// One browser and one server per test file.
export async function setup() {
  const browser = await launch();
  const server = await startServer();
  vezaOrigin = server.origin;
  return { browser, server, async teardown() { await browser.close(); await server.close(); } };
}

export const ATTENTION = 'plugin:window|request_user_attention';

// Real-time polling for effects that leave the page (network answers, navigations);
// virtual time is only ever moved by the clock API.
export async function until(fn, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A test with a time limit, so that a stuck browser fails the test instead of the run.
export function it(name, fn) {
  return test(name, { timeout: 90_000 }, fn);
}
