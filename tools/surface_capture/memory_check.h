#pragma once
// Whether a run's buffers fit in the memory the machine can give it, asked before anything
// renders, so that a picture too large fails at once with a line that says so rather than
// part-way, or by swapping the machine to a crawl.
//
//   std::string error;
//   if (!memoryFits("--size 8192x4096", neededBytes, error)) ... print error, status 1

#include <string>

// The bytes the machine can still give without swapping: MemAvailable of /proc/meminfo, or
// else its free pages; 0 when neither is known.
double availableMemoryBytes();

// A size in memory as the tools print it: "2.1 GB", "350 MB".
std::string memoryText(double bytes);

// True when neededBytes fit in availableMemoryBytes() or that is unknown; otherwise error is
// one line naming the picture ("--size 8192x4096", "surface_grid's 640x480 picture") and both
// amounts: "--size 8192x4096 needs about 2.1 GB of memory, more than the 1.5 GB available".
bool memoryFits(const std::string& picture, double neededBytes, std::string& error);
