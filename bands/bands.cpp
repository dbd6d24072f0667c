#include "bands.h"

#include "frame_trace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <climits>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#define FRAME_THREADS_LINUX 1
#else
#define FRAME_THREADS_LINUX 0
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>

#include <climits>
#include <cmath>
#endif
#endif

// How the frame threads work together, and what keeps them right.
//
// The door. One 64-bit word holds the job's epoch (high half), whether it is open (bit 31)
// and how many threads hold a seat in it (the bits below). The caller opens a job by one
// store of a new epoch with the open bit and no seats; a thread takes a seat by a
// compare-and-swap from the very word it read, so it can join only the job it saw, only while
// that job is open. The caller runs its share, closes the door and returns once no seat is
// taken. So:
//   - a thread touches a run's state only while it holds a seat of that run's epoch, and no
//     seat is held when the caller resets the state for the next run: there is no window in
//     which a late thread meets another run's state;
//   - stopping is one more store, of the epoch `stopEpoch`, which every thread reads in the
//     same word as every job: no second flag to miss.
//
// Sleeping. Each thread has a signal word that others bump whenever there may be something
// new for it (a job opened, a task in its queue while it is out, the last task done), and it
// sleeps only on that word, after saying so (`asleep`) and looking once more: whoever makes
// something new for it bumps the word and then reads `asleep`, so one of the two always
// sees the other. No thread yields in a loop: a thread with nothing to take spins on its core
// for a time measured on the clock, then sleeps.
//
// Tasks. A run's tasks are (band, stage); each band's tasks go to the queue of the thread
// that owns the band, as they become ready (see TaskRun). Another thread takes a ready task
// of a queue whose owner is out (not in the run, or gone to sleep) at once, and of an owner
// that is in the run after it has itself found nothing for `stealAfter`, about twice what a
// band's stages took lately: the owner is then off its core (a busy machine, more threads
// than cores) or far behind the others. Sooner costs more than it gains (docs/performance.md,
// "Frames on many threads": a band's stage run away from the core that holds its rows), and
// an owner busy with its band's stage looks no different from one off its core.
//
// Failures. A task that throws ends the program with one line; a run started inside a run
// (or beside one, on the same threads) is refused with one line, and the program aborts.

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

// The tasks (band, stage) a frame follows: 8192 rows in bands of 8 through 16 stages, or
// 8192 rows in bands of one row through two. A larger frame goes stage by stage, each
// stage its own run of tasks.
constexpr int maxTasks = 1024 * 16;

// How long a thread that has done its share looks for the next job before it sleeps: a frame
// that follows within it starts at once, as the frames of a capture do (with what the
// capture measures between them); a program that presents at 60 frames a second lets its
// threads sleep most of each frame. Waking a sleeping thread costs tens of microseconds.
constexpr Nanos keepAwake = std::chrono::microseconds(1000);

// The bounds of `stealAfter`, and what it is before anything was measured.
constexpr Nanos fewestStealAfter = std::chrono::microseconds(20);
constexpr Nanos mostStealAfter = std::chrono::microseconds(1000);
constexpr Nanos firstBandTime = std::chrono::microseconds(100);

// A thread that finds nothing to take within a run spins this many times `stealAfter`
// before it sleeps, and sleeps at most `idleSleepTimes` times it, so that a task that becomes
// ready in the queue of an owner off its core is still taken soon.
constexpr int idleSpinTimes = 4;
constexpr int idleSleepTimes = 4;

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Sleeps while `word` holds `expected`, for at most `timeout` (zero: no limit); may return
// early for no reason. The caller looks again whatever it returned.
void sleepWhile(std::atomic<std::uint32_t>& word, std::uint32_t expected, Nanos timeout) {
#if FRAME_THREADS_LINUX
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    timespec limit{};
    limit.tv_sec = static_cast<std::time_t>(timeout.count() / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            timeout.count() > 0 ? &limit : nullptr, nullptr, 0);
#else
#if defined(__EMSCRIPTEN_PTHREADS__)
    // WebAssembly threads: emscripten's futex, which wakeAll ends early as the Linux futex is
    // ended (on the page's main thread, which may not block, a spin that watches for the
    // wake). There libc++'s atomic wait only polls, sleeping longer the longer it waited, and
    // its notify does nothing: a thread asleep between two frames would start the next late.
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    emscripten_futex_wait(reinterpret_cast<std::uint32_t*>(&word), expected,
                          timeout.count() > 0 ? static_cast<double>(timeout.count()) / 1e6 : INFINITY);
#else
    if (timeout.count() > 0)
        std::this_thread::sleep_for(timeout);
    else
        word.wait(expected, std::memory_order_acquire);
#endif
#endif
}

