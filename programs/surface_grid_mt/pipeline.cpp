/*
 * Gives each context a thread that turns handed-back frames into finished ones, and starts, parks
 * and ends those threads. A worker loops on its context's flags: with ready clear it runs
 * renderHandedFrame, which sets ready again; with ready set it yields, or sleeps on held. The loop
 * tests running first, so that flag must be set before startWorkers.
 */
#include "pipeline.h"

#include <pthread.h>

#include <chrono>
#include <string>
#include <system_error>

#include "frame_trace.h"

void renderWorker(RenderContext& context) {
    while (context.running.load(std::memory_order_relaxed)) {
        if (context.ready.load(std::memory_order_acquire)) {
            // The wait returns at once if held was cleared in the meantime; the loop then tests
            // running and ready afresh.
            if (context.held.load(std::memory_order_relaxed)) context.held.wait(true, std::memory_order_relaxed);
            else std::this_thread::yield();
            continue;
        }
        renderHandedFrame(context);
    }
}

void holdWorkers(RenderContext (&contexts)[grid_mt::threadCount], bool held) {
    for (RenderContext& context : contexts) {
        context.held.store(held, std::memory_order_relaxed);
        if (!held) context.held.notify_all();
    }
}

void renderHandedFrame(RenderContext& context) {
    const auto start = std::chrono::steady_clock::now();
    // Copied so that the frame carries a record of how it was made: presentNext replaces both
    // requests when it hands the context back.
    context.renderedBrute = context.bruteWanted;
    context.counted = context.countWanted;
    {
        const TracedFrame traced("frame", context.time);
        renderFrame(context, context.renderedBrute, context.counted ? &context.counters : nullptr);
    }
    context.renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The last write of a frame: its release makes the shades, counters and renderMs visible to
    // the acquire load in presentNext.
    context.ready.store(true, std::memory_order_release);
}

bool startWorkers(RenderContext (&contexts)[grid_mt::threadCount], std::thread (&workers)[grid_mt::threadCount]) {
    for (int i = 0; i < grid_mt::threadCount; ++i) {
        try {
            workers[i] = std::thread(renderWorker, std::ref(contexts[i]));
#ifndef __EMSCRIPTEN__  // the page starts no workers, and has no thread names
            // Named for profilers and debuggers, which otherwise show three identical threads.
            const std::string name = "render " + std::to_string(i);
            pthread_setname_np(workers[i].native_handle(), name.c_str());
#endif
        } catch (const std::system_error&) {
            stopWorkers(contexts, workers);
            return false;
        }
    }
    return true;
}

void stopWorkers(RenderContext (&contexts)[grid_mt::threadCount], std::thread (&workers)[grid_mt::threadCount]) {
    // Every flag is cleared before the first join, so the workers finish their current frames side
    // by side.
    for (RenderContext& context : contexts) context.running.store(false, std::memory_order_relaxed);
    // A held worker sleeps until woken; it then sees running clear.
    holdWorkers(contexts, false);
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}
