#pragma once
// What the cascade's thresholds trade: each setting's rays, field evaluations, time and
// error against brute force over a range of frames, and the settings no other beats on
// both cost and error.
//
//   SweepLine line = parseSweepLine(argc, argv)     the settings and frames, help, version, or why not
//   SweepResult result;  runSweep(line.options, result, &progress)
//   sweepTable(line.options, result) / sweepCsv(line.options, result)
//
// Every frame is rendered by the programs' own frame code through the capture tool's core
// (renderSettingCaptures): the settings at once, one thread each, where enough of them fit,
// each measured against brute force of a frame as the frames go.

#include <array>
#include <string>
#include <vector>

#include "capture_options.h"
#include "frame_rendering.h"
#include "program_options.h"
#include "progress.h"
#include "shade_error.h"

using Thresholds = std::array<int, 3>;  // after steps 8, 4 and 2

// What the frontier weighs against the cost: the mean absolute error (lower is better, `mae`),
// the mean SSIM (higher is better, `ssim`) or the flicker (lower is better, `flicker`).
enum class FrontierMeasure { meanError, ssim, flicker };

struct SweepOptions {
    Program program = Program::grid;
    double frame = 0;  // N, as the program counts it
    int frames = 10;   // K: frames N .. N+K-1 of every setting
    MarchPath path = MarchPath::vector;
    std::vector<Thresholds> settings;  // in the order given, without repeats
    std::string csv;                   // empty: none
    std::string trace;                 // Trace Event JSON of the frames' threads; empty: none
    PictureSize size{};                // the picture; zero: the program's own window size
    int threads = 1;                   // threads the settings render on; the results are the same for any
    FrontierMeasure frontier = FrontierMeasure::meanError;
};

// At most this many settings in one sweep.
inline constexpr std::size_t maxSweepSettings = 4096;

struct SweepLine : OptionsResult {
    SweepOptions options;  // complete and valid when outcome is run
};

// One setting's means per frame and its error over every pixel of every frame.
struct SweepSetting {
    Thresholds thresholds{};
    double rays = 0;
    double levelRays[9] = {};  // by step
    double fieldEvaluations = 0;
    double milliseconds = 0;  // a frame's own time, on the thread or threads that rendered it
    // Its share of the run's wall time per frame: with frames at once, its frames' own times
    // scaled by the wall time of the frames rendered with them; else milliseconds.
    double wallMilliseconds = 0;
    ShadeError error;
    bool frontier = false;  // no other setting is as cheap and as exact, and better in one
};

struct SweepResult {
    double bruteRays = 0;
    double bruteFieldEvaluations = 0;
    double bruteMilliseconds = 0;      // a brute-force frame's own time
    double bruteWallMilliseconds = 0;  // the brute-force frames' wall time per frame
    // The most frames rendered at once, one thread each, of the settings and of brute force;
    // 0 when each was split over the threads.
    int framesAtOnce = 0;
    int bruteFramesAtOnce = 0;
    std::vector<SweepSetting> settings;
};

// The settings of a sweep without --thresholds or --grid: the program's own thresholds
// scaled by 0 to 4, and those that refine every place and none.
std::vector<Thresholds> defaultSweepSettings(Program program);

std::string sweepUsageText();

// Reads the arguments after argv[0]; every usage error is found here.
SweepLine parseSweepLine(int argc, const char* const* argv);

// Renders and measures every setting on `threads` (null: one thread); false when memory
// ran out.
bool runSweep(const SweepOptions& options, SweepResult& result, CaptureProgress* progress = nullptr,
              const FrameThreads* threads = nullptr);

// The bytes runSweep(options) allocates at its peak, about and rather more than less (see
// captureMemoryBytes); true from sweepFitsInMemory when they fit in the memory the machine
// can give, otherwise error is the line that says they do not.
double sweepMemoryBytes(const SweepOptions& options);
bool sweepFitsInMemory(const SweepOptions& options, std::string& error);
// The capture each setting's frames are rendered as (its thresholds aside).
CaptureOptions settingCaptureOf(const SweepOptions& options);
// The events a trace of the sweep's timed frames may need (traceEventsFor).
long long sweepTraceEvents(const SweepOptions& options);

// Cost is the field evaluations per frame (what the time follows), error the measure's (the
// mean absolute error, 1 - SSIM, or the flicker): a dominates b when it is no worse in both and
// better in one.
bool dominates(const SweepSetting& a, const SweepSetting& b, FrontierMeasure measure = FrontierMeasure::meanError);
// Sets frontier on exactly the settings no other dominates.
void markFrontier(std::vector<SweepSetting>& settings, FrontierMeasure measure = FrontierMeasure::meanError);

// The table for the terminal: a line on the frames and brute force, a line on the columns, a
// header, one row per setting with the frontier's marked, each line ending in a newline.
// With frames at once, the columns give each setting's wall time per frame beside a frame's
// own time, and the lines say how many rendered at once.
std::string sweepTable(const SweepOptions& options, const SweepResult& result);
// The CSV: a header naming each column and its unit, then one row per setting.
std::string sweepCsv(const SweepOptions& options, const SweepResult& result);
