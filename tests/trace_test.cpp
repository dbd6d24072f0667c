// The trace of real frames as the oracle of their schedule: the tools' --trace read back with
// a JSON library, and the buffer's edges in process.
#include <nlohmann/json.hpp>

#include "capture_support.h"
#include "frame_trace.h"

namespace {

using nlohmann::json;

// Times in the file are microseconds with three decimals: whole nanoseconds, read back exactly.
long long nanos(const json& value) { return std::llround(value.get<double>() * 1000.0); }

// One timed event with its times in nanoseconds, shared by frames, tasks and waits. readTrace
// fills it by position, so the order of the members is part of that code: a new member moves every
// value after it. A field that the event's category does not carry keeps the filler: -1 for frame,
// band, stage and rays, 0 for run and reach.
struct Slice {
    long long start, end;
    int tid, frame, run, band, stage, reach;
    long long rays;
    std::string name;
};

// Tasks and waits keep the order of the file. The maps keep one entry for each key, so two frames
// with the same index would leave one and show up as a wrong frame count.
struct ReadTrace {
    std::vector<Slice> tasks, waits;
    std::map<int, Slice> frames;  // by the index tasks name them by
    std::set<int> namedThreads;
    std::map<long long, int> flowStarts, flowEnds;  // id -> tid
};

// Every field is read with at(), which throws on a missing key, as parse does on text that is no
// JSON. A malformed trace therefore fails the test instead of passing as zeros.
ReadTrace readTrace(const std::string& text) {
    const json trace = json::parse(text);
    ReadTrace read;
    for (const json& event : trace.at("traceEvents")) {
        const std::string ph = event.at("ph");
        // Metadata events leave the loop here, before anything asks them for a time or a category.
        if (ph == "M") {
            if (event.at("name") == "thread_name") read.namedThreads.insert(event.at("tid").get<int>());
            continue;
        }
        // The two ends of a flow arrow are joined by id. Neither is a slice, so both leave at the
        // test for X below.
        if (ph == "s") read.flowStarts[event.at("id").get<long long>()] = event.at("tid").get<int>();
        if (ph == "f") read.flowEnds[event.at("id").get<long long>()] = event.at("tid").get<int>();
        if (ph != "X") continue;
        // Start and duration are rounded separately and then added as integers, so slices that
        // touch in the file touch here too: ts 1.500 and dur 0.250 give 1500 and 1750.
        Slice slice{nanos(event.at("ts")), nanos(event.at("ts")) + nanos(event.at("dur")), event.at("tid").get<int>(),
                    -1, 0, -1, -1, 0, -1, event.at("name").get<std::string>()};
        const std::string cat = event.at("cat");
        const json& args = event.at("args");
        if (cat == "frame") {
            // The index becomes the map's key; the frame field of the slice itself stays -1.
            read.frames[args.at("frame event").get<int>()] = slice;
        } else if (cat == "stage") {
            slice.frame = args.at("frame event").get<int>();
            slice.run = args.at("run").get<int>();
            slice.band = args.at("band").get<int>();
            slice.stage = args.at("stage").get<int>();
            slice.reach = args.at("reach").get<int>();
            slice.rays = args.at("rays").get<long long>();
            read.tasks.push_back(slice);
        } else if (cat == "wait") {
            // A wait is filed under the band and stage it waited for, not under work of its own.
            // Its reach and rays keep their fillers.
            slice.frame = args.at("frame event").get<int>();
            slice.run = args.at("run").get<int>();
            slice.band = args.at("for band").get<int>();
            slice.stage = args.at("for stage").get<int>();
            read.waits.push_back(slice);
        }
    }
    return read;
}

// One traced run: what the tool printed and returned, its trace already parsed, and the bytes of
// its picture.
struct TracedCapture {
    ToolRun run;
    ReadTrace trace;
    std::string png;
};

// The arguments come by value, so the caller's list stays free of the trace and output options and
// can serve again for an untraced run. The file names are fixed: a second call in the same scratch
// directory reads from the same two names.
TracedCapture traceCapture(const ScratchDirectory& scratch, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--trace", "frames.json", "--out", "frames.png"});
    TracedCapture traced;
    traced.run = runTool(scratch, arguments);
    traced.trace = readTrace(readFile(scratch.work() / "frames.json"));
    traced.png = readFile(scratch.work() / "frames.png");
    return traced;
}

// What the schedule promises, read off the trace alone: each band's stage once in its run,
// none before the bands within its reach finished the stage before, a frame's runs one after
// another inside the frame, nothing overlapping on a thread.
void expectTheSchedule(const ReadTrace& trace, int framesWanted) {
    // A failed ASSERT leaves only this function, and the calling test goes on with its next line.
    ASSERT_EQ(static_cast<int>(trace.frames.size()), framesWanted);
    using Run = std::map<std::pair<int, int>, const Slice*>;  // by band and stage
    // Ordered maps matter here: runs are visited by rising number, which the comparison of each
    // run with the one before relies on. The pointers lead into trace.tasks, which nothing changes
    // meanwhile.
    std::map<int, std::map<int, Run>> byFrame;
    for (const Slice& task : trace.tasks) {
        // emplace keeps the entry already there, so a task seen twice is reported and the first
        // one's times are used below.
        const bool fresh = byFrame[task.frame][task.run].emplace(std::pair{task.band, task.stage}, &task).second;
        EXPECT_TRUE(fresh) << "band " << task.band << " stage " << task.stage << " twice in run " << task.run
                           << " of frame event " << task.frame;
    }
    // Equal counts alone do not prove the same frames: tasks in 0, 1 and 5 against frames 0, 1 and
    // 2 are three each. The lookup in the loop catches the 5.
    ASSERT_EQ(static_cast<int>(byFrame.size()), framesWanted) << "tasks outside the frames, or frames without tasks";
    for (const auto& [frame, runs] : byFrame) {
        ASSERT_TRUE(trace.frames.count(frame)) << "tasks name frame event " << frame << ", which is no frame";
        const Slice& whole = trace.frames.at(frame);
        // The first run is held against the frame's own start, each later one against the end of
        // the run before it.
        long long runEnd = whole.start;
        for (const auto& [number, tasks] : runs) {
            int bands = 0, stages = 0;
            // Both start at the opposite end of the frame, so that the first task compared pulls
            // them to its own times.
            long long first = whole.end, last = whole.start;
            for (const auto& [key, task] : tasks) {
                // The size of the run is taken from the highest indices seen: bands 0 to 3 and
                // stages 0 to 2 call for 12 tasks. As no pair is in the map twice, a lower count
                // means a hole in the grid.
                bands = std::max(bands, key.first + 1);
                stages = std::max(stages, key.second + 1);
                first = std::min(first, task->start);
                last = std::max(last, task->end);
            }
            EXPECT_EQ(static_cast<int>(tasks.size()), bands * stages)
                << "run " << number << " of frame event " << frame << " misses tasks";
            // Equal times pass: a run may begin in the very nanosecond the last one ended.
            EXPECT_LE(runEnd, first) << "run " << number << " of frame event " << frame << " began before the one before ended";
            EXPECT_LE(last, whole.end) << "run " << number << " of frame event " << frame << " ended after its frame";
            runEnd = last;
            for (const auto& [key, task] : tasks) {
                const auto [band, stage] = key;
                // Stage 0 has no earlier stage in its run; the comparison between runs covers its
                // start.
                if (stage == 0) continue;
                // The reach is that of the later task, cut off at the picture's edges. With 4
                // bands and a reach of 1, band 0 looks at bands 0 and 1, band 2 at 1 to 3, band 3
                // at 2 and 3; a reach of 0 leaves only the band itself.
                for (int other = std::max(0, band - task->reach); other <= std::min(bands - 1, band + task->reach);
                     ++other) {
                    const auto before = tasks.find({other, stage - 1});
                    // This must stop the function, since the next line reads through the iterator.
                    // It can fail only where the count above has already reported missing tasks.
                    ASSERT_NE(before, tasks.end());
                    EXPECT_LE(before->second->end, task->start)
                        << "band " << band << " stage " << stage << " (" << task->name << ") started before band "
                        << other << " finished stage " << stage - 1 << " in frame event " << frame;
                }
            }
        }
    }
    // Tasks and waits go into one list per thread, as a thread cannot work and wait at once.
    // Frames stay out, because they enclose their tasks and would always overlap them.
    std::map<int, std::vector<const Slice*>> byThread;
    for (const auto* slices : {&trace.tasks, &trace.waits})
        for (const Slice& slice : *slices) byThread[slice.tid].push_back(&slice);
    for (auto& [tid, slices] : byThread) {
        EXPECT_TRUE(trace.namedThreads.count(tid)) << "thread " << tid << " has no name";
        // Once sorted by start, comparing neighbours is enough: if each slice ends before the next
        // begins, no two further apart can overlap.
        std::sort(slices.begin(), slices.end(), [](const Slice* a, const Slice* b) { return a->start < b->start; });
        for (std::size_t i = 1; i < slices.size(); ++i)
            EXPECT_LE(slices[i - 1]->end, slices[i]->start)
                << slices[i - 1]->name << " and " << slices[i]->name << " overlap on thread " << tid;
    }
    for (const auto& [id, tid] : trace.flowStarts) EXPECT_TRUE(trace.flowEnds.count(id)) << "flow " << id << " has no end";
}

// A task whose rays are negative counts as zero instead of lowering the sum: 10, -1 and 5 give 15.
long long raysIn(const ReadTrace& trace) {
    long long rays = 0;
    for (const Slice& task : trace.tasks) rays += std::max(0LL, task.rays);
    return rays;
}

// The summary's "N rays", the first count it prints.
long long summaryRays(const std::string& line) {
    // The search backwards starts one before the space found, or it would find that same space
    // again. In "x: 1234 rays" at is 7 and start is 2, so the four characters from 3 are taken.
    const std::size_t at = line.find(" rays");
    std::size_t start = line.rfind(' ', at - 1);
    return std::stoll(line.substr(start + 1, at - start - 1));
}

struct TraceCase {
    const char* program;
    const char* frame;
    int threads;
    const char* size;
};

// GoogleTest finds this by the type's namespace and uses it to name the case in a failure as the
// options one would type.
void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.program << " --frame " << c.frame << " --threads " << c.threads << " --size " << c.size;
}

