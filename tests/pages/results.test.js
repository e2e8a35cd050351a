// The result page of a check, a repair and an update, fed with result triples as the
// program sends them: groups, items, the progress bar and each run's summary.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { Session } = require('./lib/harness');
const { FULL_CHECK, REPAIR_OK, UPDATE_PROGRESS } = require('./lib/sequences');

const R = 'mainframe2';
const CONGRATULATIONS = '\u00a0\u00a0\u00a0恭喜您，您的电脑已达到使用Morvale银行网上银行的最优环境配置，可以放心使用！';
const FIX_ALL = '为了使您的电脑达到使用Morvale银行网上银行的最优环境配置，请查阅详细的检测结果，可以点击"一键修复"按钮进行除网络问题的修复！';
const FIX = '为了使您的电脑达到使用Morvale银行网上银行的最优环境配置，请查阅详细的检测结果，可以点击"一键修复"按钮进行修复！';
const NET_ONLY = '您的电脑已有Morvale银行网上银行相关环境，但存在网络问题，还不能正常使用网银，请检查！';
// 2024-01-05 09:03:07 local time: month, day and hour without a leading zero
const CLOCK = new Date(2024, 0, 5, 9, 3, 7);
const TIME = '2024-1-5 9:03:07';

let s;
before(async () => { s = await Session.start(); });
after(async () => { await s.stop(); });

// The start page inside the program with the check block shown and no run started.
const run = (fn) => s.withPage({ clock: CLOCK }, async (v) => {
  await v.page.evaluate(() => { tbb_click(2); ptb_click(2); ShowDivFrame('check'); });
  await fn(v);
});

// The result list as [legend, [[item id, class, text], ...]] per group.
function groups(v) {
  return v.frame(R).evaluate(() => [...document.getElementById('result_check').children].map((box) => [
    box.getElementsByTagName('legend')[0].innerText,
    [...box.getElementsByTagName('li')].map((li) => [li.id, li.className, li.innerText]),
    box.className, box.getElementsByTagName('ul')[0].id,
  ]));
}

async function tip(v, n = 4) {
  const cell = await v.el(`topInfo${n}`);
  const bar = await v.el(`load_progress${n}`);
  return { cls: cell.cls, text: cell.text, bar: bar && bar.width };
}

test('a check shows its running tip, then groups, items by status and the progress bar', () => run(async (v) => {
  await v.page.evaluate(() => CheckAll());
  assert.deepEqual(await v.calls(), [[1, 'GetEnvInfo'], [2, 'CheckAll']]);
  assert.deepEqual(await tip(v), { cls: 'loadingTip', text: '正在进行检测，已完成 0%，请稍候.... ', bar: '0%' });
  assert.equal((await v.el('topBtn4')).shown, false);
  assert.equal((await v.el('notice_check', R)).shown, false);
  assert.equal((await v.el('notice_update', R)).shown, false);

  const items = FULL_CHECK.filter(([id]) => !id.startsWith('TITLE_'));
  await v.send('CheckAll', FULL_CHECK.slice(0, 6));  // two groups and four items
  assert.deepEqual(await tip(v), { cls: 'loadingTip', text: '正在进行检测，已完成 16%，请稍候.... ', bar: '16%' });
  await v.send('CheckAll', FULL_CHECK.slice(6));

  const got = await groups(v);
  assert.deepEqual(got.map((g) => g[0]), ['检测结果图例： 正常  警告  错误', '系统状态检测结果：', '网络检测结果：',
    'IE设置检测结果：', '控件检测结果：', '网银驱动检测结果：', 'Morvale银行USBKey检测结果：']);
  assert.deepEqual(got.map((g) => [g[2], g[3]]).slice(0, 2), [['result', 'ul_TITLE_ICON'], ['result', 'ul_TITLE_WS']]);
  const listed = got.flatMap((g) => g[1]);
  assert.equal(listed.length, items.length);
  assert.deepEqual(listed.map((i) => i[0]), items.map((_, k) => `li${k + 1}`));
  assert.deepEqual(got[1][1].slice(2, 5), [
    ['li3', 'result_ok', '网络状态正常'],
    ['li4', 'result_ok', 'HOST文件正常'],
    ['li5', 'result_ok', '系统自动播放功能:关闭 (系统为Vista或Windows 7,视为正常)'],
  ]);
  // value texts are the program's own, items classed by status
  assert.deepEqual(got[1][1][0], ['li1', 'result_ok', FULL_CHECK[2][1]]);
  assert.deepEqual(got[1][1][7], ['li8', 'result_warning', FULL_CHECK[9][1]]);
  assert.deepEqual(got[4][1][0], ['li13', 'result_error',
    'Morvale银行网银安全控件未注册 (您的电脑安装的Morvale银行网银安全控件未注册，建议一键修复后再使用网银进行交易！)']);
  assert.equal(await v.global('Errcode_Num'), items.length);
  // the clock item is a warning in every check: the summary is one for an error
  assert.deepEqual(await tip(v), { cls: 'tipResultError', text: `${FIX}\n检测时间(${TIME})`, bar: '100%' });
  assert.equal(await v.global('progress_Bar_percent'), 0);
  assert.equal((await v.el('topBtn4')).shown, true);
  assert.equal(await v.global('Latest_Title'), 'TITLE_UK');
}));

