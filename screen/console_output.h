#pragma once
// The console lines a program or tool ends with, checked as it exits: a window or none.
//
//   return standardOutputWritten("surface_grid") ? 0 : 1;

// Flushes standard output; true when all written there arrived, else false after
// "<program>: cannot write to standard output: <reason>" on standard error.
bool standardOutputWritten(const char* program);
