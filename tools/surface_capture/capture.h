#pragma once
// Frames of the four programs without a window, rendered by the programs' own frame code.
//
//   CommandLine line = parseCommandLine(argc, argv)   what to capture, --help, --version, or why not
//   Capture capture;  renderCapture(line.options, capture)
//   captureSummary(line.options, capture)          the one line a run prints
//
// A long capture (a replay of thousands of grey frames takes a while) shows its progress on
// a terminal: renderCapture(options, capture, &progress) with progress.terminal set.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bands.h"
#include "picture.h"
#include "pixel_march.h"
#include "program_options.h"

enum class Program { brute, grid, gridMt, gridGray };

// What the tool knows of each program.
struct ProgramInfo {
    Program program;
    const char* name;       // as typed on the command line, e.g. "surface_grid"
    double firstFrame;      // the first frame it shows, as it counts frames
    bool fractionalFrames;  // its frames are context times, which need not be whole
    bool replaysFromFirst;  // a frame depends on every frame before it
    int width, height;      // of its window, unless --size says otherwise
};

struct CaptureOptions {
    Program program = Program::grid;
    double frame = 0;      // N, as the program counts it; never before its first frame
    int frames = 1;        // K >= 1: frames N .. N+K-1 are rendered, the last one kept
    bool brute = false;    // as if B were held throughout
    bool overlay = false;  // as if Space were held
    MarchPath path = MarchPath::vector;  // scalar: the reference marches
    std::string out;       // the PNG to write; PROGRAM.png by default
    PictureSize size{};    // the picture; zero: the program's own window size
    int threads = 1;       // threads to split each frame over; the picture is the same for any
};

// The picture size a capture renders: options.size, or the program's own.
PictureSize captureSize(const CaptureOptions& options);

// The threads surface_capture splits frames over when --threads is not given: all cores.
int defaultCaptureThreads();

// What the command line asks for: a capture (outcome run), help, the version, or a usage
// error, whose text is one line without the "surface_capture: " prefix.
struct CommandLine : OptionsResult {
    CaptureOptions options;  // complete and valid when outcome is run
};

// The last frame rendered and what it took. Counts are totals over the K frames, not
// over frames replayed before N.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // width*height 0x00RRGGBB, row-major, top row first
    long long rays = 0;
    bool raysByLevel = false;     // the program counts rays per level
    long long levelRays[9] = {};  // by step (1, 2, 4, 8) when raysByLevel
    long long fieldEvaluations = 0;
    double secondsPerFrame = 0;  // wall time of the K frames, replayed ones excluded
};

const ProgramInfo& programInfo(Program program);
// The program of that command-line name; null when there is none.
const ProgramInfo* findProgram(const std::string& name);

// The --help text, several lines ending in a newline.
std::string usageText();

// Reads the arguments after argv[0]; every usage error is found here, none later.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Where and when a capture's progress is shown: one line, rewritten in place, only once
// the capture has run for a while, and cleared at its end.
struct CaptureProgress {
    std::FILE* terminal = nullptr;  // null: nothing is shown
    double quietSeconds = 1.0;      // nothing before this much time
    double intervalSeconds = 0.25;  // between two rewrites
    double shownAt = 0;             // elapsed seconds of the last rewrite
    int shownLength = 0;            // of the line now shown; 0 when none is
};

// "42% of 10000 frames, about 17 s left", in a fixed buffer: no allocation per frame.
struct ProgressLine {
    char text[96];
};
ProgressLine progressLine(long long done, long long total, double elapsedSeconds);

// After `done` of `total` frames, elapsedSeconds into the capture: rewrites the line when
// one is due.
void showProgress(CaptureProgress& progress, long long done, long long total, double elapsedSeconds);
// Blanks the line, if one is shown, and returns to its start.
void clearProgress(CaptureProgress& progress);

// Renders the frames the options ask for into capture, each split over `threads` (null:
// one thread), showing progress if given and clearing it before returning; false when
// memory ran out.
bool renderCapture(const CaptureOptions& options, Capture& capture, CaptureProgress* progress = nullptr,
                   const FrameThreads* threads = nullptr);

// "surface_grid: 1 frame (600), 15586 rays (8: 4800, 4: ..., 2: ..., 1: ...), 245123 field
// evaluations, 6.21 ms/frame -> surface_grid.png", without a newline; "surface_grid at
// 1920x1080: ..." for another size than the program's own.
std::string captureSummary(const CaptureOptions& options, const Capture& capture);