test('each check summary follows the error and network-error flags', () => run(async (v) => {
  const cases = [
    { name: 'nothing wrong', env: 'ConnectMORVALE', items: [['WEB0', '40'], ['AUTORUN1', '50'], ['UKEY_NO_KEY', '95']],
      want: { cls: 'tipResultOK', text: CONGRATULATIONS } },
    { name: 'network only, from the check', env: 'ConnectMORVALE', items: [['WEB1', '40']],
      want: { cls: 'tipResultError', text: NET_ONLY } },
    { name: 'network only, from the environment', env: 'NotConnect', items: [['WEB0', '40']],
      want: { cls: 'tipResultError', text: NET_ONLY } },
    { name: 'errors only', env: 'ConnectMORVALE', items: [['HOST2', '']],
      want: { cls: 'tipResultError', text: FIX } },
    { name: 'warning of an error kind', env: 'ConnectMORVALE', items: [['GUANGQU01', '50']],
      want: { cls: 'tipResultError', text: FIX } },
    { name: 'errors and network', env: 'ConnectMORVALE', items: [['WEB1', '40'], ['SITE10', '60']],
      want: { cls: 'tipResultError', text: FIX_ALL } },
  ];
  for (const c of cases) {
    await v.send('GetEnvInfo', [['NET', c.env]]);
    await v.page.evaluate(() => CheckAll());
    await v.send('CheckAll', [['TITLE_WS', '1'], ...c.items, ['TITLE_IE', '0']]);
    const t = await tip(v);
    assert.deepEqual(t, { cls: c.want.cls, text: `${c.want.text}\n检测时间(${TIME})`, bar: '100%' }, c.name);
    assert.equal(await v.global('hasError'), c.want.text === FIX || c.want.text === FIX_ALL, c.name);
  }
}));

test('a check answered only by its final result shows the summary and a full bar', () => run(async (v) => {
  await v.page.evaluate(() => CheckAll());
  await v.send('CheckAll', [['TITLE_IE', '0']]);
  assert.deepEqual(await tip(v), { cls: 'tipResultOK', text: `${CONGRATULATIONS}\n检测时间(${TIME})`, bar: '100%' });
  assert.deepEqual(await groups(v), []);
  assert.equal((await v.el('topBtn4')).shown, true);
}));

test('an unknown id or an item outside any group shows nothing and raises no error', () => run(async (v) => {
  await v.page.evaluate(() => CheckAll());
  await v.send('CheckAll', [['HOST2', ''], ['TITLE_WS', '1'], ['NO_SUCH_ID', '1'], ['toString', '1'],
    ['__proto__', '1'], ['host0', '']]);
  const got = await groups(v);
  assert.equal(got.length, 1);
  // the id is upper-cased first
  assert.deepEqual(got[0][1], [['li1', 'result_ok', 'HOST文件正常']]);
  assert.equal(await v.global('hasError'), false, 'the item before any group set nothing');
  assert.deepEqual(await tip(v), { cls: 'loadingTip', text: '正在进行检测，已完成 4%，请稍候.... ', bar: '4%' });
}));

test('a repair reads "修复" in its groups and ends with its summary', () => run(async (v) => {
  await v.page.evaluate(() => repairAll());
  assert.deepEqual((await v.calls()).pop(), [3, 'RepairAll']);
  assert.deepEqual(await tip(v), { cls: 'loadingTip', text: '正在进行修复，已完成 0%，请稍候.... ', bar: '0%' });
  assert.equal((await v.el('notice_check', R)).shown, false);
  assert.equal((await v.el('notice_update', R)).shown, true, 'a repair leaves the update notice');
  assert.equal(await v.global('IsRepair'), 1);

  await v.send('RepairAll', REPAIR_OK.slice(0, 4));
  assert.equal((await tip(v)).bar, '21%', 'each repair step moves the bar by 7');
  await v.send('RepairAll', REPAIR_OK.slice(4));
  assert.deepEqual(await groups(v), [['修复结果：', [['li1', 'result_ok', '一键修复成功']], 'result', 'ul_TITLE_CS']]);
  assert.deepEqual(await tip(v), { cls: 'tipResultOK', text: `${CONGRATULATIONS}\n执行时间(${TIME})`, bar: '100%' });

  // check titles shown during a repair read "修复" where a check reads "检测"
  await v.page.evaluate(() => repairAll());
  await v.send('RepairAll', [['TITLE_ICON', '1'], ['TITLE_WS', '1'], ['TITLE_UK', '1']]);
  assert.deepEqual((await groups(v)).map((g) => g[0]),
    ['修复结果图例： 正常  警告  错误', '系统状态修复结果：', 'Morvale银行USBKey修复结果：']);
}));

