#pragma once
// The programs as the tools, tests, benchmarks and the page see them: what each is called and
// what it shows, the frame it starts at, its window, its cascade's thresholds, and its frames
// through its own frame code behind one interface, without a window.
//
//   const ProgramInfo* info = findProgram("surface_grid")     or programInfo(Program::grid)
//   std::unique_ptr<ProgramFrames> frames = info->frames();
//   frames->init({size, threads, path, FrameCounting::byLevel})  false when memory ran out
//   frames->render(frame, brute, overlay, pixels, &counts)        frame N as the program counts it
//   frames->shades(out)                                           the frame's visible shades
//
// Adding a program: its own folder (frame library, loop library, main.cpp), its value of
// Program and one entry in catalogue.cpp, and its loop's row in
// programs/loops/program_loops.cpp, from which the page runs it and lists it in its chooser.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bands.h"
#include "picture.h"
#include "pixel_march.h"

enum class Program { brute, grid, gridMt, gridGray };

// How a renderer counts: as its program does in its window, or every level's rays, which
// the tools report (the count changes no pixel).
enum class FrameCounting { asTheProgram, byLevel };

struct FrameSetup {
    PictureSize size{};                    // one pictureSizeSupported accepts
    const FrameThreads* threads = nullptr;  // null: one thread
    MarchPath path = MarchPath::vector;    // scalar: the reference marches
    FrameCounting counting = FrameCounting::byLevel;
};

// What one frame counted.
struct FrameCounts {
    long long rays = 0;
    long long levelRays[9] = {};  // by step, for the programs with a cascade
    long long fieldEvaluations = 0;
};

// What a frame leaves in its renderer's buffers: width*height entries each, row-major, the
// visible picture in the top-left corner; null where the renderer keeps no such buffer.
struct FrameBuffers {
    int width = 0, height = 0;
    const float* depth = nullptr;
    const std::int32_t* shade = nullptr;
    const std::uint32_t* overlay = nullptr;
    const std::uint8_t* refineMask = nullptr;
};

// One renderer of a program's frames. Every one renders touching no global, so that several
// render at once, each on its own thread or threads.
class ProgramFrames {
public:
    virtual ~ProgramFrames() = default;
    // Allocates the buffers for setup (again, from the program's first state, when called
    // twice); false when memory ran out.
    virtual bool init(const FrameSetup& setup) = 0;
    // The cascade's thresholds after steps 8, 4 and 2; nothing for a program without one.
    virtual void setThresholds(const int* thresholds) = 0;
    // Frame `frame` into pixels (the picture's width*height 0x00RRGGBB), as if B (brute) and
    // Space (overlay) were held; its counts into counts when given.
    virtual void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts* counts) = 0;
    // The visible shades 0..255 of the frame last rendered, width*height; nothing for a program
    // without a cascade, whose picture is its shades.
    virtual void shades(std::uint8_t* shades) const = 0;
    virtual FrameBuffers buffers() const = 0;
};

struct ProgramInfo {
    Program program;
    const char* name;       // as typed on the command line, e.g. "surface_grid"
    const char* summary;    // what it shows in a few words, after its name in the page's chooser
    const char* title;      // its window's
    double firstFrame;      // the first frame it shows, as it counts frames
    bool fractionalFrames;  // its frames are context times, which need not be whole
    bool replaysFromFirst;  // a frame depends on every frame before it
    int width, height;      // of its window
    const int (*thresholds)[3];  // its cascade's own, after steps 8, 4 and 2; null: it has no cascade
    std::unique_ptr<ProgramFrames> (*frames)();  // a renderer, to init before its first frame
};

// Which programs a list names: all, those with a cascade (thresholds), those without.
enum class ProgramKind { any, cascade, noCascade };

// Every program, in the order the tools and the page list them.
std::span<const ProgramInfo> programCatalogue();
const ProgramInfo& programInfo(Program program);
// The program of that command-line name; null when there is none.
const ProgramInfo* findProgram(std::string_view name);
// Whether info is of that kind.
bool isKind(const ProgramInfo& info, ProgramKind kind);
// The names of that kind for a sentence: "surface_brute, surface_grid, surface_grid_mt or
// surface_grid_gray" for conjunction "or".
std::string programNames(std::string_view conjunction, ProgramKind kind = ProgramKind::any);
// Any names so: "a", "a or b", "a, b or c".
std::string sentenceList(std::span<const std::string> names, std::string_view conjunction);
