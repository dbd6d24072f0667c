/*
 * Prepares a context and connects it to the grid renderer for rendering and presenting. Rendering
 * derives the camera from the context's time, wraps settings, buffers and camera in a pass, and
 * runs the cascade or brute force over it. Presenting only reads the context, turning its visible
 * part into pixels.
 */
#include "render_context.h"

bool initContext(RenderContext& context, PictureSize size, const FrameThreads* threads) {
    context.running.store(true, std::memory_order_relaxed);
    context.ready.store(true, std::memory_order_relaxed);
    context.view = CameraView{};
    context.settings = gridSettingsFor(contextSettings, size, grid_mt::contextMargin);
    context.threads = threads;
    if (!allocateGridBuffers(context.buffers, context.settings.width, context.settings.height,
                             splitRows(context.settings.height, threads)))
        return false;
    buildPalette(context.palette);
    return true;
}

GridPass contextPass(RenderContext& context, double time, GridCounters* counters, MarchPath path) {
    // A copy, so that counting and the march path apply to this pass alone and the context keeps
    // its settings.
    GridSettings settings = context.settings;
    if (counters) settings.counting = GridCounting::marchesByLevel;
    settings.march = path;
    return gridPass(settings, context.buffers, context.view, time, counters, context.threads);
}

void renderFrame(RenderContext& context, bool brute, GridCounters* counters, MarchPath path) {
    // Camera and field share this scaled time: 666 becomes about 299.7. The view has to be set
    // before contextPass reads it.
    const double time = context.time * static_cast<double>(contextTimeScale);
    context.view = orbitView(time);
    renderGridFrame(contextPass(context, time, counters, path), context.cascade, brute);
}

void presentContext(const RenderContext& context, bool overlay, std::uint32_t* pixels) {
    presentGrid(context.buffers, context.settings.width, context.palette, overlay, pixels,
                context.settings.visibleWidth, context.settings.visibleHeight, context.threads);
}