test('each repair ending has its item and summary', () => run(async (v) => {
  const FAILED = '在线更新操作失败，请重新执行操作！';
  const cases = [
    { end: 'REPAIR0', before: [], item: ['result_ok', '一键修复成功'], cls: 'tipResultOK', text: CONGRATULATIONS },
    { end: 'REPAIR0', before: [['HOST2', '']], item: ['result_ok', '一键修复成功'], cls: 'tipResultError',
      text: '修复操作失败，请重新执行修复！' },
    { end: 'REPAIR2', before: [], item: ['result_error', '一键修复失败!请重新尝试操作 (创建进程失败)'],
      cls: 'tipResultError', text: FAILED },
    { end: 'REPAIR4', before: [], item: ['result_error', '一键修复失败!请重新尝试操作 (导出文件失败)'],
      cls: 'tipResultError', text: FAILED },
    { end: 'REPAIR1', before: [], item: ['result_warning', '您已经放弃了一键修复操作'], cls: 'tipResultError',
      text: '您已经放弃了修复操作！' },
  ];
  for (const c of cases) {
    await v.page.evaluate(() => repairAll());
    await v.send('RepairAll', [['TITLE_CS', '1'], ['REPAIRING', '1'], ...c.before, [c.end, '0']]);
    const items = (await groups(v))[0][1];
    assert.deepEqual(items[items.length - 1].slice(1), c.item, c.end);
    assert.deepEqual(await tip(v), { cls: c.cls, text: `${c.text}\n执行时间(${TIME})`, bar: '100%' }, c.end);
  }
  // a repair answered only by its final result still shows its summary
  await v.page.evaluate(() => repairAll());
  await v.send('RepairAll', [['REPAIR4', '0']]);
  assert.deepEqual(await tip(v), { cls: 'tipResultError', text: `${FAILED}\n执行时间(${TIME})`, bar: '100%' });
}));

test('an update shows its group and final item in the result page', () => run(async (v) => {
  await v.send('CheckAll', [['TITLE_WS', '1'], ['HOST0', '']]);
  await v.page.evaluate(() => UpdateDriver());
  assert.deepEqual((await v.calls()).pop(), [4, 'UpdateDriver']);
  // the update's tip cell keeps its class while the bar runs
  assert.deepEqual(await tip(v, 3), { cls: 'tip', text: '正在进行更新，已完成 0%，请稍候.... ', bar: '0%' });
  assert.equal((await v.el('topBtn3')).display, 'none');
  assert.equal((await v.el('notice_update', R)).shown, false);
  assert.deepEqual(await groups(v), [], 'the earlier results are gone');

  await v.send('UpdateDriver', UPDATE_PROGRESS);
  assert.equal((await tip(v, 3)).bar, '28%', 'four progress steps of 7');
  assert.deepEqual(await groups(v), [['在线更新结果：', [], 'result', 'ul_TITLE_UPDATE']]);

  const endings = [
    ['VERSION0', ['result_ok', '您的网银驱动为最新版本。'], 'tipResultOK', `您的网银驱动为最新版本，不需要更新。\n检测时间(${TIME})`],
    ['UPDATE0', ['result_ok', '在线更新成功'], 'tipResultOK', `${CONGRATULATIONS}\n执行时间(${TIME})`],
    ['UPDATE2', ['result_error', '在线更新失败! (下载文件失败，请检查网络是否连通)'], 'tipResultError',
      `更新操作失败，请检查网络是否连通！\n执行时间(${TIME})`],
    ['UPDATE3', ['result_error', '在线更新失败!请重新尝试操作 (创建进程失败)'], 'tipResultError',
      `更新操作失败，请重启电脑后再次进行更新！\n执行时间(${TIME})`],
  ];
  let previous = 'tip';
  for (const [end, item, cls, text] of endings) {
    await v.page.evaluate(() => UpdateDriver());
    assert.equal((await tip(v, 3)).cls, previous, `the next update leaves the class after ${end}`);
    await v.send('UpdateDriver', [...UPDATE_PROGRESS, [end, '0']]);
    assert.deepEqual((await groups(v))[0][1].map((i) => i.slice(1)), [item], end);
    assert.deepEqual(await tip(v, 3), { cls, text, bar: '100%' }, end);
    assert.equal((await v.el('topBtn3')).display, '', end);
    previous = cls;
  }
  // the check block's own tip is left alone by an update
  assert.equal((await tip(v)).cls, 'tip');
}));
