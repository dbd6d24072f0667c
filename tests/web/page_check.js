// The web page in headless Chromium, as a visitor sees it.
//
//   node page_check.js check PROGRAM --site DIR --capture BIN [--frame N] [--not-isolated]
//       frame N held (?program=PROGRAM&frame=N&paused=1) against surface_capture's PNG of it,
//       B held and Space held on the held frame against --brute's and --overlay's PNGs; the
//       program's title; H's panel drawn and taken off; S's download against the same PNG,
//       with the program's line; then animating with B held: the picture changes and the
//       statistics show a frame rate; P holds it, P again animates it.
//       --not-isolated: served without cross-origin isolation (the one-thread module).
//       Exit 77 when DIR holds no page.
//   node page_check.js sized PROGRAM --site DIR --capture BIN --size WxH --threads A,B,...
//       frame N held at that size on each thread count against surface_capture --size's PNG,
//       and the page's pictures on every thread count identical
//   Every picture is compared bit for bit: the page's WebAssembly draws what every native
//   instruction set draws.
//   node page_check.js address --site DIR --capture BIN
//       the addresses the page refuses, each with the line surface_capture gives for the same
//       values (or the page's own rule), and nothing drawn; a long replay's progress while
//       the tab answers; the threads when isolated and when not
//   node page_check.js chooser --site DIR --capture BIN
//       the chooser lists surface_capture's programs in its order, with the address's program
//       (the default without one, none for an unknown name) chosen; choosing one opens it
//   node page_check.js no-simd --site DIR
//       a browser that validates no SIMD module gets the page's message, no canvas
//   node page_check.js picture OUT --site DIR
//       a screenshot of the page (surface_grid), the same on every run (see takePicture)
//   node page_check.js picture-check --site DIR
//       the screenshot taken twice: the same bytes. Exit 77 when DIR holds no page.
//   node page_check.js measure --site DIR --capture BIN [--rounds R] [--size WxH] [--threads N]
//       [--frames K]
//       surface_grid's time a frame shown at that size on the page on one thread and on N
//       (K steps back to back; and the page's thread's own time a frame, paced by the
//       animation frames), and surface_capture's on the same frames and threads, measured in
//       turns
//
// Chromium is found on PATH (or as CHROMIUM names it); the pages are served from DIR by a
// server of this script on a free loopback port, cross-origin isolated as ./dev.sh web serves
// them (or not, where a check says so). A browser that reports fewer cores than a check's
// threads is made to report that many: the page's limit is what the browser says.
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
               ".png": "image/png", ".md": "text/plain", ".ico": "image/x-icon"};

// The headers of a cross-origin isolated page, as ./dev.sh web sends them.
const isolation = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"};

