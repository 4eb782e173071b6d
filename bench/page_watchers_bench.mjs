// What 20 browsers watching a station's page cost its loads: pairs of the same shift, one with
// --listen and 20 Chromium pages open on it, one with no page, run in turn; each timed from the
// moment its meters may answer to the station's exit. Prints each pair and the median ratio.
//
//   node bench/page_watchers_bench.mjs KPLX SAMPLE_DB [PAIRS] [METERS] [WATCHERS]
import { chromium } from '../tests/browser/node_modules/playwright-core/index.mjs';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [kplx, sample, pairs = '7', meters = '4', watchers = '20'] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kplx-watchers-'));
const go = path.join(dir, 'go');
const lines = ['link latency-ms 16 process-ms 1', 'clock real', 'time-scale 1'];
for (let i = 1; i <= Number(meters); i++)
  lines.push('device meter', `serial KP${String(i).padStart(6, '0')}`, `answer-when 0 ${go}`);
fs.writeFileSync(path.join(dir, 'sim.cfg'), lines.join('\n') + '\n');
const env = { ...process.env, KPLX_BACKEND: 'sim', KPLX_SIM_CONFIG: path.join(dir, 'sim.cfg') };
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });

async function until(test, what) {
  for (let i = 0; i < 6000; i++) {
    const value = test();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error('never: ' + what);
}

// One shift: seconds from the go to the station's exit. The meters are there from the start and
// hold their answer to the first frame until the go (well within the 12 s kplx waits for one).
async function shift(withPage) {
  fs.rmSync(go, { force: true });
  const args = ['load', '--watch', '--count', meters, '--raw', sample];
  if (withPage) args.push('--listen', '127.0.0.1:0');
  const station = spawn(kplx, args, { env });
  let said = '';
  station.stdout.on('data', (b) => { said += b; });
  const exited = new Promise((resolve) => station.on('exit', resolve));
  const pages = [];
  if (withPage) {
    const address = (await until(() => said.match(/station page: (\S+)/), 'the page'))[1];
    const opened = Array.from({ length: Number(watchers) }, async () => {
      const page = await browser.newPage();
      await page.goto(address);
      await page.locator('article.slot').first().waitFor();
      return page;
    });
    pages.push(...(await Promise.all(opened)));
  }
  const start = process.hrtime.bigint();
  fs.writeFileSync(go, '');
  const code = await exited;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  for (const page of pages) await page.close();
  if (code !== 0) throw new Error(`the station exited ${code}:\n${said}`);
  return seconds;
}

const ratios = [];
for (let i = 0; i < Number(pairs); i++) {
  const a = await shift(true);
  const b = await shift(false);
  ratios.push(a / b);
  console.log(`pair ${i + 1}: ${watchers} watchers ${a.toFixed(3)} s, none ${b.toFixed(3)} s, ratio ${(a / b).toFixed(4)}`);
}
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });
ratios.sort((x, y) => x - y);
console.log(`median ratio (${watchers} watchers / none) over ${pairs} pairs of ${meters} meters: ${ratios[Math.floor(ratios.length / 2)].toFixed(4)}` +
  ` (min ${ratios[0].toFixed(4)}, max ${ratios[ratios.length - 1].toFixed(4)})`);
