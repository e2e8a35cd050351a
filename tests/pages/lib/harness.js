// Test harness of the page tests: the pages as the program carries them (converted
// to code page 936 by the build's own script), served from 127.0.0.1, shown in the
// system's headless Chromium, with a stand-in for the program's window.external.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const UI = path.join(ROOT, 'ui');
const SCREENSHOTS = path.join(ROOT, 'build', 'pages');
const RESOURCE_EXT = /\.(htm|js|css|png|gif|ico)$/i;

function which(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) { /* next */ }
  }
  return null;
}

function uiResourceNames() {
  return fs.readdirSync(UI).filter((n) => RESOURCE_EXT.test(n) && fs.statSync(path.join(UI, n)).isFile()).sort();
}

// Runs the build's converter; returns the folder with the bytes the program holds.
function convertPages(extraArgs = [], names = uiResourceNames(), source = UI) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'concierge-pages-'));
  execFileSync(which('python3') || 'python3',
    [path.join(UI, 'tools', 'make_resources.py'), '--source', source, '--out', out, ...extraArgs, ...names],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  return out;
}

const MIME = {
  '.htm': 'text/html', '.js': 'application/javascript', '.css': 'text/css',
  '.png': 'image/png', '.gif': 'image/gif', '.ico': 'image/x-icon',
};

// A static server of one folder. No charset in the headers: the pages' own
// declaration decides, as it does in the program's res: pages.
function serve(dir) {
  const log = { requests: [], missing: [] };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^\/+/, '');
    log.requests.push(name);
    const file = path.join(dir, name);
    if (name.includes('/') || name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      log.missing.push(name);
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(name).toLowerCase()] || 'application/octet-stream',
      'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}/`, log,
        close: () => new Promise((r) => server.close(r)) });
    });
  });
}

async function launch() {
  const executablePath = which('chromium') || which('chromium-browser');
  if (!executablePath) {
    throw new Error('chromium is not on PATH (tools/setup.sh installs it)');
  }
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  return chromium.launch({ executablePath, args, headless: true });
}

// The program's external object as the page sees it: reading QAVSysCall is true,
// calling it records the command in the start page and answers as the program does.
function standInExternal() {
  const record = function (n, name) {
    const top = window.top;
    (top.__qavCalls = top.__qavCalls || []).push({
      n, name: typeof name === 'string' ? name : Object.prototype.toString.call(name),
      frame: window === top ? 'top' : window.name,
    });
    return n === 2 || n === 3 || n === 4 ? '' : 'PARM ERR';
  };
  Object.defineProperty(window, 'external', { configurable: true, value: { QAVSysCall: record } });
}

// One browser and one server for a test file; a fresh page per test.
class Session {
  static async start() {
    const s = new Session();
    s.dir = convertPages();
    s.server = await serve(s.dir);
    s.browser = await launch();
    return s;
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) await this.server.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // Runs fn on a freshly opened page (as open) and closes it again; the page must not
  // have raised a script error.
  async withPage(options, fn) {
    const v = await this.open(options);
    try {
      await fn(v);
      v.assertNoScriptErrors();
    } finally {
      await v.close();
    }
  }

  // Opens the start page; inside: true puts the stand-in external in every frame.
  async open({ inside = true, page: file = 'index_NVQK.htm', clock } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 708, height: 497 } });
    // nothing leaves this machine: a new window to the bank gets a stand-in page
    await context.route((url) => !url.href.startsWith(this.server.base),
      (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>bank</p>' }));
    if (inside) await context.addInitScript(standInExternal);
    const page = await context.newPage();
    if (clock) await page.clock.setFixedTime(clock);  // the pages read the time of a run
    const view = new PageView(page, context);
    await page.goto(this.server.base + file, { waitUntil: 'load' });
    return view;
  }
}

class PageView {
  constructor(page, context) {
    this.page = page;
    this.context = context;
    this.dialogs = [];
    this.errors = [];
    page.on('dialog', (d) => { this.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    page.on('pageerror', (e) => this.errors.push(String(e)));
  }

  async close() {
    await this.context.close();
  }

  frame(name) {
    const f = this.page.frame({ name });
    assert.ok(f, `no frame ${name}`);
    return f;
  }

  // Commands the page sent to the program, in order.
  async calls() {
    return this.page.evaluate(() => (window.__qavCalls || []).map((c) => [c.n, c.name]));
  }

  async clearCalls() {
    await this.page.evaluate(() => { window.__qavCalls = []; });
  }

  // Delivers result triples one at a time, as the program does.
  async send(funcName, triples) {
    await this.page.evaluate(([f, list]) => {
      for (const [id, value] of list) window.ReceiveMsgFromC(f, id, value);
    }, [funcName, triples]);
  }

  async global(name) {
    return this.page.evaluate((n) => window[n], name);
  }

  // Facts of one element in the start page or a frame.
  async el(id, frameName) {
    const where = frameName ? this.frame(frameName) : this.page.mainFrame();
    return where.evaluate((i) => {
      const e = document.getElementById(i);
      if (!e) return null;
      let shown = true;
      for (let p = e; p && p.nodeType === 1; p = p.parentElement) {
        if (p.style.display === 'none') shown = false;
      }
      // the text as written, with a line break for each <br>
      const copy = e.cloneNode(true);
      for (const br of [...copy.getElementsByTagName('br')]) br.replaceWith('\n');
      return { html: e.innerHTML, text: copy.textContent, cls: e.className, shown, display: e.style.display,
        visibility: e.style.visibility, width: e.style.width, src: e.getAttribute('src'),
        children: e.children.length };
    }, id);
  }

  async click(selector, frameName) {
    const where = frameName ? this.frame(frameName) : this.page.mainFrame();
    await where.click(selector);
  }

  assertNoScriptErrors() {
    assert.deepEqual(this.errors, [], 'script errors on the page');
  }
}

module.exports = { ROOT, UI, SCREENSHOTS, Session, convertPages, launch, serve, uiResourceNames, which };