class TracedFrames : public ::testing::TestWithParam<TraceCase> {};

// Every grid program, on one thread and on more than the bands of a small frame want, at its
// own size and larger: the schedule's rule holds in the trace, the trace's rays are the
// frames', and tracing changes no pixel and no count.
TEST_P(TracedFrames, HoldTheScheduleAndChangeNothing) {
    const TraceCase c = GetParam();
    ScratchDirectory scratch;
    // Both runs are built from this one list, so they differ only in their output options.
    const std::vector<std::string> frames{c.program, "--frame", c.frame, "--frames", "3", "--threads",
                                          std::to_string(c.threads), "--size", c.size};
    const TracedCapture traced = traceCapture(scratch, frames);
    ASSERT_EQ(traced.run.status, 0) << traced.run.err;
    EXPECT_EQ(traced.run.err, "");
    expectTheSchedule(traced.trace, 3);
    // The tasks' rays and the tool's own count come by separate ways, so a task lost from the
    // trace or counted twice shows here.
    EXPECT_EQ(raysIn(traced.trace), summaryRays(traced.run.out)) << traced.run.out;
    for (const auto& [id, frame] : traced.trace.frames) EXPECT_EQ(frame.name, "frame");

    std::vector<std::string> plain = frames;
    plain.insert(plain.end(), {"--out", "plain.png"});
    const ToolRun untraced = runTool(scratch, plain);
    ASSERT_EQ(untraced.status, 0) << untraced.err;
    EXPECT_EQ(readFile(scratch.work() / "plain.png"), traced.png) << "the trace changed the picture";
    std::string tracedLine = withoutTimes(traced.run.out), plainLine = withoutTimes(untraced.out);
    // The rest of the line from the arrow on is cut, as the two runs were given different output
    // names.
    tracedLine.erase(tracedLine.find(" -> "));
    plainLine.erase(plainLine.find(" -> "));
    EXPECT_EQ(tracedLine, plainLine);
}

