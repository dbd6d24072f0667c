#pragma once
// What the tests of the capture tool, the sweep and their files share: captures to render,
// the tools run as a user runs them, scratch directories, PNG and CSV read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brute_frame.h"
#include "catalogue.h"
#include "child_process.h"
#include "command_line.h"
#include "error_map.h"
#include "frame_rendering.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "pipeline.h"
#include "png_file.h"
#include "render_context.h"
#include "reports.h"
#include "screen.h"
#include "shade_error.h"
#include "sweep.h"

namespace fs = std::filesystem;

inline CaptureOptions options(Program program, double frame, int frames, bool brute, bool overlay) {
    CaptureOptions o;
    o.program = program;
    o.frame = frame;
    o.frames = frames;
    o.brute = brute;
    o.overlay = overlay;
    return o;
}

// A directory of its own for each test, removed with it.
struct ScratchDirectory {
    fs::path path;
    ScratchDirectory() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(::testing::TempDir()) /
               (std::string("capture_test.") + test->test_suite_name() + "." + test->name() + "." +
                std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "work");
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path work() const { return path / "work"; }
};

inline std::set<std::string> filesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

struct DecodedPng {
    spng_ihdr header{};
    std::vector<unsigned char> rgb;  // 8-bit R, G, B per pixel
};

