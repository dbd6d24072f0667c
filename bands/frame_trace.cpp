#include "frame_trace.h"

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

// The buffer: `used` counts the slots handed out, which may pass the capacity; a slot is
// written once, by the thread that took it. `recording` is read by every band's stage, so
// it is alone on its line.
struct Trace {
    std::unique_ptr<TraceEvent[]> events;
    // Whether each slot's event is complete: set with release once it is written, so that a
    // reader on another thread sees it whole.
    std::unique_ptr<std::atomic<bool>[]> complete;
    long long capacity = 0;
    Clock::time_point origin{};
    alignas(64) std::atomic<long long> used{0};
    alignas(64) std::atomic<bool> recording{false};
};
Trace trace;

thread_local int frameOfThread = -1;
thread_local int runOfThread = 0;
thread_local frame_trace_detail::Pending pendingOfThread;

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
    const long long slot = trace.used.fetch_add(1, std::memory_order_relaxed);
    return slot < trace.capacity ? slot : -1;
}

void put(long long slot, const TraceEvent& event) {
    trace.events[slot] = event;
    trace.complete[slot].store(true, std::memory_order_release);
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

bool openFrameTrace(long long events) {
    trace.recording.store(false, std::memory_order_seq_cst);
    const auto slots = static_cast<std::size_t>(std::max(1LL, events));
    trace.events.reset(new (std::nothrow) TraceEvent[slots]);
    trace.complete.reset(new (std::nothrow) std::atomic<bool>[slots]);
    if (!trace.events || !trace.complete) {
        trace.events.reset();
        trace.complete.reset();
    }
    trace.capacity = trace.events ? static_cast<long long>(slots) : 0;
    for (long long slot = 0; slot < trace.capacity; ++slot) trace.complete[slot].store(false, std::memory_order_relaxed);
    trace.used.store(0, std::memory_order_relaxed);
    trace.origin = Clock::now();
    return trace.events != nullptr;
}

void recordFrameTrace(bool on) { trace.recording.store(on && trace.capacity > 0, std::memory_order_seq_cst); }

bool frameTraceRecording() { return trace.recording.load(std::memory_order_relaxed); }

long long frameTraceCount() { return std::min(trace.used.load(std::memory_order_acquire), trace.capacity); }
const TraceEvent* frameTraceEvent(long long e) {
    if (e < 0 || e >= frameTraceCount() || !trace.complete[e].load(std::memory_order_acquire)) return nullptr;
    return &trace.events[e];
}
long long frameTraceDropped() { return std::max(0LL, trace.used.load(std::memory_order_acquire) - trace.capacity); }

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
Pending& pending() { return pendingOfThread; }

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

void addWait(TraceEvent wait) {
    if (const long long slot = take(); slot >= 0) {
        wait.kind = TraceEvent::Kind::wait;
        wait.tid = systemThreadId();
        wait.name = "waiting";
        put(slot, wait);
    }
}

}  // namespace frame_trace_detail

void reportTraceFull(const char* program) {
    if (frameTraceDropped() == 0) return;
    std::fprintf(stderr, "%s: the trace holds its first %lld events; %lld later ones were not recorded\n", program,
                 frameTraceCount(), frameTraceDropped());
}

std::string frameTraceJson(const char* process) {
    // The complete events, whose frames are complete too.
    std::vector<long long> kept;
    for (long long e = 0; e < frameTraceCount(); ++e) {
        const TraceEvent* event = frameTraceEvent(e);
        if (event && (event->frame < 0 || frameTraceEvent(event->frame))) kept.push_back(e);
    }
    const TraceEvent* events = trace.events.get();
    const int pid = processId();
    std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
    appendf(out, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":0,\"args\":{\"name\":%s}}", pid,
            quoted(process).c_str());
    // Threads by their system id: the frame threads by their index, the others as they are.
    std::map<int, int> indexOfThread;
    for (const long long e : kept) {
        auto [at, fresh] = indexOfThread.emplace(events[e].tid, events[e].thread);
        if (!fresh && at->second < 0) at->second = events[e].thread;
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
        if (events[e].kind == TraceEvent::Kind::task)
            taskOf.emplace(std::tuple{events[e].frame, events[e].run, events[e].band, events[e].stage}, e);
    long long flows = 0;
    for (const long long e : kept) {
        const TraceEvent& event = events[e];
        const long long endNs = event.endNs >= 0 ? event.endNs : event.startNs;
        const double ts = micros(event.startNs), dur = micros(endNs - event.startNs);
        switch (event.kind) {
            case TraceEvent::Kind::frame:
                appendf(out,
                        ",\n{\"name\":%s,\"cat\":\"frame\",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f,"
                        "\"args\":{\"frame\":%.17g,\"frame event\":%lld}}",
                        quoted(event.name).c_str(), pid, event.tid, ts, dur, event.frameNumber, e);
                break;
            case TraceEvent::Kind::wait:
                appendf(out,
                        ",\n{\"name\":\"waiting\",\"cat\":\"wait\",\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"ts\":%.3f,"
                        "\"dur\":%.3f,\"args\":{\"for band\":%d,\"for stage\":%d,\"frame event\":%d,\"run\":%d}}",
                        pid, event.tid, ts, dur, event.band, event.stage, event.frame, event.run);
                break;
            case TraceEvent::Kind::task: {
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
                const TraceEvent& from = events[cause->second];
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
