#include "bands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The tasks (band, stage) a frame follows: 8192 rows in bands of 8 through 16 stages, or
// 8192 rows in bands of one row through two. A larger frame goes stage by stage, each
// stage its own run of tasks.
constexpr int maxTasks = 1024 * 16;

// How long a thread that has run out of work looks for the next before it sleeps: a frame
// that follows within it starts at once, as the frames of a capture do (with what the
// capture measures between them); a program that presents at 60 frames a second lets its
// threads sleep most of each frame. Waking a sleeping thread costs tens of microseconds.
constexpr auto keepAwake = std::chrono::microseconds(1000);

void relax(int spins) {
    if (spins >= 64) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The tasks of one thread's bands that are ready to run, in the order they became ready.
// Any thread adds to it; its own thread takes from it, and others do only while that thread
// has not joined the run (or after a long wait, should it be off its core): a band's stage
// run by another thread than the band's own cost, at 3840x2160 on 15 threads, half as much
// again as on its own, more than the evening out gained. A run adds each task once, so the
// slots never wrap: a slot holds its task's index plus one once the task is in, and the
// slot after the last stays empty.
struct alignas(64) ReadyQueue {
    std::atomic<int> added{0};
    std::atomic<bool> ownerJoined{false};
    alignas(64) std::atomic<int> taken{0};
    std::atomic<int>* slots = nullptr;  // in Tasks::slots: as many as the bands' tasks, and one
};

// Spins (64 pauses, then yields of the core) after which a thread takes ready tasks of a
// thread that has joined but has not taken them: some hundred microseconds, far more than
// a band's stage takes, so it happens only when that thread is off its core, as on a busy
// machine or one with fewer cores than threads.
constexpr int patience = 256;

// A run of tasks, kept with the threads so that no frame allocates: how many of each task's
// predecessors are still to finish, each thread's queue, and how many tasks are done.
struct Tasks {
    std::unique_ptr<std::atomic<int>[]> waitingFor{new std::atomic<int>[maxTasks]};
    std::unique_ptr<std::atomic<int>[]> slots{new std::atomic<int>[maxTasks + maxFrameThreads]};
    std::unique_ptr<ReadyQueue[]> queues{new ReadyQueue[maxFrameThreads]};
    alignas(64) std::atomic<int> finished{0};
};

// What the threads are asked to do: call run(context, thread) once they join it.
struct Job {
    void (*run)(const void* context, int thread) = nullptr;
    const void* context = nullptr;
};

}  // namespace

// `count` - 1 threads of our own beside the caller's, started once. Between jobs they look
// for the next one for a moment, then sleep until the caller wakes them. A job is open
// while the caller runs its share; the threads that join it in that time have left it
// before the caller returns, and one that comes too late sees it closed and touches
// nothing of it.
struct FrameThreadsArena {
    static constexpr int closed = 1 << 30;