// Static files from the folders given, the first that has the name; isolated unless told.
function serve(folders, isolated = true) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://localhost").pathname).replace(/^\/+/, "");
    for (const folder of folders) {
      const file = path.join(folder, name || "index.html");
      if (file.startsWith(folder) && fs.existsSync(file) && fs.statSync(file).isFile()) {
        response.writeHead(200, {"Content-Type": types[path.extname(file)] || "application/octet-stream",
                                 ...(isolated ? isolation : {})});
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

// A browser that says it has fewer cores than `cores` says it has that many.
async function coresAtLeast(page, cores) {
  await page.addInitScript((least) => {
    const real = navigator.hardwareConcurrency;
    if (real < least) Object.defineProperty(Navigator.prototype, "hardwareConcurrency", {get: () => least});
  }, cores);
}

async function openProgram(browser, base, query, cores = 8) {
  const page = await browser.newPage({viewport: {width: 1280, height: 1000}});
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  // What the program printed (its console lines, as a window's go to standard output).
  await page.addInitScript(() => {
    window.consoleLines = [];
    const log = console.log;
    console.log = (...values) => {
      window.consoleLines.push(values.join(" "));
      log(...values);
    };
  });
  await coresAtLeast(page, cores);
  await page.goto(base + "/index.html?" + query);
  await page.waitForFunction(() => window.surfacePage && (window.surfacePage.started || !document.getElementById("message").hidden),
                             null, {timeout: 60000});
  const message = await page.evaluate(() => document.getElementById("message").hidden ? "" : document.getElementById("message").textContent);
  if (message) throw new Error("the page says: " + message);
  await framesLater(page, 2);
  page.errors = errors;
  return page;
}

// What the page says of an address it refuses, once it said it, and whether it drew anything.
async function refusal(browser, base, query) {
  const page = await browser.newPage();
  await coresAtLeast(page, 8);
  await page.goto(base + "/index.html?" + query);
  const said = await page.waitForFunction(() => !document.getElementById("message").hidden,
                                          null, {timeout: 60000}).then(() => true, () => false);
  const seen = await page.evaluate(() => ({
    message: document.getElementById("message").hidden ? "" : document.getElementById("message").textContent,
    canvasShown: !document.getElementById("screen").hidden,
    frames: window.surfacePage.frames,
    cores: window.surfacePage.cores,
  }));
  await page.close();
  return {said, ...seen};
}

// The canvas's pixels that differ from the PNG's (any of red, green, blue), counted in the page:
// every instruction set draws the same picture, so any is a fault.
// Given a second PNG, that one's pixels in place of the canvas's.
async function pixelsUnlike(page, png, otherPng = null) {
  return page.evaluate(async ([source, other]) => {
    const decoded = async (url) => {
      const picture = new Image();
      picture.src = url;
      await picture.decode();
      return picture;
    };
    const picture = await decoded(source);
    let screen = document.getElementById("screen");
    if (other) {
      const image = await decoded(other);
      screen = document.createElement("canvas");
      screen.width = image.width;
      screen.height = image.height;
      screen.getContext("2d").drawImage(image, 0, 0);
    }
    if (picture.width !== screen.width || picture.height !== screen.height)
      return {differing: -1, why: `the PNG is ${picture.width}x${picture.height}, the canvas ${screen.width}x${screen.height}`};
    const scratch = document.createElement("canvas");
    scratch.width = picture.width;
    scratch.height = picture.height;
    const context = scratch.getContext("2d");
    context.drawImage(picture, 0, 0);
    const expected = context.getImageData(0, 0, scratch.width, scratch.height).data;
    const shown = screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data;
    let differing = 0;
    for (let i = 0; i < shown.length; i += 4)
      if (shown[i] !== expected[i] || shown[i + 1] !== expected[i + 1] || shown[i + 2] !== expected[i + 2]) ++differing;
    return {differing, why: `${differing} of ${shown.length / 4} pixels differ`};
  }, [otherPng || png, otherPng ? png : null]);
}

// A digest of the canvas's pixels (FNV-1a over the RGBA bytes), computed in the page: two
// pictures of millions of pixels are compared without carrying them out.
async function canvasDigest(page) {
  return page.evaluate(() => {
    const screen = document.getElementById("screen");
    const data = screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data;
    let hash = 0x811c9dc5;
    for (let i = 0; i < data.length; ++i) hash = Math.imul(hash ^ data[i], 0x01000193) >>> 0;
    return `${screen.width}x${screen.height}:${hash.toString(16)}`;
  });
}

async function canvasPixels(page) {
  return page.evaluate(() => {
    const screen = document.getElementById("screen");
    return Array.from(screen.getContext("2d").getImageData(0, 0, screen.width, screen.height).data);
  });
}

// brute: true for --brute, "overlay" for --overlay.
function capturePng(capture, program, frame, brute, folder, size = "") {
  const variant = brute === "overlay" ? "-overlay" : brute ? "-brute" : "";
  const name = `${program}-${frame}${variant}${size ? "-" + size : ""}.png`;
  const args = [program, "--frame", String(frame), "--out", path.join(folder, name)];
  if (brute) args.push(brute === "overlay" ? "--overlay" : "--brute");
  if (size) args.push("--size", size);
  execFileSync(capture, args, {stdio: ["ignore", "ignore", "inherit"]});
  return "/" + name;
}

// A tree without the web build skips the checks, saying so.
function pageBuilt(site) {
  if (fs.existsSync(path.join(site, "surface_page.wasm"))) return true;
  console.log(`no web page built in ${site} (./dev.sh web builds it): skipped`);
  return false;
}

// index.html's title, which a started program replaces with its window's.
const pageOwnTitle = "Implicit surface, ray-marched on the CPU";

const frames = {surface_brute: 60, surface_grid: 700, surface_grid_mt: 900, surface_grid_gray: 60};

// A check of one program's page against surface_capture: the site served with a scratch
// folder for the capture's pictures, a browser, and body(check) pushing what fails onto
// check.failures, each reported as "FAIL <what>: ...".
async function checkAgainstCapture(args, what, body) {
  const program = args[1];
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  if (!pageBuilt(site)) return skipped;
  const frame = Number(option(args, "--frame", frames[program]));
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "page_check-"));
  // --not-isolated: served without the headers, the one-thread module.
  const server = await serve([folder, site], !args.includes("--not-isolated"));
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await openBrowser();
  const failures = [];
  try {
    await body({program, capture, frame, folder, base, browser, failures});
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(folder, {recursive: true, force: true});
  }
  for (const failure of failures) console.error(`FAIL ${what}: ${failure}`);
  return failures.length ? 1 : 0;
}

