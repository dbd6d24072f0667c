#pragma once
// Frames of the four programs without a window, rendered by the programs' own frame code.
//
//   CommandLine line = parseCommandLine(argc, argv)   what to capture, --help, --version, or why not
//   Capture capture;  renderCapture(line.options, capture)
//   captureSummary(line.options, capture)          the lines a run prints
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
#include <cstdio>
#include <string>
#include <vector>

#include "bands.h"
#include "error_map.h"
#include "output_files.h"
#include "picture.h"
#include "picture_options.h"
#include "pixel_march.h"
#include "png_file.h"
#include "program_options.h"
#include "shade_error.h"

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
    // The PNG to write, PROGRAM.png by default: the last frame, or every frame when it is a
    // sequence pattern (see parseSequencePattern); empty: no picture, as --csv alone asks.
    std::string out;
    bool thresholdsGiven = false;  // the grid programs' cascade with these thresholds instead of its own
    int thresholds[3] = {};        // after steps 8, 4 and 2
    bool compare = false;          // measure every frame's cascade against brute force
    std::string errorMap;          // with compare: PNG of where the last frame errs; empty: none
    ErrorMapKind errorMapKind = ErrorMapKind::shade;  // what the error map shows
    std::string csv;               // one row per frame; empty: none
    PictureSize size{};            // the picture; zero: the program's own window size
    int threads = 1;               // threads the frames render on; the picture is the same for any
};

// The picture size a capture renders: options.size, or the program's own.
PictureSize captureSize(const CaptureOptions& options);

// The threads surface_capture splits frames over when --threads is not given: all cores.
int defaultCaptureThreads();

// A file name with one frame-number conversion, which the frames k = 0 .. K-1 fill in.
struct SequencePattern {
    bool isPattern = false;  // false: a plain file name, without any %
    std::string before, after;
    int digits = 0;             // %0Nd, %0Nf: at least N digits before any fraction, zero-padded
    bool frameNumbers = false;  // %f: the frame as the program counts it, firstFrame + k; %d: k
    double firstFrame = 0;      // the frame of k = 0
};

// Exactly one %d, %0Nd, %f or %0Nf (N from 1 to 10) in the file name, after its last '/', and
// no other %, or no % at all; false for anything else.
bool parseSequencePattern(const std::string& name, SequencePattern& pattern);
// The file name of frame k: "dir/frame_00042.png" for k 42 of "dir/frame_%05d.png", and
// "frame_0742.png" for k 42 of "frame_%04f.png" from frame 700.
std::string sequenceFileName(const SequencePattern& pattern, long long k);
// The pattern of options.out, numbered from options.frame.
SequencePattern captureSequence(const CaptureOptions& options);

// What the command line asks for: a capture (outcome run), help, the version, or a usage
// error, whose text is one line without the "surface_capture: " prefix.
struct CommandLine : OptionsResult {
    CaptureOptions options;  // complete and valid when outcome is run
};

// What one frame took, and with compare its brute-force frame and its error.
struct FrameRecord {
    double frame = 0;  // as the program counts it
    long long rays = 0;
    long long levelRays[9] = {};  // by step, when the capture counts rays by level
    long long fieldEvaluations = 0;
    // The frame's own rendering time, on the thread or threads it was rendered on.
    double seconds = 0;
    long long bruteRays = 0;
    long long bruteFieldEvaluations = 0;
    double bruteSeconds = 0;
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
    // With compare: the brute-force frames' totals and time, the error over all K frames,
    // and the last frame's visible shades (width*height, 0..255) of both.
    long long bruteRays = 0;
    long long bruteFieldEvaluations = 0;
    double bruteSecondsPerFrame = 0;
    ShadeErrorSums error;
    std::vector<std::uint8_t> shades;
    std::vector<std::uint8_t> bruteShades;
    std::vector<FrameRecord> records;  // one per frame, when options.csv is set
    std::string failure;               // why renderCapture returned false
};

const ProgramInfo& programInfo(Program program);
// The program of that command-line name; null when there is none.
const ProgramInfo* findProgram(const std::string& name);

// The --help text, several lines ending in a newline.
std::string usageText();

// Reads the arguments after argv[0]; every usage error is found here, none later, two
// outputs that name one file among them.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Every file a capture writes, by its option: --out (each frame of a sequence), --error-map,
// --csv.
std::vector<NamedOutput> captureOutputs(const CaptureOptions& options);

// A replay of more frames than this before --frame N (about an hour of surface_grid_gray's
// at its own size) is refused unless --allow-long-replay says it is meant.
inline constexpr long long longestReplay = 1000000;

// The checks every tool that renders frames makes, each false with error the usage error's
// line: --frames K, then --frame N (frameText null: the program's first frame) with the
// replay it needs, ...
bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error);
// The flag that lifts longestReplay, as both tools declare it.
void addAllowLongReplayFlag(ProgramOptions& options, bool& allow);
// ... and --size and --threads: the program's window size and all cores unless given.
bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error);
// A frame as the tools print it: "600", "668.5".
std::string frameText(double frame);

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
// error and times (secondsPerFrame the mean of a frame's own time; bruteSecondsPerFrame
// likewise), without pictures, shades or records. The settings render at once, one thread
// each, where two or more fit in memory; memory does not grow with the frames. False when
// memory ran out.
bool renderSettingCaptures(const CaptureOptions& options, const std::vector<std::array<int, 3>>& thresholds,
                           std::vector<Capture>& captures, CaptureProgress* progress = nullptr,
                           const FrameThreads* threads = nullptr);

// The bytes a run of renderCapture(options) on options.threads threads allocates at its
// peak, about and rather more than less: its renderers and pictures as its plan sizes them,
// then its files as they are made.
double captureMemoryBytes(const CaptureOptions& options);
// Likewise for renderSettingCaptures(options, thresholds) of `settings` thresholds.
double settingCapturesMemoryBytes(const CaptureOptions& options, int settings);
// Before a run starts: true when neededBytes fit in the memory the machine can give (see
// memoryFits); otherwise error is the line that says they do not, naming options' picture.
bool fitsInMemory(const CaptureOptions& options, double neededBytes, std::string& error);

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
