// The message table errList of TW.js against the result ids the program sends.
//
// The list of sent ids is checks/commands/ResultIds.txt, kept beside the C++ code. The C++
// sources are searched with two simple patterns:
//   1. a string literal right after "CheckAll", "RepairAll" or "UpdateDriver" in a
//      call:  "(CheckAll|RepairAll|UpdateDriver)"\s*,\s*"([^"]*)"
//      (SendMsgToJs("CheckAll", "HOST0", "") sends HOST0);
//   2. any string literal "X" of checks/ and shell/ where X is an id of errList
//      with a digit or an underscore (plain words such as "DNS" are left alone).
// Every id found must be in the list.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { test } = require('node:test');
const { ROOT, UI } = require('./lib/harness');
const SENT = require('./lib/sent-messages');

const NEVER_SENT = ['USER', 'CERTTIME', 'CONTROL5', 'CONTROL6', 'VERSION2', 'SIGN0', 'SIGN2', 'SIGN3', 'SIGN5', 'SIGN6',
  'ANTIPHISHING0', 'ANTIPHISHING2', 'ANTIPHISHING3', 'ANTIPHISHING5', 'ANTIPHISHING6', 'SITE20', 'SITE30',
  'IELEVEL3', 'IELEVEL4', 'IEDEFAULT0', 'IEDEFAULT1', 'REPAIR1', 'INI0', 'INI1', 'UPDATE1', 'REG0', 'REG2', 'WEB2',
  'WEB3', 'ROOTCERT2', 'ROOTCERT3', 'UKEY_NO_DRIVER', 'GATEWAY', 'IPADDR', 'DNS', 'GATEWAY_ERR', 'IPADDR_ERR',
  'DNS_ERR', 'UKEY_KV2323', 'UKEY_KV2374', 'UKEY_KV2377', 'VERSION', 'VERSION_OLD', 'TITLE_RG', 'TITLE_RC',
  'TITLE_MW', 'TITLE_SSL'];

// The script's globals, run outside any page (it touches no document at load).
function loadScript() {
  const sandbox = { window: {} };
  vm.createContext(sandbox);
  vm.runInContext(fs.readFileSync(path.join(UI, 'TW.js'), 'utf8'), sandbox, { filename: 'TW.js' });
  return sandbox;
}

function resultIds() {
  return fs.readFileSync(path.join(ROOT, 'checks', 'commands', 'ResultIds.txt'), 'utf8').split('\n')
    .map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
}

function cppSources(dir) {
  const out = [];
  if (!fs.existsSync(dir)) return out;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...cppSources(p));
    else if (/\.(cpp|cc|c|h|hpp|inl)$/.test(e.name)) out.push(p);
  }
  return out;
}

const errList = loadScript().errList;

test('errList holds 106 ids, each with its four text fields', () => {
  const ids = Object.keys(errList);
  assert.equal(ids.length, 106);
  for (const id of ids) {
    const m = errList[id];
    assert.deepEqual(Object.keys(m).sort(), ['btv', 'errmsg', 'fmt', 'status'], id);
    for (const k of ['errmsg', 'fmt', 'status', 'btv']) assert.equal(typeof m[k], 'string', `${id}.${k}`);
    assert.ok(['', '0', '1', '2'].includes(m.status), `${id} status`);
    assert.equal(m.status === '', id.startsWith('TITLE_'), `${id}: only group titles have an empty status`);
    assert.notEqual(m.errmsg, '', id);
  }
  assert.deepEqual([...Object.keys(SENT), ...NEVER_SENT].sort(), ids.sort());
});

test('every id the program sends has its text, detail and status', () => {
  const listed = resultIds();
  assert.equal(new Set(listed).size, listed.length, 'an id listed twice');
  const progress = listed.filter((id) => id !== id.toUpperCase());
  assert.deepEqual(progress, ['before_download_ini', 'download_ini_success', 'before_download_exe', 'before_run_exe']);
  for (const id of progress) assert.ok(!(id in errList) && !(id.toUpperCase() in errList), id);
  const messageIds = listed.filter((id) => id === id.toUpperCase());
  assert.deepEqual(messageIds.slice().sort(), Object.keys(SENT).sort(), 'the list holds exactly the sent ids');
  for (const id of messageIds) {
    const [text, fmt, status] = SENT[id];
    const m = errList[id];
    assert.ok(m, `${id} has no entry`);
    if (text === null) {
      // the legend: text, then each icon followed by its word
      assert.equal(m.errmsg.replace(/<img src="([a-z_]+\.png)">/g, '[$1]'),
        '检测结果图例：[icon_ok.png] 正常 [icon_warning.png] 警告 [icon_error.png] 错误', id);
    } else {
      assert.equal(m.errmsg, text, `${id} text`);
    }
    assert.equal(m.fmt, fmt, `${id} detail`);
    assert.equal(m.status, status, `${id} status`);
  }
});

test('the ids the program never sends keep their meaning and captions', () => {
  assert.deepEqual([errList.REPAIR1.errmsg, errList.REPAIR1.status], ['您已经放弃了一键修复操作', '1']);
  assert.deepEqual([errList.UPDATE1.errmsg, errList.UPDATE1.status], ['您已经放弃了在线更新操作', '1']);
  assert.equal(errList.CONTROL6.btv, '重新修复');
  assert.equal(errList.SIGN6.btv, '重新修复');
  assert.equal(errList.ANTIPHISHING6.btv, '重新修复');
  assert.equal(errList.ROOTCERT3.btv, '重新安装');
  for (const id of ['USER', 'GATEWAY', 'IPADDR', 'DNS']) assert.equal(errList[id].errmsg, 'OS info', id);
  const captions = Object.keys(errList).filter((id) => errList[id].btv !== '');
  assert.deepEqual(captions.sort(), ['ANTIPHISHING6', 'CONTROL6', 'ROOTCERT3', 'SIGN6']);
});

test('the C++ sources send only listed ids', () => {
  const listed = new Set(resultIds());
  const files = [...cppSources(path.join(ROOT, 'checks')), ...cppSources(path.join(ROOT, 'shell'))];
  const found = [];
  for (const file of files) {
    const src = fs.readFileSync(file, 'utf8');
    const rel = path.relative(ROOT, file);
    for (const m of src.matchAll(/"(?:CheckAll|RepairAll|UpdateDriver)"\s*,\s*"([^"]*)"/g)) found.push([rel, m[1]]);
    for (const m of src.matchAll(/"([A-Z][A-Z0-9_]*)"/g)) {
      if (/[0-9_]/.test(m[1]) && Object.prototype.hasOwnProperty.call(errList, m[1])) found.push([rel, m[1]]);
    }
  }
  assert.deepEqual(found.filter(([, id]) => !listed.has(id)), []);
});
