#pragma once
// A timeline of frames: which thread ran which band's stage, when, what it marched and what it
// waited for, written as Trace Event JSON (the browsers' tracing page and Perfetto read it).
//
//   openFrameTrace(events)             before the frames: the process's trace buffer, once
//   recordFrameTrace(true)             record from here on; false pauses (a replay, a warm-up)
//   TracedFrame frame("frame", 600);   around one frame, on the thread that renders it
//   describeTracedTask(name, rows...)  inside a band's work: what it was (else it goes unrecorded)
//   frameTraceJson("surface_grid")     after the frames: the whole trace as JSON text
//
// The bands (`bands.h`) record each band's stage whose work described itself, and on the
// frame threads the time a thread waited for its next task. Recording never allocates nor
// takes a lock: an event takes the next slot of the buffer by one atomic add, and once the
// buffer is full the events after it are dropped and counted (frameTraceDropped). With no
// trace recording, a band's stage costs one relaxed load more. One trace per process.

#include <cstdint>
#include <string>

struct TraceEvent {
    enum class Kind : std::uint8_t { task, frame };
    Kind kind = Kind::task;
    int tid = 0;      // the system's id of the thread it ran on
    int thread = -1;  // the frame thread's index (0: the run's caller); -1 off the frame threads
    int frame = -1;   // the event index of the frame it belongs to, -1 none
    int run = 0;      // task: which of its frame's runs of bands (0, 1, ...) on the frame's thread
    // task: its band, stage and the reach its stage waited for.
    int band = -1, stage = -1, reach = 0;
    int firstRow = 0, endRow = 0;  // task: the band's rows
    const char* name = "";         // task: the pass it ran; frame: its kind (static strings)
    long long rays = -1;           // task: rays marched, -1 when it marches none
    double frameNumber = 0;        // frame: as the program counts it
    long long startNs = 0, endNs = 0;  // since the trace opened
    // task: the task whose end made it ready (its band and stage), -1 when ready from the start.
    int causeBand = -1, causeStage = -1;
    long long readyNs = -1;  // task: when it became ready
    // task: since when its thread had found nothing to take, before it took this one (-1: it
    // went straight on); the trace shows that wait as a slice of its own.
    long long waitedSinceNs = -1;
};

// At most this many events in a trace; a trace that needs more keeps its first.
inline constexpr long long mostTraceEvents = 1LL << 21;
// The events a trace of `frames` frames of `rows` rows on `threads` threads may need, each
// frame `stages` stages at most: every band's stage (a wait is kept with its task) and the
// frame itself; at most mostTraceEvents.
long long traceEventsFor(long long frames, int rows, int threads, int stages);

// The buffer for `events` events (at least 1), recording paused; false when memory ran out.
// Opening again drops what was recorded.
bool openFrameTrace(long long events);
// The bytes a trace of `events` events takes at most: its buffer, then its JSON text.
double frameTraceBytes(long long events);
// Starts (true) or pauses recording; does nothing when no trace is open.
void recordFrameTrace(bool on);
// The events recorded so far (slots taken), event e once it is complete (null before: a
// frame still rendering on another thread, say), and how many found the buffer full.
long long frameTraceCount();
const TraceEvent* frameTraceEvent(long long e);
long long frameTraceDropped();
// When events found the buffer full: one line on standard error, "<program>: the trace
// holds its first N events; M later ones were not recorded".
void reportTraceFull(const char* program);
// The whole trace: every thread named, a complete event for each task, wait and frame, and a
// flow from each task to the one on another thread it made ready; events not yet complete,
// and those of a frame not yet complete, are left out. `process` names the process in the
// viewers.
std::string frameTraceJson(const char* process);

// One frame on this thread, from construction to destruction: the frame's event, which the
// tasks of the runs this thread starts meanwhile belong to.
struct TracedFrame {
    TracedFrame(const char* kind, double frameNumber);
    ~TracedFrame();
    TracedFrame(const TracedFrame&) = delete;
    TracedFrame& operator=(const TracedFrame&) = delete;
    long long startNs = -1;  // -1: not recording
    int previous = -1;
    const char* kind;
    double frameNumber;
};

// What the band's work running on this thread is: its pass (a static string), rows and rays
// marched (-1: none). Does nothing when not recording.
void describeTracedTask(const char* name, int firstRow, int endRow, long long rays);
// Whether a trace is recording: a band's work may skip gathering its description otherwise.
bool frameTraceRecording();

// For the bands: the recording's side of a run of tasks (see bands.cpp).
namespace frame_trace_detail {
long long now();      // ns since the trace opened
int currentFrame();   // the frame this thread is in, -1 none
int nextRun();        // the number of the next run of bands this thread starts in its frame
// A task with its thread, frame, run, band, stage, reach, times, cause and wait set: recorded
// with the description its work left, and only if it left one.
void addTask(TraceEvent task);
}  // namespace frame_trace_detail
