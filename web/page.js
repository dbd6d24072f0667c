// The page around the programs' WebAssembly: it starts the program the address names, calls
// its step once per animation frame, draws the pixels it shows, hands it the keys and shows
// its statistics lines with the frame rate under the canvas.
//
//   ?program=NAME                 animate NAME from its first frame
//   ?program=NAME&frame=N&paused=1   frame N of NAME (as surface_capture NAME --frame N), held
"use strict";

const programs = ["surface_grid", "surface_grid_mt", "surface_grid_gray", "surface_brute"];
const query = new URLSearchParams(location.search);
const programName = programs.includes(query.get("program")) ? query.get("program") : "surface_grid";
const canvas = document.getElementById("screen");
const statisticsText = document.getElementById("statistics");
const message = document.getElementById("message");

// What the tests and a curious reader can ask of the page.
// stepMs: the time of every step so far, added up.
const page = {program: programName, frames: 0, stepMs: 0, framesPerSecond: 0, msPerFrame: 0, stopped: false,
              started: false};
window.surfacePage = page;

function showMessage(text) {
  message.textContent = text;
  message.hidden = false;
  canvas.hidden = true;
}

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

// 0x00RRGGBB words into an ImageData's RGBA bytes, a word at a time (little-endian ABGR).
function drawWords(words, imageData) {
  const out = new Uint32Array(imageData.data.buffer);
  for (let i = 0; i < words.length; ++i) {
    const p = words[i];
    out[i] = 0xff000000 | ((p & 0xff) << 16) | (p & 0xff00) | ((p >> 16) & 0xff);
  }
}

var Module = {
  noInitialRun: true,
  // The RGBA bytes the screen converted, seen in place (again whenever the memory grew).
  showPixels(pointer, width, height) {
    if (!image || image.data.buffer !== Module.HEAPU8.buffer || image.data.byteOffset !== pointer)
      image = new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pointer, 4 * width * height), width, height);
    canvas.getContext("2d").putImageData(image, 0, 0);
  },
  downloadPng(name, pointer, width, height) {
    const picture = document.createElement("canvas");
    picture.width = width;
    picture.height = height;
    const context = picture.getContext("2d");
    const data = context.createImageData(width, height);
    drawWords(Module.HEAPU32.subarray(pointer >> 2, (pointer >> 2) + width * height), data);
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
  printErr(text) { console.warn(text); },
  onRuntimeInitialized() { start(); },
};

function start() {
  const frame = query.has("frame") ? Number(query.get("frame")) : 0;
  const paused = query.get("paused") === "1";
  const status = Module.ccall("pageStart", "number", ["string", "number", "number", "number"],
                              [programName, frame, query.has("frame") ? 1 : 0, paused ? 1 : 0]);
  if (status !== 0) {
    showMessage(programName + " cannot start (see the browser's console).");
    return;
  }
  canvas.width = Module._pageWidth();
  canvas.height = Module._pageHeight();
  document.title = Module.UTF8ToString(Module._pageTitle());
  for (const type of ["keydown", "keyup"]) {
    window.addEventListener(type, (event) => {
      const code = keyCode(event);
      if (code < 0) return;
      event.preventDefault();
      if (type === "keydown" && event.repeat) return;
      Module._pageKey(code, type === "keydown" ? 1 : 0);
    });
  }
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
  statisticsText.textContent = lines + "page: " + page.framesPerSecond.toFixed(2) + " frames/s, " +
    page.msPerFrame.toFixed(2) + " ms per frame (step)\n";
}

document.getElementById("program").value = programName;
document.getElementById("program").addEventListener("change", (event) => {
  location.search = "?program=" + event.target.value;
});

if (!simdSupported()) {
  showMessage("This browser does not run WebAssembly SIMD, which the programs' vector path needs: " +
              "try a current Chrome, Firefox or Safari.");
} else {
  const script = document.createElement("script");
  script.src = "surface_page.js";
  document.body.appendChild(script);
}