    int count;
    Tasks tasks;
    Job job;
    alignas(64) std::atomic<unsigned> generation{0};  // one more for each job, and to stop
    alignas(64) std::atomic<int> joined{closed};      // threads in the job, plus `closed` while none is open
    alignas(64) std::atomic<int> sleeping{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;

    explicit FrameThreadsArena(int count) : count(count) {}
    ~FrameThreadsArena() {
        stopping.store(true, std::memory_order_seq_cst);
        generation.fetch_add(1, std::memory_order_seq_cst);
        generation.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    // Waits for a generation after `seen`; false when the threads are to stop.
    bool awaitJob(unsigned seen) {
        const auto start = std::chrono::steady_clock::now();
        for (int spins = 0; generation.load(std::memory_order_acquire) == seen; ++spins) {
            if ((spins & 63) == 63 && std::chrono::steady_clock::now() - start > keepAwake) {
                sleeping.fetch_add(1, std::memory_order_seq_cst);
                generation.wait(seen, std::memory_order_seq_cst);
                sleeping.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
            relax(spins);
        }
        return !stopping.load(std::memory_order_acquire);
    }

    void threadMain(int thread) {
        unsigned seen = 0;
        while (awaitJob(seen)) {
            seen = generation.load(std::memory_order_acquire);
            if (joined.fetch_add(1, std::memory_order_acq_rel) < closed) job.run(job.context, thread);
            joined.fetch_sub(1, std::memory_order_release);
        }
    }

    // run(context, thread) on the caller as thread 0 and on every thread that joins in time.
    // A thread that woke for an earlier job and joins this one runs this one: the job is
    // handed over by the opening below, which its joining reads.
    void runJob(void (*run)(const void*, int), const void* context) {
        job = Job{run, context};
        joined.fetch_sub(closed, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping.load(std::memory_order_seq_cst) > 0) generation.notify_all();
        run(context, 0);
        joined.fetch_add(closed, std::memory_order_acq_rel);
        for (int spins = 0; (joined.load(std::memory_order_acquire) & (closed - 1)) != 0; ++spins) relax(spins);
    }
};

namespace {

// The bands a task of `stage` waits for in the stage before: those within the larger reach.
int stageReach(const int* reach, int stage) { return std::max(reach[stage], reach[stage - 1]); }

// One run of tasks (band, stage) on the threads. Each band belongs to one thread (the bands
// in runs of neighbours, as evenly as they go), whose queue gets the band's tasks as they
// become ready, and a task that makes the same band's next stage ready goes on with it on
// the same thread: a band's rows, which each of its stages reads and writes, then stay in
// the cache of one core from stage to stage and from frame to frame. Handing tasks to
// whichever thread is free instead made the work of a 640x480 frame on 15 threads several
// times dearer than on one, its rows moving from core to core; the bands' costs differ by
// a third at most, which the cut by the frame before's costs (see balanceRows), each
// thread's few bands and the lack of barriers absorb.
struct TaskRun {
    Tasks& state;
    int count, stages, tasks, queues;
    const int* reach;  // null: one stage
    bool anyThread;    // a thread takes any ready task as it comes free
    void (*work)(const void*, int, int);
    const void* context;

    int ownerOf(int band) const { return static_cast<int>(static_cast<long long>(band) * queues / count); }
    int firstBandOf(int queue) const { return (queue * count + queues - 1) / queues; }
    int nearOf(int stage) const { return reach ? stageReach(reach, stage) : 1; }

    // Every count, queue and slot as a run starts, and its first stage in the queues.
    void prepare() const {
        for (int stage = 0; stage < stages; ++stage) {
            const int near = stage == 0 ? 0 : nearOf(stage);
            for (int band = 0; band < count; ++band) {
                const int predecessors =
                    stage == 0 ? 0 : std::min(count - 1, band + near) - std::max(0, band - near) + 1;
                state.waitingFor[stage * count + band].store(predecessors, std::memory_order_relaxed);
            }
        }
        for (int slot = 0; slot < tasks + queues; ++slot) state.slots[slot].store(0, std::memory_order_relaxed);
        for (int q = 0; q < queues; ++q) {
            ReadyQueue& queue = state.queues[q];
            queue.added.store(0, std::memory_order_relaxed);
            queue.ownerJoined.store(false, std::memory_order_relaxed);
            queue.taken.store(0, std::memory_order_relaxed);
            queue.slots = state.slots.get() + static_cast<std::size_t>(firstBandOf(q)) * stages + q;
        }
        state.finished.store(0, std::memory_order_relaxed);
        for (int band = 0; band < count; ++band) add(band);
    }

    void add(int task) const {
        ReadyQueue& queue = state.queues[ownerOf(task % count)];
        const int slot = queue.added.fetch_add(1, std::memory_order_relaxed);
        queue.slots[slot].store(task + 1, std::memory_order_release);
    }

    // The oldest ready task of `queue`, or -1 when it has none just now.
    int takeFrom(ReadyQueue& queue) const {
        int slot = queue.taken.load(std::memory_order_relaxed);
        for (;;) {
            const int task = queue.slots[slot].load(std::memory_order_acquire);
            if (task == 0) return -1;
            if (queue.taken.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed)) return task - 1;
        }
    }

    // A ready task from `me`'s queue, or (nearest first) from the queue of a thread that is
    // not there to take it; from any queue when any thread may take any task. -1 once every
    // task is done.
    int take(int me) const {
        for (int spins = 0;; ++spins) {
            if (const int task = takeFrom(state.queues[me]); task >= 0) return task;
            // The others' queues now and then only: each look reads lines their owners write.
            if (!anyThread && spins % 8 != 0) {
                relax(spins);
                continue;
            }
            for (int distance = 1; distance < queues; ++distance)
                for (int other : {me - distance, me + distance}) {
                    if (other < 0 || other >= queues) continue;
                    ReadyQueue& queue = state.queues[other];
                    if (!anyThread && spins < patience && queue.ownerJoined.load(std::memory_order_relaxed)) continue;
                    if (const int task = takeFrom(queue); task >= 0) return task;
                }
            if (state.finished.load(std::memory_order_acquire) == tasks) return -1;
            relax(spins);
        }
    }

    // Runs `task` and adds the tasks it was the last to wait for; returns the same band's
    // next task when that is one of them.
    int finish(int task) const {
        const int stage = task / count;
        const int band = task - stage * count;
        work(context, band, stage);
        int next = -1;
        if (stage + 1 < stages) {
            const int near = nearOf(stage + 1);
            for (int other = std::max(0, band - near); other <= std::min(count - 1, band + near); ++other) {
                const int waiter = (stage + 1) * count + other;
                if (state.waitingFor[waiter].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
                if (other == band)
                    next = waiter;
                else
                    add(waiter);
            }
        }
        state.finished.fetch_add(1, std::memory_order_release);
        return next;
    }

    // A thread's share: every ready task it can take, until all are done. Any number of
    // threads may call it, any number of times: what a task waits for is only what running
    // tasks will add, so the run goes on however many join it.
    void operator()(int thread) const {
        const int me = std::min(thread, queues - 1);
        if (thread < queues) state.queues[me].ownerJoined.store(true, std::memory_order_relaxed);
        for (int task = take(me); task >= 0;) {
            const int next = finish(task);
            task = next >= 0 ? next : take(me);
        }
    }
};

void runTasks(const FrameThreads* threads, int count, int stages, const int* reach, BandHandout handout,
              void (*work)(const void*, int, int), const void* context) {
    FrameThreadsArena& arena = *threads->arena;
    const TaskRun run{arena.tasks, count, stages, count * stages, std::min(arena.count, count), reach,
                      handout == BandHandout::anyThread, work, context};
    run.prepare();
    arena.runJob([](const void* r, int thread) { (*static_cast<const TaskRun*>(r))(thread); }, &run);
}

// Every thread runs a first job, so that each has been scheduled once before any frame.
bool runOnEveryThread(FrameThreadsArena& arena) {
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct Arrival {
        std::atomic<int>* arrived;
        int count;
        std::chrono::steady_clock::time_point deadline;
    } arrival{&arrived, arena.count, deadline};
    arena.runJob(
        [](const void* a, int) {
            const auto& arrival = *static_cast<const Arrival*>(a);
            arrival.arrived->fetch_add(1, std::memory_order_acq_rel);
            while (arrival.arrived->load(std::memory_order_acquire) < arrival.count &&
                   std::chrono::steady_clock::now() < arrival.deadline)
                std::this_thread::yield();
        },
        &arrival);
    return arrived.load(std::memory_order_acquire) == arena.count;
}

// Bands per thread of a pass, which threads take as they come free, so that a frame's
// cost evens out across threads although its silhouettes lie in a few bands only.
constexpr int bandsPerThread = 16;


}  // namespace

bool startFrameThreads(FrameThreads& threads, int count) {
    threads = FrameThreads{};
    if (count < 1 || count > maxFrameThreads) return false;
    if (count == 1) return true;
    try {
        auto arena = std::make_shared<FrameThreadsArena>(count);
        for (int thread = 1; thread < count; ++thread)
            arena->threads.emplace_back([raw = arena.get(), thread] { raw->threadMain(thread); });
        if (!runOnEveryThread(*arena)) return false;
        threads.count = count;
        threads.arena = std::move(arena);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int usableCpuCount() {
    int cpus = 0;
#if defined(__linux__)
    // A set of the default size holds 1024 CPUs; a machine with more needs a larger one.
    for (int size = CPU_SETSIZE; cpus == 0 && size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        if (sched_getaffinity(0, bytes, set) == 0) cpus = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
#endif
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, maxFrameThreads);
}

bool startFrameThreadsOrReport(FrameThreads& threads, int count, const char* program) {
    if (startFrameThreads(threads, count)) return true;
    std::fprintf(stderr, "%s: cannot start %d threads\n", program, count);
    return false;
}

int bandBegin(const RowBands& bands, int band) {
    if (bands.borders) return bands.borders[band];
    const int units = (bands.rows + bands.multiple - 1) / bands.multiple;
    return std::min(bands.rows, band * units / bands.count * bands.multiple);
}

RowBands balanceRows(const RowBands& measured, const float* cost, int* borders) {
    const int units = (measured.rows + measured.multiple - 1) / measured.multiple;
    const int count = measured.count;
    double total = 0;
    for (int band = 0; band < count; ++band) total += std::max(0.0f, cost[band]);
    RowBands balanced{measured.rows, count, measured.multiple, borders};
    borders[0] = 0;
    borders[count] = measured.rows;
    if (!(total > 0)) {
        const RowBands even{measured.rows, count, measured.multiple};
        for (int band = 1; band < count; ++band) borders[band] = bandBegin(even, band);
        return balanced;
    }
    // Walk the units of rows with the cost so far; band j begins at the first unit whose
    // cost so far reaches j shares, leaving each band at least one unit.
    double before = 0;
    int next = 1;
    for (int band = 0; band < count && next < count; ++band) {
        const int first = bandBegin(measured, band) / measured.multiple;
        const int end = (bandBegin(measured, band + 1) + measured.multiple - 1) / measured.multiple;
        const double perUnit = std::max(0.0f, cost[band]) / std::max(1, end - first);
        for (int unit = first; unit < end && next < count; ++unit) {
            before += perUnit;
            while (next < count && before >= total * next / count) {
                const int lowest = next == 1 ? 1 : borders[next - 1] / measured.multiple + 1;
                const int highest = units - (count - next);
                borders[next] = std::clamp(unit + 1, lowest, highest) * measured.multiple;
                ++next;
            }
        }
    }
    for (; next < count; ++next) {
        const int lowest = borders[next - 1] / measured.multiple + 1;
        borders[next] = std::min(lowest, units - (count - next)) * measured.multiple;
    }
    for (int band = 1; band < count; ++band) borders[band] = std::min(borders[band], measured.rows);
    return balanced;
}

RowBands splitRows(int rows, int count, int multiple) {
    const int units = (rows + multiple - 1) / multiple;
    return RowBands{rows, std::clamp(count, 1, std::max(units, 1)), multiple};
}

RowBands splitRows(int rows, const FrameThreads* threads, int multiple) {
    const int count = threads ? threads->count : 1;
    return splitRows(rows, count == 1 ? 1 : count * bandsPerThread, multiple);
}

RowBands splitStageRows(int rows, const FrameThreads* threads, int most, int perThread) {
    const int count = threads ? threads->count : 1;
    return splitRows(rows, count == 1 ? most : std::min(most, count * perThread));
}

void runBands(const FrameThreads* threads, int count, void (*work)(const void*, int), const void* context) {
    if (!threads || !threads->arena || count == 1) {
        for (int band = 0; band < count; ++band) work(context, band);
        return;
    }
    for (int first = 0; first < count; first += maxTasks) {
        // Past the most tasks a run holds, the bands go in runs of that many.
        struct Part {
            void (*work)(const void*, int);
            const void* context;
            int first;
        } part{work, context, first};
        runTasks(
            threads, std::min(maxTasks, count - first), 1, nullptr, BandHandout::anyThread,
            [](const void* p, int band, int) {
                const auto& part = *static_cast<const Part*>(p);
                part.work(part.context, part.first + band);
            },
            &part);
    }
}

void runBandStages(const FrameThreads* threads, int count, int stages, const int* reach, BandHandout handout,
                   void (*work)(const void*, int, int), const void* context) {
    if (!threads || !threads->arena || count == 1 || count * stages > maxTasks) {
        for (int stage = 0; stage < stages; ++stage) {
            const auto one = [&](int band) { work(context, band, stage); };
            forEachBand(threads, count, one);
        }
        return;
    }
    runTasks(threads, count, stages, reach, handout, work, context);
}
