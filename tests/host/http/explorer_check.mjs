// The explorer page of qe-host serve in a real browser: Debian's Chromium, headless, driven
// by puppeteer-core. Starts the server on a scenario, checks the matrix's restriction texts,
// changes a level with the page's controls (by keyboard) and sees the cell change without a
// reload, changes a document from outside and sees the page follow, checks the phone width,
// saves the session and replays it with qe-host run. Screenshots go to OUT_DIR.
//
// Usage: node explorer_check.mjs NODE_MODULES OUT_DIR SCENARIO QE_HOST PLUGIN [WINE_RUN]
// With WINE_RUN, QE_HOST and PLUGIN are the Windows build's, run under wine; the browser and
// this script stay on the Linux side.
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [nodeModules, outDir, scenario, tool, plugin, wine] =
  process.argv.slice(2).map((arg, i) => (i < 5 ? path.resolve(arg) : arg));
const require = createRequire(path.join(path.resolve(nodeModules), "noop.js"));
const puppeteer = require("puppeteer-core");

function onPath(name) {
  for (const folder of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(folder, name);
    if (folder && fs.existsSync(candidate)) {
      return candidate;
    }
  }
  throw new Error("no " + name + " on PATH: ./test.sh installs Debian's chromium");
}

const failures = [];
function check(condition, message) {
  if (!condition) {
    failures.push(message);
    console.error("FAILED: " + message);
  }
}

function command(...args) {
  return wine ? [wine, tool, ...args] : [tool, ...args];
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), "qe-explorer-"));
const recorded = path.join(folder, "recorded.yaml");
const lock = path.join(folder, "qe-host.lock");
const [program, ...args] = command("serve", "--plugin", plugin, "--scenario", scenario,
                                   "--record", recorded);
// The Windows server stops at the end of its standard input; the POSIX one on SIGINT. Its
// printed address is read while it runs: wine-run passes the streams on as they come
// (QE_WINE_RUN_STREAM) instead of once the program has ended. Its standard error is passed on
// from here, so that nothing wine starts holds the test's own streams open.
const server = spawn(program, args, {
  cwd: folder,
  stdio: ["pipe", "pipe", "pipe"],
  env: wine ? { ...process.env, QE_WINE_RUN_STREAM: "1" } : process.env,
});
let printed = "";
server.stdout.on("data", (data) => { printed += data; });
server.stderr.on("data", (data) => process.stderr.write(data));
const exited = new Promise((resolve) => server.on("exit", (code) => resolve(code)));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(test, what, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline && server.exitCode === null) {
    const value = test();
    if (value) {
      return value;
    }
    await sleep(50);
  }
  throw new Error("timed out waiting for " + what + "\n" + printed);
}