void wakeAll(std::atomic<std::uint32_t>& word) {
#if FRAME_THREADS_LINUX
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
#if defined(__EMSCRIPTEN_PTHREADS__)
    emscripten_futex_wake(reinterpret_cast<std::uint32_t*>(&word), INT_MAX);
#else
    word.notify_all();
#endif
#endif
}

// One thread's words: what others set to reach it, and what it keeps of its own (written by
// it alone; read by the caller once the run's seats are empty).
struct alignas(64) ThreadSlot {
    std::atomic<std::uint32_t> signal{0};  // bumped when there may be something new for it
    std::atomic<bool> asleep{false};       // sleeping on `signal`, or about to
    // Its own: since when it found nothing to take in run `idleRun`, and what its tasks cost.
    unsigned idleRun = 0;
    Clock::time_point idleSince{};
    Nanos idleSleep{};  // how long it sleeps out of a run with nothing to take
    long long busyNanos = 0;
    long long tracedIdleSince = -1;  // when tracing: since when it found nothing, on the trace's clock
};

// Bumps the thread's signal and wakes it if it sleeps; after whatever it should see.
void signalThread(ThreadSlot& slot) {
    slot.signal.fetch_add(1, std::memory_order_seq_cst);
    if (slot.asleep.load(std::memory_order_seq_cst)) wakeAll(slot.signal);
}

// Sleeps on the slot's signal unless it moved on from `seen` or `stillNothing` says there is
// something after all (it is asked after `asleep` is set, so a change it misses wakes it).
// `awake` counts the threads not asleep, which sets how many may spin.
template <class StillNothing>
void sleepOn(ThreadSlot& slot, std::atomic<int>& awake, std::uint32_t seen, Nanos timeout,
             const StillNothing& stillNothing) {
    slot.asleep.store(true, std::memory_order_seq_cst);
    if (slot.signal.load(std::memory_order_seq_cst) == seen && stillNothing()) {
        awake.fetch_sub(1, std::memory_order_relaxed);
        sleepWhile(slot.signal, seen, timeout);
        awake.fetch_add(1, std::memory_order_relaxed);
    }
    slot.asleep.store(false, std::memory_order_relaxed);
}

// The tasks of one thread's bands that are ready to run, in the order they became ready.
// Any thread adds to it; its owner takes from it, and others do as the rules at the top
// say. A run adds each task once, so the slots never wrap: a slot holds its task's index
// plus one once the task is in, and the slot after the last stays empty.
// Each word has a line of its own: `added` is written by whoever readies a task, `ownerIn`
// read by every thread that looks for a task to take, `taken` by the owner as it takes.
struct alignas(64) ReadyQueue {
    std::atomic<int> added{0};
    alignas(64) std::atomic<bool> ownerIn{false};  // its owner is in the run and awake: no need to wake it
    alignas(64) std::atomic<int> taken{0};
    std::atomic<int>* slots = nullptr;  // in RunState::slotLines: as many as the bands' tasks, and one
};

// A task's word: how many of its predecessors are still to finish and, when a trace records,
// the task whose end made it ready (-1: ready from the start) and when, written by that task's
// thread right after the count reached zero, so on the line the count's decrement already
// holds, before the task is handed on.
struct TaskWord {
    std::atomic<int> waitingFor{0};
    int readiedBy = -1;
    long long readyAt = 0;
};

constexpr int slotLine = 16;
struct alignas(64) SlotLine {
    std::atomic<int> slots[slotLine];
};

