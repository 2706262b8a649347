// Calls the board from headless Chromium (the system's browser, driven by
// playwright-core): loads the page, answers the name, waits for the front
// screen, saves the terminal's cells (read through xterm.js's buffer API),
// then ends the call with a key, by closing the page, or not at all.
//
//   node drive_call.mjs URL OUT_DIR [--name NAME] [--then key|close|wait]
//                      [--screenshot FILE] [--wait TEXT] [--keys KEY,KEY,...]
//
// --keys presses those keys (playwright's names) at the name prompt first
// and writes what the page sent for each to OUT_DIR/sent.txt, a line a key
// in hexadecimal.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url, out, ...rest] = process.argv.slice(2);
const opt = { name: '', then: 'key', screenshot: '', wait: 'Oo [Press any key to Continue!] oO',
  keys: '' };
for (let i = 0; i < rest.length; i += 2) opt[rest[i].replace(/^--/, '')] = rest[i + 1];

const browserPath = execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
  .toString().trim();
const profile = mkdtempSync(join(tmpdir(), 'cyclone-browser-'));
// A new empty profile (the --user-data-dir), nothing fetched on the browser's own account.
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: browserPath, args, headless: true, viewport: { width: 900, height: 600 },
});

function log(line) { process.stdout.write(line + '\n'); }

// The terminal's screen as text, one line a row.
const screenText = () => window.cycloneTerminal ? (() => {
  const b = window.cycloneTerminal.buffer.active;
  const rows = [];
  for (let y = 0; y < window.cycloneTerminal.rows; y++)
    rows.push(b.getLine(b.viewportY + y).translateToString(true));
  return rows.join('\n');
})() : '';

// Every cell: its character and its colours as PC colour numbers, written
// a row a line as "CODEPOINT:FG:BG" in hexadecimal, a space between cells.
const screenCells = () => {
  const t = window.cycloneTerminal, b = t.buffer.active, rows = [];
  for (let y = 0; y < t.rows; y++) {
    const line = b.getLine(b.viewportY + y), cells = [];
    for (let x = 0; x < t.cols; x++) {
      const c = line.getCell(x);
      let fg = c.isFgDefault() ? 7 : c.isFgPalette() ? c.getFgColor() : -1;
      if (c.isBold() && fg >= 0 && fg < 8) fg += 8;
      const bg = c.isBgDefault() ? 0 : c.isBgPalette() ? c.getBgColor() : -1;
      const ch = (c.getChars() || ' ').codePointAt(0);
      cells.push(ch.toString(16) + ':' + fg.toString(16) + ':' + bg.toString(16));
    }
    rows.push(cells.join(' '));
  }
  return rows.join('\n') + '\n';
};

async function waitForText(page, text, seconds = 20) {
  await page.waitForFunction(([fn, wanted]) => {
    const f = new Function('return (' + fn + ')()');
    return f().includes(wanted) || document.body.dataset.ended === 'yes';
  }, [screenText.toString(), text], { timeout: seconds * 1000, polling: 50 });
  return page.evaluate(screenText);
}

let code = 0;
try {
  const page = await browser.newPage();
  // Every message the page sends, as it sends it.
  await page.addInitScript(() => {
    window.cycloneSent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      window.cycloneSent.push(Array.from(new Uint8Array(data)));
      return send.call(this, data);
    };
  });
  await page.goto(url);
  await page.waitForFunction(() => window.cycloneTerminal !== undefined);
  if (opt.name) {
    const asked = await waitForText(page, 'What is your name?');
    log('asked: ' + asked.includes('What is your name?'));
    await page.click('#terminal');
    if (opt.keys) {
      const lines = [];
      for (const key of opt.keys.split(',')) {
        const before = await page.evaluate(() => window.cycloneSent.length);
        await page.keyboard.press(key);
        await page.waitForFunction((n) => window.cycloneSent.length > n, before);
        const sent = await page.evaluate((n) => window.cycloneSent.slice(n).flat(), before);
        lines.push(sent.map((b) => b.toString(16).padStart(2, '0')).join(''));
      }
      writeFileSync(join(out, 'sent.txt'), lines.join('\n') + '\n');
      // What the keys typed into the name goes again.
      for (let i = 0; i < 40; i++) await page.keyboard.press('Backspace');
    }
    await page.keyboard.type(opt.name);
    await page.keyboard.press('Enter');
  }
  const seen = await waitForText(page, opt.wait);
  writeFileSync(join(out, 'screen.txt'), seen);
  writeFileSync(join(out, 'cells.txt'), await page.evaluate(screenCells));
  // The colours the terminal draws for the sixteen ANSI colour numbers.
  writeFileSync(join(out, 'palette.txt'), await page.evaluate(() => {
    const t = window.cycloneTerminal.options.theme;
    return ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white']
      .flatMap((n) => [n, 'bright' + n[0].toUpperCase() + n.slice(1)])
      .map((n) => t[n]).join(' ');
  }));
  if (opt.screenshot) await page.screenshot({ path: opt.screenshot });
  log('front screen: ' + seen.includes(opt.wait));
  if (opt.then === 'key') {
    await page.keyboard.press('x');
    await page.waitForFunction(() => document.body.dataset.ended === 'yes', null,
                               { timeout: 60000 });
    writeFileSync(join(out, 'ended.txt'), await page.evaluate(screenText));
    log('ended: ' + (await page.textContent('#status')));
  } else if (opt.then === 'wait') {
    await page.waitForFunction(() => document.body.dataset.ended === 'yes', null,
                               { timeout: 60000 });
    writeFileSync(join(out, 'ended.txt'), await page.evaluate(screenText));
    log('ended: ' + (await page.textContent('#status')));
  } else {
    await page.close();
    log('closed');
  }
} catch (e) {
  log('error: ' + e.message);
  code = 1;
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(code);
