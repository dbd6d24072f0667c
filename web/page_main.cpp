// The page's entry points: what the address asks for, checked as the tools check it; which
// program runs, on which threads; the replay before a later first frame, a slice at a time;
// one step of its frame loop per animation frame, and the lines it would print at exit, for
// the statistics under the canvas.
//
//   pageCheck(program, frame, paused, size, threads, mostThreads)
//                                   "" when the address can be shown, else what is wrong;
//                                   each text null when the address lacks its key
//   pageStart(isolated)             0 when the program runs (threads only when isolated)
//   pageReplay(ms)                  replays for about ms; the frames still to replay
//   pageProgress()                  the replay's progress line, as surface_capture's
//   pageWidth(), pageHeight(), pageThreads(), pageTitle()
//   pageStep()                      one frame; 0 once it stopped
//   pageStatistics()                its exit lines as they stand now
#include <emscripten.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "bands.h"
#include "brute_loop.h"
#include "catalogue.h"
#include "gray_loop.h"
#include "grid_loop.h"
#include "mt_loop.h"
#include "picture_options.h"
#include "program_choice.h"
#include "program_options.h"
#include "progress.h"
#include "screen.h"
#include "web_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window titles: surface_grid_mt and surface_grid_gray title theirs as surface_grid does.
const char* windowTitle(Program program) { return program == Program::brute ? bruteTitle : surfaceGridTitle; }

// What pageCheck read from the address, for pageStart.
struct PageChoice {
    const ProgramInfo* program = nullptr;
    bool frameGiven = false;
    double frame = 0;
    bool paused = false;
    PictureSize size{};
    int threads = 1;
};

PageChoice chosen;
std::string checkError;

const ProgramInfo* running = nullptr;  // once pageStart started it
PictureSize runningSize{};
int runningThreads = 1;
FrameThreads frameThreads;
SurfaceBruteLoop bruteLoop;
SurfaceGridLoop gridLoop;
SurfaceGridMtLoop mtLoop;
SurfaceGridGrayLoop grayLoop;

// surface_grid_gray's frames before the first one shown, rendered unseen a slice per
// animation frame so that the tab keeps answering: from replayFirst up to replayEnd.
long long replayFirst = 0, replayEnd = 0;
Clock::time_point replayStart;
ProgressLine replayLine{};

char statistics[512];

// paused takes 1 (held at the frame, as after P) or 0 (animating, as without it).
bool readPaused(const std::string& text, bool& paused, std::string& error) {
    if (text == "1" || text == "0") {
        paused = text == "1";
        return true;
    }
    error = "paused wants 1 (held at the frame) or 0 (animating), not " + quotedValue(text);
    return false;
}

// One of --size and --threads as the tools read it, on a command line of that option alone,
// into choice; the usage error's line when it is refused.
std::optional<std::string> readPictureOption(const char* option, const char* value, PictureChoice& choice) {
    ProgramOptions options(ProgramDescription{"surface_page", "the page", {}, "", ""});
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(choice.size));
    addThreadsOption(options, typed, std::to_string(choice.threads));
    const char* argv[] = {"surface_page", option, value};
    const OptionsResult read = readOptions(options, 3, argv);
    if (read.outcome != OptionsOutcome::run) return read.text;
    return readPictureOptions(typed, choice);
}

// size as the tools read --size; threads as they read --threads, and no more than the
// browser has cores (mostThreads, also the default).
bool readPicture(const ProgramInfo& info, const char* size, const char* threads, int mostThreads, PageChoice& choice,
                 std::string& error) {
    PictureChoice picture{{info.width, info.height}, mostThreads};
    if (size) {
        if (const std::optional<std::string> problem = readPictureOption("--size", size, picture)) {
            error = *problem;
            return false;
        }
    }
    if (threads && (readPictureOption("--threads", threads, picture) || picture.threads > mostThreads)) {
        error = "--threads wants a whole number from 1 to " + std::to_string(mostThreads) +
                " (the browser's cores) here, not " + quotedValue(threads);
        return false;
    }
    choice.size = picture.size;
    choice.threads = picture.threads;
    return true;
}

