// The page's entry points: which program runs, one step of its frame loop per animation
// frame, and the lines it would print at exit, for the statistics under the canvas.
//
//   pageStart("surface_grid", frame, hasFrame, paused)   0 when the program runs
//   pageWidth(), pageHeight(), pageTitle()                its picture and window title
//   pageStep()                                            one frame; 0 once it stopped
//   pageStatistics()                                      its exit lines as they stand now
#include <emscripten.h>

#include <cstdio>

#include "brute_loop.h"
#include "catalogue.h"
#include "gray_loop.h"
#include "grid_loop.h"
#include "mt_loop.h"
#include "screen.h"

namespace {

// The window titles: surface_grid_mt and surface_grid_gray title theirs as surface_grid does.
const char* windowTitle(Program program) { return program == Program::brute ? bruteTitle : surfaceGridTitle; }

const ProgramInfo* running = nullptr;  // from the catalogue, once pageStart found it
SurfaceBruteLoop bruteLoop;
SurfaceGridLoop gridLoop;
SurfaceGridMtLoop mtLoop;
SurfaceGridGrayLoop grayLoop;

char statistics[512];

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int pageStart(const char* name, double frame, int hasFrame, int paused) {
    running = findProgram(name);
    if (!running) return 1;
    LoopStart start;
    start.size = {running->width, running->height};
    start.pixels = screenOpen(windowTitle(running->program), start.size.width, start.size.height);
    if (hasFrame) start.frame = frame;
    start.paused = paused != 0;
    switch (running->program) {
        case Program::brute: return startSurfaceBruteLoop(bruteLoop, start) ? 0 : 1;
        case Program::grid: return startSurfaceGridLoop(gridLoop, start) ? 0 : 1;
        case Program::gridMt: return startSurfaceGridMtLoop(mtLoop, start, false) ? 0 : 1;
        case Program::gridGray: return startSurfaceGridGrayLoop(grayLoop, start) ? 0 : 1;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE int pageWidth() { return running ? running->width : 0; }
EMSCRIPTEN_KEEPALIVE int pageHeight() { return running ? running->height : 0; }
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
