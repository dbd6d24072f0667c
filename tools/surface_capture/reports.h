#pragma once
// What a capture reports: the lines it prints and its CSV.

#include <string>

#include "capture_options.h"
#include "frame_rendering.h"

// value with `decimals` decimals, as every report prints a measure: "6.21", "0.9641".
std::string fixedText(double value, int decimals);

// What follows a time per frame: "" for frames split over the threads one after another,
// " (15 frames at once on 15 threads; 4.90 ms each)" for frames rendered at once, one thread
// each (the time being the run's wall time per frame, 4.90 ms each frame's own), " (one frame
// at a time on one thread; ...)" for a single one, with "scalar; " first for the scalar path.
std::string timeNote(MarchPath path, int framesAtOnce, double ownSecondsPerFrame);

// "surface_grid: 1 frame (600), 15586 rays (8: 4800, 4: ..., 2: ..., 1: ...), 245123 field
// evaluations, 6.21 ms/frame -> surface_grid.png", without a newline; "surface_grid at
// 1920x1080: ..." for another size than the program's own; the time with its timeNote; the
// file names printableText, as the error lines show them.
std::string captureSummary(const CaptureOptions& options, const Capture& capture);

// With compare, the lines after the summary, each ending in a newline: the brute-force
// frames' rays, field evaluations and time (with its timeNote) and the cascade's share of
// them, then the error (and the error map's name, printableText), then with SSIM the
// structure and flicker.
std::string compareSummary(const CaptureOptions& options, const Capture& capture);

// The CSV of capture.records: a header naming each column and its unit, then one row per
// frame; a frame's own time and its share of the wall time, and how many frames rendered at
// once with it, are columns of their own.
std::string captureCsv(const CaptureOptions& options, const Capture& capture);