// The prefix makes this suite Programs/TracedFrames, which keeps it apart from the plain tests
// below that also use the name TracedFrames.
INSTANTIATE_TEST_SUITE_P(Programs, TracedFrames,
                         ::testing::Values(TraceCase{"surface_grid", "600", 1, "640x480"},
                                           TraceCase{"surface_grid", "600", 8, "640x480"},
                                           TraceCase{"surface_grid", "600", 15, "1920x1080"},
                                           TraceCase{"surface_grid_gray", "60", 8, "640x480"},
                                           TraceCase{"surface_grid_mt", "900", 8, "640x480"},
                                           TraceCase{"surface_brute", "60", 8, "640x480"}),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores here, and
                             // each name once; the thread count is what tells the first two cases
                             // apart.
                             return std::string(info.param.program) + "_" + std::to_string(info.param.threads) +
                                    "_threads_" + info.param.size;
                         });

// With --compare the brute-force frames are frames of their own; a sweep's frames are each
// setting's and brute force's; both tools name the passes the cascade runs.
TEST(TracedFrames, NameBruteForceFramesAndTheSweepsSettings) {
    ScratchDirectory scratch;
    const TracedCapture compared =
        traceCapture(scratch, {"surface_grid", "--frame", "600", "--frames", "2", "--threads", "4", "--compare"});
    ASSERT_EQ(compared.run.status, 0) << compared.run.err;
    std::map<std::string, int> kinds;
    for (const auto& [id, frame] : compared.trace.frames) ++kinds[frame.name];
    // Comparing whole maps also refuses a frame of any third name.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"frame", 2}, {"brute-force frame", 2}}));
    std::set<std::string> passes;
    for (const Slice& task : compared.trace.tasks) passes.insert(task.name);
    // Names must match in full, since the set holds whole task names: "reset, march 8" would not
    // answer for "march 8". Further passes in the trace do no harm.
    for (const char* pass : {"reset, march 8", "shade 8", "interpolate, refine 8", "march 4", "march 1",
                             "shade 1, present", "march 1"})
        EXPECT_TRUE(passes.count(pass)) << pass;

    const ToolRun sweep = runTool(scratch,
                                  {"surface_grid", "--frame", "600", "--frames", "2", "--threads", "4", "--thresholds",
                                   "25,65,120", "--thresholds", "10,20,30", "--trace", "sweep.json"},
                                  "", SURFACE_SWEEP_BINARY);
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    const ReadTrace swept = readTrace(readFile(scratch.work() / "sweep.json"));
    // Without this the counts of the compared run would be added in, and "frame" would come to 6
    // instead of 4.
    kinds.clear();
    for (const auto& [id, frame] : swept.frames) ++kinds[frame.name];
    // Two settings' two frames, and brute force's two once for all of them.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"frame", 4}, {"brute-force frame", 2}}));
    // Four frames of the settings and two of brute force; the schedule's rule is asked of both
    // kinds.
    expectTheSchedule(swept, 6);
}

