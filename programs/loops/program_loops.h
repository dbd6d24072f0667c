#pragma once
// Every program's window loop behind plain functions, for a host that runs whichever program
// the user chose and calls its step from frames of its own (the page): its start, step and
// exit lines, over the program's one loop, which this table holds. Each program's main.cpp
// runs its own loop directly (surface_grid_mt's with its workers).
//
//   const ProgramLoop& loop = programLoop(info.program);   info from programCatalogue()
//   if (!loop.start(start)) return 1;                       start as loop_start.h makes it
//   while (loop.step()) {}
//   if (loop.report) loop.report(stdout);
//
// Adding a program: its catalogue entry (catalogue.cpp), its loop library, and one row in
// program_loops.cpp.

#include <cstdio>
#include <span>

#include "catalogue.h"
#include "loop_start.h"

struct ProgramLoop {
    Program program;
    // The program's loop started for a picture (surface_grid_mt's without workers: each
    // context renders on the caller, over start.threads); false, after one line on standard
    // error, when it cannot run. Once per process.
    bool (*start)(const LoopStart& start);
    // One frame of its window; false once it stopped.
    bool (*step)();
    // The lines it prints at exit, as they stand now; null for a program that prints none.
    void (*report)(std::FILE* out);
    // One frame of the replay a later first frame follows, rendered unseen, from the
    // program's first frame (started without start.frame); returns the frame the next one
    // renders. Set exactly for the programs whose frames follow those before them
    // (ProgramInfo::replaysFromFirst).
    long long (*replayFrame)();
};

// A row for every program of programCatalogue(), in its order.
std::span<const ProgramLoop> programLoops();
const ProgramLoop& programLoop(Program program);
