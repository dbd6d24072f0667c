#pragma once
// What a capture reports: the lines it prints and its CSV.

#include <string>

#include "capture_options.h"
#include "frame_rendering.h"

// value with `decimals` decimals, as every report prints a measure: "6.21", "0.9641".
std::string fixedText(double value, int decimals);

// "surface_grid: 1 frame (600), 15586 rays (8: 4800, 4: ..., 2: ..., 1: ...), 245123 field
// evaluations, 6.21 ms/frame -> surface_grid.png", without a newline; "surface_grid at
// 1920x1080: ..." for another size than the program's own.
std::string captureSummary(const CaptureOptions& options, const Capture& capture);

// With compare, the two lines after the summary, each ending in a newline: the brute-force
// frames' rays, field evaluations and time and the cascade's share of them, then the error.
std::string compareSummary(const CaptureOptions& options, const Capture& capture);

// The CSV of capture.records: a header naming each column and its unit, then one row per
// frame.
std::string captureCsv(const CaptureOptions& options, const Capture& capture);
