// The environment page, the key picture and key arrival and removal.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { Session } = require('./lib/harness');
const { ENV_INFO } = require('./lib/sequences');

let s;
before(async () => { s = await Session.start(); });
after(async () => { await s.stop(); });

test('OS, IE and UK values are shown as the program composed them, HTML included', () => s.withPage({}, async (v) => {
  await v.send('GetEnvInfo', ENV_INFO);
  assert.equal((await v.el('OSVersion_span', 'mainframe1')).text, 'Windows 7 64位 旗舰版');
  assert.equal((await v.el('IEVersion_span', 'mainframe1')).text, 'IE 11.0');
  assert.equal((await v.el('USBKeyType_span', 'mainframe1')).text, 'Morvale银行二代USBKey');
  await v.send('GetEnvInfo', [['OS', 'Windows <b>XP</b> 专业版'], ['UK', '未插入<i>USBKey</i>']]);
  const os = await v.el('OSVersion_span', 'mainframe1');
  assert.deepEqual([os.text, os.html, os.children], ['Windows XP 专业版', 'Windows <b>XP</b> 专业版', 1]);
  assert.equal((await v.el('USBKeyType_span', 'mainframe1')).children, 1);
}));

test('NET shows the connection and sets or clears the network error', () => s.withPage({}, async (v) => {
  const cases = [['NotConnect', '未连接', true], ['ConnectMORVALE', '已连接', false], ['NotConnect', '未连接', true],
    ['', '已连接', false]];
  for (const [value, text, netError] of cases) {
    await v.send('GetEnvInfo', [['NET', value]]);
    assert.equal((await v.el('NetStatus_span', 'mainframe1')).text, text, value);
    assert.equal(await v.global('hasnetError'), netError, value);
  }
}));

test('UKType selects the key picture of the check block by its tag', () => s.withPage({}, async (v) => {
  await v.click('#tbb_2');
  const cases = [
    ['ROVEL_480Auto', 'KS480Auto.png', 'visible'],
    ['ROVEL_QKEY', 'QKEY.png', 'visible'],
    ['ROVEL_QKEY_K71', 'QKEY_K71.png', 'visible'],
    ['', null, 'hidden'],
    ['ROVEL_qkey', null, 'hidden'],
    ['ROVEL_480Auto', 'KS480Auto.png', 'visible'],
    ['toString', null, 'hidden'],
  ];
  for (const [tag, src, visibility] of cases) {
    await v.send('GetEnvInfo', [['UKType', tag]]);
    const img = await v.el('usbkeyimg');
    assert.deepEqual([img.src, img.visibility], [src, visibility], tag);
    if (src) {
      const loaded = await v.page.waitForFunction(() => document.getElementById('usbkeyimg').complete)
        .then(() => v.page.evaluate(() => document.getElementById('usbkeyimg').naturalWidth));
      assert.equal(loaded, 80, `${tag}: the picture is there`);
    }
  }
  // key type 13 names a picture the program does not carry: it hides itself
  await v.send('DeviceChange', [['UKType', 'ROVEL_ZKEY']]);
  assert.equal((await v.el('usbkeyimg')).src, 'ZKEY.png');
  await v.page.waitForFunction(() => document.getElementById('usbkeyimg').style.visibility === 'hidden');
}));

test('a key arrival or removal shows the key name and asks for the key information', () => s.withPage({}, async (v) => {
  await v.clearCalls();
  await v.send('DeviceChange', [['UK', 'Morvale银行一代USBKey'], ['UKType', 'ROVEL_480Auto']]);
  assert.equal((await v.el('USBKeyType_span', 'mainframe1')).text, 'Morvale银行一代USBKey');
  assert.equal((await v.el('usbkeyimg')).src, 'KS480Auto.png');
  assert.deepEqual(await v.calls(), [[5, 'GetUSBKeyInfo']]);

  // removal: the name, the request, and the answer ends with the missing-key tips
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenName', 'old key']]);
  await v.clearCalls();
  await v.send('DeviceChange', [['UK', '未插入USBKey']]);
  assert.equal((await v.el('USBKeyType_span', 'mainframe1')).text, '未插入USBKey');
  assert.deepEqual(await v.calls(), [[5, 'GetUSBKeyInfo']]);
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'FAIL']]);
  assert.equal((await v.el('id_check_info_nokeytips', 'mainframe4')).shown, true);
  assert.equal((await v.el('CertInfo_USBKey', 'mainframe4')).shown, false);
  assert.equal((await v.el('usbkey_name_span', 'mainframe4')).text, '');

  // other names send nothing
  await v.clearCalls();
  await v.send('DeviceChange', [['NET', 'x'], ['OS', 'y']]);
  assert.deepEqual(await v.calls(), []);
}));
