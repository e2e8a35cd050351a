// The start page: opening it with and without the program, the command senders,
// the toolbar, the frame blocks, the routing of result triples and the help page.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { Session } = require('./lib/harness');

const BLOCKS = ['envinfo', 'check', 'update_driver', 'certinfo', 'login', 'help'];
let s;
before(async () => { s = await Session.start(); });
after(async () => { await s.stop(); });

async function shownBlocks(v) {
  const shown = [];
  for (const b of BLOCKS) if ((await v.el(`divframe_${b}`)).shown) shown.push(b);
  return shown;
}

test('opened without the program: the alert once and no command', () => s.withPage({ inside: false }, async (v) => {
  assert.deepEqual(v.dialogs, ['请使用Morvale银行网银助手打开此文件！']);
  assert.equal(await v.global('bIsDetector'), false);
  assert.deepEqual(await shownBlocks(v), ['envinfo']);
  // the check button shows its block but neither prepares nor sends a check
  await v.click('#tbb_2');
  assert.deepEqual(await shownBlocks(v), ['check']);
  assert.equal((await v.el('topInfo4')).cls, 'tip');
  assert.equal(await v.page.evaluate(() => typeof QAV_SysCall(2, 'CheckAll')), 'undefined');
  assert.equal((await v.el('notice_check', 'mainframe2')).shown, true);
  assert.deepEqual(v.dialogs.length, 1);
  assert.deepEqual(await v.calls(), []);
}));

test('inside the program: GetEnvInfo is sent once on load, the environment block shown', () => s.withPage({}, async (v) => {
  assert.deepEqual(v.dialogs, []);
  assert.equal(await v.global('bIsDetector'), true);
  assert.deepEqual(await v.calls(), [[1, 'GetEnvInfo']]);
  assert.deepEqual(await shownBlocks(v), ['envinfo']);
  assert.equal((await v.el('tbb_1')).cls, 'tbb_1_hover');
  assert.equal((await v.el('pt_1')).shown, true);
  assert.deepEqual(await v.el('ptb_1_1').then((e) => [e.cls, e.display]), ['ptb_select', 'none']);
}));

test('QAV_SysCall takes one or two arguments and passes an empty object for a missing name', () => s.withPage({}, async (v) => {
  await v.clearCalls();
  const answers = await v.page.evaluate(() => [QAV_SysCall(5), QAV_SysCall(2, 'CheckAll'), QAV_SysCall(),
    QAV_SysCall(1, 'GetEnvInfo', 3)]);
  assert.deepEqual(answers, ['PARM ERR', '', undefined, undefined]);
  assert.deepEqual(await v.calls(), [[5, '[object Object]'], [2, 'CheckAll']]);
  assert.deepEqual(v.dialogs, ['参数不正确，您应该传递一到两个参数！', '参数不正确，您应该传递一到两个参数！']);
}));

test('toolbar buttons select themselves, show their block and send their command', () => s.withPage({}, async (v) => {
  const cases = [
    { n: 2, block: 'check', calls: [[2, 'CheckAll']] },
    { n: 3, block: 'certinfo', calls: [[5, 'GetUSBKeyInfo']] },
    { n: 4, block: 'login', calls: [] },
    { n: 5, block: 'help', calls: [] },
    { n: 1, block: 'envinfo', calls: [] },
  ];
  for (const c of cases) {
    await v.clearCalls();
    await v.click(`#tbb_${c.n}`);
    assert.deepEqual(await shownBlocks(v), [c.block], `button ${c.n}`);
    assert.deepEqual(await v.calls(), c.calls, `button ${c.n} commands`);
    for (let i = 1; i <= 5; i++) {
      const selected = i === c.n;
      assert.equal((await v.el(`tbb_${i}`)).cls, selected ? `tbb_${i}_hover` : `tbb_${i}`, `tbb_${i}`);
      assert.equal((await v.el(`pt_${i}`)).shown, selected, `pt_${i}`);
    }
    assert.deepEqual(await v.el(`ptb_${c.n}_1`).then((e) => [e.cls, e.display]), ['ptb_select', 'none']);
  }
}));

test('the check block buttons send a check, an update and a repair', () => s.withPage({}, async (v) => {
  await v.click('#tbb_2');
  const buttons = [['系统检测', [2, 'CheckAll']], ['在线更新', [4, 'UpdateDriver']], ['一键修复', [3, 'RepairAll']]];
  for (const [text, call] of buttons) {
    await v.clearCalls();
    await v.page.evaluate(() => { document.getElementById('topBtn4').style.display = ''; });
    await v.page.click(`#topBtn4 >> text=${text}`);
    assert.deepEqual(await v.calls(), [call], text);
  }
}));