// A run of tasks, kept with the threads so that no frame allocates: each task's word, each
// thread's queue, how many bands are done, and the threads' own words.
struct RunState {
    std::unique_ptr<TaskWord[]> tasks{new TaskWord[maxTasks]};
    // The queues' slots, each queue's from a line of its own (slotLine of them to a line).
    std::unique_ptr<SlotLine[]> slotLines{new SlotLine[maxTasks / slotLine + 2 * maxFrameThreads]};
    std::unique_ptr<ReadyQueue[]> queues{new ReadyQueue[maxFrameThreads]};
    std::unique_ptr<ThreadSlot[]> threads{new ThreadSlot[maxFrameThreads]};
    alignas(64) std::atomic<int> finished{0};  // the bands whose last stage is done
    // Threads not asleep, the caller's included, and how many can run at once (the CPUs the
    // process may use, or the threads where fewer): a thread spins only while no more are
    // awake than there are CPUs, and sleeping threads are woken only into room on them, so
    // that threads beyond the CPUs sleep rather than take turns with the threads that hold
    // the work.
    alignas(64) std::atomic<int> awake{0};
    int cpus = 1;
    unsigned run = 0;  // one more for each run: what a thread's idleRun refers to
    const char* program = "frame threads";

    bool maySpin() const { return awake.load(std::memory_order_relaxed) <= cpus; }
    bool roomToWake() const { return awake.load(std::memory_order_relaxed) < cpus; }
};

// What a thread's share of a job ended with.
enum class Share {
    done,  // nothing is left in the job for anyone
    idle,  // nothing to take just now: it may come back
};

// What the threads are asked to do: call run(context, thread) once they hold a seat.
struct Job {
    Share (*run)(const void* context, int thread) = nullptr;
    const void* context = nullptr;
};

constexpr std::uint64_t openBit = std::uint64_t{1} << 31;
constexpr std::uint64_t seatMask = openBit - 1;
constexpr std::uint32_t stopEpoch = 0xffffffffu;

std::uint32_t epochOf(std::uint64_t door) { return static_cast<std::uint32_t>(door >> 32); }

std::atomic<void (*)(frame_threads_test_seam::Point, int)> seamHook{nullptr};

void atSeam(frame_threads_test_seam::Point point, int thread) {
    if (const auto hook = seamHook.load(std::memory_order_acquire)) hook(point, thread);
}

[[noreturn]] void refuse(const char* program, const char* what) {
    std::fprintf(stderr, "%s: %s\n", program, what);
    std::fflush(stderr);
    std::abort();
}

// The bands a task of `stage` waits for in the stage before: those within the larger reach.
int reachOf(const int* reach, int stage) { return std::max(reach[stage], reach[stage - 1]); }

// One run of tasks (band, stage) on the threads. Each band belongs to one thread (the bands
// in runs of neighbours, as evenly as they go), whose queue gets the band's tasks as they
// become ready, and a task that makes the same band's next stage ready goes on with it on
// the same thread: a band's rows, which each of its stages reads and writes, then stay in
// the cache of one core from stage to stage and from frame to frame (docs/performance.md
// has what handing tasks to whichever thread is free cost instead).
struct TaskRun {
    RunState& state;
    int count, stages, tasks, queues;
    const int* reach;  // null: one stage
    bool anyThread;    // a thread takes any ready task as it comes free
    Nanos stealAfter;
    void (*work)(const void*, int, int);
    const void* context;
    bool tracing;    // a trace records this run's tasks and waits
    int traceFrame;  // the trace's frame the run belongs to, and which of its runs this is
    int traceRun;

    int ownerOf(int band) const { return static_cast<int>(static_cast<long long>(band) * queues / count); }
    int firstBandOf(int queue) const { return (queue * count + queues - 1) / queues; }
    int reachOf(int stage) const { return reach ? ::reachOf(reach, stage) : 1; }
    // Where queue q's slots begin (q = queues: where the last one's end), on a line of their
    // own: a queue holds its bands' tasks and an empty slot after them, and a line's start
    // lies at most slotLine - 1 slots past a queue's first task, for which the slotLine more
    // of each queue make room.
    int slotsEnd(int q) const {
        const int first = (q < queues ? firstBandOf(q) : count) * stages;
        return (first + slotLine - 1) / slotLine * slotLine + q * slotLine;
    }