// A command line that is refused ends with status 2, a trace file that cannot be made with status
// 1.
TEST(TracedFrames, TraceOptionIsAnOutputLikeTheOthers) {
    ScratchDirectory scratch;
    const ToolRun empty = runTool(scratch, {"surface_grid", "--trace", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("--trace wants a file name"), std::string::npos) << empty.err;
    // The two names differ as text but mean one file, so comparing the strings alone would not
    // refuse them.
    const ToolRun same = runTool(scratch, {"surface_grid", "--out", "x.png", "--trace", "./x.png"});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("--trace"), std::string::npos) << same.err;
    const ToolRun missing = runTool(scratch, {"surface_grid", "--trace", "no/such/folder/t.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(fs::exists(scratch.work() / "surface_grid.png")) << "a run that cannot write its trace wrote a picture";
}

// The buffer's edges, in process: nothing is recorded before recording starts or after it
// stops, and events past its size are dropped and counted, with one line.
TEST(FrameTraceBuffer, RecordsOnlyWhileOnAndStopsWhenFull) {
    // Room for four events: the frame takes the first, which leaves three for the six tasks
    // offered below.
    ASSERT_TRUE(openFrameTrace(4));
    TraceEvent task;
    // Not recording: the work's description is not kept, and a task without one is not recorded.
    describeTracedTask("before", 0, 8, 1);
    frame_trace_detail::addTask(task);
    EXPECT_EQ(frameTraceCount(), 0);
    recordFrameTrace(true);
    {
        // The frame ends with this scope, before recording is switched off.
        const TracedFrame frame("frame", 7);
        for (int band = 0; band < 6; ++band) {
            // The rows reach the event only through this description, as the task itself sets
            // none; it has to come before each addTask.
            describeTracedTask("pass", band * 8, band * 8 + 8, band);
            task.frame = frame_trace_detail::currentFrame();
            task.band = band;
            task.startNs = band;
            task.endNs = band + 1;
            frame_trace_detail::addTask(task);
        }
    }
    recordFrameTrace(false);
    describeTracedTask("after", 0, 8, 1);
    frame_trace_detail::addTask(task);
    EXPECT_EQ(frameTraceCount(), 4);
    // One frame and six tasks make seven events for four places. The task offered after recording
    // stopped is not among the three dropped.
    EXPECT_EQ(frameTraceDropped(), 3);
    ASSERT_NE(frameTraceEvent(0), nullptr);
    EXPECT_EQ(frameTraceEvent(0)->kind, TraceEvent::Kind::frame);
    EXPECT_GE(frameTraceEvent(0)->endNs, frameTraceEvent(0)->startNs);
    // The frame holds slot 0, so slot e holds band e - 1, with first rows 0, 8 and 16. The tasks
    // name their frame by its slot, 0, and not by the number 7 it was given.
    for (int e = 1; e < 4; ++e) {
        const TraceEvent* event = frameTraceEvent(e);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->band, e - 1);
        EXPECT_EQ(event->frame, 0);
        EXPECT_EQ(event->firstRow, (e - 1) * 8);
    }
    EXPECT_EQ(frameTraceEvent(4), nullptr);
    ::testing::internal::CaptureStderr();
    reportTraceFull("surface_capture");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "surface_capture: the trace holds its first 4 events; 3 later ones were not recorded\n");
    // The quotes in the name must come out escaped, or the parse would throw.
    const ReadTrace read = readTrace(frameTraceJson("a \"quoted\" name"));
    EXPECT_EQ(read.tasks.size(), 3u);
    EXPECT_EQ(read.frames.size(), 1u);

    // A frame still rendering (on another thread, as surface_grid_mt's workers' may be when T's
    // trace is written) is left out of the JSON with its tasks; the frames done stay.
    ASSERT_TRUE(openFrameTrace(16));
    // The buffer has been opened anew, so the four events from before do not count in the totals
    // below.
    recordFrameTrace(true);
    {
        const TracedFrame done("frame", 1);
        describeTracedTask("pass", 0, 8, 1);
        TraceEvent first;
        first.frame = frame_trace_detail::currentFrame();
        frame_trace_detail::addTask(first);
    }
    // Declared outside any inner scope on purpose: it is still open when the JSON is made and ends
    // only with the test.
    const TracedFrame open("frame", 2);
    describeTracedTask("pass", 0, 8, 1);
    TraceEvent second;
    second.frame = frame_trace_detail::currentFrame();
    frame_trace_detail::addTask(second);
    const ReadTrace partial = readTrace(frameTraceJson("open"));
    recordFrameTrace(false);
    EXPECT_EQ(partial.frames.size(), 1u);
    EXPECT_EQ(partial.tasks.size(), 1u);
}

}  // namespace
