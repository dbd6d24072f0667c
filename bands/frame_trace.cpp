#include "frame_trace.h"

#include "bands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One event and whether it is complete, set with release once it is written so that a reader
// on another thread sees it whole. A slot is a line of its own, or two: threads write
// neighbouring slots at once.
struct alignas(64) Slot {
    TraceEvent event;
    std::atomic<bool> complete{false};
};

// The buffer: `used` counts the slots handed out in runs of `slotsTaken` (a thread takes a
// run for itself, so that threads seldom meet on the counter), which may pass the capacity;
// a slot is written once, by the thread that took it. `generation` tells a thread that its
// run is of a buffer since replaced. `recording` is read by every band's stage, so it is
// alone on its line.
constexpr long long slotsTaken = 32;
struct Trace {
    std::unique_ptr<Slot[]> slots;
    long long capacity = 0;
    Clock::time_point origin{};
    std::atomic<unsigned> generation{0};
    alignas(64) std::atomic<long long> used{0};
    std::atomic<long long> dropped{0};
    alignas(64) std::atomic<bool> recording{false};
};
Trace trace;

// The run of slots this thread took and has not used up yet.
struct OwnSlots {
    unsigned generation = 0;
    long long next = 0, end = 0;
};
thread_local OwnSlots ownSlots;

thread_local int frameOfThread = -1;
thread_local int runOfThread = 0;
// What the band's work running on this thread said it is (describeTracedTask).
struct Pending {
    const char* name = nullptr;
    int firstRow = 0, endRow = 0;
    long long rays = -1;
};
thread_local Pending pendingOfThread;

int systemThreadId() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    thread_local const int id = static_cast<int>(syscall(SYS_gettid));
    return id;
#else
    static std::atomic<int> next{1};
    thread_local const int id = next.fetch_add(1);
    return id;
#endif
}

int processId() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    return static_cast<int>(getpid());
#else
    return 1;
#endif
}

// The next slot, or -1 once the buffer is full (the event is then counted as dropped).
long long take() {
    OwnSlots& own = ownSlots;
    const unsigned generation = trace.generation.load(std::memory_order_acquire);
    if (own.generation != generation || own.next == own.end) {
        const long long first = trace.used.fetch_add(slotsTaken, std::memory_order_relaxed);
        const long long start = std::min(first, trace.capacity);
        own = {generation, start, std::min(first + slotsTaken, trace.capacity)};
    }
    if (own.next < own.end) return own.next++;
    trace.dropped.fetch_add(1, std::memory_order_relaxed);
    return -1;
}

void put(long long slot, const TraceEvent& event) {
    trace.slots[slot].event = event;
    trace.slots[slot].complete.store(true, std::memory_order_release);
}

void appendf(std::string& out, const char* format, auto... values) {
    char line[512];
    const int length = std::snprintf(line, sizeof line, format, values...);
    if (length > 0) out.append(line, static_cast<std::size_t>(std::min<int>(length, sizeof line - 1)));
}

// Names are ours (static strings of the passes and frames), but a JSON string is escaped anyway.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            appendf(out, "\\u%04x", byte);
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

double micros(long long ns) { return static_cast<double>(ns) / 1000.0; }

}  // namespace

long long traceEventsFor(long long frames, int rows, int threads, int stages) {
    // A frame's bands are at most 16 a thread (brute force's), of 8 rows at least. Each thread
    // takes its slots 32 at a time, and may leave that many unused at the end.
    const long long bands = std::min<long long>((rows + bandRowMultiple - 1) / bandRowMultiple,
                                                16LL * std::max(1, threads));
    const long long slack = slotsTaken * (std::max(1, threads) + 1);
    return std::min(frames * (bands * stages + 1) + slack, mostTraceEvents);
}

bool openFrameTrace(long long events) {
    trace.recording.store(false, std::memory_order_seq_cst);
    const auto slots = static_cast<std::size_t>(std::max(1LL, events));
    trace.slots.reset();
    trace.slots.reset(new (std::nothrow) Slot[slots]);
    trace.capacity = trace.slots ? static_cast<long long>(slots) : 0;
    trace.used.store(0, std::memory_order_relaxed);
    trace.dropped.store(0, std::memory_order_relaxed);
    trace.generation.fetch_add(1, std::memory_order_release);
    trace.origin = Clock::now();
    return trace.slots != nullptr;
}

