#pragma once
// One frame split over a fixed set of threads, by bands of rows.
//
//   FrameThreads threads;  startFrameThreads(threads, n)    once, at start: n threads, all started
//   RowBands bands = splitRows(rows, &threads)              borders on multiples of 8 rows
//   forEachBand(&threads, bands.count, work)                work(band) once per band, then returns
//   forEachBandStage(&threads, bands.count, stages, reach, handout, work)
//                                                           work(band, stage), stage by stage
//                                                           with no barrier between
//
// A pass over bands gives the same result for any number of threads when every band
// writes only its own rows and its own scratch, and reads nothing that another band writes
// in the same pass: then it does not matter which thread runs which band, or when.
// Stages give the same result when, besides, each stage s states its reach r[s]: how many
// bands away from its own it reads or writes (1: its neighbours). Stage s of band k then
// starts only once the bands within max(r[s], r[s - 1]) of it have finished stage s - 1,
// so it sees all they wrote before, and none of them can start stage s + 1 and overwrite
// what stage s of band k still reads.
//
// The threads never yield in a loop: one with nothing to take spins for a time measured on
// the clock, then sleeps until something is there for it, and between frames they sleep
// once no frame followed within a millisecond. A band's stage kept to a thread that is off
// its core is taken by another after about twice what a band's stages took lately. A `work` that
// throws ends the program with one line naming the failure (status 1); a run started inside
// a run on the same threads is refused with one line (the program aborts). bands.cpp states
// the protocol and its invariants.

#include <memory>

// The threads and what they share, kept out of the headers that split frames.
struct FrameThreadPool;

struct FrameThreads {
    int count = 1;                             // threads that run bands, the caller's included
    // The threads the bands are cut for: count, or the CPUs the process may run on where
    // those are fewer, since no more than that can run at once and every band costs a little
    // of its own.
    int bandThreads = 1;
    std::shared_ptr<FrameThreadPool> pool;  // null when count is 1
};

inline constexpr int maxFrameThreads = 256;

// The CPUs this process may run on (its affinity mask, as taskset sets it), 1 to
// maxFrameThreads: the tools' default thread count.
int usableCpuCount();

// Starts `count` - 1 threads beside the caller's and runs a task on every one of them
// before it returns, so that no frame ever starts a thread; they end with the last copy of
// `threads`, which must not be destroyed during a run. SIGINT, SIGTERM and SIGHUP stay
// blocked on them, so those reach the program's own threads. With count 1 there is no pool
// and bands run on the caller. False, with `threads` left at one thread, when count lies
// outside 1..maxFrameThreads or not every thread started.
bool startFrameThreads(FrameThreads& threads, int count);

// What startFrameThreads(threads, count) sets but the threads themselves (count and the
// threads the bands are cut for), for a plan made before they start; count 1..maxFrameThreads.
FrameThreads frameThreadsPlan(int count);

// startFrameThreads for a program's start: on failure prints "<program>: cannot start
// <count> threads" to standard error, and the program exits with status 1. The threads'
// own failures are named after `program` too.
bool startFrameThreadsOrReport(FrameThreads& threads, int count, const char* program);

// Rows 0 .. rows-1 in `count` bands; band k starts at a multiple of `multiple` rows (8
// for the passes that read neighbouring lattice rows) and the band heights differ by at
// most that many rows.
inline constexpr int bandRowMultiple = 8;
struct RowBands {
    int rows = 0;
    int count = 1;
    int multiple = bandRowMultiple;
    const int* borders = nullptr;  // set: band k starts at row borders[k] (count + 1 entries), else evenly
};

// The first row of band k, for k in 0..count; bandBegin(bands, bands.count) is bands.rows.
int bandBegin(const RowBands& bands, int band);

// `count` bands, or fewer where the rows hold fewer multiples.
RowBands splitRows(int rows, int count, int multiple = bandRowMultiple);
// The bands a pass over `rows` rows uses on `threads` (null: one thread): one band on one
// thread, else many per thread of `bandThreads` (16), so that a thread whose bands were
// cheap takes more.
RowBands splitRows(int rows, const FrameThreads* threads, int multiple = bandRowMultiple);
// `measured`'s rows in as many bands, their borders (written to `borders`, count + 1
// entries) on multiples of its multiple, so that each band holds about the same share of
// the cost measured in `measured`'s bands (cost[k] for band k, spread evenly over its rows):
// the next frame's bands, when a frame costs about what the one before did. Evenly split
// when nothing was measured.
RowBands balanceRows(const RowBands& measured, const float* cost, int* borders);

// The bands of a frame of many stages over `rows` rows on `threads`: `most` on one thread
// (or null), else `perThread` per thread of `bandThreads` if `most` are as many, which keep
// to their threads from stage to stage.
RowBands splitStageRows(int rows, const FrameThreads* threads, int most, int perThread);

// work(context, band) for every band < count, on the threads (on the caller, in
// order, when threads is null or has one thread); returns when every band is done, at once
// for count <= 0. One caller at a time per FrameThreads.
void runBands(const FrameThreads* threads, int count, void (*work)(const void*, int), const void* context);

template <class Work> void forEachBand(const FrameThreads* threads, int count, const Work& work) {
    runBands(
        threads, count, [](const void* w, int band) { (*static_cast<const Work*>(w))(band); }, &work);
}

// Who runs a band's stages.
enum class BandHandout {
    keepToThread,  // one thread each band, whose rows its stages read again and again
    anyThread,     // whichever thread is free: stages whose work outweighs moving the rows
};

// work(context, band, stage) for every band < count and stage < stages, each band's stage
// s started once stage s - 1 is done in the bands within reach (reach[s], as above; on the
// caller, stage by stage and band by band in order, when threads is null or has one
// thread); returns when every stage of every band is done, at once when count or stages is
// <= 0. No thread waits for the whole picture between two stages. One caller at a time per
// FrameThreads; nothing is allocated.
void runBandStages(const FrameThreads* threads, int count, int stages, const int* reach, BandHandout handout,
                   void (*work)(const void*, int, int), const void* context);

template <class Work>
void forEachBandStage(const FrameThreads* threads, int count, int stages, const int* reach, BandHandout handout,
                      const Work& work) {
    runBandStages(
        threads, count, stages, reach, handout,
        [](const void* w, int band, int stage) { (*static_cast<const Work*>(w))(band, stage); }, &work);
}

// For tests: a hook every frame thread but the caller's calls at the points where the order
// of events matters, so that a test can hold a thread there (as the scheduler of a busy
// machine would) and see what the others do. Null (the default): no hook.
namespace frame_threads_test_seam {
enum class Point {
    sawJob,       // saw a job open, before taking its seat
    joined,       // holds a seat, before its share of the job
    beforeSleep,  // about to sleep: between jobs, or out of a run with nothing to take
};
void setHook(void (*hook)(Point point, int thread));
}  // namespace frame_threads_test_seam
