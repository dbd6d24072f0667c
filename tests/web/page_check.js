// The web page in headless Chromium, as a visitor sees it.
//
//   node page_check.js check PROGRAM --site DIR --capture BIN [--frame N]
//       frame N held (?program=PROGRAM&frame=N&paused=1) against surface_capture's PNG of it,
//       B held on the held frame against --brute's PNG, then animating with B held: the
//       picture changes and the statistics show a frame rate. Exit 77 when DIR holds no page.
//   node page_check.js no-simd --site DIR
//       a browser that validates no SIMD module gets the page's message, no canvas
//   node page_check.js picture OUT --site DIR
//       a screenshot of the page (surface_grid), the same on every run (see takePicture)
//   node page_check.js picture-check --site DIR
//       the screenshot taken twice: the same bytes. Exit 77 when DIR holds no page.
//   node page_check.js measure --site DIR --capture BIN [--rounds R]
//       surface_grid's frame time on the page against surface_capture's on one thread,
//       the same frames, measured in turns
//
// Chromium is found on PATH (or as CHROMIUM names it); the pages are served from DIR by a
// server of this script on a free loopback port.
"use strict";

const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (error) {
  console.error(`page_check.js: no playwright-core: run npm ci in ${__dirname} (./dev.sh test does)`);
  process.exit(1);
}

const skipped = 77;  // CTest's SKIP_RETURN_CODE
const agreement = 0.999;  // the share of identical pixels the instruction sets already hold to

function option(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(folder, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error("no chromium on PATH (set CHROMIUM to its path)");
}

const types = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm",
               ".png": "image/png", ".md": "text/plain"};

// Static files from the folders given, the first that has the name.
function serve(folders) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://localhost").pathname).replace(/^\/+/, "");
    for (const folder of folders) {
      const file = path.join(folder, name || "index.html");
      if (file.startsWith(folder) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        response.writeHead(200, {"Content-Type": types[path.extname(file)] || "application/octet-stream"});
        response.end(fs.readFileSync(file));
        return;
      }
    }
    response.writeHead(404);
    response.end();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function openBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// Waits until the page has shown `frames` more frames than it had.
async function framesLater(page, frames) {
  const now = await page.evaluate(() => window.surfacePage.frames);
  await page.waitForFunction((n) => window.surfacePage.frames >= n, now + frames, {timeout: 60000});
}

async function openProgram(browser, base, query) {
  const page = await browser.newPage({viewport: {width: 1280, height: 1000}});
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(base + "/index.html?" + query);
  await page.waitForFunction(() => window.surfacePage && (window.surfacePage.started || !document.getElementById("message").hidden),
                             null, {timeout: 60000});
  const message = await page.evaluate(() => document.getElementById("message").hidden ? "" : document.getElementById("message").textContent);
  if (message) throw new Error("the page says: " + message);
  await framesLater(page, 2);
  page.errors = errors;
  return page;
}

// The share of the canvas's pixels that equal the PNG's, compared in the page.
async function shareLike(page, png) {
  return page.evaluate(async (source) => {
    const picture = new Image();
    picture.src = source;
    await picture.decode();
    const screen = document.getElementById("screen");
    if (picture.width !== screen.width || picture.height !== screen.height)
      return {share: 0, why: `the PNG is ${picture.width}x${picture.height}, the canvas ${screen.width}x${screen.height}`};
    const scratch = document.createElement("canvas");
    scratch.width = picture.width;
    scratch.height = picture.height;
    const context = scratch.getContext("2d");
    context.drawImage(picture, 0, 0);
    const expected = context.getImageData(0, 0, scratch.width, scratch.height).data;
    const shown = screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data;
    let same = 0;
    for (let i = 0; i < shown.length; i += 4)
      if (shown[i] === expected[i] && shown[i + 1] === expected[i + 1] && shown[i + 2] === expected[i + 2]) ++same;
    return {share: same / (shown.length / 4), why: ""};
  }, png);
}

async function canvasPixels(page) {
  return page.evaluate(() => {
    const screen = document.getElementById("screen");
    return Array.from(screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data);
  });
}

function capturePng(capture, program, frame, brute, folder) {
  const name = `${program}-${frame}${brute ? "-brute" : ""}.png`;
  const args = [program, "--frame", String(frame), "--out", path.join(folder, name)];
  if (brute) args.push("--brute");
  execFileSync(capture, args, {stdio: ["ignore", "ignore", "inherit"]});
  return "/" + name;
}

// A tree without the web build skips the checks, saying so.
function pageBuilt(site) {
  if (fs.existsSync(path.join(site, "surface_page.wasm"))) return true;
  console.log(`no web page built in ${site} (./dev.sh web builds it): skipped`);
  return false;
}

const frames = {surface_brute: 60, surface_grid: 700, surface_grid_mt: 900, surface_grid_gray: 60};

