// Screenshots of the environment page and of a finished full check, written to
// build/pages/ for a person to look at.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { SCREENSHOTS, Session } = require('./lib/harness');
const { ENV_INFO, FULL_CHECK, KEY_INFO } = require('./lib/sequences');

let s;
before(async () => {
  s = await Session.start();
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
});
after(async () => { await s.stop(); });

async function shoot(v, name) {
  const file = path.join(SCREENSHOTS, name);
  await v.page.screenshot({ path: file });
  const png = fs.readFileSync(file);
  assert.equal(png.readUInt32BE(16), 708, 'width of the start page');
  assert.equal(png.readUInt32BE(20), 497, 'height of the start page');
}

test('screenshot: the environment page after the environment summary', () => s.withPage({}, async (v) => {
  await v.send('GetEnvInfo', ENV_INFO);
  await v.send('GetUSBKeyInfo', KEY_INFO);
  await v.send('GetEnvInfo', [['UKType', 'ROVEL_QKEY']]);
  await shoot(v, 'envinfo.png');
}));

test('screenshot: a finished full check', () => s.withPage({}, async (v) => {
  await v.send('GetEnvInfo', [...ENV_INFO, ['UKType', 'ROVEL_QKEY']]);
  await v.click('#tbb_2');
  await v.send('CheckAll', FULL_CHECK);
  await v.page.waitForFunction(() => document.getElementById('usbkeyimg').complete);
  await shoot(v, 'fullcheck.png');
}));
