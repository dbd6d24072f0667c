#include "program_loops.h"

#include <cstddef>
#include <type_traits>

#include "brute_loop.h"
#include "gray_loop.h"
#include "grid_loop.h"
#include "mt_loop.h"

namespace {

// The loop type a program's start function takes.
template <class Start> struct LoopOf;
template <class Loop> struct LoopOf<bool (*)(Loop&, const LoopStart&)> {
    using type = Loop;
};

// Each program's one loop, shared by its row's functions; one of each type (a program that
// reuses another's loop shares it: a host runs one program).
template <class Loop> Loop theLoop;

// A row of plain functions over the program's loop; report and replay nullptr when it has none.
template <auto start, auto step, auto report, auto replay> constexpr ProgramLoop row(Program program) {
    using Loop = typename LoopOf<decltype(start)>::type;
    ProgramLoop loop{program, [](const LoopStart& begin) { return start(theLoop<Loop>, begin); },
                     [] { return step(theLoop<Loop>); }, nullptr, nullptr};
    if constexpr (!std::is_null_pointer_v<decltype(report)>)
        loop.report = [](std::FILE* out) { report(out, theLoop<Loop>); };
    if constexpr (!std::is_null_pointer_v<decltype(replay)>)
        loop.replayFrame = [] {
            replay(theLoop<Loop>);
            return theLoop<Loop>.frameCounter;
        };
    return loop;
}

// The host calls the step from its own frames: no worker threads of the program's own.
bool startSurfaceGridMtOnCaller(SurfaceGridMtLoop& loop, const LoopStart& start) {
    return startSurfaceGridMtLoop(loop, start, false);
}

// In the catalogue's order.
constexpr ProgramLoop loops[] = {
    row<startSurfaceBruteLoop, stepSurfaceBrute, nullptr, nullptr>(Program::brute),
    row<startSurfaceGridLoop, stepSurfaceGrid, reportSurfaceGrid, nullptr>(Program::grid),
    row<startSurfaceGridMtOnCaller, stepSurfaceGridMt, reportSurfaceGridMt, nullptr>(Program::gridMt),
    row<startSurfaceGridGrayLoop, stepSurfaceGridGray, reportSurfaceGridGray, replaySurfaceGridGrayFrame>(
        Program::gridGray),
};

}  // namespace

std::span<const ProgramLoop> programLoops() { return loops; }

// The rows are in the catalogue's order (program_loops_test holds them to it).
const ProgramLoop& programLoop(Program program) {
    return loops[static_cast<std::size_t>(&programInfo(program) - programCatalogue().data())];
}
