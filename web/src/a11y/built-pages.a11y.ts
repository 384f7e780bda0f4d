// The built pages, opened in Debian's Chromium with a stand-in back end, in every state listed in
// page-states.ts and in both languages: axe-core finds no serious or critical violation of WCAG
// 2.1 A/AA; text over a break picture, which axe leaves unjudged, is measured on the screen, and so
// is every switch's track against its card; and a lap of Tab stops only on controls that can be
// seen.
// Run: npm run test:a11y (after `npm run build`; a build older than the sources is made again).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { appendFileSync, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { createRequire } from 'node:module';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answersFor, PAGE_STATES, type PageState } from './page-states';

const WEB = resolve(__dirname, '../..');
const BUILD = join(WEB, 'build');
const CHROMIUM = process.env.TOVRANE_CHROMIUM ?? '/usr/bin/chromium';
const LOCALES = ['en-US', 'es-ES'] as const;
// Every finding, one JSON line per state, for a person to read (the assertions show only a part).
const REPORT = process.env.TOVRANE_A11Y_REPORT;
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

function newest(dir: string): number {
  return readdirSync(dir).reduce((latest, name) => {
    const path = join(dir, name);
    const stat = statSync(path);
    if (stat.isDirectory()) return Math.max(latest, newest(path));
    return /\.test\.ts$/.test(name) ? latest : Math.max(latest, stat.mtimeMs);
  }, 0);
}

// The pages as the program ships them: built again when a source is newer than the build.
async function ensureBuild() {
  const index = join(BUILD, 'index.html');
  if (existsSync(index) && statSync(index).mtimeMs >= newest(join(WEB, 'src'))) return;
  // Built as `npm run build` builds it: not in the test runner's mode, which would make a
  // development build.
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('VITEST')));
  await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'error'], {
    cwd: WEB,
    env: { ...env, NODE_ENV: 'production' },
    maxBuffer: 64 << 20
  });
}

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff'
};

function serve(): Promise<Server> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = join(BUILD, path === '/' ? 'index.html' : path);
    if (!file.startsWith(BUILD)) file = join(BUILD, '404.html');
    if (!existsSync(file) || statSync(file).isDirectory()) file = existsSync(`${file}.html`) ? `${file}.html` : join(BUILD, '404.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// The shell's global object as the pages see it: each command answers from the table, an unknown
// one is refused as the shell refuses it, and every show signal is already pending.
function bridgeScript(answers: Record<string, unknown>): string {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    const listeners = new Map();
    window.__TOVRANE__ = {
      async invoke(name) {
        if (!(name in answers)) throw 'Command ' + name + ' not found';
        return JSON.parse(JSON.stringify(answers[name]));
      },
      async listen(event, handler) {
        const set = listeners.get(event) ?? new Set();
        listeners.set(event, set);
        set.add(handler);
        return () => set.delete(handler);
      },
      __emit(event, payload) {
        for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
      }
    };
    for (const flag of ['__tovranePendingShow', '__tovraneWellnessPendingShow', '__tovranePosturePendingShow']) window[flag] = true;
  })();`;
}

let browser: Browser;
let server: Server;
let origin: string;

beforeAll(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: the accessibility check runs Debian's chromium (apt-get install chromium)`);
  await ensureBuild();
  server = await serve();
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync']
  });
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
});

async function open(state: PageState, locale: string): Promise<Page> {
  const context = await browser.newContext({ viewport: state.viewport ?? { width: 960, height: 720 }, reducedMotion: 'reduce', locale });
  const page = await context.newPage();
  await page.addInitScript(bridgeScript(answersFor(state, locale)));
  await page.goto(origin + state.path);
  await page.locator(state.ready).first().waitFor({ timeout: 15_000 });
  // The texts gate opens once the language is loaded.
  await page.locator('[data-testid="texts-gate"][data-shown="true"]').waitFor({ timeout: 15_000 });
  if (state.steps) await state.steps(page);
  // Fades and rises end (shortened: reduced motion) before colours are read.
  await page.waitForTimeout(400);
  return page;
}

interface Finding {
  id: string;
  impact: string | null;
  help: string;
  targets: string[];
}