void recordFrameTrace(bool on) { trace.recording.store(on && trace.capacity > 0, std::memory_order_seq_cst); }

bool frameTraceRecording() { return trace.recording.load(std::memory_order_relaxed); }

long long frameTraceCount() { return std::min(trace.used.load(std::memory_order_acquire), trace.capacity); }
const TraceEvent* frameTraceEvent(long long e) {
    if (e < 0 || e >= frameTraceCount() || !trace.slots[e].complete.load(std::memory_order_acquire)) return nullptr;
    return &trace.slots[e].event;
}
long long frameTraceDropped() { return trace.dropped.load(std::memory_order_acquire); }

double frameTraceBytes(long long events) { return static_cast<double>(events) * (sizeof(Slot) + 320.0); }

TracedFrame::TracedFrame(const char* kind, double frameNumber) : kind(kind), frameNumber(frameNumber) {
    if (!frameTraceRecording()) return;
    startNs = frame_trace_detail::now();
    previous = frameOfThread;
    // The frame's slot is taken at its start, so that its tasks can name it; it is written
    // once the frame ends.
    const long long slot = take();
    if (slot < 0) {
        startNs = -1;
        return;
    }
    frameOfThread = static_cast<int>(slot);
    runOfThread = 0;
}

TracedFrame::~TracedFrame() {
    if (startNs < 0) return;
    TraceEvent event;
    event.kind = TraceEvent::Kind::frame;
    event.tid = systemThreadId();
    event.name = kind;
    event.frameNumber = frameNumber;
    event.startNs = startNs;
    event.endNs = frame_trace_detail::now();
    put(frameOfThread, event);
    frameOfThread = previous;
}

void describeTracedTask(const char* name, int firstRow, int endRow, long long rays) {
    if (!frameTraceRecording()) return;
    pendingOfThread = {name, firstRow, endRow, rays};
}

namespace frame_trace_detail {

long long now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - trace.origin).count(); }
int currentFrame() { return frameOfThread; }
int nextRun() { return runOfThread++; }

void addTask(TraceEvent task) {
    Pending& what = pendingOfThread;
    if (!what.name) return;
    if (const long long slot = take(); slot >= 0) {
        task.kind = TraceEvent::Kind::task;
        task.tid = systemThreadId();
        task.firstRow = what.firstRow;
        task.endRow = what.endRow;
        task.name = what.name;
        task.rays = what.rays;
        put(slot, task);
    }
    what = Pending{};
}


}  // namespace frame_trace_detail

void reportTraceFull(const char* program) {
    if (frameTraceDropped() == 0) return;
    long long held = 0;
    for (long long e = 0; e < frameTraceCount(); ++e) held += frameTraceEvent(e) != nullptr;
    std::fprintf(stderr, "%s: the trace holds its first %lld events; %lld later ones were not recorded\n", program,
                 held, frameTraceDropped());
}

