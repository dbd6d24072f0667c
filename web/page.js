// The page around the programs' WebAssembly: it lists the module's programs in the chooser,
// checks what the address asks for as the tools check the same values, starts that program
// on the threads asked for, replays the frames a later first frame follows a slice per
// animation frame, then calls its step once per animation frame, draws the pixels it
// shows, hands it the keys and shows its statistics lines with the frame rate under the
// canvas.
//
//   ?program=NAME                 animate NAME from its first frame (default surface_grid)
//   ?program=NAME&frame=N&paused=1   frame N of NAME (as surface_capture NAME --frame N), held
//   &size=WxH                     the picture's size, as --size takes it (default the program's)
//   &threads=N                    the frame threads, 1 to the browser's cores (default all of
//                                 them on a cross-origin isolated page; one thread otherwise)
//
// A value the tools would refuse is named in the message line, with the tools' own words,
// and nothing is drawn.
"use strict";

const query = new URLSearchParams(location.search);
// The address's program; the module's default once it is there.
let programName = query.get("program");
const canvas = document.getElementById("screen");
// Opaque: every pixel the screen gives is, and putImageData fills an opaque canvas faster
// (0.21 to 0.24 ms a frame against 0.27 to 0.36 at 1920x1080 in headless Chromium).
const canvasContext = canvas.getContext("2d", {alpha: false});
const statisticsText = document.getElementById("statistics");
const message = document.getElementById("message");
const notice = document.getElementById("notice");
const progress = document.getElementById("progress");
// Threads need memory shared with workers, which a browser gives only a cross-origin isolated page.
const isolated = window.crossOriginIsolated === true && typeof SharedArrayBuffer === "function";
const cores = Math.max(1, Math.min(256, Number(navigator.hardwareConcurrency) || 1));

// What the tests and a curious reader can ask of the page.
// stepMs: the time of every step so far, added up, and canvasMs the part of it that put the
// pixels on the canvas; threads: those the frames run on.
const page = {program: programName, frames: 0, stepMs: 0, framesPerSecond: 0, msPerFrame: 0, stopped: false,
              started: false, canvasMs: 0, isolated, cores, width: 0, height: 0, threads: 0, replaying: false};
window.surfacePage = page;

function showMessage(text) {
  message.textContent = text;
  message.hidden = false;
  canvas.hidden = true;
  progress.hidden = true;
}

// The last line the module wrote to standard error: why a program could not start.
let lastError = "";

// A tiny module whose one function returns a v128 constant: it validates only where
// WebAssembly SIMD is supported.
function simdSupported() {
  const body = [0, 0xfd, 0x0c, ...new Array(16).fill(0), 0x0b];  // no locals; v128.const 0; end
  const bytes = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
    1, 5, 1, 0x60, 0, 1, 0x7b,            // type: () -> v128
    3, 2, 1, 0,                           // one function of that type
    10, body.length + 2, 1, body.length, ...body]);
  return typeof WebAssembly === "object" && WebAssembly.validate(bytes);
}

// Key codes as the programs' window gives them: letters upper case, Space 32, Right 0x80.
const keyRight = 0x80;
function keyCode(event) {
  if (event.key === "ArrowRight") return keyRight;
  if (event.key === " ") return 32;
  if (event.key.length !== 1) return -1;
  const code = event.key.toUpperCase().charCodeAt(0);
  // Q and Escape close a window; the page stays.
  return code < 128 && code !== 81 ? code : -1;
}

let image = null;

var Module = {
  noInitialRun: true,
  // The screen's pixels, made in the canvas's RGBA bytes, seen in place (again whenever the memory grew).
  // A canvas takes no shared memory, so the threaded module's bytes are copied out first.
  // copyPixels then putPixels: the threaded module lets its next frame render between them.
  copyPixels(pointer, width, height) {
    const before = performance.now();
    const shared = typeof SharedArrayBuffer === "function" && Module.HEAPU8.buffer instanceof SharedArrayBuffer;
    if (shared) {
      if (!image || image.width !== width || image.height !== height) image = new ImageData(width, height);
      image.data.set(Module.HEAPU8.subarray(pointer, pointer + 4 * width * height));
    } else if (!image || image.data.buffer !== Module.HEAPU8.buffer || image.data.byteOffset !== pointer) {
      image = new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pointer, 4 * width * height), width, height);
    }
    page.canvasMs += performance.now() - before;
  },
  putPixels() {
    const before = performance.now();
    canvasContext.putImageData(image, 0, 0);
    page.canvasMs += performance.now() - before;
  },
  downloadPng(name, pointer, width, height) {
    const picture = document.createElement("canvas");
    picture.width = width;
    picture.height = height;
    const context = picture.getContext("2d");
    const data = context.createImageData(width, height);
    // The pixels are the canvas's RGBA bytes already (the screen's pixel order).
    data.data.set(Module.HEAPU8.subarray(pointer, pointer + 4 * width * height));
    context.putImageData(data, 0, 0);
    picture.toBlob((blob) => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = name;
      link.click();
      URL.revokeObjectURL(link.href);
    }, "image/png");
  },
  print(text) { console.log(text); },
  printErr(text) {
    lastError = text;
    console.warn(text);
  },
  onRuntimeInitialized() {
    if (programName === null) programName = page.program = Module.UTF8ToString(Module._pageDefaultProgram());
    fillChooser();
    start();
  },
};

