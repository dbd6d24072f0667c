// The page's entry points: the programs for its chooser, from the catalogue; what the
// address asks for, checked as the tools check it; which program runs, on which threads, its
// loop from the programs' loop table; the replay before a later first frame, a slice at a
// time; one step of its frame loop per animation frame, and the lines it would print at exit,
// for the statistics under the canvas. On the threaded module the steps run on a thread of
// their own, the stepper, one at a time as the page's thread asks: it shows the frame the
// last step rendered while the stepper renders the next (web_screen.h).
//
//   pageProgramName(k), pageProgramSummary(k)
//                                   the catalogue's k-th program; "" past the last
//   pageDefaultProgram()            the name shown without a program in the address
//   pageCheck(program, frame, paused, size, threads, mostThreads)
//                                   "" when the address can be shown, else what is wrong;
//                                   each text null when the address lacks its key
//   pageStart(isolated)             0 when the program runs (threads only when isolated)
//   pageReplay(ms)                  replays for about ms; the frames still to replay
//   pageProgress()                  the replay's progress line, as surface_capture's
//   pageWidth(), pageHeight(), pageThreads(), pageTitle()
//   pageStep()                      one frame; 0 once it stopped. On the threaded module: waits
//                                   for the step running, starts the next, and shows the frame
//                                   the one waited for rendered
//   pageStatistics()                its exit lines as they stand now (after the step running)
#include <emscripten.h>
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "bands.h"
#include "catalogue.h"
#include "picture_options.h"
#include "program_choice.h"
#include "program_loops.h"
#include "program_options.h"
#include "progress.h"
#include "screen.h"
#include "web_screen.h"

#if defined(__EMSCRIPTEN_PTHREADS__)
#include <thread>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The program shown without a program in the address.
const ProgramInfo& defaultProgram() { return programInfo(Program::grid); }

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
const ProgramLoop* runningLoop = nullptr;
PictureSize runningSize{};
int runningThreads = 1;
FrameThreads frameThreads;

// The frames before the first one shown of a program whose frames follow those before them,
// rendered unseen a slice per animation frame so that the tab keeps answering: from
// replayFirst up to replayEnd, replayNext the next.
long long replayFirst = 0, replayNext = 0, replayEnd = 0;
Clock::time_point replayStart;
ProgressLine replayLine{};

char statistics[512];

#if defined(__EMSCRIPTEN_PTHREADS__)
// The stepper's steps: asked for by the page's thread, done by the stepper, which sleeps
// between them; whether the last one done goes on. Ints for the futex.
std::atomic<int> stepsAsked{0}, stepsDone{0};
std::atomic<int> stepperGoing{1};
bool stepperStarted = false;

// How long the stepper looks for the next step before it sleeps: steps back to back are asked
// for within microseconds of the last one's end, faster than a sleeping worker wakes.
constexpr double stepperSpinMs = 0.2;

void stepperLoop() {
    int done = 0;
    for (;;) {
        for (const double until = emscripten_get_now() + stepperSpinMs;
             stepsAsked.load(std::memory_order_acquire) == done && emscripten_get_now() < until;) {
        }
        while (stepsAsked.load(std::memory_order_acquire) == done) emscripten_futex_wait(&stepsAsked, done, INFINITY);
        const bool going = runningLoop->step();
        stepperGoing.store(going ? 1 : 0, std::memory_order_relaxed);
        stepsDone.store(++done, std::memory_order_release);
        emscripten_futex_wake(&stepsDone, 1);
        if (!going) return;
    }
}

// On the page's thread, which spins here (running what the stepper asks of it meanwhile: its
// console lines, a screenshot's download); after it the loop is the page's thread's to read.
void waitForStep() {
    const int asked = stepsAsked.load(std::memory_order_relaxed);
    for (int done; (done = stepsDone.load(std::memory_order_acquire)) != asked;)
        emscripten_futex_wait(&stepsDone, static_cast<std::uint32_t>(done), INFINITY);
}

