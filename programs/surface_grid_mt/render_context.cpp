#include "render_context.h"

bool initContext(RenderContext& context) {
    context.running.store(true, std::memory_order_relaxed);
    context.ready.store(true, std::memory_order_relaxed);
    context.view = CameraView{};
    if (!allocateGridBuffers(context.buffers, contextWidth, contextHeight)) return false;
    buildPalette(context.palette);
    return true;
}

GridPass contextPass(RenderContext& context, double time, GridCounters* counters, MarchPath path) {
    GridSettings settings = contextSettings;
    if (counters) settings.counting = GridCounting::marchesByLevel;
    settings.march = path;
    return gridPass(settings, context.buffers, context.view, time, counters);
}

void renderFrame(RenderContext& context, bool brute, GridCounters* counters, MarchPath path) {
    const double time = context.time * static_cast<double>(contextTimeScale);
    context.view = orbitView(time);
    renderGridFrame(contextPass(context, time, counters, path), contextCascade, brute);
}

void applyPalette(const RenderContext& context, bool overlay, std::uint32_t* pixels) {
    presentGrid(context.buffers, contextWidth, context.palette, overlay, pixels, visibleWidth, visibleHeight);
}