// The address's value of a key, or null when it has none.
function given(key) { return query.has(key) ? query.get(key) : null; }

function start() {
  const error = Module.ccall("pageCheck", "string", ["string", "string", "string", "string", "string", "number"],
                             [given("program"), given("frame"), given("paused"), given("size"), given("threads"),
                              cores]);
  if (error !== "") {
    showMessage("This address cannot be shown: " + error);
    return;
  }
  if (Module._pageStart(isolated ? 1 : 0) !== 0) {
    showMessage(programName + " cannot start: " + (lastError || "see the browser's console") + ".");
    return;
  }
  canvas.width = page.width = Module._pageWidth();
  canvas.height = page.height = Module._pageHeight();
  page.threads = Module._pageThreads();
  document.title = Module.UTF8ToString(Module._pageTitle());
  if (!isolated) {
    notice.textContent = "Served without cross-origin isolation (the COOP and COEP headers), the page runs on one thread.";
    notice.hidden = false;
  }
  for (const type of ["keydown", "keyup"]) {
    window.addEventListener(type, (event) => {
      const code = keyCode(event);
      if (code < 0) return;
      event.preventDefault();
      if (type === "keydown" && event.repeat) return;
      Module._pageKey(code, type === "keydown" ? 1 : 0);
    });
  }
  page.replaying = true;
  requestAnimationFrame(replay);
}

// The frames a later first frame follows, a slice of about 25 ms per animation frame, so
// that the tab keeps answering and the progress line moves; then the animation.
function replay() {
  const left = Module._pageReplay(25);
  if (left > 0) {
    progress.textContent = "Replaying the frames before frame " + query.get("frame") + ": " +
                           Module.UTF8ToString(Module._pageProgress());
    progress.hidden = false;
    requestAnimationFrame(replay);
    return;
  }
  progress.hidden = true;
  page.replaying = false;
  page.started = true;
  requestAnimationFrame(animate);
  setInterval(showStatistics, 500);
}

// Frame rate and time over the last half second, from the steps themselves.
let windowFrames = 0, windowStepMs = 0, windowStart = performance.now();
function animate() {
  const before = performance.now();
  const going = Module._pageStep() !== 0;
  const stepMs = performance.now() - before;
  windowStepMs += stepMs;
  page.stepMs += stepMs;
  ++windowFrames;
  ++page.frames;
  if (going) requestAnimationFrame(animate);
  else page.stopped = true;
}

function showStatistics() {
  const now = performance.now();
  if (windowFrames > 0) {
    page.framesPerSecond = (1000 * windowFrames) / (now - windowStart);
    page.msPerFrame = windowStepMs / windowFrames;
  }
  windowFrames = 0;
  windowStepMs = 0;
  windowStart = now;
  const lines = Module.UTF8ToString(Module._pageStatistics());
  const threads = page.threads === 1 ? "1 thread" : page.threads + " threads";
  statisticsText.textContent = lines + "picture: " + page.width + "x" + page.height + " on " + threads + "\n" +
    "page: " + page.framesPerSecond.toFixed(2) + " frames/s, " +
    page.msPerFrame.toFixed(2) + " ms per frame (step)\n";
}

// The programs of the module's catalogue, in its order, the address's chosen.
function fillChooser() {
  const chooser = document.getElementById("program");
  for (let k = 0; ; ++k) {
    const name = Module.UTF8ToString(Module._pageProgramName(k));
    if (name === "") break;
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name + ": " + Module.UTF8ToString(Module._pageProgramSummary(k));
    chooser.appendChild(option);
  }
  chooser.value = programName;  // none shown for a name it lacks
  chooser.addEventListener("change", (event) => {
    location.search = "?program=" + event.target.value;
  });
  document.getElementById("chooser").hidden = false;
}

if (!simdSupported()) {
  showMessage("This browser does not run WebAssembly SIMD, which the programs' vector path needs: " +
              "try a current Chrome, Firefox or Safari.");
} else {
  const script = document.createElement("script");
  if (isolated) {
    // The workers load with the module, as many as the threads the address asks for: the
    // stepper, which runs the loop's steps and is the first of the frame threads, and the
    // others (its check comes once the module is there).
    const typed = /^[0-9]{1,3}$/.test(given("threads") || "") ? Number(given("threads")) : cores;
    Module.pagePoolSize = Math.max(1, Math.min(typed, cores));
  }
  script.src = isolated ? "surface_page_threads.js" : "surface_page.js";
  document.body.appendChild(script);
}
