// surface_grid_mt: surface_grid's renderer on two worker threads, each rendering whole
// frames into a context of its own while this thread presents them in turn.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pipeline.h"
#include "screen.h"

namespace {

constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";

// The pipeline's outside world: the window, its keys and the clock.
struct WindowHost {
    std::uint32_t* pixels;
    std::chrono::steady_clock::time_point clockStart = std::chrono::steady_clock::now();

    bool stopRequested() { return keyHeld('Q') || !screenIsOpen(); }
    void present(const RenderContext& context) {
        applyPalette(context, keyHeld(' '), pixels);
        screenUpdate();
    }
    bool bruteHeld() { return keyHeld('B'); }
    void sleepMilliseconds(int milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    double secondsElapsed() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
    }
};

RenderContext renderContexts[threadCount];
std::thread workers[threadCount];

// However the process ends, the workers stop before the contexts they render into go:
// exit's destructors come after this handler, a lost display ends it with none.
void stopRenderWorkers() { stopWorkers(renderContexts, workers); }

}  // namespace

int main() {
    std::uint32_t* pixels = screenOpenOrReport("surface_grid_mt", title, visibleWidth, visibleHeight);
    if (!pixels) return 1;

    std::printf("starting %i threads...\n", threadCount);
    std::fflush(stdout);
    for (RenderContext& context : renderContexts) {
        if (!initContext(context)) {
            std::fprintf(stderr, "surface_grid_mt: cannot allocate the frame buffers\n");
            return 1;
        }
    }
    if (!startWorkers(renderContexts, workers)) {
        std::fprintf(stderr, "surface_grid_mt: cannot start the worker threads\n");
        return 1;
    }
    std::atexit(stopRenderWorkers);
    screenOnDisplayLost(stopRenderWorkers);

    WindowHost host{pixels};
    FramePipeline pipeline;
    presentCycles(pipeline, renderContexts, host);

    const double elapsed = host.secondsElapsed();
    std::printf("%.2f fps\n", elapsed > 0.0 ? pipeline.presentedFrames / elapsed : 0.0);
    std::printf("closing threads...\n");
    stopWorkers(renderContexts, workers);
    screenClose();
    return standardOutputWritten("surface_grid_mt") ? 0 : 1;
}