async function check(args) {
  return checkAgainstCapture(args, args[1], async ({program, capture, frame, folder, base, browser, failures}) => {
    const held = await openProgram(browser, base, `program=${program}&frame=${frame}&paused=1`);
    const plain = await pixelsUnlike(held, capturePng(capture, program, frame, false, folder));
    console.log(`${program} frame ${frame}, held, against surface_capture's: ${plain.why}`);
    if (plain.differing !== 0) failures.push(`frame ${frame} differs from surface_capture's: ${plain.why}`);
    if (program !== "surface_brute") {  // it has no B
      await held.keyboard.down("b");
      await framesLater(held, 3);
      const brute = await pixelsUnlike(held, capturePng(capture, program, frame, true, folder));
      await held.keyboard.up("b");
      console.log(`${program} frame ${frame}, held, B held, against surface_capture --brute: ${brute.why}`);
      if (brute.differing !== 0) failures.push(`B held differs from --brute: ${brute.why}`);
      await held.keyboard.down(" ");
      await framesLater(held, 3);
      const overlay = await pixelsUnlike(held, capturePng(capture, program, frame, "overlay", folder));
      await held.keyboard.up(" ");
      await framesLater(held, 3);
      console.log(`${program} frame ${frame}, held, Space held, against surface_capture --overlay: ${overlay.why}`);
      if (overlay.differing !== 0) failures.push(`Space held differs from --overlay: ${overlay.why}`);
    }
    // The title the program gives its window, not the page's own.
    const titles = await held.evaluate(() => ({shown: document.title, program: Module.UTF8ToString(Module._pageTitle())}));
    console.log(`${program}: the page's title ${JSON.stringify(titles.shown)}`);
    if (titles.shown !== titles.program || titles.program === "" || titles.shown === pageOwnTitle)
      failures.push(`the title is ${JSON.stringify(titles.shown)}, not the program's ${JSON.stringify(titles.program)}`);
    // H draws the panel over the held frame, H again takes it off.
    await held.keyboard.press("h");
    await framesLater(held, 3);
    const panel = await pixelsUnlike(held, capturePng(capture, program, frame, false, folder));
    await held.keyboard.press("h");
    await framesLater(held, 3);
    const noPanel = await pixelsUnlike(held, capturePng(capture, program, frame, false, folder));
    console.log(`${program} frame ${frame}, held, H: ${panel.why}; H again: ${noPanel.why}`);
    if (!(panel.differing > 0)) failures.push(`H drew no panel over the held frame: ${panel.why}`);
    if (noPanel.differing !== 0) failures.push(`H again left the held frame unlike surface_capture's: ${noPanel.why}`);
    // S downloads the picture shown, named and announced as the window does, the same picture.
    const [download] = await Promise.all([held.waitForEvent("download", {timeout: 60000}), held.keyboard.press("s")]);
    const saved = download.suggestedFilename();
    await download.saveAs(path.join(folder, "downloaded-" + saved));
    const savedLike = await pixelsUnlike(held, "/downloaded-" + saved, capturePng(capture, program, frame, false, folder));
    const wrote = await held.waitForFunction((name) => window.consoleLines && window.consoleLines.some((line) => line.includes(name)),
                                             saved, {timeout: 60000}).then(() => true, () => false);
    const line = (await held.evaluate(() => window.consoleLines || [])).find((text) => text.includes(": wrote ")) || "";
    console.log(`${program} frame ${frame}, held, S: downloaded ${saved}, against surface_capture's: ${savedLike.why}; ` +
                `the console: ${JSON.stringify(line)}`);
    if (!saved.startsWith(`${program}-frame${frame}`) || !saved.endsWith(".png"))
      failures.push(`S downloaded ${JSON.stringify(saved)}, not ${program}-frame${frame}...png`);
    if (savedLike.differing !== 0) failures.push(`S downloaded a picture unlike surface_capture's: ${savedLike.why}`);
    const expectedLine = `${program}: wrote ${saved} (surface_capture ${program} --frame ${frame} writes the same)`;
    if (!wrote || line !== expectedLine) failures.push(`S printed ${JSON.stringify(line)}, not ${JSON.stringify(expectedLine)}`);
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
    // P holds the picture, P again animates it. The frames already rendering when P came
    // (surface_grid_mt's pipeline holds two, the canvas one more) are still shown: the picture
    // must come to rest within 30 s, then stay.
    await animated.keyboard.press("p");
    let pausedFirst = await canvasDigest(animated);
    let pausedLater = pausedFirst;
    for (const until = Date.now() + 30000; Date.now() < until;) {
      await framesLater(animated, 5);
      pausedLater = await canvasDigest(animated);
      if (pausedLater === pausedFirst) break;
      pausedFirst = pausedLater;
    }
    if (pausedFirst === pausedLater) {
      await framesLater(animated, 10);
      pausedLater = await canvasDigest(animated);
    }
    await animated.keyboard.press("p");
    await framesLater(animated, 5);
    const resumed = await canvasDigest(animated);
    console.log(`${program} animating, P: ${pausedFirst === pausedLater ? "held" : "still changing"}; ` +
                `P again: ${resumed !== pausedLater ? "changing" : "still held"}`);
    if (pausedFirst !== pausedLater) failures.push("after P the picture did not hold within 30 s, or changed after it held");
    if (resumed === pausedLater) failures.push("after P again the picture stays");
    const changed = before.some((value, i) => value !== after[i]);
    console.log(`${program} animating with B held: picture ${changed ? "changes" : "stays"}; statistics:\n${statistics}`);
    if (!changed) failures.push("the animated picture does not change with B held");
    if (!rated || !showsRate(statistics)) failures.push("the statistics show no frame rate within 60 s");
    failures.push(...animated.errors);
  });
}

