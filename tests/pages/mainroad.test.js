// The main road replayed in the real pages: the triples that the main-road test
// recorded under Wine (tests/mainroad, one file per step in the build tree's main-road
// folder) go to the start page's ReceiveMsgFromC in the order they were sent, each step
// started through the page's own control as a customer would (so the page's run state
// is what the program would see), with a screenshot of each state beside the files.
//
// tools/test.sh names the folder in CONCIERGE_MAIN_ROAD after the Wine tests have run:
// then missing files fail the test. Run on its own, the test uses build/mingw/main-road
// and is skipped when nothing has been recorded there.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { ROOT, Session } = require('./lib/harness');

const REQUIRED = Boolean(process.env.CONCIERGE_MAIN_ROAD);
const DIR = process.env.CONCIERGE_MAIN_ROAD || path.join(ROOT, 'build', 'mingw', 'main-road');
const STEPS = ['envinfo', 'check1', 'repair', 'check2', 'update', 'keyinfo'];

const CONGRATULATIONS = '\u00a0\u00a0\u00a0恭喜您，您的电脑已达到使用Morvale银行网上银行的最优环境配置，可以放心使用！';
const FIX = '为了使您的电脑达到使用Morvale银行网上银行的最优环境配置，请查阅详细的检测结果，可以点击"一键修复"按钮进行修复！';
// The ids of the full check whose items carry a status other than good on this road.
const CHECK1_NOT_OK = { HOST2: 'result_error', GUANGQU01: 'result_warning', GUANGQU03: 'result_warning',
  CONTROL2: 'result_error', DRIV2: 'result_error' };
const CHECK2_NOT_OK = { GUANGQU03: 'result_warning' };

function readStep(name) {
  const text = fs.readFileSync(path.join(DIR, name), 'utf8');
  return text.split('\n').filter((l) => l !== '').map((l) => {
    const t = JSON.parse(l);
    assert.ok(Array.isArray(t) && t.length === 3 && t.every((x) => typeof x === 'string'), `${name}: ${l}`);
    return t;
  });
}

function recorded() {
  const missing = STEPS.filter((s) => !fs.existsSync(path.join(DIR, s)));
  return { missing, steps: missing.length ? null : Object.fromEntries(STEPS.map((s) => [s, readStep(s)])) };
}

let s;
before(async () => { s = await Session.start(); });
after(async () => { await s.stop(); });

// Every triple to the start page's ReceiveMsgFromC, one after the other, as the
// program's window thread calls it.
async function deliver(v, triples) {
  for (const [name, id, value] of triples) {
    await v.page.evaluate(([f, a, b]) => window.ReceiveMsgFromC(f, a, b), [name, id, value]);
  }
}

async function shoot(v, name) {
  await v.page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
  const file = path.join(DIR, `${name}.png`);
  await v.page.screenshot({ path: file });
  const png = fs.readFileSync(file);
  assert.equal(png.readUInt32BE(16), 708, 'width of the start page');
  assert.equal(png.readUInt32BE(20), 497, 'height of the start page');
}

// The check block's result frame scrolls: its end as well, for the items below the fold.
async function shootListEnd(v, name) {
  await v.frame('mainframe2').evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await shoot(v, `${name}-end`);
  await v.frame('mainframe2').evaluate(() => window.scrollTo(0, 0));
}

async function lastCall(v) {
  const calls = await v.calls();
  return calls[calls.length - 1];
}

// The result list of the check block: [legend, [[class, text], ...]] per group.
function groups(v) {
  return v.frame('mainframe2').evaluate(() => [...document.getElementById('result_check').children].map((box) => [
    box.getElementsByTagName('legend')[0].innerText,
    [...box.getElementsByTagName('li')].map((li) => [li.className, li.innerText]),
  ]));
}

async function tip(v, n) {
  const cell = await v.el(`topInfo${n}`);
  const bar = await v.el(`load_progress${n}`);
  return { cls: cell.cls, text: cell.text, bar: bar && bar.width };
}

// The items of a check, in order, against the triples that made them: the class that
// the item's status gives, and for the ids whose text is the value, that text.
async function assertCheckItems(v, triples, notOk) {
  const items = triples.filter(([, id, value]) => value !== '0' && !id.startsWith('TITLE_'));
  const shown = (await groups(v)).flatMap((g) => g[1]);
  assert.equal(shown.length, items.length, 'an item for every triple but titles and the end');
  items.forEach(([, id, value], i) => {
    assert.equal(shown[i][0], notOk[id] || 'result_ok', `class of ${id}`);
    if (/^(OS0|IEVER|GETDISKLETTER0|GUANGQU03|UKEY_KV2372)$/.test(id)) assert.equal(shown[i][1], value, id);
  });
}

async function assertCheckSummary(v) {
  const t = await tip(v, 4);
  assert.equal(t.cls, 'tipResultError');
  assert.match(t.text, new RegExp(`^${FIX.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n检测时间\\(\\d{4}-\\d+-\\d+ \\d+:\\d\\d:\\d\\d\\)$`));
  assert.equal(t.bar, '100%');
  assert.equal((await v.el('topBtn4')).shown, true);
}