int stepOnStepper() {
    if (!stepperStarted) {
        screenShowAside(&frameThreads);
        std::thread(stepperLoop).detach();
        stepperStarted = true;
    }
    waitForStep();
    if (stepperGoing.load(std::memory_order_relaxed) == 0) return 0;
    const bool fresh = screenTakeAside();
    stepsAsked.fetch_add(1, std::memory_order_release);
    emscripten_futex_wake(&stepsAsked, 1);
    if (fresh) screenShowTaken();
    return 1;
}
#endif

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
    choice.program = program ? findProgram(program) : &defaultProgram();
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

EMSCRIPTEN_KEEPALIVE const char* pageProgramName(int k) {
    const std::span<const ProgramInfo> programs = programCatalogue();
    return k >= 0 && static_cast<std::size_t>(k) < programs.size() ? programs[k].name : "";
}

EMSCRIPTEN_KEEPALIVE const char* pageProgramSummary(int k) {
    const std::span<const ProgramInfo> programs = programCatalogue();
    return k >= 0 && static_cast<std::size_t>(k) < programs.size() ? programs[k].summary : "";
}

EMSCRIPTEN_KEEPALIVE const char* pageDefaultProgram() { return defaultProgram().name; }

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
    const ProgramLoop& loop = programLoop(info.program);
    // Not isolated, the module has no threads to start: the bands run on the caller.
    const int threads = isolated ? chosen.threads : 1;
    if (!startFrameThreadsOrReport(frameThreads, threads, info.name)) return 1;
    LoopStart start;
    start.size = chosen.size;
    start.pixels = screenOpen(info.title, start.size.width, start.size.height);
    start.threadCount = threads;
    start.threads = &frameThreads;
    start.paused = chosen.paused;
    // A later first frame that follows the frames before it is replayed by pageReplay, from
    // the program's first.
    const bool replays = info.replaysFromFirst && chosen.frameGiven && chosen.frame > info.firstFrame;
    if (chosen.frameGiven && !replays) start.frame = chosen.frame;
    if (!loop.start(start)) return 1;
    if (replays) {
        replayFirst = replayNext = static_cast<long long>(info.firstFrame);
        replayEnd = static_cast<long long>(chosen.frame);
        replayStart = Clock::now();
    }
    running = &info;
    runningLoop = &loop;
    runningSize = start.size;
    runningThreads = threads;
    return 0;
}

EMSCRIPTEN_KEEPALIVE double pageReplay(double milliseconds) {
    if (!running || replayEnd <= replayFirst) return 0;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(milliseconds));
    while (replayNext < replayEnd) {
        replayNext = runningLoop->replayFrame();
        if (Clock::now() >= until) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - replayStart).count();
    replayLine = progressLine(replayNext - replayFirst, replayEnd - replayFirst, elapsed);
    return static_cast<double>(replayEnd - replayNext);
}

EMSCRIPTEN_KEEPALIVE const char* pageProgress() { return replayLine.text; }

EMSCRIPTEN_KEEPALIVE int pageWidth() { return running ? runningSize.width : 0; }
EMSCRIPTEN_KEEPALIVE int pageHeight() { return running ? runningSize.height : 0; }
EMSCRIPTEN_KEEPALIVE int pageThreads() { return running ? runningThreads : 0; }
EMSCRIPTEN_KEEPALIVE const char* pageTitle() { return running ? running->title : ""; }

EMSCRIPTEN_KEEPALIVE int pageStep() {
    if (!running) return 0;
#if defined(__EMSCRIPTEN_PTHREADS__)
    return stepOnStepper();
#else
    return runningLoop->step();
#endif
}

EMSCRIPTEN_KEEPALIVE const char* pageStatistics() {
    statistics[0] = '\0';
    if (!running || !runningLoop->report) return statistics;
#if defined(__EMSCRIPTEN_PTHREADS__)
    waitForStep();
#endif
    std::FILE* out = fmemopen(statistics, sizeof statistics, "w");
    if (!out) return statistics;
    runningLoop->report(out);
    std::fclose(out);
    return statistics;
}

}  // extern "C"