async function check(args) {
  const program = args[1];
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  if (!pageBuilt(site)) return skipped;
  const frame = Number(option(args, "--frame", frames[program]));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "page_check-"));
  const server = await serve([folder, site]);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await openBrowser();
  const failures = [];
  try {
    const held = await openProgram(browser, base, `program=${program}&frame=${frame}&paused=1`);
    const plain = await shareLike(held, capturePng(capture, program, frame, false, folder));
    console.log(`${program} frame ${frame}, held: ${(100 * plain.share).toFixed(3)}% of pixels as surface_capture's`);
    if (plain.share < agreement) failures.push(`frame ${frame} differs from surface_capture's: ${plain.why || (100 * plain.share).toFixed(3) + "%"}`);
    if (program !== "surface_brute") {  // it has no B
      await held.keyboard.down("b");
      await framesLater(held, 3);
      const brute = await shareLike(held, capturePng(capture, program, frame, true, folder));
      await held.keyboard.up("b");
      console.log(`${program} frame ${frame}, held, B held: ${(100 * brute.share).toFixed(3)}% as surface_capture --brute`);
      if (brute.share < agreement) failures.push(`B held differs from --brute: ${brute.why || (100 * brute.share).toFixed(3) + "%"}`);
    }
    failures.push(...held.errors);
    await held.close();

    const animated = await openProgram(browser, base, `program=${program}`);
    await animated.keyboard.down("b");
    await framesLater(animated, 3);
    const before = await canvasPixels(animated);
    await framesLater(animated, 5);
    const after = await canvasPixels(animated);
    // The statistics are refreshed twice a second: wait for one that shows a frame rate.
    const showsRate = (text) => {
      const rate = /page: ([0-9.]+) frames\/s/.exec(text || "");
      return rate !== null && Number(rate[1]) > 0;
    };
    const rated = await animated.waitForFunction(
        (source) => new RegExp(source).test(document.getElementById("statistics").textContent || ""),
        /page: [0-9.]*[1-9][0-9.]* frames\/s/.source, {timeout: 60000}).then(() => true, () => false);
    const statistics = await animated.textContent("#statistics");
    await animated.keyboard.up("b");
    const changed = before.some((value, i) => value !== after[i]);
    console.log(`${program} animating with B held: picture ${changed ? "changes" : "stays"}; statistics:\n${statistics}`);
    if (!changed) failures.push("the animated picture does not change with B held");
    if (!rated || !showsRate(statistics)) failures.push("the statistics show no frame rate within 60 s");
    failures.push(...animated.errors);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(folder, {recursive: true, force: true});
  }
  for (const failure of failures) console.error(`FAIL ${program}: ${failure}`);
  return failures.length ? 1 : 0;
}

async function noSimd(args) {
  const site = path.resolve(option(args, "--site", ""));
  if (!pageBuilt(site)) return skipped;
  const server = await serve([site]);
  const browser = await openBrowser();
  try {
    const page = await browser.newPage();
    // A browser without SIMD rejects any module that uses it; this one is made to reject all.
    await page.addInitScript(() => { WebAssembly.validate = () => false; });
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html?program=surface_grid`);
    // Until the page has said something, or a minute has passed; what it says is judged below.
    await page.waitForFunction(() => !document.getElementById("message").hidden &&
                                     document.getElementById("message").textContent !== "",
                               null, {timeout: 60000}).catch(() => {
      console.error("FAIL: without SIMD the page said nothing within 60 s");
    });
    const seen = await page.evaluate(() => ({
      message: document.getElementById("message").hidden ? "" : document.getElementById("message").textContent,
      canvasShown: !document.getElementById("screen").hidden,
      loaded: typeof Module._pageStep === "function",
    }));
    console.log(`without SIMD the page says: ${seen.message}`);
    if (!/WebAssembly SIMD/.test(seen.message) || seen.canvasShown || seen.loaded) {
      console.error(`FAIL: without SIMD: ${JSON.stringify(seen)}`);
      return 1;
    }
  } finally {
    await browser.close();
    server.close();
  }
  return 0;
}

// A clock for the page that moves only as told: performance.now (which the program's own
// clock reads too), requestAnimationFrame and setInterval are replaced before the page's
// scripts run, and advance(ms) moves time on one animation frame of a 60 Hz display at a
// time, running that frame's callbacks and the intervals due. No time passes inside a step.
function standInClock() {
  const frameRate = 60;
  let frame = 0, now = 0, callbacks = [];
  const intervals = [];
  performance.now = () => now;
  window.requestAnimationFrame = (callback) => callbacks.push(callback);
  window.setInterval = (callback, ms) => intervals.push({callback, ms, next: now + ms});
  window.standInClock = {
    advance(ms) {
      const end = now + ms;
      while ((frame + 1) * 1000 / frameRate <= end) {
        now = ++frame * 1000 / frameRate;
        const due = callbacks;
        callbacks = [];
        for (const callback of due) callback(now);
        for (const interval of intervals) {
          for (; interval.next <= now; interval.next += interval.ms) interval.callback();
        }
      }
    },
  };
}

// The page's picture for the README: surface_grid animating from its first frame for 3 s of
// the stand-in clock, so that the frames shown and the statistics' rates and times are the
// same on every run. realWaitMs: real time let pass once the page has started, which must
// change nothing.
const pictureSeconds = 3;
async function takePicture(browser, base, out, realWaitMs = 0) {
  const page = await browser.newPage({viewport: {width: 1280, height: 1000}});
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(standInClock);
  await page.goto(base + "/index.html?program=surface_grid");
  await page.waitForFunction(() => window.surfacePage && (window.surfacePage.started || !document.getElementById("message").hidden),
                             null, {timeout: 60000, polling: 100});
  const message = await page.evaluate(() => document.getElementById("message").hidden ? "" : document.getElementById("message").textContent);
  if (message) throw new Error("the page says: " + message);
  if (realWaitMs > 0) await new Promise((resolve) => setTimeout(resolve, realWaitMs));
  // The frames, and the statistics filled in.
  await page.evaluate((ms) => window.standInClock.advance(ms), pictureSeconds * 1000);
  if (errors.length) throw new Error(errors.join("\n"));
  await page.screenshot({path: out, fullPage: true});
  const statistics = await page.textContent("#statistics");
  await page.close();
  return statistics;
}

async function picture(args) {
  const out = path.resolve(args[1]);
  const server = await serve([path.resolve(option(args, "--site", ""))]);
  const browser = await openBrowser();
  try {
    await takePicture(browser, `http://127.0.0.1:${server.address().port}`, out);
    console.log(`wrote ${out}`);
  } finally {
    await browser.close();
    server.close();
  }
  return 0;
}