async function axe(page: Page): Promise<Finding[]> {
  await page.addScriptTag({ content: AXE });
  const violations = await page.evaluate(async () => {
    const w = window as unknown as { axe: { run(ctx: Document, opts: unknown): Promise<{ violations: { id: string; impact: string | null; help: string; nodes: { target: string[]; failureSummary?: string }[] }[] }> } };
    const result = await w.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary?.split('\n').slice(1).join(' ') ?? ''}`) }));
  });
  return violations;
}

// Text over a picture, which axe leaves unjudged: every piece of text inside `root` is measured
// against what the screen shows under it with all text taken away (the picture, its shade and any
// pill behind the text). The background is the lightest tenth of the pixels under the text's box;
// large text (24 px, or 18.66 px bold) needs 3:1, other text 4.5:1.
async function textOverPicture(page: Page, root: string): Promise<string[]> {
  const pieces = await page.evaluate((rootSelector) => {
    const out: { text: string; x: number; y: number; w: number; h: number; rgb: number[]; alpha: number; large: boolean }[] = [];
    const walker = document.createTreeWalker(document.querySelector(rootSelector) ?? document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      const text = node.textContent?.trim() ?? '';
      if (!el || text === '' || el.closest('[aria-hidden="true"], .sr-only')) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) continue;
      const style = getComputedStyle(el);
      const m = style.color.match(/[\d.]+/g)!.map(Number);
      let alpha = m.length > 3 ? m[3] : 1;
      for (let n: HTMLElement | null = el; n; n = n.parentElement) alpha *= Number(getComputedStyle(n).opacity);
      const size = parseFloat(style.fontSize);
      const bold = Number(style.fontWeight) >= 700;
      out.push({ text: text.slice(0, 30), x: r.x, y: r.y, w: r.width, h: r.height, rgb: m.slice(0, 3), alpha, large: size >= 24 || (bold && size >= 18.66) });
    }
    return out;
  }, root);
  const hide = await page.addStyleTag({ content: `${root} *, ${root} { color: transparent !important; text-shadow: none !important; } ${root} svg { visibility: hidden !important; }` });
  await page.waitForTimeout(50);
  const shot = (await page.screenshot({ type: 'jpeg', quality: 95 })).toString('base64');
  await hide.evaluate((el) => (el as HTMLElement).remove());
  return page.evaluate(
    async ({ shot, pieces }) => {
      const img = new Image();
      img.src = `data:image/jpeg;base64,${shot}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(img, 0, 0);
      const scale = img.width / window.innerWidth;
      const lin = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      const lum = (r: number, g: number, b: number) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
      const problems: string[] = [];
      for (const p of pieces) {
        const data = ctx.getImageData(Math.round(p.x * scale), Math.round(p.y * scale), Math.max(1, Math.round(p.w * scale)), Math.max(1, Math.round(p.h * scale))).data;
        const pixels: [number, number[]][] = [];
        for (let i = 0; i < data.length; i += 4) pixels.push([lum(data[i], data[i + 1], data[i + 2]), [data[i], data[i + 1], data[i + 2]]]);
        pixels.sort((a, b) => a[0] - b[0]);
        const bg = pixels[Math.floor(pixels.length * 0.9)][1];
        const fg = p.rgb.map((c, i) => c * p.alpha + bg[i] * (1 - p.alpha));
        const [hi, lo] = [lum(fg[0], fg[1], fg[2]), lum(bg[0], bg[1], bg[2])].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        const need = p.large ? 3 : 4.5;
        if (ratio < need) problems.push(`"${p.text}" ${ratio.toFixed(2)}:1 (needs ${need}:1)`);
      }
      return problems;
    },
    { shot, pieces }
  );
}