test('ReceiveMsgFromC routes each function name to its handler and ignores others', () => s.withPage({}, async (v) => {
  // replace every handler by a recorder in the window where the router finds it
  await v.page.evaluate(() => {
    window.__routed = [];
    const spy = (w, name) => { w[name] = function (a, b) { window.__routed.push([name, a, b]); }; };
    spy(window, 'WriteEnvInfoResault');
    spy(window, 'DeviceChangeResault');
    spy(window, 'WriteUSBKeyInfoResault');
    spy(window.frames.mainframe2, 'addResult');
    spy(window.frames.mainframe2, 'addResult_up');
  });
  const table = [
    ['GetEnvInfo', 'WriteEnvInfoResault'],
    ['DeviceChange', 'DeviceChangeResault'],
    ['CheckAll', 'addResult'],
    ['RepairAll', 'addResult'],
    ['UpdateDriver', 'addResult_up'],
    ['GetUSBKeyInfo', 'WriteUSBKeyInfoResault'],
    ['getenvinfo', null],
    ['Unknown', null],
    ['', null],
  ];
  for (const [funcName, handler] of table) {
    await v.page.evaluate(() => { window.__routed = []; });
    const result = await v.page.evaluate((f) => ReceiveMsgFromC(f, 'ID1', 'value'), funcName);
    assert.equal(result, undefined);
    const routed = await v.page.evaluate(() => window.__routed);
    assert.deepEqual(routed, handler ? [[handler, 'ID1', 'value']] : [], funcName);
  }
}));

test('every page loads without a script error or a missing file', async () => {
  for (const page of ['index_NVQK.htm', 'main.htm', 'TW_detectAll.htm', 'TW_detect_update.htm', 'certinfo.htm',
    'login.htm', 'help.htm', 'about.htm', 'adimg.htm']) {
    s.server.log.missing.length = 0;
    await s.withPage({ page }, async () => {
      assert.deepEqual(s.server.log.missing.filter((n) => n !== 'favicon.ico'), [], page);
    });
  }
});

test('the help page opens one answer at a time', () => s.withPage({}, async (v) => {
  await v.click('#tbb_5');
  const open = async () => {
    const out = [];
    for (let i = 1; i <= 7; i++) if ((await v.el(`faq_a_${i}`, 'mainframe6')).shown) out.push(i);
    return out;
  };
  assert.deepEqual(await open(), []);
  const steps = [[3, [3]], [7, [7]], [7, []], [1, [1]], [2, [2]]];
  for (const [q, want] of steps) {
    await v.click(`#faq_q_${q}`, 'mainframe6');
    assert.deepEqual(await open(), want, `after question ${q}`);
  }
  const text = await v.frame('mainframe6').evaluate(() => document.body.textContent);
  for (const t of ['Windows 2000', 'Windows 10', 'IE 8', 'IE 11', '32位和64位', '一键修复', 'repair.exe',
    'Documents and Settings', 'AppData\\Local\\Temp', '下载中心', '安装指南']) {
    assert.ok(text.includes(t), t);
  }
}));

test('the start page is 708 by 497 without scroll bars, its frames 19 pixels from the left', () => s.withPage({}, async (v) => {
  const body = await v.page.evaluate(() => {
    const cs = getComputedStyle(document.body);
    return [document.body.className, document.body.offsetWidth, document.body.offsetHeight, cs.overflow,
      cs.backgroundImage.replace(/^.*\//, ''), cs.fontSize, cs.fontFamily.split(',')[0], cs.color];
  });
  assert.deepEqual(body, ['main', 708, 497, 'hidden', 'bg.png")', '12px', 'Tahoma', 'rgb(0, 41, 130)']);
  const toolbar = await v.page.evaluate(() => document.getElementById('tbb_1').offsetHeight);
  assert.equal(toolbar, 40);
  // every frame outside the check block is 360 high, the update block's too
  const frames = [['envinfo', 1, 360], ['check', 2, 260], ['update_driver', 3, 360], ['certinfo', 4, 360],
    ['login', 5, 360], ['help', 6, 360]];
  for (const [block, n, height] of frames) {
    await v.page.evaluate((b) => ShowDivFrame(b), block);
    const box = await v.page.evaluate((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [r.left, r.width, r.height];
    }, `mainframe${n}`);
    assert.deepEqual(box, [19, 667, height], `mainframe${n}`);
  }
}));