// The picture taken twice, each in a fresh page, the second after 1.5 s of real time: the same
// bytes, and statistics that show the stand-in clock's rates.
async function pictureCheck(args) {
  const site = path.resolve(option(args, "--site", ""));
  if (!pageBuilt(site)) return skipped;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "page_picture-"));
  const server = await serve([site]);
  const browser = await openBrowser();
  const failures = [];
  try {
    const base = `http://127.0.0.1:${server.address().port}`;
    const outs = [path.join(folder, "page1.png"), path.join(folder, "page2.png")];
    const statistics = [];
    statistics.push(await takePicture(browser, base, outs[0]));
    statistics.push(await takePicture(browser, base, outs[1], 1500));
    const [first, second] = outs.map((out) => fs.readFileSync(out));
    console.log(`the page's picture twice: ${first.length} and ${second.length} bytes; statistics:\n${statistics[0]}`);
    if (!first.equals(second)) failures.push(`two runs wrote different pictures; statistics:\n${statistics.join("\n")}`);
    if (!/page: [0-9.]*[1-9][0-9.]* frames\/s, 0\.00 ms per frame/.test(statistics[0]))
      failures.push(`the statistics show no rate of the stand-in clock: ${statistics[0]}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(folder, {recursive: true, force: true});
  }
  for (const failure of failures) console.error(`FAIL picture: ${failure}`);
  return failures.length ? 1 : 0;
}

// surface_grid animating on the page for a few seconds once the browser has compiled its
// code fully (its first frames run a quickly made baseline), then the same frames by
// surface_capture on one thread; in turns, the medians reported.
async function measure(args) {
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  const rounds = Number(option(args, "--rounds", "3"));
  const server = await serve([site]);
  const browser = await openBrowser();
  const pageMs = [], nativeMs = [];
  try {
    for (let round = 0; round < rounds; ++round) {
      const page = await openProgram(browser, `http://127.0.0.1:${server.address().port}`, "program=surface_grid");
      await page.waitForTimeout(3000);
      const warm = await page.evaluate(() => ({frames: window.surfacePage.frames, stepMs: window.surfacePage.stepMs}));
      await page.waitForTimeout(5000);
      const end = await page.evaluate(() => ({frames: window.surfacePage.frames, stepMs: window.surfacePage.stepMs}));
      await page.close();
      const shown = end.frames - warm.frames;
      pageMs.push((end.stepMs - warm.stepMs) / shown);
      const first = 600 + warm.frames;  // surface_grid's first frame, one frame a step
      const line = execFileSync(capture, ["surface_grid", "--frame", String(first), "--frames", String(shown),
                                          "--threads", "1", "--out", path.join(os.tmpdir(), "page_measure.png")])
                       .toString();
      nativeMs.push(Number(/([0-9.]+) ms\/frame/.exec(line)[1]));
      console.log(`round ${round + 1}: frames ${first} to ${first + shown - 1}: page ${pageMs[round].toFixed(2)} ` +
                  `ms/frame, native one thread ${nativeMs[round].toFixed(2)} ms/frame`);
    }
  } finally {
    await browser.close();
    server.close();
  }
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const p = median(pageMs), n = median(nativeMs);
  console.log(`surface_grid frame time, medians: page ${p.toFixed(2)} ms (a step: render, palette, canvas), ` +
              `native one thread ${n.toFixed(2)} ms (render, palette): ${(p / n).toFixed(2)}x`);
  return 0;
}

const commands = {check, "no-simd": noSimd, picture, "picture-check": pictureCheck, measure};
const args = process.argv.slice(2);
if (!commands[args[0]]) {
  console.error("usage: page_check.js check PROGRAM | no-simd | picture OUT | picture-check | measure  --site DIR [--capture BIN]");
  process.exit(2);
}
commands[args[0]](args).then((status) => process.exit(status), (error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