    // Every count, queue and slot as a run starts, and its first stage in the queues; no
    // seat is taken while this runs.
    void prepare() const {
        for (int stage = 0; stage < stages; ++stage) {
            const int near = stage == 0 ? 0 : reachOf(stage);
            for (int band = 0; band < count; ++band) {
                const int predecessors =
                    stage == 0 ? 0 : std::min(count - 1, band + near) - std::max(0, band - near) + 1;
                state.tasks[stage * count + band].waitingFor.store(predecessors, std::memory_order_relaxed);
            }
        }
        std::atomic<int>* const slots = state.slotLines[0].slots;
        for (int slot = 0; slot < slotsEnd(queues); ++slot) slots[slot].store(0, std::memory_order_relaxed);
        for (int q = 0; q < queues; ++q) {
            ReadyQueue& queue = state.queues[q];
            queue.added.store(0, std::memory_order_relaxed);
            queue.ownerIn.store(false, std::memory_order_relaxed);
            queue.taken.store(0, std::memory_order_relaxed);
            queue.slots = slots + slotsEnd(q);
        }
        state.finished.store(0, std::memory_order_relaxed);
        ++state.run;
        if (tracing) {
            const long long now = frame_trace_detail::now();
            for (int task = 0; task < tasks; ++task) {
                state.tasks[task].readiedBy = -1;
                state.tasks[task].readyAt = now;
            }
        }
        for (int band = 0; band < count; ++band) add(band, false);
    }

    // Puts the task in its owner's queue, waking the owner when it is out (`wake`: once the
    // run is open).
    void add(int task, bool wake) const {
        const int owner = ownerOf(task % count);
        ReadyQueue& queue = state.queues[owner];
        const int slot = queue.added.fetch_add(1, std::memory_order_relaxed);
        queue.slots[slot].store(task + 1, std::memory_order_seq_cst);
        if (wake && !queue.ownerIn.load(std::memory_order_seq_cst) && state.roomToWake())
            signalThread(state.threads[owner]);
    }

    // The oldest ready task of `queue`, or -1 when it has none just now.
    static int takeFrom(ReadyQueue& queue) {
        int slot = queue.taken.load(std::memory_order_relaxed);
        for (;;) {
            const int task = queue.slots[slot].load(std::memory_order_acquire);
            if (task == 0) return -1;
            if (queue.taken.compare_exchange_weak(slot, slot + 1, std::memory_order_relaxed)) return task - 1;
        }
    }

    static bool holdsTask(const ReadyQueue& queue) {
        return queue.slots[queue.taken.load(std::memory_order_seq_cst)].load(std::memory_order_seq_cst) != 0;
    }

    // A ready task of another queue (nearest first) that `thread` may take, having found
    // nothing of its own for `idle`; -1 for none.
    int steal(int thread, Nanos idle) const {
        const bool anyOwner = anyThread || idle >= stealAfter;
        const int me = std::min(thread, queues - 1);
        // A thread without a queue of its own looks at the last one first.
        for (int distance = thread < queues ? 1 : 0; distance < queues; ++distance)
            for (int other : {me - distance, me + distance}) {
                if (other < 0 || other >= queues) continue;
                ReadyQueue& queue = state.queues[other];
                if (!anyOwner && queue.ownerIn.load(std::memory_order_relaxed)) continue;
                if (const int task = takeFrom(queue); task >= 0) return task;
            }
        return -1;
    }