let browser;
try {
  const info = await waitFor(() => {
    try {
      const text = fs.readFileSync(lock, "utf8");
      return text.endsWith("\n") && /explorer: +http/.test(printed) ? JSON.parse(text) : null;
    } catch {
      return null;
    }
  }, "the lock file and the explorer's address");
  const pageUrl = printed.match(/explorer: +(http\S+)/)[1];
  check(!printed.includes(info.token), "the token is printed:\n" + printed);
  const base = "http://127.0.0.1:" + info.port;

  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) {
    flags.push("--no-sandbox"); // Chromium refuses to start as root otherwise
  }
  browser = await puppeteer.launch({
    executablePath: process.env.QE_CHROMIUM || onPath("chromium"),
    headless: true,
    args: flags,
    userDataDir: path.join(folder, "profile"),
    defaultViewport: { width: 1100, height: 1300 },
  });
  const page = await browser.newPage();
  const answer = await page.goto(pageUrl, { waitUntil: "load" });
  check(answer.ok() && new URL(page.url()).pathname === "/", "the page did not open: " + answer.status());

  const cell = (queue) => page.$eval(`#matrix tr[data-queue="${queue}"] td`, (node) => node.textContent);
  await page.waitForSelector('#matrix tr[data-queue="420"] .restriction', { timeout: 30000 });
  const ranked = await cell(420);
  check(ranked.includes("PlayerBannedRestriction"), "420: no ban: " + ranked);
  check(ranked.includes("PlayerMinLevelRestriction") && ranked.includes("playerMinLevelRestriction = 30") &&
        ranked.includes("summoner 1002"), "420: no level restriction for 1002: " + ranked);
  check(/ends in 2 d 23 h/.test(ranked), "420: no countdown of the ban: " + ranked);
  check(ranked.includes("gatekeeper"), "420: no explanation line: " + ranked);
  check((await cell("custom")).includes("Eligible"), "custom games: not eligible");

  // Every visible text against its background: at least 4.5:1; the border of a field or a
  // button against what surrounds it: at least 3:1.
  const poor = await page.evaluate(() => {
    const rgb = (text) => (text.match(/[\d.]+/g) || ["0", "0", "0", "0"]).map(Number);
    const luminance = ([r, g, b]) => {
      const linear = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    const ratio = (a, b) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const backdrop = (node) => {
      for (let at = node; at; at = at.parentElement) {
        const colour = rgb(getComputedStyle(at).backgroundColor);
        if (colour.length < 4 || colour[3] > 0) {
          return colour;
        }
      }
      return [255, 255, 255];
    };
    const name = (node) => node.tagName.toLowerCase() + (node.id ? "#" + node.id : "") +
      (node.className ? "." + node.className : "") + " " + JSON.stringify(node.textContent.slice(0, 30));
    const found = [];
    for (const node of document.querySelectorAll("body *")) {
      if (!node.getClientRects().length || node.closest(".visually-hidden")) {
        continue;
      }
      const style = getComputedStyle(node);
      const hasText = node.matches("input, select") ||
        [...node.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && child.textContent.trim());
      const text = hasText ? ratio(rgb(style.color), backdrop(node)) : 21;
      if (text < 4.5) {
        found.push(name(node) + ": text " + text.toFixed(2) + ":1");
      }
      const edge = node.matches("input, select, button")
        ? ratio(rgb(style.borderTopColor), backdrop(node.parentElement)) : 21;
      if (edge < 3) {
        found.push(name(node) + ": border " + edge.toFixed(2) + ":1");
      }
    }
    return found;
  });
  check(poor.length === 0, "colours with too little contrast:\n  " + poor.join("\n  "));

  // Tab alone reaches every control, in one round from the top of the page.
  const controls = await page.evaluate(() => {
    const nodes = [...document.querySelectorAll("button, input, select, a[href]")]
      .filter((node) => node.getClientRects().length);
    nodes.forEach((node, i) => { node.dataset.tabCheck = String(i); });
    document.activeElement.blur();
    return nodes.map((node) => node.id || node.getAttribute("aria-label") || node.name || node.textContent.trim());
  });
  const reached = new Set();
  for (let i = 0; i < controls.length + 2; ++i) {
    await page.keyboard.press("Tab");
    reached.add(await page.evaluate(() => document.activeElement.dataset.tabCheck));
  }
  const missed = controls.filter((_, i) => !reached.has(String(i)));
  check(missed.length === 0, "Tab does not reach: " + missed.join(", "));

  // A level change through the page, by keyboard alone, and the cell follows with no reload;
  // the focus stays on the control that made the change.
  await page.evaluate(() => { window.notReloaded = true; });
  await page.focus("#level-1002");
  await page.keyboard.down("Control");
  await page.keyboard.press("KeyA");
  await page.keyboard.up("Control");
  await page.keyboard.type("30");
  await page.keyboard.press("Tab");
  check(await page.evaluate(() => document.activeElement.id) === "set-level-1002",
        "Tab does not reach the level's button");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.querySelector('#matrix tr[data-queue="420"] td')
    .textContent.includes("PlayerMinLevelRestriction"), { timeout: 10000 });
  check(await page.evaluate(() => window.notReloaded === true), "the page reloaded");
  const focused = await page.evaluate(() => document.activeElement.id);
  check(focused === "set-level-1002", "the refresh moved the focus to " + (focused || "the page"));

  // Another client changes a document: the page follows from the event stream, and keeps
  // what was typed on it but not yet applied.
  const typedField = '[aria-label="Highest level of queue 400"]';
  await page.$eval(typedField, (node) => { node.value = "77"; });
  const started = Date.now();
  const put = await fetch(base + "/qor-summoner/v1/summoners/1002", {
    method: "PUT",
    headers: { "Authorization": "Bearer " + info.token, "Content-Type": "application/json" },
    body: JSON.stringify({ summonerId: 1002, summonerLevel: 12 }),
  });
  check(put.ok, "PUT of summoner 1002: " + put.status);
  await page.waitForFunction(() => document.querySelector('#matrix tr[data-queue="420"] td')
    .textContent.includes("PlayerMinLevelRestriction"), { timeout: 10000 });
  const followed = Date.now() - started;
  console.log("the page followed a change from another client in " + followed + " ms");
  check(await page.evaluate(() => window.notReloaded === true), "the page reloaded");
  const kept = await page.$eval(typedField, (node) => node.value);
  check(kept === "77", "the refresh undid a typed value: " + kept);
  await page.$eval(typedField, (node) => { node.value = node.defaultValue; });

  // A gatekeeper change through the page: the ban is cleared.
  await page.click('#penalties button[aria-label^="Clear the ban"]');
  await page.waitForFunction(() => !document.querySelector('#matrix tr[data-queue="420"] td')
    .textContent.includes("PlayerBannedRestriction"), { timeout: 10000 });

  fs.mkdirSync(outDir, { recursive: true });
  await page.evaluate(() => document.activeElement.blur());  // no focus ring in the pictures
  await page.screenshot({ path: path.join(outDir, "explorer.png"), fullPage: true });
  await page.setViewport({ width: 390, height: 844, isMobile: true });
  await sleep(200);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  const widest = await page.evaluate(() => [...document.querySelectorAll("body *")]
    .filter((node) => node.getBoundingClientRect().right > 391)
    .slice(0, 5).map((node) => node.tagName + "#" + node.id + "." + node.className));
  check(width <= 390, "the page is wider than a phone: " + width + " px: " + widest.join(", "));
  await page.screenshot({ path: path.join(outDir, "explorer-phone.png"), fullPage: true });

  await page.click("#save");
  await page.waitForFunction(() => document.querySelector("#saved").textContent.startsWith("Saved"),
                             { timeout: 10000 });
  check(fs.existsSync(recorded), "no recorded scenario at " + recorded);
} catch (failure) {
  check(false, failure.stack || String(failure));
} finally {
  if (browser) {
    await browser.close();
  }
  if (wine) {
    server.stdin.end();
  } else {
    server.kill("SIGINT");
  }
  // The timer is cleared: a pending one would keep this script alive for its 30 s.
  let hang;
  const status = await Promise.race(
    [exited, new Promise((resolve) => { hang = setTimeout(() => resolve("hung"), 30000); })]);
  clearTimeout(hang);
  if (status === "hung") {
    server.kill("SIGKILL");
  }
  check(status === 0, "qe-host serve exited with " + status);
  server.stdout.destroy();
  server.stderr.destroy();
}

if (fs.existsSync(recorded)) {
  const [runner, ...runArgs] = command("run", recorded, "--plugin", plugin);
  const run = spawnSync(runner, runArgs, { encoding: "utf8", timeout: 120000 });
  check(run.status === 0, "qe-host run on the recorded session exited with " + run.status + ":\n" +
        run.stdout + run.stderr + "\n" + fs.readFileSync(recorded, "utf8"));
}
fs.rmSync(folder, { recursive: true, force: true });
if (failures.length) {
  console.error(failures.length + " check(s) failed");
  process.exit(1);
}
console.log("explorer page: matrix, keyboard level change, outside change, phone width, " +
            "saved session replayed");