std::string frameTraceJson(const char* process) {
    // The complete events, whose frames are complete too.
    std::vector<long long> kept;
    for (long long e = 0; e < frameTraceCount(); ++e) {
        const TraceEvent* event = frameTraceEvent(e);
        if (event && (event->frame < 0 || frameTraceEvent(event->frame))) kept.push_back(e);
    }
    const auto eventAt = [](long long e) -> const TraceEvent& { return trace.slots[e].event; };
    const int pid = processId();
    std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
    appendf(out, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":0,\"args\":{\"name\":%s}}", pid,
            quoted(process).c_str());
    // Threads by their system id: the frame threads by their index, the others as they are.
    std::map<int, int> indexOfThread;
    for (const long long e : kept) {
        auto [at, fresh] = indexOfThread.emplace(eventAt(e).tid, eventAt(e).thread);
        if (!fresh && at->second < 0) at->second = eventAt(e).thread;
    }
    for (const auto& [tid, index] : indexOfThread) {
        char name[64];
        if (tid == pid)
            std::snprintf(name, sizeof name, "main thread");
        else if (index >= 0)
            std::snprintf(name, sizeof name, "frame thread %d", index);
        else
            std::snprintf(name, sizeof name, "thread %d", tid);
        appendf(out, ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":\"%s\"}}", pid,
                tid, name);
        // The frame threads in their order, the others after them.
        appendf(out, ",\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"sort_index\":%d}}",
                pid, tid, index >= 0 ? index : 1000);
    }
    // Each task by (frame, band, stage), for the flows from the task that made it ready.
    std::map<std::tuple<int, int, int, int>, long long> taskOf;
    for (const long long e : kept)
        if (eventAt(e).kind == TraceEvent::Kind::task)
            taskOf.emplace(std::tuple{eventAt(e).frame, eventAt(e).run, eventAt(e).band, eventAt(e).stage}, e);
    long long flows = 0;
    for (const long long e : kept) {
        const TraceEvent& event = eventAt(e);
        const long long endNs = event.endNs >= 0 ? event.endNs : event.startNs;
        const double ts = micros(event.startNs), dur = micros(endNs - event.startNs);
        switch (event.kind) {
            case TraceEvent::Kind::frame:
                appendf(out,
                        ",\n{\"name\":%s,\"cat\":\"frame\",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f,"
                        "\"args\":{\"frame\":%.17g,\"frame event\":%lld}}",
                        quoted(event.name).c_str(), pid, event.tid, ts, dur, event.frameNumber, e);
                break;
            case TraceEvent::Kind::task: {
                if (event.waitedSinceNs >= 0)
                    appendf(out,
                            ",\n{\"name\":\"waiting\",\"cat\":\"wait\",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f,"
                            "\"dur\":%.3f,\"args\":{\"for band\":%d,\"for stage\":%d,\"frame event\":%d,\"run\":%d}}",
                            pid, event.tid, micros(event.waitedSinceNs), micros(event.startNs - event.waitedSinceNs),
                            event.band, event.stage, event.frame, event.run);
                appendf(out,
                        ",\n{\"name\":%s,\"cat\":\"stage\",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f,"
                        "\"args\":{\"band\":%d,\"stage\":%d,\"rows\":\"%d-%d\",\"first row\":%d,\"end row\":%d,"
                        "\"rays\":%lld,\"reach\":%d,\"frame event\":%d,\"run\":%d,\"ready\":%.3f,"
                        "\"made ready by band\":%d}}",
                        quoted(event.name).c_str(), pid, event.tid, ts, dur, event.band, event.stage,
                        event.firstRow, event.endRow - 1, event.firstRow, event.endRow, event.rays, event.reach,
                        event.frame, event.run, micros(event.readyNs), event.causeBand);
                // What it waited for, when that ran on another thread: a flow from its end.
                const auto cause =
                    taskOf.find(std::tuple{event.frame, event.run, event.causeBand, event.causeStage});
                if (event.causeBand < 0 || cause == taskOf.end()) break;
                const TraceEvent& from = eventAt(cause->second);
                if (from.tid == event.tid) break;
                ++flows;
                // A flow binds to the slices that enclose its ends: its start lies just inside
                // the cause's end, its end at this task's start.
                appendf(out,
                        ",\n{\"name\":\"made ready\",\"cat\":\"ready\",\"ph\":\"s\",\"id\":%lld,\"pid\":%d,\"tid\":%d,"
                        "\"ts\":%.3f}",
                        flows, pid, from.tid, std::max(micros(from.startNs), micros(from.endNs) - 0.001));
                appendf(out,
                        ",\n{\"name\":\"made ready\",\"cat\":\"ready\",\"ph\":\"f\",\"bp\":\"e\",\"id\":%lld,\"pid\":%d,"
                        "\"tid\":%d,\"ts\":%.3f}",
                        flows, pid, event.tid, ts);
                break;
            }
        }
    }
    out += "\n]}\n";
    return out;
}