    // Runs `task` and adds the tasks it was the last to wait for; returns the same band's
    // next task when that is one of them.
    int finish(int task, int thread, long long waitedSince = -1) const {
        const int stage = task / count;
        const int band = task - stage * count;
        // A task's start is read as it starts: the end of the task before it on this thread
        // was read before that task made it ready, perhaps before a neighbour ended.
        const long long tracedStart = tracing ? frame_trace_detail::now() : 0;
        try {
            work(context, band, stage);
        } catch (const std::exception& failure) {
            failed(failure.what(), band, stage);
        } catch (...) {
            failed("an exception that is no std::exception", band, stage);
        }
        long long tracedEnd = 0;
        if (tracing) {
            tracedEnd = frame_trace_detail::now();
            const int cause = state.tasks[task].readiedBy;
            TraceEvent traced;
            traced.thread = thread;
            traced.frame = traceFrame;
            traced.run = traceRun;
            traced.band = band;
            traced.stage = stage;
            traced.reach = stage == 0 ? 0 : reachOf(stage);
            traced.startNs = tracedStart;
            traced.endNs = tracedEnd;
            traced.causeBand = cause < 0 ? -1 : cause % count;
            traced.causeStage = cause < 0 ? -1 : cause / count;
            traced.readyNs = state.tasks[task].readyAt;
            traced.waitedSinceNs = waitedSince;
            frame_trace_detail::addTask(traced);
        }
        int next = -1;
        if (stage + 1 < stages) {
            const int near = reachOf(stage + 1);
            for (int other = std::max(0, band - near); other <= std::min(count - 1, band + near); ++other) {
                const int waiter = (stage + 1) * count + other;
                TaskWord& word = state.tasks[waiter];
                if (word.waitingFor.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
                if (tracing) {
                    word.readiedBy = task;
                    word.readyAt = tracedEnd;
                }
                if (other == band)
                    next = waiter;
                else
                    add(waiter, true);
            }
        }
        // Only a band's last stage is counted: it ran after every stage of its own band, each
        // of which waits for its band's stage before, so all of a band's tasks are done once it
        // is, and the run once every band's is. A count of every task was one word that every
        // task of every thread wrote (docs/performance.md, "Cheaper hand-overs").
        if (stage + 1 == stages && state.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count)
            signalThread(state.threads[0]);
        return next;
    }

    [[noreturn]] void failed(const char* what, int band, int stage) const {
        // One line, from the first thread to fail; the others wait for the end it makes.
        static std::atomic<bool> failing{false};
        if (failing.exchange(true))
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        std::fprintf(stderr, "%s: a frame's work failed on its threads: %s (band %d, stage %d)\n", state.program,
                     what, band, stage);
        std::fflush(stderr);
        std::_Exit(1);
    }

    bool allDone() const { return state.finished.load(std::memory_order_acquire) == count; }

    // A thread's share: every ready task it may take, until all are done, or, on a thread
    // but the caller's, until it found nothing for a while. Any number of threads may call
    // it, any number of times: what a task waits for is only what running tasks will add, so
    // the run goes on however many take part.
    Share operator()(int thread) const {
        ThreadSlot& slot = state.threads[thread];
        ReadyQueue* own = thread < queues ? &state.queues[thread] : nullptr;
        if (slot.idleRun != state.run) {
            slot.idleRun = state.run;
            slot.idleSince = Clock::time_point::max();
            slot.tracedIdleSince = -1;
        }
        if (own) own->ownerIn.store(true, std::memory_order_relaxed);
        for (int spins = 0;; ++spins) {
            int task = own ? takeFrom(*own) : -1;
            // The others' queues now and then only: each look reads lines their owners write.
            if (task < 0 && (anyThread || !own || spins % 8 == 0)) {
                const Clock::time_point now = Clock::now();
                if (slot.idleSince == Clock::time_point::max()) slot.idleSince = now;
                task = steal(thread, now - slot.idleSince);
            }
            // A wait is the time from finding nothing to the next task, sleep included: the
            // trace keeps it with that task.
            if (tracing && task < 0 && slot.tracedIdleSince < 0) slot.tracedIdleSince = frame_trace_detail::now();
            if (task >= 0) {
                // What a band's stages cost is timed over the tasks a thread goes on with, in
                // the runs that keep bands to their threads, the only ones it is used for.
                const Clock::time_point start = anyThread ? Clock::time_point{} : Clock::now();
                task = finish(task, thread, slot.tracedIdleSince);
                slot.tracedIdleSince = -1;
                while (task >= 0) task = finish(task, thread);
                if (!anyThread) slot.busyNanos += std::chrono::duration_cast<Nanos>(Clock::now() - start).count();
                slot.idleSince = Clock::time_point::max();
                spins = 0;
                continue;
            }
            if (allDone()) break;
            if (slot.idleSince == Clock::time_point::max() ||
                (state.maySpin() && Clock::now() - slot.idleSince < idleSpinTimes * stealAfter)) {
                spinPause();
                continue;
            }
            // Nothing for a while: out, so that whoever adds to its queue wakes it; the queue
            // is looked at once more after, in case a task came just before.
            const std::uint32_t seen = slot.signal.load(std::memory_order_seq_cst);
            if (own) own->ownerIn.store(false, std::memory_order_seq_cst);
            if (own && holdsTask(*own)) {
                own->ownerIn.store(true, std::memory_order_relaxed);
                continue;
            }
            if (allDone()) return Share::done;
            slot.idleSleep = idleSleepTimes * stealAfter;
            if (thread != 0) return Share::idle;
            // The caller keeps its seat: it sleeps in the run, woken by its queue or the last task.
            sleepOn(slot, state.awake, seen, slot.idleSleep, [&] { return !allDone() && !(own && holdsTask(*own)); });
            if (own) own->ownerIn.store(true, std::memory_order_relaxed);
        }
        if (own) own->ownerIn.store(false, std::memory_order_relaxed);
        return Share::done;
    }
};

}  // namespace

