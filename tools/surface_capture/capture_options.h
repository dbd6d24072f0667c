#pragma once
// What a capture of a program's frames is: the program, the frames, how they are rendered
// and measured, and the files they go to, as both tools and the rendering read it.

#include <string>

#include "catalogue.h"
#include "error_map.h"
#include "frame_option.h"  // frameText: a frame as the tools print it
#include "picture.h"
#include "pixel_march.h"

struct CaptureOptions {
    Program program = Program::grid;
    double frame = 0;      // N, as the program counts it; never before its first frame
    int frames = 1;        // K >= 1: frames N .. N+K-1 are rendered, the last one kept
    bool brute = false;    // as if B were held throughout
    bool overlay = false;  // as if Space were held
    MarchPath path = MarchPath::vector;  // scalar: the reference marches
    // The PNG to write, PROGRAM.png by default: the last frame, or every frame when it is a
    // sequence pattern (see parseSequencePattern); empty: no picture, as --csv alone asks.
    std::string out;
    bool thresholdsGiven = false;  // the grid programs' cascade with these thresholds instead of its own
    int thresholds[3] = {};        // after steps 8, 4 and 2
    bool compare = false;          // measure every frame's cascade against brute force
    std::string errorMap;          // with compare: PNG of where the last frame errs; empty: none
    ErrorMapKind errorMapKind = ErrorMapKind::shade;  // what the error map shows
    std::string csv;               // one row per frame; empty: none
    std::string trace;             // Trace Event JSON of the frames' threads; empty: none
    PictureSize size{};            // the picture; zero: the program's own window size
    int threads = 1;               // threads the frames render on; the picture is the same for any
};

// The picture size a capture renders: options.size, or the program's own.
PictureSize captureSize(const CaptureOptions& options);

// The threads surface_capture splits frames over when --threads is not given: all cores.
int defaultCaptureThreads();

// A file name with one frame-number conversion, which the frames k = 0 .. K-1 fill in.
struct SequencePattern {
    bool isPattern = false;  // false: a plain file name, without any %
    std::string before, after;
    int digits = 0;             // %0Nd, %0Nf: at least N digits before any fraction, zero-padded
    bool frameNumbers = false;  // %f: the frame as the program counts it, firstFrame + k; %d: k
    double firstFrame = 0;      // the frame of k = 0
};

// Exactly one %d, %0Nd, %f or %0Nf (N from 1 to 10) in the file name, after its last '/', and
// no other %, or no % at all; false for anything else.
bool parseSequencePattern(const std::string& name, SequencePattern& pattern);
// The file name of frame k: "dir/frame_00042.png" for k 42 of "dir/frame_%05d.png", and
// "frame_0742.png" for k 42 of "frame_%04f.png" from frame 700.
std::string sequenceFileName(const SequencePattern& pattern, long long k);
// The pattern of options.out, numbered from options.frame.
SequencePattern captureSequence(const CaptureOptions& options);
