// kplx's station page in headless Chromium: a station on the simulator with a job's slots, a
// meter held mid-load until the test lets it go, one that NAKs, and a station name that is
// markup. The page must follow them live without a reload, show the failure's cause, keep every
// text as text, and ask nothing of any address but its own.
//
//   node station_page.mjs KPLX SAMPLE_DB OUT_DIR
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [kplx, sample, outDir] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kplx-page-'));
const at = (name) => path.join(dir, name);
const simEnv = (config) => ({ ...process.env, KPLX_BACKEND: 'sim', KPLX_SIM_CONFIG: config });
const markup = '<img src=x onerror=alert(1)>';

// The job: a slot for each of three meters attached when it is made.
fs.writeFileSync(at('init.cfg'), 'device meter\ndevice meter\ndevice meter\n');
execFileSync(kplx, ['job', 'init', '--raw', sample, '--name', 'WO-7', '-o', at('job.toml')], { env: simEnv(at('init.cfg')) });

// The shift: S1's meter is plugged in once the station has looked twice and holds its answer to
// frame 100 until the test says; S2's meter answers frame 3 with a NAK; S3 stays empty.
fs.writeFileSync(at('shift.cfg'), [
  'time-scale 0.2', 'link latency-ms 16 process-ms 1',
  'device meter', 'serial KP000001', 'plug-in-after-looks 2', `answer-when 100 ${at('go')}`,
  'device meter', 'serial KP000002', 'nak-at 3',
  'device cable', 'serial FT000009', 'plug-in-after-looks 2',
  '',
].join('\n'));
const station = spawn(kplx, ['load', '--watch', '--job', at('job.toml'), '--listen', '127.0.0.1:0',
  '--station', markup, '--log', at('log.jsonl')], { env: simEnv(at('shift.cfg')) });
let said = '';
station.stdout.on('data', (b) => { said += b; });
station.stderr.on('data', (b) => { said += b; });
const ended = new Promise((resolve) => station.on('exit', (code) => resolve(code)));

async function pageAddress() {
  for (let i = 0; i < 3000; i++) {
    const m = said.match(/station page: (http:\/\/127\.0\.0\.1:\d+\/)/);
    if (m) return m[1];
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('the station never said where its page is:\n' + said);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
let failed = null;
try {
  const address = await pageAddress();
  const origin = new URL(address).origin;
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const elsewhere = [];
  let navigations = 0, dialogs = 0;
  page.on('request', (r) => { if (!r.url().startsWith(origin + '/')) elsewhere.push(r.url()); });
  page.on('framenavigated', (f) => { if (f === page.mainFrame()) navigations++; });
  page.on('dialog', async (d) => { dialogs++; await d.dismiss(); });
  await page.goto(address);

  // The job's slots, S3 empty; the held meter loading, S2's NAK failed with its cause.
  const card = (slot) => page.locator(`article.slot[data-key="${slot}"]`);
  for (const slot of ['S1', 'S2', 'S3'])
    await card(slot).waitFor({ timeout: 30000 });
  await page.locator('article.slot[data-key="S1"].loading').waitFor({ timeout: 30000 });
  await page.locator('article.slot[data-key="S2"].failed').waitFor({ timeout: 30000 });
  assert.match(await card('S2').locator('.detail').textContent(), /NAK/);
  assert.equal(await card('S3').locator('.state').textContent(), 'empty');
  if (outDir) await page.screenshot({ path: path.join(outDir, 'station-page-loading.png') });

  // Let the held meter go: it goes ok on the same page, no reload.
  const letGo = Date.now();
  fs.writeFileSync(at('go'), '');
  await page.locator('article.slot[data-key="S1"].ok').waitFor({ timeout: 30000 });
  const shownMs = Date.now() - letGo;
  assert.equal(navigations, 1, 'the page was never reloaded');
  assert.equal(await card('S1').locator('.serial').textContent(), 'KP000001');

  // Markup from a name stays text: shown as written, no element made, no script run.
  assert.equal(await page.locator('#station').textContent(), markup);
  assert.equal(await page.locator('header img, main img').count(), 0);
  assert.equal(dialogs, 0);
  assert.deepEqual(elsewhere, [], 'the page asked for something off this station');
  await page.locator('#ignored li').first().waitFor({ timeout: 30000 });
  assert.match(await page.locator('#ignored').textContent(), /FT000009/);
  if (outDir) await page.screenshot({ path: path.join(outDir, 'station-page.png') });
  console.log(`station page: ok shown ${shownMs} ms after the meter was let go (load included)`);
} catch (e) {
  failed = e;
} finally {
  await browser.close();
  station.kill('SIGTERM');
  const code = await ended;
  if (!failed && code !== 8) failed = new Error(`the station exited ${code}, not 8 (a meter failed):\n${said}`);
  fs.rmSync(dir, { recursive: true, force: true });
}
if (failed) {
  console.error(failed.stack || String(failed));
  console.error(said);
  process.exit(1);
}
