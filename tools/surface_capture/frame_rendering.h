#pragma once
// Frames of the programs without a window, rendered by the programs' own frame code through
// the catalogue, timed, counted, and with compare measured against brute force.
//
//   Capture capture;  renderCapture(options, capture, &progress, &threads, &files)
//   renderSettingCaptures(options, thresholds, captures)   one capture per setting, as a sweep
//
// A long capture (a replay of thousands of grey frames takes a while) shows its progress on
// a terminal: renderCapture(options, capture, &progress) with progress.terminal set.
//
// With compare set, every frame is rendered twice: by the program's cascade and by brute
// force on a renderer of its own (same program, frame and camera), and the cascade's shades
// are measured against the brute-force ones. Brute force rewrites every shade, so its frame
// is the same whatever frames came before it, also in surface_grid_gray, whose cascade keeps
// shades from frame to frame (its cascade frames before N are replayed as always).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "bands.h"
#include "capture_options.h"
#include "progress.h"
#include "shade_error.h"

// What one frame took, and with compare its brute-force frame and its error.
struct FrameRecord {
    double frame = 0;  // as the program counts it
    long long rays = 0;
    long long levelRays[9] = {};  // by step, when the capture counts rays by level
    long long fieldEvaluations = 0;
    // The frame's own rendering time, on the thread or threads it was rendered on.
    double seconds = 0;
    // Its share of the wall time of the frames rendered at once with it, in proportion to
    // their own times (the shares add up to that wall time); its own time when it was split
    // over the threads.
    double wallSeconds = 0;
    // The frames rendered at once with it, one thread each, itself included; 0 when it was
    // split over the threads.
    int atOnce = 0;
    long long bruteRays = 0;
    long long bruteFieldEvaluations = 0;
    double bruteSeconds = 0;
    double bruteWallSeconds = 0;  // as wallSeconds, of the brute-force frame
    int bruteAtOnce = 0;          // as atOnce
    ShadeErrorSums error;
};

// The last frame rendered and what it took. Counts are totals over the K frames, not
// over frames replayed before N.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // width*height 0x00RRGGBB, row-major, top row first
    long long rays = 0;
    bool raysByLevel = false;     // rays are counted per level: every grid program, here
    long long levelRays[9] = {};  // by step (1, 2, 4, 8) when raysByLevel
    long long fieldEvaluations = 0;
    // Wall time of rendering the K frames, replayed ones excluded, divided by K: with frames
    // at once it is what K frames cost on the threads, not one frame's own time.
    double secondsPerFrame = 0;
    // The mean of the frames' own times, each on the thread or threads that rendered it: the
    // same as secondsPerFrame when every frame was split over the threads.
    double ownSecondsPerFrame = 0;
    // The most frames rendered at once, one thread each; 0 when each was split over the threads.
    int framesAtOnce = 0;
    // With compare: the brute-force frames' totals and times (as above), the error over all K
    // frames, and the last frame's visible shades (width*height, 0..255) of both.
    long long bruteRays = 0;
    long long bruteFieldEvaluations = 0;
    double bruteSecondsPerFrame = 0;
    double bruteOwnSecondsPerFrame = 0;
    int bruteFramesAtOnce = 0;
    ShadeErrorSums error;
    std::vector<std::uint8_t> shades;
    std::vector<std::uint8_t> bruteShades;
    std::vector<FrameRecord> records;  // one per frame, when options.csv is set
    std::string failure;               // why renderCapture returned false
};

// Renders the frames the options ask for into capture, on `threads` (null: one thread),
// showing progress if given and clearing it before returning, and writes each frame of a
// sequence, in frame order, staged in `outputs` when given (null: each file replaced at
// once). Frames that do not depend on the ones before render several at once, one thread
// each, where that is faster than splitting each over every thread (and the brute-force
// frames of compare too); the pictures and counts are the same either way. False when
// memory ran out or a frame could not be written, with capture.failure saying which.
bool renderCapture(const CaptureOptions& options, Capture& capture, CaptureProgress* progress = nullptr,
                   const FrameThreads* threads = nullptr, FileBatch* outputs = nullptr);

// A capture of `options` (compare set) for each entry of thresholds, measured against one
// brute-force rendering of each frame, as a sweep measures its settings: their counts,
// error and times, without pictures, shades or records. The settings render at once, one
// thread each, where two or more fit in memory; memory does not grow with the frames. A
// setting's secondsPerFrame is then its share of the run's wall time per frame, its frames'
// own times scaled by the wall time of the frames rendered at once with them; brute
// force's is its frames' wall time. False when memory ran out.
bool renderSettingCaptures(const CaptureOptions& options, const std::vector<std::array<int, 3>>& thresholds,
                           std::vector<Capture>& captures, CaptureProgress* progress = nullptr,
                           const FrameThreads* threads = nullptr);

// The events a trace of options' frames (of `settings` settings, as a sweep renders them) may
// need (frame_trace.h): its buffer, sized before the frames start.
long long traceEventsFor(const CaptureOptions& options, int settings = 1);
// What a trace calls the process: "surface_grid at 640x480 on 15 threads".
std::string traceProcessName(const CaptureOptions& options);

// The bytes a run of renderCapture(options) on options.threads threads allocates at its
// peak, about and rather more than less: its renderers and pictures as its plan sizes them,
// then its files as they are made.
double captureMemoryBytes(const CaptureOptions& options);
// Likewise for renderSettingCaptures(options, thresholds) of `settings` thresholds.
double settingCapturesMemoryBytes(const CaptureOptions& options, int settings);
// Before a run starts: true when neededBytes fit in the memory the machine can give (see
// memoryFits); otherwise error is the line that says they do not, naming options' picture.
bool fitsInMemory(const CaptureOptions& options, double neededBytes, std::string& error);
