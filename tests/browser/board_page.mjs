// kplx board's page in headless Chromium over one plant database (SQLite or PostgreSQL, as the
// connection given): two stations' records, one a NAK and one a serial that is markup; the page
// shows both stations and the failure's cause, keeps the markup as text, and shows a load stored
// after it was opened without a reload, asking nothing of any address but its own.
//
//   node board_page.mjs KPLX SAMPLE_DB CONNECTION NAME OUT_DIR
import { chromium } from 'playwright-core';
import { spawn, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [kplx, sample, connection, name, outDir] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kplx-board-'));
const at = (file) => path.join(dir, file);
const markup = '<img src=x onerror=alert(1)>';

// A station's load on the simulator, its records kept in its log and the plant's database.
function load(station, config, ...more) {
  fs.writeFileSync(at(station + '.cfg'), config);
  const r = spawnSync(kplx, ['load', '--all', '--raw', sample, '--station', station, '--log', at(station + '.jsonl'),
    '--db', connection, ...more], { env: { ...process.env, KPLX_BACKEND: 'sim', KPLX_SIM_CONFIG: at(station + '.cfg') } });
  return { code: r.status, said: String(r.stdout) + String(r.stderr) };
}

let r = load('line-1', 'device meter\nserial KP000001\ndevice meter\nserial KP000002\nnak-at 3\n');
assert.equal(r.code, 8, r.said);
// A record whose serial is markup (longer than an EEPROM holds, as a log edited or another
// program's row could be): the first record again, a station, serial and id of its own.
const first = JSON.parse(fs.readFileSync(at('line-1.jsonl'), 'utf8').split('\n')[0]);
const forged = { ...first, id: crypto.randomBytes(16).toString('hex'), station: 'line-2', serial: markup, slot: null };
fs.writeFileSync(at('line-2.jsonl'), JSON.stringify(forged) + '\n');
r = spawnSync(kplx, ['log', 'push', at('line-2.jsonl'), '--db', connection]);
assert.equal(r.status, 0, String(r.stdout) + String(r.stderr));

const board = spawn(kplx, ['board', '--db', connection, '--listen', '127.0.0.1:0', '--refresh', '1']);
let said = '';
board.stdout.on('data', (b) => { said += b; });
board.stderr.on('data', (b) => { said += b; });
const ended = new Promise((resolve) => board.on('exit', resolve));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
let failed = null;
try {
  let address = null;
  for (let i = 0; i < 3000 && !address; i++) {
    address = (said.match(/kplx board: (http:\/\/127\.0\.0\.1:\d+\/)/) || [])[1];
    if (!address) await new Promise((done) => setTimeout(done, 10));
  }
  assert.ok(address, 'the board never said where it listens:\n' + said);
  const origin = new URL(address).origin;
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const elsewhere = [];
  let navigations = 0, dialogs = 0;
  page.on('request', (q) => { if (!q.url().startsWith(origin + '/')) elsewhere.push(q.url()); });
  page.on('framenavigated', (f) => { if (f === page.mainFrame()) navigations++; });
  page.on('dialog', async (d) => { dialogs++; await d.dismiss(); });
  await page.goto(address);

  const station = (n) => page.locator('section.station', { has: page.locator('h3.station-name', { hasText: n }) });
  await station('line-1').waitFor({ timeout: 30000 });
  await station('line-2').waitFor({ timeout: 30000 });
  await page.locator('#failures', { hasText: 'nak' }).waitFor({ timeout: 30000 });
  await station('line-2').getByText(markup, { exact: true }).first().waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#stations img').count(), 0, 'markup made an element');

  // A load stored after the page was opened shows on it by itself.
  r = load('line-1', 'device meter\nserial KP000003\n');
  assert.equal(r.code, 0, r.said);
  await station('line-1').getByText('KP000003').first().waitFor({ timeout: 30000 });
  assert.equal(navigations, 1, 'the page was never reloaded');
  assert.equal(dialogs, 0);
  assert.deepEqual(elsewhere, [], 'the page asked for something off this machine');
  if (outDir) await page.screenshot({ path: path.join(outDir, `board-${name}.png`), fullPage: true });
  console.log(`board on ${name}: both stations, the NAK, markup as text, a new load without a reload`);
} catch (e) {
  failed = e;
} finally {
  await browser.close();
  board.kill('SIGTERM');
  const code = await ended;
  if (!failed && code !== 0) failed = new Error(`kplx board exited ${code}:\n${said}`);
  fs.rmSync(dir, { recursive: true, force: true });
}
if (failed) {
  console.error(failed.stack || String(failed));
  console.error(said);
  process.exit(1);
}