// Frame N at one size on each thread count: each as surface_capture draws it, and all the
// page's pictures the same.
async function sized(args) {
  const size = option(args, "--size", "1920x1080");
  const threadCounts = option(args, "--threads", "1,8").split(",").map(Number);
  return checkAgainstCapture(args, `${args[1]} at ${size}`, async ({program, capture, frame, folder, base, browser, failures}) => {
    const png = capturePng(capture, program, frame, false, folder, size);
    let first = null;
    for (const threads of threadCounts) {
      const query = `program=${program}&frame=${frame}&paused=1&size=${size}&threads=${threads}`;
      const held = await openProgram(browser, base, query, Math.max(...threadCounts));
      const used = await held.evaluate(() => window.surfacePage.threads);
      const statistics = await held.waitForFunction(() => /picture: /.test(document.getElementById("statistics").textContent),
                                                    null, {timeout: 60000})
          .then(() => held.textContent("#statistics"), () => `no statistics naming the picture within 60 s`);
      const like = await pixelsUnlike(held, png);
      const digest = await canvasDigest(held);
      console.log(`${program} frame ${frame} at ${size} on ${used} threads, against surface_capture --size ${size}'s: ` +
                  `${like.why}; digest ${digest}`);
      if (used !== threads) failures.push(`${query}: the page runs on ${used} threads`);
      if (!statistics.includes(`picture: ${size} on ${threads} thread`))
        failures.push(`${query}: the statistics do not name the size and threads:\n${statistics}`);
      if (like.differing !== 0) failures.push(`${query} differs from surface_capture's: ${like.why}`);
      if (first === null) first = {threads, digest};
      else if (digest !== first.digest)
        failures.push(`${query}: the picture on ${threads} threads (${digest}) differs from the one on ${first.threads} ` +
                      `(${first.digest})`);
      failures.push(...held.errors);
      await held.close();
    }
  });
}