inline bool decodePng(const std::string& bytes, DecodedPng& decoded) {
    spng_ctx* context = spng_ctx_new(0);
    std::size_t size = 0;
    bool ok = context && !bytes.empty() && spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0 &&
              spng_get_ihdr(context, &decoded.header) == 0 &&
              spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        decoded.rgb.resize(size);
        ok = spng_decode_image(context, decoded.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    spng_ctx_free(context);
    return ok;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline bool decodePng(const fs::path& path, DecodedPng& decoded) { return decodePng(readFile(path), decoded); }

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a built tool (the capture tool unless named) in `scratch.work()`, its output kept
// beside that directory unless `stdoutRedirection` (">/dev/full", ">&-") sends standard
// output elsewhere. A tool that waits for ever (on a FIFO nobody reads) is ended after a
// minute (eight in a sanitizer build), and the test fails saying so.
inline ToolRun runTool(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                const std::string& stdoutRedirection = "", const char* binary = SURFACE_CAPTURE_BINARY) {
    const int limit = static_cast<int>(60 * deadlineScale);
    // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string temporaries.
    std::string command = "cd ";
    command += shellQuoted(scratch.work().string());
    command += " && timeout " + std::to_string(limit) + " ";
    command += shellQuoted(binary);
    std::string typed = fs::path(binary).filename().string();
    for (const std::string& argument : arguments) {
        command.append(" ").append(shellQuoted(argument));
        typed.append(" ").append(argument);
    }
    if (stdoutRedirection.empty())
        command.append(" >").append(shellQuoted((scratch.path / "stdout").string()));
    else
        command.append(" ").append(stdoutRedirection);
    command.append(" 2>").append(shellQuoted((scratch.path / "stderr").string()));
    const int status = std::system(command.c_str());
    ToolRun run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (run.status == 124) ADD_FAILURE() << typed << " did not end within " << limit << " s; ended by timeout(1)";
    run.out = readFile(scratch.path / "stdout");
    run.err = readFile(scratch.path / "stderr");
    return run;
}

inline std::string thresholdsMessage(const std::string& typed) {
    return "--thresholds wants A,B,C: three whole numbers from -1 to 255, not '" + typed + "'";
}

// Starts a built tool in `scratch.work()`, standard output to a file beside it and standard
// error to errorPath (a file, made anew, or a terminal); its process id, or -1.
inline pid_t startTool(const ScratchDirectory& scratch, const char* binary, const std::vector<std::string>& arguments,
                       const std::string& errorPath) {
    return startChild(binary, arguments, scratch.work().string(), (scratch.path / "stdout").string(), errorPath);
}

// Runs a built tool in `scratch.work()` as the unprivileged user (nobody when the test runs
// as root, which needs canBecomeUnprivileged), standard output and error to files beside that
// directory. The tool runs from a copy of its own there, which that user may run wherever the
// build is. Ended, and the test failed, when it runs over a minute.
inline ToolRun runToolUnprivileged(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                                   const char* binary = SURFACE_CAPTURE_BINARY) {
    ToolRun run;
    const fs::path copy = scratch.path / fs::path(binary).filename();
    std::error_code failed;
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing, failed);
    if (failed) {
        ADD_FAILURE() << "cannot copy " << binary << ": " << failed.message();
        return run;
    }
    std::vector<char*> argv{const_cast<char*>(copy.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string outPath = (scratch.path / "stdout").string(), errorPath = (scratch.path / "stderr").string();
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0 ||
            chdir(scratch.work().c_str()) != 0 || !becomeUnprivileged())
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string typed = fs::path(binary).filename().string();
    for (const std::string& argument : arguments) typed.append(" ").append(argument);
    int status = 0;
    if (child > 0 && awaitChild(child, 60, typed + ", unprivileged", status) && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    if (run.status == 126 || run.status == 127) ADD_FAILURE() << "cannot start " << typed << " unprivileged";
    run.out = readFile(outPath);
    run.err = readFile(errorPath);
    return run;
}

// The state letter (R, S, T, Z...) and user time in clock ticks of a process, from /proc.
inline bool processState(pid_t process, char& state, long long& userTicks) {
    std::ifstream file("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it do not.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    fields >> state;
    for (int field = 4; field < 14; ++field) fields >> skipped;  // ppid .. cmajflt
    return static_cast<bool>(fields >> userTicks);
}

// Makes a run last longer than a tool's quiet second (before which it shows no progress)
// whatever the machine's speed: once the tool has done 30 ms of its own work, and so is
// among its frames, it is stopped for 1.2 s of wall time and let go on. False, the test
// failed saying why, when the tool ended first or was never seen busy.
inline bool pausePastTheQuietSecond(pid_t tool) {
    const long long busyTicks = std::max(1L, (sysconf(_SC_CLK_TCK) * 3 + 99) / 100);
    const auto deadline = deadlineIn(60);
    char state = 0;
    long long ticks = 0;
    while (processState(tool, state, ticks) && state != 'Z' && ticks < busyTicks) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the tool did not run 30 ms of its own within " << 60 * deadlineScale << " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (state == 'Z' || ticks < busyTicks) {
        ADD_FAILURE() << "the tool ended before it had run 30 ms; give it more frames";
        return false;
    }
    kill(tool, SIGSTOP);
    while (processState(tool, state, ticks) && state != 'T' && state != 'Z') {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the tool did not stop within " << 60 * deadlineScale << " s of SIGSTOP";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool stopped = state == 'T';
    if (stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kill(tool, SIGCONT);
    if (!stopped) ADD_FAILURE() << "the tool ended before it could be stopped; give it more frames";
    return stopped;
}

// How a tool's run is driven: standard error to a file or to a terminal, and paused past
// the quiet second or not.
enum class Watched { no, onATerminal };

// Runs the tool with its standard error on a pseudo-terminal of its own when watched (as in
// a user's console; what reached the terminal comes back as err), else on a file; with
// pause, stopped past the quiet second once busy. Ended, and the test failed, when it runs
// over three minutes.
inline ToolRun runToolWatched(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                              Watched watched, bool pause, const char* binary = SURFACE_CAPTURE_BINARY) {
    ToolRun run;
    int master = -1, slave = -1;
    std::string errorPath = (scratch.path / "stderr").string();
    std::thread reader;
    if (watched == Watched::onATerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return run;
        }
        errorPath = ptsname(master);
        // Held open so the terminal lives until the reader has drained it.
        slave = open(errorPath.c_str(), O_RDWR | O_NOCTTY);
        reader = std::thread([&] {
            char buffer[512];
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
                run.err.append(buffer, static_cast<std::size_t>(n));
        });
    }
    const pid_t tool = startTool(scratch, binary, arguments, errorPath);
    std::string typed = fs::path(binary).filename().string();
    for (const std::string& argument : arguments) typed.append(" ").append(argument);
    int status = 0;
    if (tool > 0) {
        if (pause) pausePastTheQuietSecond(tool);
        if (awaitChild(tool, 180, typed, status) && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    if (watched == Watched::onATerminal) {
        close(slave);  // the last writer gone, the reader sees the end
        reader.join();
        close(master);
    } else {
        run.err = readFile(errorPath);
    }
    run.out = readFile(scratch.path / "stdout");
    return run;
}

// Runs the tool with its standard error on a pseudo-terminal of its own, as in a user's
// console; what reached the terminal comes back as err.
inline ToolRun runToolOnTerminal(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                          const char* binary = SURFACE_CAPTURE_BINARY) {
    return runToolWatched(scratch, arguments, Watched::onATerminal, false, binary);
}

// What a case makes in the working directory before the tool runs.
struct Made {
    std::vector<std::string> directories;
    std::vector<std::pair<std::string, std::string>> files;     // name, content
    std::vector<std::pair<std::string, std::string>> links;     // name, target
    std::vector<std::pair<std::string, std::string>> hardLinks; // name, existing file
};

inline void make(const fs::path& work, const Made& setup) {
    for (const std::string& directory : setup.directories) fs::create_directories(work / directory);
    for (const auto& [name, content] : setup.files) std::ofstream(work / name) << content;
    for (const auto& [name, target] : setup.links) fs::create_symlink(target, work / name);
    for (const auto& [name, existing] : setup.hardLinks) fs::create_hard_link(work / existing, work / name);
}

// The measures of two shade buffers, computed here from their definitions.
struct Measured {
    double mean = 0;
    int largest = 0;
    double rms = 0;
    double psnr = 0;
    double over[3] = {};
};

inline Measured measure(const std::vector<std::uint8_t>& shades, const std::vector<std::uint8_t>& reference) {
    Measured m;
    double sum = 0, squares = 0;
    const int limits[3] = {0, 8, 32};
    for (std::size_t i = 0; i < shades.size(); ++i) {
        const int d = shades[i] > reference[i] ? shades[i] - reference[i] : reference[i] - shades[i];
        sum += d;
        squares += static_cast<double>(d) * d;
        m.largest = std::max(m.largest, d);
        for (int k = 0; k < 3; ++k) m.over[k] += d > limits[k] ? 1.0 : 0.0;
    }
    const double n = static_cast<double>(shades.size());
    m.mean = sum / n;
    m.rms = std::sqrt(squares / n);
    m.psnr = squares == 0 ? std::numeric_limits<double>::infinity() : 20.0 * std::log10(255.0 / m.rms);
    for (double& share : m.over) share /= n;
    return m;
}

inline void expectMeasures(const ShadeError& error, const Measured& m) {
    EXPECT_NEAR(error.meanAbsolute, m.mean, 1e-9);
    EXPECT_EQ(error.largest, m.largest);
    EXPECT_NEAR(error.rms, m.rms, 1e-9);
    if (std::isinf(m.psnr)) {
        EXPECT_TRUE(std::isinf(error.psnr) && error.psnr > 0) << error.psnr;
    } else {
        EXPECT_NEAR(error.psnr, m.psnr, 1e-9);
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(error.shareOver[k], m.over[k], 1e-12) << k;
}

inline CaptureOptions comparing(Program program, double frame, int frames) {
    CaptureOptions o = options(program, frame, frames, false, false);
    o.compare = true;
    return o;
}

inline CaptureOptions withThresholds(CaptureOptions o, std::array<int, 3> thresholds) {
    o.thresholdsGiven = true;
    std::copy(thresholds.begin(), thresholds.end(), o.thresholds);
    return o;
}

inline std::vector<std::string> splitLine(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

inline CsvTable parseCsv(const std::string& text) {
    CsvTable table;
    std::vector<std::string> lines = splitLine(text, '\n');
    EXPECT_TRUE(!lines.empty() && lines.back().empty()) << "ends in a newline";
    if (!lines.empty()) lines.pop_back();
    if (lines.empty()) return table;
    table.header = splitLine(lines.front(), ',');
    for (std::size_t k = 1; k < lines.size(); ++k) table.rows.push_back(splitLine(lines[k], ','));
    return table;
}

inline double number(const std::string& text) {
    return text == "inf" ? std::numeric_limits<double>::infinity() : std::stod(text);
}

inline std::size_t column(const CsvTable& table, const std::string& name) {
    const auto at = std::find(table.header.begin(), table.header.end(), name);
    EXPECT_NE(at, table.header.end()) << "no column " << name;
    return static_cast<std::size_t>(at - table.header.begin());
}

// A time as a line shows it, "0.36 ms/frame (15 frames at once on 15 threads; 4.90 ms each)",
// read back: the time per frame, "scalar", and with frames at once how many (1 for "one frame
// at a time on one thread") and each frame's own time.
struct ShownTime {
    bool found = false;
    double perFrame = 0;
    bool scalar = false;
    int atOnce = 0;  // 0: none named, each frame split over the threads
    double each = 0;
    std::size_t end = 0;  // just past the time and its parentheses, in the line
};

// The inside of a time's parentheses into `time`: false when it is none of the notes above.
inline bool readTimeNote(std::string note, ShownTime& time) {
    if (note.starts_with("scalar")) {
        time.scalar = true;
        note.erase(0, note.starts_with("scalar; ") ? 8 : 6);
        if (note.empty()) return true;
    }
    int frames = 0, threads = 0, used = -1;
    if (note.starts_with("one frame at a time on one thread; ")) {
        frames = threads = 1;
        note.erase(0, 35);
        std::sscanf(note.c_str(), "%lf ms each%n", &time.each, &used);
    } else {
        std::sscanf(note.c_str(), "%d frames at once on %d threads; %lf ms each%n", &frames, &threads, &time.each,
                    &used);
    }
    time.atOnce = frames;
    return used == static_cast<int>(note.size()) && frames == threads && frames > 0;
}

// The first time in `line` given in `unit` ("ms/frame", "ms per frame").
inline ShownTime shownTime(const std::string& line, const std::string& unit) {
    ShownTime time;
    const std::size_t at = line.find(" " + unit);
    if (at == std::string::npos) return time;
    std::size_t start = at;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.')) --start;
    if (start == at) return time;
    time.perFrame = std::stod(line.substr(start, at - start));
    time.end = at + 1 + unit.size();
    time.found = true;
    if (line.compare(time.end, 2, " (") == 0) {
        const std::size_t close = line.find(')', time.end);
        if (close != std::string::npos && readTimeNote(line.substr(time.end + 2, close - time.end - 2), time))
            time.end = close + 1;
    }
    return time;
}

// Whether `text` ends in its time per frame (with how the frames shared the threads, where
// they rendered at once: that depends on the cores of the machine) and " -> target".
inline bool endsWithTimeAndTarget(const std::string& text, const std::string& target) {
    const ShownTime time = shownTime(text, "ms/frame");
    return time.found && text.compare(time.end, std::string::npos, " -> " + target + "\n") == 0;
}

// The text with every time ("3.84 ms/frame", "2.66 ms per frame") left out, and with them
// how the frames shared the threads ("(15 frames at once on 15 threads; 4.90 ms each)", the
// sweep's "the settings' frames 15 at once ..."): the times are what the threads may change,
// and nothing else.
inline std::string withoutTimes(std::string text) {
    for (std::size_t open = text.find(" ("); open != std::string::npos; open = text.find(" (", open + 1)) {
        const std::size_t close = text.find(')', open);
        ShownTime note;
        if (close == std::string::npos || !readTimeNote(text.substr(open + 2, close - open - 2), note) ||
            note.atOnce == 0)
            continue;
        text.replace(open, close + 1 - open, note.scalar ? " (scalar)" : "");
    }
    for (std::size_t at = text.find("the settings' frames "); at != std::string::npos;
         at = text.find("the settings' frames ", at)) {
        const std::size_t end = text.find("; ", at);
        if (end == std::string::npos) break;
        text.erase(at, end + 2 - at);
    }
    for (std::size_t at = text.find(" ms"); at != std::string::npos; at = text.find(" ms", at + 1)) {
        std::size_t start = at;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
            --start;
        text.erase(start, at - start);
        at = start;
    }
    return text;
}

// A CSV without its time columns and how many frames rendered at once, header included.
inline std::string csvWithoutTimes(const std::string& text) {
    const CsvTable table = parseCsv(text);
    std::vector<std::vector<std::string>> rows = table.rows;
    rows.insert(rows.begin(), table.header);
    std::string result;
    for (const std::vector<std::string>& row : rows) {
        for (std::size_t k = 0; k < row.size() && k < table.header.size(); ++k)
            if (table.header[k].find("time [ms") == std::string::npos &&
                table.header[k].find("frames_at_once [") == std::string::npos)
                result += row[k] + ",";
        result += "\n";
    }
    return result;
}