bool check(const char* program, const char* frame, const char* paused, const char* size, const char* threads,
           int mostThreads, PageChoice& choice, std::string& error) {
    choice = PageChoice{};
    choice.program = findProgram(program ? program : "surface_grid");
    if (!choice.program) {
        error = unknownProgramError(program);
        return false;
    }
    const ProgramInfo& info = *choice.program;
    const std::string frameText = frame ? frame : "";
    int frames = 1;
    if (!parseFrameRange(info, "1", frame ? &frameText : nullptr, false, frames, choice.frame, error)) return false;
    choice.frameGiven = frame != nullptr;
    if (paused && !readPaused(paused, choice.paused, error)) return false;
    return readPicture(info, size, threads, mostThreads < 1 ? 1 : mostThreads, choice, error);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* pageCheck(const char* program, const char* frame, const char* paused,
                                           const char* size, const char* threads, int mostThreads) {
    checkError.clear();
    if (!check(program, frame, paused, size, threads, mostThreads, chosen, checkError) && checkError.empty())
        checkError = "the address cannot be read";
    return checkError.c_str();
}

EMSCRIPTEN_KEEPALIVE int pageStart(int isolated) {
    if (!chosen.program || running) return 1;
    const ProgramInfo& info = *chosen.program;
    // Not isolated, the module has no threads to start: the bands run on the caller.
    const int threads = isolated ? chosen.threads : 1;
    if (!startFrameThreadsOrReport(frameThreads, threads, info.name)) return 1;
    LoopStart start;
    start.size = chosen.size;
    start.pixels = screenOpen(windowTitle(info.program), start.size.width, start.size.height);
    screenConvertOver(&frameThreads);
    start.threadCount = threads;
    start.threads = &frameThreads;
    start.paused = chosen.paused;
    // surface_grid_gray's later first frame is replayed by pageReplay, from its first.
    const bool replays = info.replaysFromFirst && chosen.frameGiven && chosen.frame > info.firstFrame;
    if (chosen.frameGiven && !replays) start.frame = chosen.frame;
    bool started = false;
    switch (info.program) {
        case Program::brute: started = startSurfaceBruteLoop(bruteLoop, start); break;
        case Program::grid: started = startSurfaceGridLoop(gridLoop, start); break;
        case Program::gridMt: started = startSurfaceGridMtLoop(mtLoop, start, false); break;
        case Program::gridGray: started = startSurfaceGridGrayLoop(grayLoop, start); break;
    }
    if (!started) return 1;
    if (replays) {
        replayFirst = grayLoop.frameCounter;
        replayEnd = static_cast<long long>(chosen.frame);
        replayStart = Clock::now();
    }
    running = &info;
    runningSize = start.size;
    runningThreads = threads;
    return 0;
}

EMSCRIPTEN_KEEPALIVE double pageReplay(double milliseconds) {
    if (!running || running->program != Program::gridGray || replayEnd <= replayFirst) return 0;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(milliseconds));
    while (grayLoop.frameCounter < replayEnd) {
        replaySurfaceGridGrayFrame(grayLoop);
        if (Clock::now() >= until) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - replayStart).count();
    replayLine = progressLine(grayLoop.frameCounter - replayFirst, replayEnd - replayFirst, elapsed);
    return static_cast<double>(replayEnd - grayLoop.frameCounter);
}

EMSCRIPTEN_KEEPALIVE const char* pageProgress() { return replayLine.text; }

EMSCRIPTEN_KEEPALIVE int pageWidth() { return running ? runningSize.width : 0; }
EMSCRIPTEN_KEEPALIVE int pageHeight() { return running ? runningSize.height : 0; }
EMSCRIPTEN_KEEPALIVE int pageThreads() { return running ? runningThreads : 0; }
EMSCRIPTEN_KEEPALIVE const char* pageTitle() { return running ? windowTitle(running->program) : ""; }

EMSCRIPTEN_KEEPALIVE int pageStep() {
    if (!running) return 0;
    switch (running->program) {
        case Program::brute: return stepSurfaceBrute(bruteLoop);
        case Program::grid: return stepSurfaceGrid(gridLoop);
        case Program::gridMt: return stepSurfaceGridMt(mtLoop);
        case Program::gridGray: return stepSurfaceGridGray(grayLoop);
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* pageStatistics() {
    statistics[0] = '\0';
    if (!running) return statistics;
    std::FILE* out = fmemopen(statistics, sizeof statistics, "w");
    if (!out) return statistics;
    switch (running->program) {
        case Program::grid: reportSurfaceGrid(out, gridLoop); break;
        case Program::gridMt: reportSurfaceGridMt(out, mtLoop); break;
        case Program::gridGray: reportSurfaceGridGray(out, grayLoop); break;
        case Program::brute: break;  // prints nothing at exit
    }
    std::fclose(out);
    return statistics;
}

}  // extern "C"