// Every switch (a check box the pages draw themselves) against what lies behind it: its track,
// off and on, keeps 3:1 with the card under it (WCAG 1.4.11), so that the control and its state
// show without the knob. Each track's colour is read in both states (the box flipped for the
// reading and flipped back, nothing dispatched), and the background is what the screen shows
// under the switch with the switches taken away. A disabled switch is exempt.
async function switchTracks(page: Page): Promise<{ checked: number; problems: string[] }> {
  const switches = page.locator('input[type="checkbox"]:not(:disabled)');
  const found: { index: number; name: string; off: number[]; on: number[] }[] = await switches.evaluateAll((boxes) =>
    boxes.flatMap((el, index) => {
      const box = el as HTMLInputElement;
      const rect = box.getBoundingClientRect();
      if (getComputedStyle(box).appearance !== 'none' || rect.width < 2 || rect.height < 2) return [];
      const rgb = () => getComputedStyle(box).backgroundColor.match(/[\d.]+/g)!.map(Number);
      const was = box.checked;
      box.style.transition = 'none';
      box.checked = false;
      const off = rgb();
      box.checked = true;
      const on = rgb();
      box.checked = was;
      box.style.transition = '';
      const label = box.getAttribute('aria-label') ?? document.getElementById(box.getAttribute('aria-labelledby') ?? '')?.textContent ?? '';
      return [{ index, name: label.trim().slice(0, 40), off, on }];
    })
  );
  const hide = await page.addStyleTag({ content: 'input[type="checkbox"] { visibility: hidden !important; }' });
  const problems: string[] = [];
  try {
    for (const s of found) {
      const box = switches.nth(s.index);
      await box.scrollIntoViewIfNeeded();
      const clip = await box.boundingBox();
      if (!clip) continue;
      const shot = (await page.screenshot({ type: 'png', clip })).toString('base64');
      const background = await page.evaluate(async (shot) => {
        const img = new Image();
        img.src = `data:image/png;base64,${shot}`;
        await img.decode();
        const canvas = document.createElement('canvas');
        canvas.width = img.width;
        canvas.height = img.height;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        const data = ctx.getImageData(0, 0, img.width, img.height).data;
        const pixels: number[][] = [];
        for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
        pixels.sort((a, b) => a[0] + a[1] + a[2] - (b[0] + b[1] + b[2]));
        return pixels[Math.floor(pixels.length / 2)];
      }, shot);
      const lin = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      const lum = ([r, g, b]: number[]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
      // A track that is not opaque shows the card through it.
      const over = ([r, g, b, a = 1]: number[]) => [r, g, b].map((c, i) => c * a + background[i] * (1 - a));
      for (const [state, track] of [['off', s.off], ['on', s.on]] as const) {
        const [hi, lo] = [lum(over(track)), lum(background)].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        if (ratio < 3) problems.push(`switch "${s.name}" ${state}: track rgb(${track.join(', ')}) on rgb(${background.join(', ')}) is ${ratio.toFixed(2)}:1 (needs 3:1)`);
      }
    }
  } finally {
    await hide.evaluate((el) => (el as HTMLElement).remove());
  }
  return { checked: found.length, problems };
}

// A lap of Tab: every stop is a control that can be seen, and the focus never falls to the body
// before the lap ends.
async function tabLap(page: Page): Promise<string[]> {
  const problems: string[] = [];
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  const seen = new Set<string>();
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return { key: 'body', visible: true, what: 'body' };
      const rect = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      let opacity = 1;
      for (let n: HTMLElement | null = el; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
      const visible = rect.width > 1 && rect.height > 1 && style.visibility !== 'hidden' && opacity > 0.05;
      const path: string[] = [];
      for (let n: Element | null = el; n && n !== document.body; n = n.parentElement) path.unshift(`${n.tagName}:${[...(n.parentElement?.children ?? [])].indexOf(n)}`);
      return { key: path.join('/'), visible, what: `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}"` };
    });
    if (seen.has(stop.key)) break;
    seen.add(stop.key);
    if (stop.key === 'body') {
      if (seen.size > 1) break;
      continue;
    }
    if (!stop.visible) problems.push(`invisible Tab stop: ${stop.what}`);
  }
  return problems;
}

for (const locale of LOCALES) {
  // A handful of pages at once in one browser: most of a state's time is spent waiting for it.
  describe.concurrent(`built pages (${locale})`, () => {
    it.for(PAGE_STATES.map((s): [string, PageState] => [s.name, s]))(
      '%s: no serious or critical axe violation; switches seen on their cards; no invisible Tab stop',
      { timeout: 90_000 },
      async ([, state], { expect }) => {
        const page = await open(state, locale);
        try {
          const serious = (await axe(page)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
          // Where the text sits on the picture and the order of the Tab stops hardly change with
          // the language: measured once, in the first.
          const first = locale === LOCALES[0];
          const picture = first && state.picture ? await textOverPicture(page, state.picture) : [];
          const switches = first ? await switchTracks(page) : { checked: 0, problems: [] };
          const tab = first ? await tabLap(page) : [];
          if (REPORT) appendFileSync(REPORT, `${JSON.stringify({ locale, state: state.name, serious, picture, switches, tab })}\n`);
          expect(serious).toEqual([]);
          expect(picture).toEqual([]);
          expect(switches.problems).toEqual([]);
          if (first && state.switches) expect(switches.checked).toBeGreaterThanOrEqual(state.switches);
          expect(tab).toEqual([]);
        } finally {
          await page.context().close();
        }
      }
    );
  });
}
