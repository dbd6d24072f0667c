// The page's entry points: which program runs, one step of its frame loop per animation
// frame, and the lines it would print at exit, for the statistics under the canvas.
//
//   pageStart("surface_grid", frame, hasFrame, paused)   0 when the program runs
//   pageWidth(), pageHeight(), pageTitle()                its picture and window title
//   pageStep()                                            one frame; 0 once it stopped
//   pageStatistics()                                      its exit lines as they stand now
#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "brute_loop.h"
#include "gray_loop.h"
#include "grid_loop.h"
#include "mt_loop.h"
#include "screen.h"

namespace {

enum class PageProgram { none, brute, grid, gridMt, gridGray };

struct PageEntry {
    PageProgram program;
    const char* name;
    PictureSize size;
    const char* title;
};

// surface_grid_mt and surface_grid_gray title their windows as surface_grid does.
const PageEntry entries[] = {
    {PageProgram::brute, "surface_brute", brutePicture, bruteTitle},
    {PageProgram::grid, "surface_grid", surfaceGridPicture, surfaceGridTitle},
    {PageProgram::gridMt, "surface_grid_mt", grid_mt::contextPicture, surfaceGridTitle},
    {PageProgram::gridGray, "surface_grid_gray", surfaceGridGrayPicture, surfaceGridTitle},
};

const PageEntry* running = nullptr;
SurfaceBruteLoop bruteLoop;
SurfaceGridLoop gridLoop;
SurfaceGridMtLoop mtLoop;
SurfaceGridGrayLoop grayLoop;

char statistics[512];

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int pageStart(const char* name, double frame, int hasFrame, int paused) {
    for (const PageEntry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) running = &entry;
    if (!running) return 1;
    LoopStart start;
    start.pixels = screenOpen(running->title, running->size.width, running->size.height);
    start.size = running->size;
    if (hasFrame) start.frame = frame;
    start.paused = paused != 0;
    switch (running->program) {
        case PageProgram::brute: return startSurfaceBruteLoop(bruteLoop, start) ? 0 : 1;
        case PageProgram::grid: return startSurfaceGridLoop(gridLoop, start) ? 0 : 1;
        case PageProgram::gridMt: return startSurfaceGridMtLoop(mtLoop, start, false) ? 0 : 1;
        case PageProgram::gridGray: return startSurfaceGridGrayLoop(grayLoop, start) ? 0 : 1;
        case PageProgram::none: break;
    }
    return 1;
}

EMSCRIPTEN_KEEPALIVE int pageWidth() { return running ? running->size.width : 0; }
EMSCRIPTEN_KEEPALIVE int pageHeight() { return running ? running->size.height : 0; }
EMSCRIPTEN_KEEPALIVE const char* pageTitle() { return running ? running->title : ""; }

EMSCRIPTEN_KEEPALIVE int pageStep() {
    if (!running) return 0;
    switch (running->program) {
        case PageProgram::brute: return stepSurfaceBrute(bruteLoop);
        case PageProgram::grid: return stepSurfaceGrid(gridLoop);
        case PageProgram::gridMt: return stepSurfaceGridMt(mtLoop);
        case PageProgram::gridGray: return stepSurfaceGridGray(grayLoop);
        case PageProgram::none: break;
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* pageStatistics() {
    statistics[0] = '\0';
    if (!running) return statistics;
    std::FILE* out = fmemopen(statistics, sizeof statistics, "w");
    if (!out) return statistics;
    switch (running->program) {
        case PageProgram::grid: reportSurfaceGrid(out, gridLoop); break;
        case PageProgram::gridMt: reportSurfaceGridMt(out, mtLoop); break;
        case PageProgram::gridGray: reportSurfaceGridGray(out, grayLoop); break;
        case PageProgram::brute:  // prints nothing at exit
        case PageProgram::none: break;
    }
    std::fclose(out);
    return statistics;
}

}  // extern "C"
