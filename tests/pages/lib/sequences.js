// Result triples as the program sends them for its commands (ids and values only;
// the function name is given when they are delivered).
'use strict';

const ENV_INFO = [
  ['OS', 'Windows 7 64位 旗舰版'],
  ['IE', 'IE 11.0'],
  ['NET', 'ConnectMORVALE'],
  ['UK', 'Morvale银行二代USBKey'],
];

// A full check of a PC with a second-generation key: the clock item (status 1)
// comes in every run, and this PC's security control is not registered.
const FULL_CHECK = [
  ['TITLE_ICON', '1'],
  ['TITLE_WS', '1'],
  ['OS0', '操作系统版本:Windows 7 旗舰版 Service Pack 1 (64位);用户:Administrator'],
  ['IEVER', 'IE版本:11.0'],
  ['WEB0', '40'],
  ['HOST0', ''],
  ['AUTORUN2', '50'],
  ['GETDISKLETTER0', '系统分区剩余空间20480M'],
  ['GUANGQU02', '50'],
  ['GUANGQU03', '当前系统时间为：2024-01-05 09:03:07 请注意计算机系统时间是否正常！'],
  ['TITLE_NET', '1'],
  ['HTTPSSTATUSOK', '53'],
  ['TITLE_IE', '1'],
  ['SITE0', '60'],
  ['IELEVEL2', '60'],
  ['ROOTCERT0', '70'],
  ['TITLE_CT', '1'],
  ['CONTROL3', '80'],
  ['SSL0', '95'],
  ['TITLE_DRIV', '1'],
  ['DRIV0', '100'],
  ['UKEY_KV2322', '95'],
  ['TITLE_UK', '1'],
  ['UKEY_KV2302', '95'],
  ['UKEY_KV2372', 'Morvale银行USBKey中证书状态正常'],
  ['TITLE_IE', '0'],
];

const REPAIR_OK = [
  ['TITLE_CS', '1'],
  ['REPAIRING', '1'], ['REPAIRING', '1'], ['REPAIRING', '1'], ['REPAIRING', '1'], ['REPAIRING', '1'],
  ['REPAIRING', '1'], ['REPAIRING', '1'],
  ['REPAIR0', '0'],
];

const UPDATE_PROGRESS = [
  ['TITLE_UPDATE', '1'],
  ['before_download_ini', '1'],
  ['download_ini_success', '1'],
  ['before_download_exe', '1'],
  ['before_run_exe', '1'],
];

const KEY_INFO = [
  ['FIRSTMSG', 'SUCCESS'],
  ['TokenName', 'Morvale UKey'],
  ['TokenSN', '2012090000501'],
  ['TokenPinErrNum', '6'],
  ['CERTEXISTORNOT', 'Exist'],
  ['CertCN', 'Morvale Bank CA'],
  ['CertSN', '1A2B3C4D5E6F'],
  ['CertTimeNotAfter', '2027-06-30'],
  ['CertStatus', 'OK'],
];

module.exports = { ENV_INFO, FULL_CHECK, REPAIR_OK, UPDATE_PROGRESS, KEY_INFO };