struct FrameThreadPool {
    int count;
    RunState state;
    Job job;
    alignas(64) std::atomic<std::uint64_t> door{0};
    // What a band's stages took lately, in the runs that keep bands to their threads: how
    // long a ready task waits for its own thread.
    Nanos bandTime = firstBandTime;
    int timedBands = 0;  // the bands of the last run, when it timed them
    // The run of tasks the threads are in, or were last in: theirs until every seat is left.
    std::optional<TaskRun> tasks;
    std::vector<std::thread> threads;

    // `cpus`: how many of the threads can run at once.
    FrameThreadPool(int count, int cpus) : count(count) {
        state.awake.store(count, std::memory_order_relaxed);
        state.cpus = cpus;
    }
    ~FrameThreadPool() {
        awaitEmptySeats();
        door.store(std::uint64_t{stopEpoch} << 32, std::memory_order_seq_cst);
        for (int thread = 1; thread < count; ++thread) signalThread(state.threads[thread]);
        for (std::thread& thread : threads) thread.join();
    }

    void threadMain(int thread) {
        ThreadSlot& slot = state.threads[thread];
        std::uint32_t doneEpoch = 0;  // the job this thread found nothing more to do in
        for (;;) {
            const std::uint32_t seen = slot.signal.load(std::memory_order_acquire);
            std::uint64_t word = door.load(std::memory_order_acquire);
            const std::uint32_t epoch = epochOf(word);
            if (epoch == stopEpoch) return;
            if ((word & openBit) && epoch != doneEpoch) {
                atSeam(frame_threads_test_seam::Point::sawJob, thread);
                if (!door.compare_exchange_strong(word, word + 1, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
                    continue;
                atSeam(frame_threads_test_seam::Point::joined, thread);
                const Share share = job.run(job.context, thread);
                door.fetch_sub(1, std::memory_order_release);
                if (share == Share::done) {
                    doneEpoch = epoch;
                    continue;
                }
                // Out of the run with nothing to take: back when a task comes to its queue, the
                // job changes, or in a while to see whether an owner off its core left tasks.
                atSeam(frame_threads_test_seam::Point::beforeSleep, thread);
                sleepOn(slot, state.awake, seen, slot.idleSleep, [&] {
                    return (door.load(std::memory_order_seq_cst) & ~seatMask) == (word & ~seatMask);
                });
                continue;
            }
            awaitNextJob(slot, seen, word);
        }
    }

    // Spins while the door stays as `word` showed it (seats aside), for keepAwake, then
    // sleeps until the caller opens the next job or stops.
    void awaitNextJob(ThreadSlot& slot, std::uint32_t seen, std::uint64_t word) {
        const auto same = [&] { return (door.load(std::memory_order_seq_cst) & ~seatMask) == (word & ~seatMask); };
        const Clock::time_point start = Clock::now();
        for (int spins = 1; same(); ++spins) {
            if (!state.maySpin() || (spins % 64 == 0 && Clock::now() - start > keepAwake)) {
                atSeam(frame_threads_test_seam::Point::beforeSleep, static_cast<int>(&slot - state.threads.get()));
                sleepOn(slot, state.awake, seen, Nanos{0}, same);
                return;
            }
            spinPause();
        }
    }

    Nanos stealAfter() const { return std::clamp(2 * bandTime, fewestStealAfter, mostStealAfter); }

    // run(context, thread) on the caller as thread 0 and on every thread that takes a seat in
    // time (`everyThread`: every one is woken, whatever the CPUs); returns once it is done on
    // the caller, with the door closed. Seats may still be taken by threads on their way
    // out, which see the job's end and touch nothing but the job's context: it must stay
    // until awaitEmptySeats, which the next job does first. So the end of a frame waits for
    // no thread that is off its core with nothing left to do.
    void runJob(Share (*run)(const void*, int), const void* context, bool everyThread = false) {
        refuseRunInsideARun();
        const std::uint64_t before = door.load(std::memory_order_acquire);
        awaitEmptySeats();
        job = Job{run, context};
        std::uint32_t epoch = epochOf(before) + 1;
        if (epoch == stopEpoch) epoch = 1;
        door.store(std::uint64_t{epoch} << 32 | openBit, std::memory_order_seq_cst);
        int room = everyThread ? count : state.cpus - state.awake.load(std::memory_order_relaxed);
        for (int thread = 1; thread < count && room > 0; ++thread)
            if (state.threads[thread].asleep.load(std::memory_order_seq_cst)) {
                signalThread(state.threads[thread]);
                --room;
            }
        run(context, 0);
        door.fetch_and(~openBit, std::memory_order_acq_rel);
    }

    // Only the caller opens and closes the door: open here means a run inside a run (or
    // beside one, on the same threads), which ends the program.
    void refuseRunInsideARun() const {
        if (door.load(std::memory_order_acquire) & openBit)
            refuse(state.program, "a run of bands was started inside another run on the same threads");
    }

    // Returns once no seat is taken: every thread of the last job has left it.
    void awaitEmptySeats() const {
        const Clock::time_point start = Clock::now();
        for (int spins = 1; (door.load(std::memory_order_acquire) & seatMask) != 0; ++spins) {
            if (spins % 64 == 0 && Clock::now() - start > fewestStealAfter)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            else
                spinPause();
        }
    }
};

namespace {

void runTasks(const FrameThreads* threads, int count, int stages, const int* reach, BandHandout handout,
              void (*work)(const void*, int, int), const void* context) {
    FrameThreadPool& pool = *threads->pool;
    // Before this run's state is touched, which the run under way still uses.
    pool.refuseRunInsideARun();
    // The last run's threads leave before its state is set for this one; what its bands'
    // stages took, which this run's patience follows (halfway), is theirs to write till then.
    pool.awaitEmptySeats();
    if (pool.timedBands > 0) {
        long long busy = 0;
        for (int thread = 0; thread < pool.count; ++thread) busy += pool.state.threads[thread].busyNanos;
        pool.bandTime = (pool.bandTime + Nanos{busy / pool.timedBands}) / 2;
    }
    for (int thread = 0; thread < pool.count; ++thread) pool.state.threads[thread].busyNanos = 0;
    pool.timedBands = handout == BandHandout::anyThread ? 0 : count;
    const bool tracing = frameTraceRecording();
    const TaskRun& run = pool.tasks.emplace(
        TaskRun{pool.state, count, stages, count * stages, std::min({pool.count, pool.state.cpus, count}), reach,
                handout == BandHandout::anyThread, pool.stealAfter(), work, context, tracing,
                frame_trace_detail::currentFrame(), tracing ? frame_trace_detail::nextRun() : 0});
    run.prepare();
    pool.runJob([](const void* r, int thread) { return (*static_cast<const TaskRun*>(r))(thread); }, &run);
}

// Every thread runs a first job, so that each has been scheduled once before any frame;
// those that arrived sleep until the last does (or the deadline passes) and wakes them.
bool runOnEveryThread(FrameThreadPool& pool) {
    std::atomic<std::uint32_t> arrived{0};
    struct Arrival {
        std::atomic<std::uint32_t>* arrived;
        std::uint32_t count;
        Clock::time_point deadline;
    } arrival{&arrived, static_cast<std::uint32_t>(pool.count), Clock::now() + std::chrono::seconds(10)};
    pool.runJob(
        [](const void* a, int) {
            const auto& arrival = *static_cast<const Arrival*>(a);
            std::uint32_t now = arrival.arrived->fetch_add(1, std::memory_order_acq_rel) + 1;
            if (now == arrival.count) wakeAll(*arrival.arrived);
            while (now < arrival.count && Clock::now() < arrival.deadline) {
                sleepWhile(*arrival.arrived, now, std::chrono::milliseconds(1));
                now = arrival.arrived->load(std::memory_order_acquire);
            }
            return Share::done;
        },
        &arrival, true);
    pool.awaitEmptySeats();  // the arrival is on this stack
    return arrived.load(std::memory_order_acquire) == arrival.count;
}

// A band's work on the caller, one after another, recorded when a trace records (`run`: the
// run's number in its frame).
template <class Work> void runOnCaller(int run, int band, int stage, int reach, const Work& work) {
    if (run < 0) return work();
    TraceEvent traced;
    traced.frame = frame_trace_detail::currentFrame();
    traced.run = run;
    traced.band = band;
    traced.stage = stage;
    traced.reach = reach;
    traced.startNs = frame_trace_detail::now();
    traced.readyNs = traced.startNs;
    work();
    traced.endNs = frame_trace_detail::now();
    frame_trace_detail::addTask(traced);
}

// The number of a run of bands on the caller in its frame, -1 when no trace records.
int callerRun() { return frameTraceRecording() ? frame_trace_detail::nextRun() : -1; }

// Bands per thread of a pass, which threads take as they come free, so that a frame's
// cost evens out across threads although its silhouettes lie in a few bands only.
constexpr int bandsPerThread = 16;

}  // namespace

namespace frame_threads_test_seam {
void setHook(void (*hook)(Point point, int thread)) { seamHook.store(hook, std::memory_order_release); }
}  // namespace frame_threads_test_seam

bool startFrameThreads(FrameThreads& threads, int count) {
    threads = FrameThreads{};
    if (count < 1 || count > maxFrameThreads) return false;
    if (count == 1) return true;
    try {
        FrameThreads plan = frameThreadsPlan(count);
        auto pool = std::make_shared<FrameThreadPool>(count, plan.bandThreads);
#if FRAME_THREADS_LINUX
        // The signals a program handles go to its main thread, never to a frame thread: the
        // threads start with them blocked (they inherit the mask), and the caller's is restored.
        sigset_t handled, before;
        sigemptyset(&handled);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&handled, signal);
        pthread_sigmask(SIG_BLOCK, &handled, &before);
#endif
        bool started = true;
        try {
            for (int thread = 1; thread < count; ++thread)
                pool->threads.emplace_back([raw = pool.get(), thread] { raw->threadMain(thread); });
        } catch (const std::exception&) {
            started = false;
        }
#if FRAME_THREADS_LINUX
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
        // Threads that did start end with the pool; one that did not is in no seat.
        pool->state.awake.fetch_sub(count - 1 - static_cast<int>(pool->threads.size()), std::memory_order_relaxed);
        pool->count = static_cast<int>(pool->threads.size()) + 1;
        if (!started || !runOnEveryThread(*pool)) return false;
        plan.pool = std::move(pool);
        threads = std::move(plan);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool startFrameThreadsOrReport(FrameThreads& threads, int count, const char* program) {
    if (startFrameThreads(threads, count)) {
        if (threads.pool) threads.pool->state.program = program;
        return true;
    }
    std::fprintf(stderr, "%s: cannot start %d threads\n", program, count);
    return false;
}

FrameThreads frameThreadsPlan(int count) {
    FrameThreads plan;
    plan.count = count;
    plan.bandThreads = std::min(count, usableCpuCount());
    return plan;
}

int usableCpuCount() {
    int cpus = 0;
#if FRAME_THREADS_LINUX
    // A set of the default size holds 1024 CPUs; a machine with more needs a larger one.
    for (int size = CPU_SETSIZE; cpus == 0 && size <= 1 << 16; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        errno = 0;
        if (sched_getaffinity(0, bytes, set) == 0) cpus = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (errno != EINVAL) break;
    }
#endif
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cpus, 1, maxFrameThreads);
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
    const bool split = threads && threads->count > 1;
    return splitRows(rows, split ? threads->bandThreads * bandsPerThread : 1, multiple);
}

RowBands splitStageRows(int rows, const FrameThreads* threads, int most, int perThread) {
    const bool split = threads && threads->count > 1;
    return splitRows(rows, split ? std::min(most, threads->bandThreads * perThread) : most);
}

void runBands(const FrameThreads* threads, int count, void (*work)(const void*, int), const void* context) {
    if (count <= 0) return;
    if (!threads || !threads->pool || count == 1) {
        const int run = callerRun();
        for (int band = 0; band < count; ++band) runOnCaller(run, band, 0, 0, [&] { work(context, band); });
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
    if (count <= 0 || stages <= 0) return;
    if (!threads || !threads->pool || count == 1 || count * stages > maxTasks) {
        // Too many tasks for one run: a run of each stage on the threads. Else on the caller.
        const bool onThreads = threads && threads->pool && count > 1;
        const int run = onThreads ? -1 : callerRun();
        for (int stage = 0; stage < stages; ++stage) {
            const int near = stage == 0 || !reach ? 0 : reachOf(reach, stage);
            if (onThreads)
                forEachBand(threads, count, [&](int band) { work(context, band, stage); });
            else
                for (int band = 0; band < count; ++band)
                    runOnCaller(run, band, stage, near, [&] { work(context, band, stage); });
        }
        return;
    }
    runTasks(threads, count, stages, reach, handout, work, context);
}