// surface_capture's line for a command line: its usage error without the program's name.
function captureRefusal(capture, args) {
  try {
    execFileSync(capture, [...args, "--out", path.join(os.tmpdir(), "page_check_refused.png")],
                 {stdio: ["ignore", "ignore", "pipe"]});
  } catch (error) {
    return error.stderr.toString().trim().replace(/^surface_capture: /, "");
  }
  return "";  // not refused: the table is wrong
}

async function address(args) {
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  if (!pageBuilt(site)) return skipped;
  const failures = [];
  const server = await serve([site]);
  const plain = await serve([site], false);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await openBrowser();
  try {
    // The addresses and what they must say: the tool's line for the same values, or the
    // page's own rule where the tool has none.
    const cases = [
      {query: "program=surface_gird", tool: ["surface_gird"]},
      {query: "program=", tool: [""]},
      {query: "frame=-1", tool: ["surface_grid", "--frame=-1"]},
      {query: "frame=7", tool: ["surface_grid", "--frame", "7"]},
      {query: "program=surface_grid_mt&frame=7", tool: ["surface_grid_mt", "--frame", "7"]},
      {query: "frame=abc", tool: ["surface_grid", "--frame", "abc"]},
      {query: "frame=700.5", tool: ["surface_grid", "--frame", "700.5"]},
      {query: "frame=", tool: ["surface_grid", "--frame", ""]},
      {query: "program=surface_grid_mt&frame=1e999", tool: ["surface_grid_mt", "--frame", "1e999"]},
      {query: "program=surface_grid_gray&frame=99999999999&paused=1",
       tool: ["surface_grid_gray", "--frame", "99999999999"]},
      {query: "program=surface_grid_gray&frame=1000001", tool: ["surface_grid_gray", "--frame", "1000001"]},
      {query: "size=100x100", tool: ["surface_grid", "--size", "100x100"]},
      {query: "size=abc", tool: ["surface_grid", "--size", "abc"]},
      {query: "size=16384x8", tool: ["surface_grid", "--size", "16384x8"]},
      {query: "paused=true", page: /^paused wants 1 \(held at the frame\) or 0 \(animating\), not 'true'$/},
      {query: "paused=", page: /^paused wants 1 .* or 0 .*, not ''$/},
      {query: "threads=0", page: /^--threads wants a whole number from 1 to \d+ \(the browser's cores\) here, not '0'$/},
      {query: "threads=abc", page: /^--threads wants a whole number from 1 to \d+ .*, not 'abc'$/},
      {query: "threads=CORES+1", page: /^--threads wants a whole number from 1 to \d+ .*, not '\d+'$/},
    ];
    for (const item of cases) {
      const cores = item.query.includes("CORES") ? (await refusal(browser, base, "program=surface_gird")).cores : 0;
      const query = item.query.replace("CORES+1", String(cores + 1));
      const seen = await refusal(browser, base, query);
      const prefix = "This address cannot be shown: ";
      const said = seen.message.startsWith(prefix) ? seen.message.slice(prefix.length) : null;
      const expected = item.tool ? captureRefusal(capture, item.tool) : item.page;
      const right = item.tool ? expected !== "" && said === expected : said !== null && expected.test(said);
      console.log(`?${query}: ${seen.message}`);
      if (!seen.said || !right)
        failures.push(`?${query}: the page says ${JSON.stringify(seen.message)}, wanted ${item.tool ? JSON.stringify(expected) : expected}`);
      if (seen.canvasShown || seen.frames !== 0) failures.push(`?${query}: a picture was drawn (${seen.frames} frames)`);
    }

    // A long replay: its progress line moves while the tab answers, then the frame is held.
    const replayed = await browser.newPage();
    await coresAtLeast(replayed, 8);
    await replayed.goto(`${base}/index.html?program=surface_grid_gray&frame=3000&paused=1&threads=1`);
    await replayed.waitForFunction(() => !document.getElementById("progress").hidden, null, {timeout: 60000})
        .catch(() => failures.push("a replay of 3000 frames showed no progress line within 60 s"));
    let slowest = 0, lines = new Set();
    for (let k = 0; k < 10; ++k) {
      const before = Date.now();
      const line = await replayed.evaluate(() => document.getElementById("progress").hidden ? "" : document.getElementById("progress").textContent);
      slowest = Math.max(slowest, Date.now() - before);
      if (line) lines.add(line);
      await replayed.waitForTimeout(100);
    }
    console.log(`replaying: ${[...lines].slice(0, 3).join(" | ")}; the tab answered within ${slowest} ms`);
    if (slowest > 1000) failures.push(`during the replay the tab took ${slowest} ms to answer`);
    if (![...lines].some((line) => /^Replaying the frames before frame 3000: \d+% of 3000 frames/.test(line)))
      failures.push(`no progress line as the tool's: ${[...lines].join(" | ")}`);
    await replayed.waitForFunction(() => window.surfacePage.started, null, {timeout: 120000})
        .catch(() => failures.push("the replay of 3000 frames did not end within 120 s"));
    await replayed.close();

    // Isolated, the page runs on more than one thread by default; served without the
    // headers, on one, and says so under the canvas.
    for (const [where, isolated] of [[base, true], [`http://127.0.0.1:${plain.address().port}`, false]]) {
      for (const query of ["program=surface_grid", "program=surface_grid&threads=8"]) {
        const page = await openProgram(browser, where, query);
        const seen = await page.evaluate(() => ({threads: window.surfacePage.threads, isolated: window.surfacePage.isolated,
          cores: window.surfacePage.cores, notice: document.getElementById("notice").hidden ? "" : document.getElementById("notice").textContent}));
        await page.close();
        console.log(`${isolated ? "isolated" : "not isolated"}, ?${query}: ${seen.threads} threads of ${seen.cores} cores; ` +
                    `notice: ${JSON.stringify(seen.notice)}`);
        const threads = query.includes("threads=8") ? 8 : seen.cores;
        if (isolated && (seen.threads !== threads || !(seen.threads > 1) || seen.notice))
          failures.push(`isolated, ?${query}: ${JSON.stringify(seen)}; wanted ${threads} threads, no notice`);
        if (!isolated && (seen.threads !== 1 || seen.isolated || !/runs on one thread/.test(seen.notice)))
          failures.push(`not isolated, ?${query}: ${JSON.stringify(seen)}; wanted one thread and the notice`);
      }
    }
  } finally {
    await browser.close();
    server.close();
    plain.close();
  }
  for (const failure of failures) console.error(`FAIL: ${failure}`);
  return failures.length ? 1 : 0;
}

// The chooser's programs, each as value and text, and the one chosen, once it is shown.
async function chooserSeen(page) {
  await page.waitForFunction(() => !document.getElementById("chooser").hidden, null, {timeout: 60000})
      .catch(() => { throw new Error("the chooser was not shown within 60 s"); });
  return page.evaluate(() => {
    const select = document.getElementById("program");
    return {options: [...select.options].map((option) => ({value: option.value, text: option.textContent})),
            chosen: select.value};
  });
}

async function chooser(args) {
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  if (!pageBuilt(site)) return skipped;
  // The catalogue's programs in its order, as the native tool names them.
  const line = captureRefusal(capture, ["surface_gird"]);
  const listed = /; the programs are (.*)$/.exec(line);
  if (!listed) throw new Error(`surface_capture names no programs: ${JSON.stringify(line)}`);
  const names = listed[1].split(/, | and /);
  const failures = [];
  const server = await serve([site]);
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await openBrowser();
  try {
    for (const [query, chosen] of [["", "surface_grid"], ["program=surface_grid_gray", "surface_grid_gray"],
                                   ["program=surface_gird", ""]]) {
      const page = await browser.newPage();
      await coresAtLeast(page, 8);
      await page.goto(`${base}/index.html?${query}`);
      const seen = await chooserSeen(page);
      console.log(`?${query}: ${seen.options.map((o) => o.text).join(" | ")}; chosen ${JSON.stringify(seen.chosen)}`);
      const values = seen.options.map((o) => o.value);
      if (values.join(",") !== names.join(","))
        failures.push(`?${query}: the chooser lists ${values.join(", ")}; surface_capture's programs are ${names.join(", ")}`);
      for (const o of seen.options)
        if (!o.text.startsWith(o.value + ": ") || o.text.length <= o.value.length + 2)
          failures.push(`?${query}: the option ${JSON.stringify(o.text)} does not say what ${o.value} shows after its name`);
      if (seen.chosen !== chosen) failures.push(`?${query}: the chooser shows ${JSON.stringify(seen.chosen)}, not ${JSON.stringify(chosen)}`);
      if (query === "") {
        // Choosing a program opens its address.
        const other = names.find((name) => name !== chosen);
        await Promise.all([page.waitForURL(`**/index.html?program=${other}`, {timeout: 60000}),
                           page.selectOption("#program", other)]);
        const opened = await chooserSeen(page);
        console.log(`chose ${other}: ${page.url()}, chosen ${JSON.stringify(opened.chosen)}`);
        if (opened.chosen !== other) failures.push(`chose ${other}, the page then shows ${JSON.stringify(opened.chosen)}`);
      }
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  for (const failure of failures) console.error(`FAIL: ${failure}`);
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
  // Started as far as the stand-in clock lets it: its first animation frame asked for.
  await page.waitForFunction(() => window.surfacePage && (window.surfacePage.replaying || window.surfacePage.started ||
                                                          !document.getElementById("message").hidden),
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

// surface_grid on the page at `size` on one thread and on N, and natively on the same frames,
// sizes and threads; all four in turns, round after round, the medians reported. Per page:
// 3 s animating, so that the browser compiles its code fully (its first frames run a quickly
// made baseline); then 5 s animating, paced by the animation frames (the threads sleep
// between frames, as a window's do, and are woken for each): the time of the page's thread
// in a step; then `frames` steps back to back, as surface_capture renders its frames, which
// that capture then renders too. Each step shows one frame: where the page's steps run on a
// thread of their own (the threaded module, on one thread and on N alike), it shows the
// frame the step before rendered while the next renders, so the time of the steps back to
// back is the time a frame shown, as a user gets them, with one frame rendered before the
// first step (of 200) and one left rendering after the last.
async function measure(args) {
  const site = path.resolve(option(args, "--site", ""));
  const capture = option(args, "--capture", "");
  const rounds = Number(option(args, "--rounds", "5"));
  const size = option(args, "--size", "1920x1080");
  const many = Number(option(args, "--threads", "8"));
  const count = Number(option(args, "--frames", "200"));
  const server = await serve([site]);
  const browser = await openBrowser();
  const runs = {1: {paced: [], page: [], canvas: [], native: []}, [many]: {paced: [], page: [], canvas: [], native: []}};
  try {
    for (let round = 0; round < rounds; ++round) {
      const line = [];
      for (const threads of [1, many]) {
        const page = await openProgram(browser, `http://127.0.0.1:${server.address().port}`,
                                       `program=surface_grid&size=${size}&threads=${threads}`, many);
        await page.waitForTimeout(3000);
        const warm = await page.evaluate(() => ({frames: window.surfacePage.frames, stepMs: window.surfacePage.stepMs}));
        await page.waitForTimeout(5000);
        const paced = await page.evaluate(() => ({frames: window.surfacePage.frames, stepMs: window.surfacePage.stepMs}));
        // Steps back to back in one task: no animation frame comes between them.
        const run = await page.evaluate((frames) => {
          const first = window.surfacePage.frames;
          const canvasBefore = window.surfacePage.canvasMs;
          const start = performance.now();
          for (let k = 0; k < frames; ++k) Module._pageStep();
          return {first, ms: (performance.now() - start) / frames,
                  canvasMs: (window.surfacePage.canvasMs - canvasBefore) / frames,
                  threads: window.surfacePage.threads};
        }, count);
        await page.close();
        if (run.threads !== threads) throw new Error(`the page ran on ${run.threads} threads, not ${threads}`);
        const pacedMs = (paced.stepMs - warm.stepMs) / (paced.frames - warm.frames);
        const first = 600 + run.first;  // surface_grid's first frame, one frame a step
        const out = execFileSync(capture, ["surface_grid", "--frame", String(first), "--frames", String(count),
                                           "--size", size, "--threads", String(threads),
                                           "--out", path.join(os.tmpdir(), "page_measure.png")]).toString();
        const nativeMs = Number(/([0-9.]+) ms\/frame/.exec(out)[1]);
        const into = runs[threads];
        into.paced.push(pacedMs);
        into.page.push(run.ms);
        into.canvas.push(run.canvasMs);
        into.native.push(nativeMs);
        line.push(`${threads} thread${threads === 1 ? "" : "s"}: page ${run.ms.toFixed(2)} (canvas ${run.canvasMs.toFixed(2)}; ` +
                  `paced ${pacedMs.toFixed(2)}), native ${nativeMs.toFixed(2)} ms/frame, frames ${first} to ${first + count - 1}`);
      }
      console.log(`round ${round + 1}, ${size}: ${line.join("; ")}`);
    }
  } finally {
    await browser.close();
    server.close();
  }
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const summary = (name, one, n) => {
    console.log(`surface_grid at ${size}, ${name} of ${rounds} rounds, ms a frame (page: a frame shown, steps ` +
                `back to back: render, palette, canvas; native: render, palette):`);
    console.log(`  page: 1 thread ${one.page.toFixed(2)}, ${many} threads ${n.page.toFixed(2)}: ` +
                `${(one.page / n.page).toFixed(2)}x on ${many} (the canvas ${one.canvas.toFixed(2)} and ` +
                `${n.canvas.toFixed(2)} of it)`);
    console.log(`  the page's thread a step, paced by the animation frames: 1 thread ${one.paced.toFixed(2)}, ` +
                `${many} threads ${n.paced.toFixed(2)}`);
    console.log(`  native: 1 thread ${one.native.toFixed(2)}, ${many} threads ${n.native.toFixed(2)}: ` +
                `${(one.native / n.native).toFixed(2)}x on ${many}`);
    console.log(`  page against native: ${(one.page / one.native).toFixed(2)}x on 1 thread, ` +
                `${(n.page / n.native).toFixed(2)}x on ${many}`);
  };
  // The best round of each too: on a shared machine the median may be the load's.
  for (const [pick, name] of [[median, "medians"], [(values) => Math.min(...values), "best rounds"]]) {
    const one = Object.fromEntries(Object.entries(runs[1]).map(([key, values]) => [key, pick(values)]));
    const n = Object.fromEntries(Object.entries(runs[many]).map(([key, values]) => [key, pick(values)]));
    summary(name, one, n);
  }
  return 0;
}

const commands = {check, sized, address, chooser, "no-simd": noSimd, picture, "picture-check": pictureCheck, measure};
const args = process.argv.slice(2);
if (!commands[args[0]]) {
  console.error("usage: page_check.js check PROGRAM | sized PROGRAM | address | chooser | no-simd | picture OUT | picture-check" +
                " | measure  --site DIR [--capture BIN]");
  process.exit(2);
}
commands[args[0]](args).then((status) => process.exit(status), (error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
