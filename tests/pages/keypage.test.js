// The key page: the key read's fields, the certificate notices, the locked key,
// texts from the key shown as text, and the pages that open the bank's sites.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { Session } = require('./lib/harness');
const { KEY_INFO } = require('./lib/sequences');

const F = 'mainframe4';
let s;
before(async () => { s = await Session.start(); });
after(async () => { await s.stop(); });

const withKeyPage = (fn) => s.withPage({}, async (v) => {
  await v.click('#tbb_3');
  await fn(v);
});

const notice = async (v) => (await v.el('ukey_error_notice', F)).text;

test('a key read fills every field and shows the key and its certificate', () => withKeyPage(async (v) => {
  assert.equal((await v.el('id_check_info_nokeytips', F)).shown, true, 'before any read: the missing-key tips');
  await v.send('GetUSBKeyInfo', KEY_INFO);
  const fields = {
    usbkey_name_span: 'Morvale UKey', usbkey_serial_span: '2012090000501', usbkey_passwd_span: '6',
    cert_DN_span: 'Morvale Bank CA', cert_SN_span: '1A2B3C4D5E6F', cert_date_span: '2027-06-30',
  };
  for (const [id, text] of Object.entries(fields)) assert.equal((await v.el(id, F)).text, text, id);
  const shown = {};
  for (const id of ['CertInfo_USBKey', 'id_check_info_nokeytips', 'Existcert', 'Notexistcert', 'DownloadCertHTML',
    'div_show_neterror']) shown[id] = (await v.el(id, F)).shown;
  assert.deepEqual(shown, { CertInfo_USBKey: true, id_check_info_nokeytips: false, Existcert: true,
    Notexistcert: false, DownloadCertHTML: false, div_show_neterror: false });
  assert.equal(await notice(v), '');
  assert.equal((await v.el('btn_downloadcert', F)).text, '');
  assert.equal(await v.global('PinRetryCount'), 6);
}));

test('texts from the key are shown as text, never as markup', () => withKeyPage(async (v) => {
  const markup = '<img src=x onerror="window.top.__pwned=1"><b>Key</b>';
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenName', markup], ['TokenSN', '<i>SN</i>&amp;'],
    ['CERTEXISTORNOT', 'Exist'], ['CertCN', '<script>x()</script>CA'], ['CertSN', '<u>1</u>'],
    ['CertTimeNotAfter', '<s>2030-01-01</s>']]);
  const cases = [['usbkey_name_span', markup], ['usbkey_serial_span', '<i>SN</i>&amp;'],
    ['cert_DN_span', '<script>x()</script>CA'], ['cert_SN_span', '<u>1</u>'], ['cert_date_span', '<s>2030-01-01</s>']];
  for (const [id, text] of cases) {
    const el = await v.el(id, F);
    assert.deepEqual([el.text, el.children], [text, 0], id);
  }
  await v.page.waitForTimeout(100);
  assert.equal(await v.global('__pwned'), undefined);
}));

test('the certificate status sets the notice, and a locked key overrides every status', () => withKeyPage(async (v) => {
  const cases = [
    { tries: '6', status: 'OK', notice: '' },
    { tries: '6', status: 'FALSE', notice: '证书不在有效期，请更新证书！' },
    { tries: '5', status: 'NeedReLoad', notice: '', link: '恢复证书' },
    { tries: '0', status: 'OK', notice: 'USBKey已锁死，请到银行申请证书恢复！', link: '恢复证书' },
    { tries: '0', status: 'FALSE', notice: 'USBKey已锁死，请到银行申请证书恢复！', link: '恢复证书' },
    { tries: '0', status: 'NeedReLoad', notice: 'USBKey已锁死，请到银行申请证书恢复！', link: '恢复证书' },
  ];
  for (const c of cases) {
    await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenPinErrNum', c.tries], ['CERTEXISTORNOT', 'Exist'],
      ['CertStatus', c.status]]);
    const what = `${c.tries} tries, ${c.status}`;
    assert.equal(await notice(v), c.notice, what);
    assert.equal((await v.el('btn_downloadcert', F)).text, c.link || '', what);
    assert.equal((await v.el('usbkey_passwd_span', F)).text, c.tries, what);
  }
  // NeedReLoad leaves an earlier notice as it is
  await v.send('GetUSBKeyInfo', [['TokenPinErrNum', '3'], ['CertStatus', 'FALSE'], ['CertStatus', 'NeedReLoad']]);
  assert.equal(await notice(v), '证书不在有效期，请更新证书！');
}));

test('a key without a certificate, and a failed read', () => withKeyPage(async (v) => {
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenName', 'K'], ['CERTEXISTORNOT', 'NotExist']]);
  assert.equal((await v.el('Existcert', F)).shown, false);
  assert.equal((await v.el('Notexistcert', F)).shown, true);
  assert.equal(await notice(v), 'USBKey中无证书');
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'FAIL']]);
  assert.equal((await v.el('CertInfo_USBKey', F)).shown, false);
  assert.equal((await v.el('id_check_info_nokeytips', F)).shown, true);
}));

test('a new read shows nothing of the key read before it', () => withKeyPage(async (v) => {
  await v.send('GetUSBKeyInfo', KEY_INFO);
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenSN', 'NEW0001'], ['CERTEXISTORNOT', 'NotExist']]);
  assert.equal((await v.el('usbkey_name_span', F)).text, '');
  assert.equal((await v.el('usbkey_serial_span', F)).text, 'NEW0001');
  assert.equal((await v.el('cert_DN_span', F)).text, '');
  assert.equal((await v.el('Existcert', F)).shown, false);
}));

test('the certificate link and the login buttons open the bank pages in a new window', () => withKeyPage(async (v) => {
  await v.send('GetUSBKeyInfo', [['FIRSTMSG', 'SUCCESS'], ['TokenPinErrNum', '2']]);
  // The bank's pages answer from here, so a new window loads without a network; its
  // address is read once it has loaded (a window is reported before it navigates).
  await v.page.context().route(/^http:\/\/www\.morvale-bank\.example\//, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<html><body>bank</body></html>' }));
  const opens = async (click) => {
    const [popup] = await Promise.all([v.page.waitForEvent('popup'), click()]);
    await popup.waitForLoadState('load');
    const url = popup.url();
    await popup.close();
    return url;
  };
  assert.equal(await opens(() => v.click('#btn_downloadcert', F)), 'http://www.morvale-bank.example/certdownload/');
  await v.click('#tbb_4');
  for (const id of ['btn_login_personal', 'btn_login_enterprise']) {
    assert.equal(await opens(() => v.click(`#${id}`, 'mainframe5')), 'http://www.morvale-bank.example/', id);
  }
  const texts = await v.frame('mainframe5').evaluate(() => document.body.innerText);
  for (const t of ['个人网银', '企业网银', '个人网银登录', '企业网银登录']) assert.ok(texts.includes(t), t);
  assert.equal(v.page.url().endsWith('index_NVQK.htm'), true, 'the start page stays');
}));
