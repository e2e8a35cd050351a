// The page files themselves: which resources exist, what the pages refer to, their
// code page, that the script is ECMAScript 3, the rendered images and the converter.
'use strict';

const assert = require('node:assert/strict');
const { execFile, execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const acorn = require('acorn');
const { UI, convertPages, uiResourceNames, which } = require('./lib/harness');

const PAGES = ['index_NVQK.htm', 'main.htm', 'TW_detectAll.htm', 'TW_detect_update.htm', 'certinfo.htm', 'login.htm',
  'help.htm', 'about.htm', 'adimg.htm'];
const IMAGES = ['bg.png',
  'btn_envinfo_normal.png', 'btn_envinfo_hover.png', 'btn_check_normal.png', 'btn_check_hover.png',
  'btn_certinfo_normal.png', 'btn_certinfo_hover.png', 'btn_login_normal.png', 'btn_login_hover.png',
  'btn_help_normal.png', 'btn_help_hover.png', 'btn_check.png', 'btn_fix.png', 'tab_normal.png', 'tab_select.png',
  'icon_ok.png', 'icon_warning.png', 'icon_error.png', 'icon_error_1.png', 'icon_star.png',
  'KS480Auto.png', 'QKEY.png', 'QKEY_K71.png', 'computer.png', 'usbkey.png', 'cert.png', 'split_ukeycert.png',
  'personal.png', 'enterprise.png', 'help.png', 'tipicon_01.png', 'tipicon_02.png', 'information.png', 'loading.gif',
  'logo_html.ico', 'content_t.png', 'content_b.png', 'content_l.png', 'content_r.png', 'content_lt.png',
  'content_rt.png', 'content_lb.png', 'content_rb.png', 'content_main.png', 'ad1.png', 'ad2.png', 'ad3.png'];
// The key-type tag of key type 13 names a picture the program does not carry.
const NOT_CARRIED = ['ZKEY.png'];

const read = (name) => fs.readFileSync(path.join(UI, name), 'utf8');
const lower = (list) => list.map((n) => n.toLowerCase());

// Names of files that a page, the style sheet or the script refers to.
function references() {
  const refs = [];
  const add = (from, name) => refs.push({ from, name: name.split(/[?#]/)[0] });
  for (const page of PAGES) {
    const html = read(page);
    for (const m of html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/gi)) {
      if (m[1] !== '#' && !/^[a-z]+:/i.test(m[1])) add(page, m[1]);
    }
    for (const m of html.matchAll(/url\(\s*([^)\s]+)\s*\)/gi)) add(page, m[1]);
  }
  for (const m of read('tarnwick.css').matchAll(/url\(\s*([^)\s]+)\s*\)/gi)) add('tarnwick.css', m[1]);
  for (const m of read('TW.js').matchAll(/["']([A-Za-z0-9_]+\.(?:htm|js|css|png|gif|ico))["]/g)) add('TW.js', m[1]);
  return refs;
}

// Inline scripts and event handlers of a page, each as a program of its own.
function inlineScripts(html) {
  const out = [];
  for (const m of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) {
    if (m[1].trim()) out.push(m[1]);
  }
  for (const m of html.matchAll(/\son[a-z]+\s*=\s*"([^"]*)"/gi)) out.push(`(function () { ${m[1]} });`);
  return out;
}

test('ui holds every page, the script, the style sheet and every image, and nothing more', () => {
  const want = [...PAGES, 'TW.js', 'tarnwick.css', ...IMAGES].sort();
  assert.equal(new Set(want).size, want.length);
  assert.deepEqual(uiResourceNames(), want);
});

test('every file the pages, style sheet and script refer to is among the resources', () => {
  const have = new Set(lower(uiResourceNames()));
  const refs = references();
  assert.ok(refs.length > 60, 'references found');
  const missing = refs.filter((r) => !have.has(r.name.toLowerCase()) && !NOT_CARRIED.includes(r.name));
  assert.deepEqual(missing, []);
  // the script is loaded by every page but the help page, the style sheet by all
  for (const page of PAGES) {
    const html = read(page);
    assert.equal(/<script[^>]+src="TW\.js"/.test(html), page !== 'help.htm', `${page} and TW.js`);
    assert.match(html, /<link[^>]+href="tarnwick\.css"/, `${page} links the style sheet`);
  }
  // about and adimg are linked from no page
  const linked = refs.filter((r) => PAGES.includes(r.from)).map((r) => r.name);
  assert.ok(!linked.includes('about.htm') && !linked.includes('adimg.htm'));
});

test('pages, script and style sheet are code page 936 in the program and the pages declare gb2312', () => {
  const dir = convertPages();
  try {
    const gbk = new TextDecoder('gbk', { fatal: true });
    for (const name of [...PAGES, 'TW.js', 'tarnwick.css']) {
      const held = fs.readFileSync(path.join(dir, name));
      assert.equal(gbk.decode(held), read(name), `${name} decodes as code page 936 to its source`);
      assert.notDeepEqual(held, fs.readFileSync(path.join(UI, name)), `${name} is converted`);
      if (name.endsWith('.htm')) {
        const head = gbk.decode(held).split('</head>')[0];
        assert.match(head, /<meta http-equiv="Content-Type" content="text\/html; charset=gb2312">/, name);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the script and every inline script parse as ECMAScript 3', () => {
  const es3 = (src, where) => {
    try {
      acorn.parse(src, { ecmaVersion: 3, allowReserved: 'never' });
    } catch (e) {
      assert.fail(`${where}: ${e.message}`);
    }
  };
  es3(read('TW.js'), 'TW.js');
  let handlers = 0;
  for (const page of PAGES) {
    for (const src of inlineScripts(read(page))) {
      es3(src, page);
      handlers++;
    }
  }
  assert.ok(handlers >= 15, 'inline scripts found');
});

test('the script uses nothing that old Internet Explorer lacks', () => {
  const banned = ['addEventListener', 'removeEventListener', 'JSON.', 'textContent', 'classList', 'querySelector',
    '.forEach(', '.map(', '.filter(', '.trim(', 'Object.keys', 'Object.create', 'Array.isArray',
    'Date.now', '.bind(', 'getElementsByClassName', '"use strict"', "'use strict'"];
  const sources = [['TW.js', read('TW.js')], ...PAGES.map((p) => [p, inlineScripts(read(p)).join('\n')])];
  for (const [where, src] of sources) {
    const code = src.replace(/\/\/.*$/gm, '');
    for (const word of banned) assert.ok(!code.includes(word), `${where} uses ${word}`);
  }
});

test('the only outside addresses are the edition values in the script, under .example', () => {
  const urls = [];
  for (const name of [...PAGES, 'TW.js', 'tarnwick.css']) {
    for (const m of read(name).matchAll(/https?:\/\/[^\s"')]+/g)) {
      if (!m[0].startsWith('http://www.w3.org/TR/html4/')) urls.push([name, m[0]]);
    }
  }
  assert.deepEqual(urls.map((u) => u[0]), ['TW.js', 'TW.js']);
  const edition = read('TW.js').match(/^var EDITION_[A-Z_]+ = "[^"]*";$/gm);
  assert.equal(edition.length, 2);
  for (const [, url] of urls) assert.match(new URL(url).hostname, /\.example$/);
});

test('the committed images are what the generator draws', () => {
  const r = spawnSync(which('python3') || 'python3', [path.join(UI, 'tools', 'make_images.py'), '--check'],
    { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

// The check on a small tree of its own (the tool works on the folders around it): a
// source edited without rendering again, a part never committed, a picture without source.
test('the image check names every picture that is not its source\'s rendering', async (t) => {
  const ROOT = path.dirname(UI);
  const files = ['ui/tools/make_images.py', 'ui/art/icon_ok.svg', 'ui/art/content.svg', 'ui/art/loading.svg',
    'ui/art/logo_html.svg', 'ui/icon_ok.png', 'ui/loading.gif', 'ui/logo_html.ico', 'res/Concierge.svg',
    'res/Concierge.ico', ...fs.readdirSync(UI).filter((n) => n.startsWith('content_')).map((n) => `ui/${n}`)];
  const edit = (dir, name, from, to) => {
    const file = path.join(dir, name);
    const text = fs.readFileSync(file, 'utf8');
    assert.notEqual(text.replace(from, to), text, `${name} holds ${from}`);
    fs.writeFileSync(file, text.replace(from, to));
  };
  const cases = [
    { name: 'nothing changed', change: () => {}, want: [] },
    { name: 'a colour of a plain picture, by one step', change: (d) => edit(d, 'ui/art/icon_ok.svg', '#5cc96f', '#5cc970'),
      want: ['differs from its source: ui/icon_ok.png'] },
    { name: 'one dot of one animation frame', change: (d) => edit(d, 'ui/art/loading.svg', 'fill-opacity=".314"', 'fill-opacity=".32"'),
      want: ['differs from its source: ui/loading.gif'] },
    { name: 'an icon image fewer', change: (d) => edit(d, 'ui/art/logo_html.svg', /.*id="size16".*\n/, ''),
      want: ['differs from its source: ui/logo_html.ico'] },
    { name: 'the program icon', change: (d) => edit(d, 'res/Concierge.svg', 'stroke-width="13"', 'stroke-width="12"'),
      want: ['differs from its source: res/Concierge.ico'] },
    { name: 'a part of a sheet not committed', change: (d) => fs.rmSync(path.join(d, 'ui/content_t.png')),
      want: ['not committed: ui/content_t.png'] },
    { name: 'a picture without a source', change: (d) => fs.copyFileSync(path.join(d, 'ui/icon_ok.png'), path.join(d, 'ui/stray.png')),
      want: ['has no source in ui/art: ui/stray.png'] },
  ];
  const runs = cases.map(async (c) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'concierge-art-check-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    for (const f of files) {
      fs.mkdirSync(path.join(dir, path.dirname(f)), { recursive: true });
      fs.copyFileSync(path.join(ROOT, f), path.join(dir, f));
    }
    c.change(dir);
    const r = await new Promise((resolve) => execFile(which('python3') || 'python3',
      [path.join(dir, 'ui', 'tools', 'make_images.py'), '--check'], (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr })));
    const problems = r.stdout.split('\n').filter((l) => /^(differs|not committed|has no source)/.test(l));
    assert.deepEqual(problems, c.want, `${c.name}: ${r.stdout}${r.stderr}`);
    assert.equal(r.status, c.want.length ? 1 : 0, c.name);
  });
  await Promise.all(runs);
});

test('the converter refuses what the program could not show and sets edition values', async (t) => {
  const src = fs.mkdtempSync(path.join(os.tmpdir(), 'concierge-ui-'));
  t.after(() => fs.rmSync(src, { recursive: true, force: true }));
  const page = (charset, body) => `<html><head><meta http-equiv="Content-Type" content="text/html; charset=${charset}">` +
    `</head><body>${body}</body></html>`;
  const cases = [
    { name: 'a page that declares no gb2312', file: 'a.htm', text: page('utf-8', '网银'), error: /declares no gb2312/ },
    { name: 'a character outside code page 936', file: 'b.htm', text: page('gb2312', '网银 😀'), error: /b\.htm:1: .* no code page 936 form/ },
    { name: 'a source that is not UTF-8', file: 'c.css', bytes: Buffer.from([0x62, 0xd6, 0xd0]), error: /not UTF-8/ },
    { name: 'an edition value the script lacks', file: 'TW.js', text: 'var X = "1";\n', set: ['EDITION_NONE=v'], error: /no single line/ },
    { name: 'an edition value with a quote', file: 'TW.js', text: 'var EDITION_A = "1";\n', set: ['EDITION_A=a"b'], error: /may hold no quote/ },
  ];
  for (const c of cases) {
    fs.writeFileSync(path.join(src, c.file), c.bytes || c.text);
    const args = (c.set || []).flatMap((s) => ['--set', s]);
    assert.throws(() => convertPages(args, [c.file], src), (e) => c.error.test(String(e.stderr)), c.name);
    fs.rmSync(path.join(src, c.file));
  }
  fs.writeFileSync(path.join(src, 'TW.js'), 'var EDITION_A = "http://a.example/";\nvar B = 1;\n');
  const out = convertPages(['--set', 'EDITION_A=http://bank.example/x/'], ['TW.js'], src);
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  assert.equal(fs.readFileSync(path.join(out, 'TW.js'), 'utf8'), 'var EDITION_A = "http://bank.example/x/";\nvar B = 1;\n');
});

test('the resource script names every file upper-case as type 23 in Chinese (PRC)', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'concierge-rc-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const rc = path.join(dir, 'pages.rc');
  execFileSync(which('python3') || 'python3', [path.join(UI, 'tools', 'make_resources.py'), '--source', UI,
    '--out', path.join(dir, 'pages'), '--rc', rc, ...uiResourceNames()]);
  const lines = fs.readFileSync(rc, 'utf8').split('\n').filter((l) => l && !l.startsWith('//'));
  assert.equal(lines[0], 'LANGUAGE 4, 2');
  const entries = lines.slice(1).map((l) => l.match(/^(\S+) 23 "(.*)"$/));
  assert.ok(entries.every(Boolean), 'one "NAME 23 path" line per file');
  assert.deepEqual(entries.map((m) => m[1]).sort(), uiResourceNames().map((n) => n.toUpperCase()).sort());
  for (const m of entries) assert.equal(path.basename(m[2]).toUpperCase(), m[1]);
});
