#include "bands.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#if BANDS_ANNOTATE_FOR_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct FrameThreadsArena {
    // oneTBB's pool is sized for the machine's cores; the limit lets an arena have as many
    // threads as it asks for, on a small machine too.
    tbb::global_control limit;
    tbb::task_arena arena;
    // Which thread ran which bands last, so each band tends to stay where its rows are cached.
    tbb::affinity_partitioner affinity;
    explicit FrameThreadsArena(int count)
        : limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(count)), arena(count) {}
};

namespace {

// Debian's oneTBB is not built for ThreadSanitizer, and this file, where oneTBB's inline
// code is compiled, is not instrumented either (see CMakeLists.txt): the sanitizer sees
// none of oneTBB's own hand-offs. These state the two orders oneTBB guarantees, on a
// token per pass: every band starts after what the caller wrote before the pass, and ends
// before the caller goes on. They order no band after another, so races between bands
// still show.
#if BANDS_ANNOTATE_FOR_TSAN
void releaseTo(const void* token) { __tsan_release(const_cast<void*>(token)); }
void acquireFrom(const void* token) { __tsan_acquire(const_cast<void*>(token)); }
#else
void releaseTo(const void*) {}
void acquireFrom(const void*) {}
#endif

// A thread that finishes its bands early takes another, so a frame's cost evens out across
// threads although its silhouettes, where the fine levels march, lie in a few bands only.
// Measured at 1920x1080 on 15 threads: 16 bands a thread (8 rows each) beat 4 by a tenth.
constexpr int bandsPerThread = 16;

// oneTBB starts its workers when an arena first asks for them. Every one of `count` tasks
// waits here until all have arrived, which they can only do on `count` different threads.
bool runOnEveryThread(tbb::task_arena& arena, int count) {
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, count, 1),
            [&](const tbb::blocked_range<int>&) {
                arrived.fetch_add(1, std::memory_order_acq_rel);
                while (arrived.load(std::memory_order_acquire) < count && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            },
            tbb::simple_partitioner());
    });
    return arrived.load(std::memory_order_acquire) == count;
}

}  // namespace

#if BANDS_ANNOTATE_FOR_TSAN
// The sanitizer also intercepts the C library calls libtbb makes (memcmp, delete) and,
// blind to libtbb's own synchronisation, can report two of them as a race. Suppressed for
// calls from libtbb only: every access of this program's own code is still checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libtbb.so\n"; }
#endif

bool startFrameThreads(FrameThreads& threads, int count) {
    threads = FrameThreads{};
    if (count < 1 || count > maxFrameThreads) return false;
    if (count == 1) return true;
    try {
        auto arena = std::make_shared<FrameThreadsArena>(count);
        arena->arena.initialize();
        if (!runOnEveryThread(arena->arena, count)) return false;
        threads.count = count;
        threads.arena = std::move(arena);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool startFrameThreadsOrReport(FrameThreads& threads, int count, const char* program) {
    if (startFrameThreads(threads, count)) return true;
    std::fprintf(stderr, "%s: cannot start %d threads\n", program, count);
    return false;
}

int bandBegin(const RowBands& bands, int band) {
    const int units = (bands.rows + bands.multiple - 1) / bands.multiple;
    return std::min(bands.rows, band * units / bands.count * bands.multiple);
}

RowBands splitRows(int rows, int count, int multiple) {
    const int units = (rows + multiple - 1) / multiple;
    return RowBands{rows, std::clamp(count, 1, std::max(units, 1)), multiple};
}

RowBands splitRows(int rows, const FrameThreads* threads, int multiple) {
    const int count = threads ? threads->count : 1;
    return splitRows(rows, count == 1 ? 1 : count * bandsPerThread, multiple);
}

void runBands(const FrameThreads* threads, int count, void (*work)(const void*, int), const void* context) {
    if (!threads || !threads->arena || count == 1) {
        for (int band = 0; band < count; ++band) work(context, band);
        return;
    }
    const char handedOut = 0, finished = 0;
    releaseTo(&handedOut);
    // The cut into bands is fixed, so a band's work is the same whichever thread takes it.
    // Each pass hands the bands out as the pass before did, as far as the threads keep up:
    // a band's rows then stay in the cache of the core that worked on them, which at
    // 1920x1080 on 15 threads makes a frame a fifth faster than handing them out afresh.
    threads->arena->arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, count, 1),
            [&](const tbb::blocked_range<int>& range) {
                for (int band = range.begin(); band != range.end(); ++band) {
                    acquireFrom(&handedOut);
                    work(context, band);
                    releaseTo(&finished);
                }
            },
            threads->arena->affinity);
    });
    acquireFrom(&finished);
}
