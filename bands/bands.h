#pragma once
// One frame split over a fixed set of threads, by bands of rows.
//
//   FrameThreads threads;  startFrameThreads(threads, n)    once, at start: n threads, all started
//   RowBands bands = splitRows(rows, &threads)              borders on multiples of 8 rows
//   forEachBand(&threads, bands.count, work)                work(band) once per band, then returns
//
// A pass over bands gives the same result for any number of threads when every band
// writes only its own rows and its own scratch, and reads nothing that another band writes
// in the same pass: then it does not matter which thread runs which band, or when.

#include <memory>

// oneTBB's arena and its limit, kept out of the headers that split frames.
struct FrameThreadsArena;

struct FrameThreads {
    int count = 1;                             // threads that run bands, the caller's included
    std::shared_ptr<FrameThreadsArena> arena;  // null when count is 1
};

inline constexpr int maxFrameThreads = 256;

// Makes an arena of `count` threads and runs a task on every one of them before it
// returns, so that no frame ever starts a thread. With count 1 there is no arena and bands
// run on the caller. False, with `threads` left at one thread, when count lies outside
// 1..maxFrameThreads or not every thread started.
bool startFrameThreads(FrameThreads& threads, int count);

// startFrameThreads for a program's start: on failure prints "<program>: cannot start
// <count> threads" to standard error, and the program exits with status 1.
bool startFrameThreadsOrReport(FrameThreads& threads, int count, const char* program);

// Rows 0 .. rows-1 in `count` bands; band k starts at a multiple of `multiple` rows (8
// for the passes that read neighbouring lattice rows) and the band heights differ by at
// most that many rows.
inline constexpr int bandRowMultiple = 8;
struct RowBands {
    int rows = 0;
    int count = 1;
    int multiple = bandRowMultiple;
};

// The first row of band k, for k in 0..count; bandBegin(bands, bands.count) is bands.rows.
int bandBegin(const RowBands& bands, int band);

// `count` bands, or fewer where the rows hold fewer multiples.
RowBands splitRows(int rows, int count, int multiple = bandRowMultiple);
// The bands a frame of `rows` rows uses on `threads` (null: one thread): one band on one
// thread, else several per thread, so that a thread whose bands were cheap takes more.
RowBands splitRows(int rows, const FrameThreads* threads, int multiple = bandRowMultiple);

// work(context, band) for every band < count, on the arena's threads (on the caller, in
// order, when threads is null or has one thread); returns when every band is done. One
// caller at a time per FrameThreads.
void runBands(const FrameThreads* threads, int count, void (*work)(const void*, int), const void* context);

template <class Work> void forEachBand(const FrameThreads* threads, int count, const Work& work) {
    runBands(
        threads, count, [](const void* w, int band) { (*static_cast<const Work*>(w))(band); }, &work);
}