test('the main road in the pages: environment, check, repair, check again, update, key page', async (t) => {
  const { missing, steps } = recorded();
  if (missing.length) {
    assert.ok(!REQUIRED, `the main-road test recorded no ${missing.join(', ')} in ${DIR}`);
    t.skip(`no main road recorded in ${DIR} (tests/mainroad writes it)`);
    return;
  }
  for (const name of fs.readdirSync(DIR).filter((n) => n.endsWith('.png'))) fs.rmSync(path.join(DIR, name));
  const v = await s.open();
  // The states build on one another: after a step that failed, the rest are skipped.
  let broken = false;
  const step = (name, fn) => t.test(name, async (st) => {
    if (broken) {
      st.skip('an earlier step failed');
      return;
    }
    try {
      await fn();
    } catch (e) {
      broken = true;
      throw e;
    }
  });
  try {
    await step('environment page', async () => {
      assert.deepEqual(await v.calls(), [[1, 'GetEnvInfo']], 'the start page asks by itself');
      await deliver(v, steps.envinfo);
      const env = Object.fromEntries(steps.envinfo.filter((x) => x[0] === 'GetEnvInfo').map((x) => [x[1], x[2]]));
      assert.equal((await v.el('OSVersion_span', 'mainframe1')).html, env.OS);
      assert.equal((await v.el('IEVersion_span', 'mainframe1')).html, env.IE);
      assert.equal((await v.el('USBKeyType_span', 'mainframe1')).html, env.UK);
      assert.equal((await v.el('NetStatus_span', 'mainframe1')).text, '已连接');
      assert.equal((await v.el('usbkeyimg')).src, 'QKEY.png');
      assert.equal((await v.el('divframe_envinfo')).shown, true);
      await shoot(v, 'envinfo');
    });

    await step('check with faults', async () => {
      await v.click('#tbb_2');
      assert.deepEqual(await lastCall(v), [2, 'CheckAll']);
      await deliver(v, steps.check1);
      await assertCheckItems(v, steps.check1, CHECK1_NOT_OK);
      await assertCheckSummary(v);
      await shoot(v, 'check1');
      await shootListEnd(v, 'check1');
    });

    await step('repair result', async () => {
      await v.click('#topBtn4 a.btn_fix');
      assert.deepEqual(await lastCall(v), [3, 'RepairAll']);
      await deliver(v, steps.repair);
      assert.deepEqual(await groups(v), [['修复结果：', [['result_ok', '一键修复成功']]]]);
      const t4 = await tip(v, 4);
      assert.equal(t4.cls, 'tipResultOK');
      assert.ok(t4.text.startsWith(`${CONGRATULATIONS}\n执行时间(`), t4.text);
      assert.equal(t4.bar, '100%');
      await shoot(v, 'repair');
    });

    await step('second check', async () => {
      await v.click('#topBtn4 a.btn_check >> nth=0');
      assert.deepEqual(await lastCall(v), [2, 'CheckAll']);
      await deliver(v, steps.check2);
      await assertCheckItems(v, steps.check2, CHECK2_NOT_OK);
      await assertCheckSummary(v);
      await shoot(v, 'check2');
      await shootListEnd(v, 'check2');
    });

    await step('update result', async () => {
      await v.click('#topBtn4 a.btn_check >> nth=1');
      assert.deepEqual(await lastCall(v), [4, 'UpdateDriver']);
      await deliver(v, steps.update);
      assert.deepEqual(await groups(v), [['在线更新结果：', [['result_ok', '在线更新成功']]]]);
      const t3 = await tip(v, 3);
      assert.equal(t3.cls, 'tipResultOK');
      assert.ok(t3.text.startsWith(`${CONGRATULATIONS}\n执行时间(`), t3.text);
      assert.equal(t3.bar, '100%');
      await shoot(v, 'update');
    });

    await step('key page', async () => {
      await v.click('#tbb_3');
      assert.deepEqual(await lastCall(v), [5, 'GetUSBKeyInfo']);
      await deliver(v, steps.keyinfo);
      const key = Object.fromEntries(steps.keyinfo.filter((x) => x[0] === 'GetUSBKeyInfo').map((x) => [x[1], x[2]]));
      const fields = { usbkey_name_span: 'TokenName', usbkey_serial_span: 'TokenSN', usbkey_passwd_span: 'TokenPinErrNum',
        cert_DN_span: 'CertCN', cert_SN_span: 'CertSN', cert_date_span: 'CertTimeNotAfter' };
      for (const [id, field] of Object.entries(fields)) {
        const el = await v.el(id, 'mainframe4');
        assert.ok(key[field], `the key read sent ${field}`);
        assert.equal(el.text, key[field], `${id} shows ${field} as text`);
        assert.equal(el.children, 0, `${id} holds no element`);
      }
      assert.equal((await v.el('CertInfo_USBKey', 'mainframe4')).shown, true);
      assert.equal((await v.el('Existcert', 'mainframe4')).shown, true);
      assert.equal((await v.el('ukey_error_notice', 'mainframe4')).text, '');
      assert.equal((await v.el('divframe_certinfo')).shown, true);
      await shoot(v, 'keyinfo');
    });
    if (!broken) v.assertNoScriptErrors();
  } finally {
    await v.close();
  }
});
